/*
 * Keeps the server's event types, their handlers and the script functions that manage them.
 * CEventHandlers owns each CEventType in a map keyed by the CRC32 name key, and keeps a
 * creation-order list for removal and documentation. A trigger walks a type's handler list while
 * m_iIterating counts running triggers: removal only marks handlers, and Sweep erases them once no
 * trigger is running. Types that a stopping resource created are dropped, or parked in m_Retired
 * while a trigger still runs through them, and freed by a later FreeRetired.
 */
#include "Scripting/EventHandlers.h"

#include "Engine/CRC32Hash.h"
#include "Engine/Context.h"
#include "Engine/Documentation.h"
#include "Engine/Scripting.h"
#include "Scripting/Resource.h"

namespace Astrel3D {

namespace EventHandlers {

CScriptEventHandler::CScriptEventHandler(CFunction* pFunction) : m_pFunction(pFunction)
{
}

CScriptEventHandler::~CScriptEventHandler() = default;

// Builds the script call's arguments with the event object first and the trigger's arguments after
// it. For two event arguments the array holds three values. The name parameter is ignored.
void CScriptEventHandler::Execute(CEvent* pEvent, const char*, CArgumentArray* pArguments)
{
	size_t count = pArguments ? pArguments->GetArrayCount() : 0;
	Strong<CArgumentArray> pCall = Adopt(new CArgumentArray(count + 1));
	pCall->AddObject(pEvent);
	for (size_t i = 0; i < count; ++i)
		pCall->Add(pArguments->GetAt(i));
	m_pFunction->Call(pCall, nullptr);
}

// Scripts see a plain event as the "Event" class registered by the owning registry.
ReflectedClass* CEvent::GetReflectedClass()
{
	return m_pType->m_pOwner->m_pEventClass;
}

ReflectedClass* CCancellableEvent::GetReflectedClass()
{
	return m_pType->m_pOwner->m_pCancellableEventClass;
}

// The key is derived from the name, so two names with the same CRC32 key count as one type. A null
// description is kept as "".
CEventType::CEventType(CEventHandlers* pOwner, const char* szName, const char* szDescription, int32_t iArgumentCount, bool bCancellable)
	: m_pOwner(pOwner),
	  m_uiKey(CRC32Hash::NameKey(szName)),
	  m_strName(szName),
	  m_strDescription(szDescription ? szDescription : ""),
	  m_iArgumentCount(iArgumentCount),
	  m_bCancellable(bCancellable)
{
}

CEventType::~CEventType() = default;

// The handler is appended, so it runs after those already present. A trigger already running does
// not reach it, since that trigger stops at the count it took when it began.
void CEventType::AddHandler(std::unique_ptr<CEventHandler> pHandler)
{
	pHandler->m_pOwner = m_pOwner;
	m_Handlers.push_back(std::move(pHandler));
}

// Handlers that are marked but not yet swept are not counted.
size_t CEventType::GetHandlerCount() const
{
	size_t count = 0;
	for (const auto& pHandler : m_Handlers)
		count += pHandler->m_bDeleted ? 0 : 1;
	return count;
}

// Only marks the handler, so indexes held by a running trigger stay valid. Sweep does the erase.
void CEventType::Remove(size_t index)
{
	m_Handlers[index]->m_bDeleted = true;
}

// Erases marked handlers in place and keeps the order of the rest. i is not advanced after an
// erase because the next handler moves into slot i.
void CEventType::Sweep()
{
	for (size_t i = 0; i < m_Handlers.size();)
	{
		if (m_Handlers[i]->m_bDeleted)
			m_Handlers.erase(m_Handlers.begin() + static_cast<std::ptrdiff_t>(i));
		else
			++i;
	}
}

// A null resource removes every handler of the type. Otherwise only that resource's handlers go.
int CEventType::RemoveHandlers(CResource* pResource)
{
	return pResource ? RemoveOwnHandlers(pResource) : RemoveWhere([](const CEventHandler&) { return true; });
}

int CEventType::RemoveOwnHandlers(CResource* pResource)
{
	return RemoveWhere([pResource](const CEventHandler& handler) { return handler.m_pResource == pResource; });
}

// Handlers already marked are skipped, so the count is only of newly removed ones. The sweep waits
// while any trigger of this type is running.
int CEventType::RemoveWhere(const std::function<bool(const CEventHandler&)>& matches)
{
	int iRemoved = 0;
	for (size_t i = 0; i < m_Handlers.size(); ++i)
	{
		if (!m_Handlers[i]->m_bDeleted && matches(*m_Handlers[i]))
		{
			Remove(i);
			++iRemoved;
		}
	}
	if (m_iIterating == 0)
		Sweep();
	return iRemoved;
}

// A null source removes nothing. Only bound handlers match, and a null resource matches handlers
// of any resource.
int CEventType::RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource)
{
	if (!pSource)
		return 0;
	return RemoveWhere([pSource, pResource](const CEventHandler& handler) {
		return handler.m_bBound && handler.m_pSource.GetPointer() == pSource && (!pResource || handler.m_pResource == pResource);
	});
}

// Too few arguments only logs a warning, and the handlers still run. An argument count of -1
// accepts any number.
bool CEventType::TriggerWithEvent(CEvent* pEvent, CArgumentArray* pArguments, const CNativeState* pBy)
{
	size_t count = pArguments ? pArguments->GetArrayCount() : 0;
	if (m_iArgumentCount != -1 && count < static_cast<size_t>(m_iArgumentCount) && GGlobal.m_pContext)
		GGlobal.m_pContext->LogWarn("TriggerWithEvent: Event '%s' triggered with %d arguments but requires %d arguments%s", m_strName.c_str(),
			static_cast<int>(count), m_iArgumentCount, pBy ? (" (triggerEvent in " + CResource::DescribeCaller(pBy) + ")").c_str() : "");
	CBaseObject* pSource = nullptr;
	// The source is the argument at m_iSourceIndex. A missing or null argument leaves pSource
	// null, so no bound handler with a live source matches.
	if (m_iSourceIndex >= 0 && static_cast<size_t>(m_iSourceIndex) < count)
	{
		CArgument* pSourceArgument = pArguments->GetAt(static_cast<size_t>(m_iSourceIndex));
		if (!pSourceArgument->IsNull())
		{
			_GAssert(pSourceArgument->IsObject());
			if (pSourceArgument->IsObject())
				pSource = pSourceArgument->ToObject();
		}
	}
	bool bAny = false;
	// Handlers added while this runs wait for the next trigger; removed ones are only marked.
	size_t handlers = m_Handlers.size();
	// A counter rather than a flag, so a handler that triggers the same event again nests. Only
	// the outermost trigger sweeps.
	++m_iIterating;
	for (size_t i = 0; i < handlers; ++i)
	{
		CEventHandler* pHandler = m_Handlers[i].get();
		if (pHandler->m_bDeleted)
			continue;
		if (pHandler->m_bBound)
		{
			// A handler meant for one object never becomes everyone's when that object dies.
			if (pHandler->m_pSource.IsNull())
			{
				Remove(i);
				continue;
			}
			if (pHandler->m_pSource.GetPointer() != pSource)
				continue;
		}
		// Returns true when at least one handler ran.
		pHandler->Execute(pEvent, nullptr, pArguments);
		bAny = true;
	}
	if (--m_iIterating == 0)
		Sweep();
	return bAny;
}

// Non-cancellable trigger: a plain event object, and no caller is named in the argument warning.
bool CEventType::Trigger(CArgumentArray* pArguments)
{
	Strong<CEvent> pEvent = Adopt(new CEvent(this));
	return TriggerWithEvent(pEvent, pArguments);
}

// The warning does not stop the trigger. A CCancellableEvent is still made, and its flag is read
// back after every handler has run.
bool CEventType::Trigger(CArgumentArray* pArguments, bool* pbDefaultPrevented, const CNativeState* pBy)
{
	if (!m_bCancellable && GGlobal.m_pContext)
		GGlobal.m_pContext->LogWarn("Trigger: Event '%s' used with 'preventDefault' but not registered that way%s", m_strName.c_str(),
			pBy ? (" (triggerEvent in " + CResource::DescribeCaller(pBy) + ")").c_str() : "");
	Strong<CCancellableEvent> pEvent = Adopt(new CCancellableEvent(this));
	bool bAny = TriggerWithEvent(pEvent, pArguments, pBy);
	if (pbDefaultPrevented)
		*pbDefaultPrevented = pEvent->m_bDefaultPrevented;
	return bAny;
}

namespace {

// Unlike the lookups in addEventHandler and removeEventHandler, a missing type here raises a
// script error, and null is returned.
CEventType* ExistingType(CNativeState* pState, void* pUser, const char* szName)
{
	CEventType* pType = static_cast<CEventHandlers*>(pUser)->GetEventType(szName);
	if (!pType)
		pState->Error("Event '%s' doesn't exist", szName);
	return pType;
}

// The argument count and source index default to -1 when not passed. The type is always made
// cancellable, with no description.
bool FunctionAddEvent(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	int32_t iCount = -1, iSource = -1;
	if (iArgumentCount > 1 && !pState->CheckNumber(1, &iCount))
		return false;
	if (iArgumentCount > 2 && !pState->CheckNumber(2, &iSource))
		return false;
	// With a count of 2, a source index of 2 fails (indexes are 0 and 1). With a count of -1, any
	// non-negative index passes.
	if (iCount < -1)
		return pState->Error("The argument count must be -1 (any) or more");
	// The source is one of the event's arguments, counted from 0.
	if (iArgumentCount > 2 && (iSource < 0 || (iCount != -1 && iSource >= iCount)))
		return pState->Error("The source must be the index of one of the event's arguments");
	CEventHandlers* pHandlers = static_cast<CEventHandlers*>(pUser);
	CResource* pResource = pState->GetResource();
	// An existing type is never redefined: another resource's handlers rely on its arguments.
	if (CEventType* pExisting = pHandlers->GetEventType(szName))
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogWarn("addEvent: Event '%s' already exists (%s; addEvent in %s)", CleanLogText(szName).c_str(),
				pExisting->m_pCreator ? ("added by resource " + CleanLogText(pExisting->m_pCreator->GetName().c_str())).c_str() : "a server event",
				CResource::DescribeCaller(pState).c_str());
		pState->ReturnBoolean(false);
		return true;
	}
	// Recording the creator lets the resource's stop delete the type through RemoveHandlers. A
	// source index of -1 leaves the type unbindable.
	CEventType* pType = pHandlers->CreateEventType(szName, nullptr, iCount, true);
	if (pType)
	{
		pType->m_pCreator = pResource;
		pType->m_bAddedByScript = true;
		pType->m_iSourceIndex = iSource;
	}
	pState->ReturnBoolean(pType != nullptr);
	return true;
}

// A missing event type only logs a warning and returns false to the script, so a handler added
// before its addEvent simply fails.
bool FunctionAddEventHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	CEventType* pType = static_cast<CEventHandlers*>(pUser)->GetEventType(szName);
	if (!pType)
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogWarn("AddEventHandler: Event '%s' doesn't exist (%s)", CleanLogText(szName).c_str(),
				CResource::DescribeCaller(pState).c_str());
		pState->ReturnBoolean(false);
		return true;
	}
	std::unique_ptr<CEventHandler> pHandler(new CScriptEventHandler(pFunction));
	// The handler belongs to the calling resource, which is what removeEventHandler and the
	// resource's stop match against.
	pHandler->m_pResource = pState->GetResource();
	pType->AddHandler(std::move(pHandler));
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionRemoveEventHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CEventType* pType = static_cast<CEventHandlers*>(pUser)->GetEventType(szName);
	// Only the caller's own: a call from no resource must not mean every handler.
	bool bRemoved = pType && pType->RemoveOwnHandlers(pState->GetResource()) > 0;
	pState->ReturnBoolean(bRemoved);
	return true;
}

