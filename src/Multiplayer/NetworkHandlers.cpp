/*
 * Keeps script callbacks for named network events in a multimap keyed by a CRC32 of the name, and
 * Trigger runs every live callback under that key. Each handler records its owning set, its key
 * and the resource that added it, so handlers can be removed by name, by resource or by both.
 * Removal during a Trigger only flags a handler; Sweep erases the flagged ones once the outermost
 * Trigger ends. The two script functions add and remove handlers for the calling resource.
 */
#include "Multiplayer/NetworkHandlers.h"

#include <vector>

#include "Engine/CRC32Hash.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

CScriptNetworkHandler::CScriptNetworkHandler(CFunction* pFunction) : m_pFunction(pFunction)
{
}

CScriptNetworkHandler::~CScriptNetworkHandler() = default;

void CScriptNetworkHandler::Execute(CBaseObject* pSource, const char* szName, CArgumentArray* pArguments)
{
	// A null argument array counts as none; the capacity keeps one extra slot for the source
	// object that may go first.
	size_t count = pArguments ? pArguments->GetArrayCount() : 0;
	Strong<CArgumentArray> pCall = Adopt(new CArgumentArray(count + 1));
	// With m_bPassSource a call with arguments a, b reaches the script as (source, a, b); with no
	// owner or no flag it gets only a, b.
	if (m_pOwner && m_pOwner->m_bPassSource)
		pCall->AddObject(pSource);
	for (size_t i = 0; i < count; ++i)
		pCall->Add(pArguments->GetAt(i));
	m_pFunction->Call(pCall, nullptr);
}

uint32_t CNetworkHandlers::GetKey(const char* szName)
{
	return CRC32Hash::NameKey(szName);
}

void CNetworkHandlers::AddHandler(const char* szName, std::unique_ptr<CNetworkHandler> pHandler)
{
	if (!pHandler)
		return;
	pHandler->m_pOwner = this;
	pHandler->m_uiKey = GetKey(szName);
	// A loop that is running walks a snapshot of its key, so an insert here cannot upset it.
	m_Handlers.emplace(pHandler->m_uiKey, std::move(pHandler));
}

void CNetworkHandlers::Remove(std::unordered_multimap<uint32_t, std::unique_ptr<CNetworkHandler>>::iterator it)
{
	// A running Trigger holds a raw pointer to this handler in its snapshot, so the handler is
	// only flagged; erasing it now would destroy what that loop still points at.
	it->second->m_bDeleted = true;
	if (m_iIterating == 0)
		m_Handlers.erase(it);
}

bool CNetworkHandlers::RemoveHandlers(const char* szName, CResource* pResource)
{
	bool bAny = false;
	auto range = m_Handlers.equal_range(GetKey(szName));
	// The next iterator is taken first because Remove may erase the current entry. A null resource
	// removes every handler of the name; an already flagged one does not count, so a second
	// removal returns false.
	for (auto it = range.first; it != range.second;)
	{
		auto next = std::next(it);
		if (!it->second->m_bDeleted && (!pResource || it->second->m_pResource == pResource))
		{
			bAny = true;
			Remove(it);
		}
		it = next;
	}
	return bAny;
}

void CNetworkHandlers::RemoveHandlers(CResource* pResource)
{
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
	{
		auto next = std::next(it);
		if (it->second->m_pResource == pResource)
			Remove(it);
		it = next;
	}
}

void CNetworkHandlers::Sweep()
{
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
		it = it->second->m_bDeleted ? m_Handlers.erase(it) : std::next(it);
}

int CNetworkHandlers::Trigger(CBaseObject* pSource, const char* szName, CArgumentArray* pArguments)
{
	auto range = m_Handlers.equal_range(GetKey(szName));
	// Raw pointers of this key's handlers: their unique_ptrs stay in the map until Sweep, so the
	// pointers stay valid while handlers add or remove others.
	std::vector<CNetworkHandler*> handlers;
	for (auto it = range.first; it != range.second; ++it)
		handlers.push_back(it->second.get());
	int iRan = 0;
	++m_iIterating;
	for (CNetworkHandler* pHandler : handlers)
	{
		// Removed by an earlier handler of this loop: kept until the loop ends, but not run.
		if (pHandler->m_bDeleted)
			continue;
		pHandler->Execute(pSource, szName, pArguments);
		++iRan;
	}
	// Nested Triggers share the counter and only the outermost sweeps; if the first of three
	// handlers removes the second, iRan is 2 and the second is erased here.
	if (--m_iIterating == 0)
		Sweep();
	return iRan;
}

namespace {

bool FunctionAddNetworkHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	std::unique_ptr<CScriptNetworkHandler> pHandler(new CScriptNetworkHandler(pFunction));
	// The handler belongs to the calling resource, which is what removeNetworkHandler and
	// RemoveHandlers(resource) match on.
	pHandler->m_pResource = pState->GetResource();
	static_cast<CNetworkHandlers*>(pUser)->AddHandler(szName, std::move(pHandler));
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionRemoveNetworkHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	pState->ReturnBoolean(static_cast<CNetworkHandlers*>(pUser)->RemoveHandlers(szName, pState->GetResource()));
	return true;
}

}

void CNetworkHandlers::RegisterFunctions(ReflectedNamespace* pNamespace)
{
	pNamespace->RegisterFunction("addNetworkHandler", "sc", FunctionAddNetworkHandler, this)->Doc("name, handler", "bool", "Calls the handler when a client's script triggers the network event; it gets the client and the event's arguments");
	pNamespace->RegisterFunction("removeNetworkHandler", "s", FunctionRemoveNetworkHandler, this)->Doc("name", "bool", "Removes this resource's handler of the network event");
}

}