// Binding needs a type with a source index. The stored source is later compared with the argument
// at that index on each trigger.
bool FunctionBindEventHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CBaseObject* pSource = pState->CheckReferenceable(1);
	if (!pSource)
		return false;
	CFunction* pFunction = pState->CheckFunction(2);
	if (!pFunction)
		return false;
	CEventType* pType = ExistingType(pState, pUser, szName);
	if (!pType)
		return false;
	if (pType->m_iSourceIndex == -1)
	{
		if (pType->m_bAddedByScript)
			return pState->Error("Event '%s' is not bindable: addEvent's third argument names the argument that holds its source", szName);
		return pState->Error("Event '%s' is not bindable", szName);
	}
	std::unique_ptr<CEventHandler> pHandler(new CScriptEventHandler(pFunction));
	pHandler->m_pResource = pState->GetResource();
	pHandler->m_pSource = pSource;
	pHandler->m_bBound = true;
	pType->AddHandler(std::move(pHandler));
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionUnbindEventHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CBaseObject* pSource = pState->CheckReferenceable(1);
	if (!pSource)
		return false;
	// Only bound handlers whose source is this object and that belong to the calling resource are
	// removed.
	CEventType* pType = static_cast<CEventHandlers*>(pUser)->GetEventType(szName);
	pState->ReturnBoolean(pType && pType->RemoveHandlersWithSource(pSource, pState->GetResource()) > 0);
	return true;
}

// Argument 1 must be null or a referenceable value. Only arguments from position 2 on are handed
// to the handlers.
bool FunctionTriggerEvent(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	if (iArgumentCount >= 2 && !pState->IsNull(1) && !pState->CheckReferenceable(1))
		return false;
	CEventType* pType = ExistingType(pState, pUser, szName);
	if (!pType)
		return false;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(static_cast<size_t>(iArgumentCount)));
	for (int32_t i = 2; i < iArgumentCount; ++i)
		pArguments->Add(pState->GetArgument(i));
	bool bPrevented = false;
	pType->Trigger(pArguments, &bPrevented, pState);
	pState->ReturnBoolean(bPrevented);
	return true;
}

// GetThis only succeeds when the receiver is a CancellableEvent. The flag set here is what the
// trigger reports back after its handlers.
bool FunctionPreventDefault(CNativeState* pState, int32_t, void* pUser)
{
	CCancellableEvent* pEvent;
	if (!pState->GetThis(static_cast<CEventHandlers*>(pUser)->m_pCancellableEventClass, &pEvent))
		return false;
	pEvent->m_bDefaultPrevented = true;
	return true;
}

bool FunctionIsDefaultPrevented(CNativeState* pState, int32_t, void* pUser)
{
	CCancellableEvent* pEvent;
	if (!pState->GetThis(static_cast<CEventHandlers*>(pUser)->m_pCancellableEventClass, &pEvent))
		return false;
	pState->ReturnBoolean(pEvent->m_bDefaultPrevented);
	return true;
}

// One row of the built-in event table. m_iArguments is the count below which a trigger warns, and
// m_bBindable makes the first event argument the source.
struct tServerEvent
{
	const char* m_szName;
	const char* m_szDescription;
	int32_t m_iArguments;
	bool m_bCancellable;
	bool m_bBindable;
	// What handlers get after the event object.
	const char* m_szParameters;
};

// Rows are created in this order. A row whose name key already exists is skipped, because
// CreateEventType returns null for it.
const tServerEvent g_rgServerEvents[] = {
	{"OnPlayerConnect", "Called when a player is attempting to connect", 1, true, false, "address: string"},
	{"OnPlayerJoin", "Called when a player has connected and is joining", 1, false, false, "client: Client"},
	{"OnPlayerJoined", "Called when the player has joined the game", 1, false, false, "client: Client"},
	{"OnPlayerQuit", "Called when a player disconnects", 2, false, false, "client: Client, reason: int"},
	{"OnPlayerChat", "Called when a player chats", 2, true, false, "client: Client, text: string"},
	{"OnPlayerCommand", "Called when a player types a command", 3, true, false, "client: Client, command: string, parameters: string"},
	{"OnProcess", "Called every process", 1, false, false, "deltaTime: float"},
	{"OnServerStart", "Called when the server finished the start sequence", 0, false, false, ""},
	{"OnResourceStart", "Called when a resource starts", 1, true, true, "resource: Resource"},
	{"OnResourceStop", "Called when a resource stops", 2, true, true, "resource: Resource, restarting: bool"},
	{"OnElementStreamIn", "Called when an element is about to stream in", 2, true, true, "element: Element, client: Client"},
	{"OnElementStreamOut", "Called when an element is about to stream out", 2, true, true, "element: Element, client: Client"},
	{"OnElementDestroy", "Called when an element is about to be destroyed", 1, true, true, "element: Element"},
	{"OnPedCrouch", "Called when a ped starts crouching", 1, false, false, "ped: Ped"},
	{"OnPedEnterVehicle", "Called when a ped is entering a vehicle.", 3, true, false, "ped: Ped, vehicle: Vehicle, asDriver: int"},
	{"OnPedExitVehicle", "Called when a ped is exiting a vehicle.", 2, true, false, "ped: Ped, vehicle: Vehicle"},
	{"OnPedFall", "Called when a ped starts falling to floor", 4, false, false, "ped: Ped, value1: int, value2: int, value3: int"},
	{"OnPedJump", "Called when a ped starts jumping", 1, false, false, "ped: Ped"},
	{"OnPedSpawn", "Called when a ped is spawned.", 1, false, false, "ped: Ped"},
	{"OnPedUncrouch", "Called when a ped starts uncrouching", 1, false, false, "ped: Ped"},
	{"OnPedWasted", "Called when a ped is wasted.", 5, false, false, "ped: Ped, killer: Element?, weapon: int, bodyPart: int, client: Client"},
	{"OnPickupCollected", "Called when a pickup is collected", 2, false, false, "pickup: Pickup, ped: Ped"},
	{"OnRequestSession", "Called when a session is requested", 2, true, true, "client: Client, requested: int"},
	{"OnAddIVNetworkEvent", "Called when IV adds a network event", 5, false, true, "client: Client, index: int, name: string, first: string?, second: string?"},
};

}

// CancellableEvent derives from Event, so both kinds of event object carry the Event class. The
// global functions all receive this registry as their user pointer.
CEventHandlers::CEventHandlers(CScripting* pScripting) : m_pScripting(pScripting)
{
	ReflectedNamespace* pGlobal = pScripting->GetGlobal();
	m_pEventClass = pGlobal->NewClass("Event", nullptr)->Doc("The first argument of every event handler");
	m_pCancellableEventClass = pGlobal->NewClass("CancellableEvent", m_pEventClass)->Doc("The event object of events that can be prevented");
	m_pCancellableEventClass->RegisterFunction("preventDefault", "t", FunctionPreventDefault, this)->Doc("", "", "Stops what the server would do after the event (the chat line is not sent, the player does not connect, ...)", "event.preventDefault();");
	m_pCancellableEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionIsDefaultPrevented, this)->Doc("", "bool", "Whether a handler prevented the default");
	pGlobal->RegisterFunction("addEvent", "s|ii", FunctionAddEvent, this)->Doc("eventName, argumentCount, sourceIndex", "bool", "Creates an event of the script's own, for triggerEvent; it goes when the resource stops");
	pGlobal->RegisterFunction("addEventHandler", "sc", FunctionAddEventHandler, this)->Doc("eventName, handler", "bool", "Calls the handler each time the event happens, with the event object and the arguments listed with the event", "addEventHandler(\"OnPlayerJoined\", function(event, client) { message(client.name + \" joined\"); });");
	pGlobal->RegisterFunction("removeEventHandler", "s", FunctionRemoveEventHandler, this)->Doc("eventName", "bool", "Removes this resource's handlers of the event");
	pGlobal->RegisterFunction("bindEventHandler", "sxc", FunctionBindEventHandler, this)->Doc("eventName, source: any, handler", "bool", "Like addEventHandler, only for the event happening to one source (an element or a resource)");
	pGlobal->RegisterFunction("unbindEventHandler", "sx", FunctionUnbindEventHandler, this)->Doc("eventName, source: any", "bool", "Removes this resource's handlers bound to the source");
	pGlobal->RegisterFunction("triggerEvent", "s|x*", FunctionTriggerEvent, this)->Doc("eventName, source: any, ...arguments: any", "bool", "Runs the handlers of an event; false when one prevented its default");
}

CEventHandlers::~CEventHandlers() = default;

// Retired types are freed first. A name whose key already exists gives null and leaves the
// existing type untouched.
CEventType* CEventHandlers::CreateEventType(const char* szName, const char* szDescription, int32_t iArgumentCount, bool bCancellable)
{
	FreeRetired();
	uint32_t uiKey = CRC32Hash::NameKey(szName);
	if (m_Types.count(uiKey))
		return nullptr;
	CEventType* pType = new CEventType(this, szName, szDescription, iArgumentCount, bCancellable);
	m_Types.emplace(uiKey, std::unique_ptr<CEventType>(pType));
	m_Order.push_back(pType);
	return pType;
}

CEventType* CEventHandlers::GetEventType(const char* szName) const
{
	auto it = m_Types.find(CRC32Hash::NameKey(szName));
	return it == m_Types.end() ? nullptr : it->second.get();
}

void CEventHandlers::CreateServerEventTypes()
{
	for (const tServerEvent& event : g_rgServerEvents)
		if (CEventType* pType = CreateEventType(event.m_szName, event.m_szDescription, event.m_iArguments, event.m_bCancellable))
		{
			pType->m_iSourceIndex = event.m_bBindable ? 0 : -1;
			pType->m_strParameters = event.m_szParameters;
		}
}

// An unknown event returns true, so the server goes ahead. Only a cancellable type whose handler
// called preventDefault returns false.
bool CEventHandlers::Trigger(const char* szName, CArgumentArray* pArguments)
{
	CEventType* pType = GetEventType(szName);
	if (!pType)
		return true;
	if (!pType->m_bCancellable)
	{
		pType->Trigger(pArguments);
		return true;
	}
	bool bPrevented = false;
	pType->Trigger(pArguments, &bPrevented);
	return !bPrevented;
}

// Handlers are removed from every type first; with a null resource that means all handlers. A
// resource's own types are then dropped from both containers. One that a trigger is still walking
// is moved to m_Retired before its map entry is erased, so the type outlives that call.
void CEventHandlers::RemoveHandlers(CResource* pResource)
{
	for (CEventType* pType : m_Order)
		pType->RemoveHandlers(pResource);
	if (pResource)
	{
		for (auto it = m_Order.begin(); it != m_Order.end();)
		{
			CEventType* pType = *it;
			if (pType->m_pCreator != pResource)
			{
				++it;
				continue;
			}
			it = m_Order.erase(it);
			auto found = m_Types.find(pType->m_uiKey);
			// A trigger still running through the type keeps it until it returns.
			if (pType->IsRunning())
				m_Retired.push_back(std::move(found->second));
			m_Types.erase(found);
		}
	}
	FreeRetired();
}

// Frees retired types whose triggers have all returned, and keeps the rest for a later call.
void CEventHandlers::FreeRetired()
{
	for (auto it = m_Retired.begin(); it != m_Retired.end();)
		it = (*it)->IsRunning() ? std::next(it) : m_Retired.erase(it);
}

void CEventHandlers::RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource)
{
	for (CEventType* pType : m_Order)
		pType->RemoveHandlersWithSource(pSource, pResource);
}

// The last field is true for types that a resource or script added.
void CEventHandlers::Describe(tDocumentationExtras& extras) const
{
	for (const CEventType* pType : m_Order)
		extras.m_EventTypes.push_back({pType->m_strName, pType->m_strDescription, pType->m_uiKey, pType->m_iArgumentCount, pType->m_bCancellable,
			pType->m_strParameters, pType->m_pCreator != nullptr || pType->m_bAddedByScript});
}

}

}
