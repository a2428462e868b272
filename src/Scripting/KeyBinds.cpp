/*
 * Keeps the key binds that scripts make with bindKey, stored by key code, and runs them when
 * ProcessKey reports a key. The constructor registers the KeyEvent class and the bindKey,
 * unbindKey and unbindAllKeys functions, each with this registry as its user pointer. Removal
 * takes two steps: MarkRemoved flags a bind, and DeletePending erases the flagged ones.
 * DeletePending acts only while no ProcessKey pass is running, so a handler that unbinds keys
 * never frees a bind that the running pass still holds.
 */
#include "Scripting/KeyBinds.h"

#include <vector>

#include "Engine/AstrelFunction.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

// Every event shares the one class that the owning registry registered in its constructor.
ReflectedClass* CKeyEvent::GetReflectedClass()
{
	return m_pOwner->m_pKeyEventClass;
}

CScriptKeyBind::CScriptKeyBind(CKeyBinds* pOwner, CResource* pResource, uint32_t uiKeyCode, int32_t iKeyState, bool bFireOnRepeat, CFunction* pFunction)
	: CKeyBind(pOwner, pResource, uiKeyCode, iKeyState, bFireOnRepeat), m_pFunction(pFunction)
{
}

CScriptKeyBind::~CScriptKeyBind() = default;

// The event always goes first. On the server the client follows it, or null when no client is
// given. On the client side the handler gets the event alone.
void CScriptKeyBind::Execute(CBaseObject* pClient, CKeyEvent* pEvent)
{
	CArgumentArray arguments(2);
	arguments.AddObject(pEvent);
	if (m_pOwner->m_bServer)
	{
		if (pClient)
			arguments.AddObject(pClient);
		else
			arguments.AddNull();
	}
	m_pFunction->Call(&arguments, nullptr);
}

namespace {

// The script passes a key code, a key state, a handler and an optional fourth boolean that lets
// the bind fire on auto-repeat. Binding the same key and handler twice makes two binds, and both
// run.
bool FunctionBindKey(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	uint32_t uiKeyCode = 0;
	int32_t iKeyState = 0;
	if (!pState->CheckNumber(0, &uiKeyCode) || !pState->CheckNumber(1, &iKeyState))
		return false;
	CFunction* pFunction = pState->CheckFunction(2);
	if (!pFunction)
		return false;
	// Only 0 to 2 pass this check; for example, 3 or -1 is refused with the message.
	if (iKeyState < KEYSTATE_UP || iKeyState > KEYSTATE_BOTH)
		return pState->Error("Unknown key state %d: use KEYSTATE_UP (0), KEYSTATE_DOWN (1) or KEYSTATE_BOTH (2)", iKeyState);
	bool bFireOnRepeat = false;
	if (iArgumentCount > 3 && !pState->CheckBoolean(3, &bFireOnRepeat))
		return false;
	// The user pointer is the registry that was given when bindKey was registered. The bind is
	// owned by the calling resource, which is how unbindKey and a resource stop find it again.
	CKeyBinds* pBinds = static_cast<CKeyBinds*>(pUser);
	pBinds->AddBind(std::make_unique<CScriptKeyBind>(pBinds, pState->GetResource(), uiKeyCode, iKeyState, bFireOnRepeat, pFunction));
	return true;
}

bool FunctionUnbindKey(CNativeState* pState, int32_t, void* pUser)
{
	uint32_t uiKeyCode = 0;
	if (!pState->CheckNumber(0, &uiKeyCode))
		return false;
	// Returns true when at least one bind of this key belonged to the caller's resource and was
	// not already marked.
	pState->ReturnBoolean(static_cast<CKeyBinds*>(pUser)->RemoveBinds(uiKeyCode, pState->GetResource()));
	return true;
}

bool FunctionUnbindAllKeys(CNativeState* pState, int32_t, void* pUser)
{
	// MarkRemoved treats a null resource as matching every bind, so with no calling resource this
	// marks all binds.
	static_cast<CKeyBinds*>(pUser)->RemoveHandlers(pState->GetResource());
	return true;
}

// One getter per field, chosen by member pointer. Booleans come back as booleans and the integer
// fields are widened to a 64-bit number. The same template also serves isDefaultPrevented as a
// method.
template<typename T, T CKeyEvent::*FIELD>
bool FunctionKeyEventGet(CNativeState* pState, int32_t, void* pUser)
{
	CKeyEvent* pEvent = nullptr;
	if (!pState->GetThis(static_cast<CKeyBinds*>(pUser)->m_pKeyEventClass, &pEvent))
		return false;
	if constexpr (std::is_same<T, bool>::value)
		pState->ReturnBoolean(pEvent->*FIELD);
	else
		pState->ReturnNumber(static_cast<int64_t>(pEvent->*FIELD));
	return true;
}

bool FunctionPreventDefault(CNativeState* pState, int32_t, void* pUser)
{
	CKeyEvent* pEvent = nullptr;
	if (!pState->GetThis(static_cast<CKeyBinds*>(pUser)->m_pKeyEventClass, &pEvent))
		return false;
	// Only sets the flag that isDefaultPrevented reads back.
	pEvent->m_bDefaultPrevented = true;
	return true;
}

}

CKeyBinds::CKeyBinds(CScripting* pScripting)
{
	ReflectedNamespace* pGlobal = pScripting->GetGlobal();
	m_pKeyEventClass = pGlobal->NewClass("KeyEvent", nullptr)->Doc("A key a player pressed or released, given to bindKey handlers");
	m_pKeyEventClass->AddProperty(this, "keyCode", ARGUMENT_LONGINTEGER, FunctionKeyEventGet<uint32_t, &CKeyEvent::m_uiKeyCode>, nullptr)->Doc("The key code (SDLK_ constants)");
	m_pKeyEventClass->AddProperty(this, "scanCode", ARGUMENT_LONGINTEGER, FunctionKeyEventGet<uint32_t, &CKeyEvent::m_uiScanCode>, nullptr)->Doc("The scancode (SDL_SCANCODE_ constants)");
	m_pKeyEventClass->AddProperty(this, "mod", ARGUMENT_LONGINTEGER, FunctionKeyEventGet<uint16_t, &CKeyEvent::m_usModifiers>, nullptr)->Doc("The modifier keys held (KMOD_ bits)");
	m_pKeyEventClass->AddProperty(this, "repeat", ARGUMENT_LONGINTEGER, FunctionKeyEventGet<uint32_t, &CKeyEvent::m_uiRepeat>, nullptr)->Doc("0 for the first press, more while the key is held");
	m_pKeyEventClass->AddProperty(this, "down", ARGUMENT_BOOLEAN, FunctionKeyEventGet<bool, &CKeyEvent::m_bDown>, nullptr)->Doc("Whether the key went down (false: it came up)");
	m_pKeyEventClass->RegisterFunction("preventDefault", "t", FunctionPreventDefault, this)->Doc("", "", "Stops the key's default action");
	m_pKeyEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionKeyEventGet<bool, &CKeyEvent::m_bDefaultPrevented>, this)->Doc("", "bool", "Whether a handler prevented the default");
	pGlobal->RegisterFunction("bindKey", "iic", FunctionBindKey, this)->Doc("key, state, handler", "bool", "Calls the handler when a player presses or releases the key (KEYSTATE_ constants); the handler gets the client and a KeyEvent");
	pGlobal->RegisterFunction("unbindKey", "i", FunctionUnbindKey, this)->Doc("key", "bool", "Removes this resource's binds of the key");
	pGlobal->RegisterFunction("unbindAllKeys", "", FunctionUnbindAllKeys, this)->Doc("", "", "Removes all of this resource's key binds");
}

CKeyBinds::~CKeyBinds()
{
	// Nothing may be running binds while the registry goes.
	m_Binds.clear();
}

void CKeyBinds::AddBind(std::unique_ptr<CKeyBind> pBind)
{
	// The key is read before the move, because pBind is empty afterwards.
	uint32_t uiKeyCode = pBind->m_uiKeyCode;
	m_Binds.emplace(uiKeyCode, std::move(pBind));
}

bool CKeyBinds::RemoveBinds(uint32_t uiKeyCode, CResource* pResource)
{
	bool bRemoved = false;
	// Matching binds are marked and then deleted at once, unless a pass is running; in that case
	// deletion waits until the pass ends.
	auto range = m_Binds.equal_range(uiKeyCode);
	for (auto it = range.first; it != range.second; ++it)
		bRemoved |= MarkRemoved(it->second.get(), pResource);
	DeletePending();
	return bRemoved;
}

void CKeyBinds::RemoveHandlers(CResource* pResource)
{
	for (auto& entry : m_Binds)
		MarkRemoved(entry.second.get(), pResource);
	DeletePending();
}

bool CKeyBinds::MarkRemoved(CKeyBind* pBind, CResource* pResource)
{
	// A bind that is already marked counts as not removed, so the result of RemoveBinds reports
	// only new removals. A null resource matches any owner.
	if (pBind->m_bPendingRemoval || (pResource && pBind->m_pResource != pResource))
		return false;
	pBind->m_bPendingRemoval = true;
	return true;
}

void CKeyBinds::DeletePending()
{
	// While binds run, the marked ones wait for the end of the pass.
	if (m_iIterating > 0)
		return;
	for (auto it = m_Binds.begin(); it != m_Binds.end();)
	{
		if (it->second->m_bPendingRemoval)
			it = m_Binds.erase(it);
		else
			++it;
	}
}

size_t CKeyBinds::GetCount() const
{
	// Marked binds can still sit in the map during a pass, so they are left out of the count.
	size_t count = 0;
	for (const auto& entry : m_Binds)
		count += entry.second->m_bPendingRemoval ? 0 : 1;
	return count;
}

void CKeyBinds::ProcessKey(CBaseObject* pClient, bool bDown, uint32_t uiScanCode, uint32_t uiKeyCode, uint16_t usModifiers, uint32_t uiRepeat)
{
	auto range = m_Binds.equal_range(uiKeyCode);
	// When no bind exists for the key, no event object is made.
	if (range.first == range.second)
		return;
	Strong<CKeyEvent> pEvent = Adopt(new CKeyEvent(this));
	pEvent->m_uiScanCode = uiScanCode;
	pEvent->m_uiKeyCode = uiKeyCode;
	pEvent->m_usModifiers = usModifiers;
	pEvent->m_uiRepeat = uiRepeat;
	pEvent->m_bDown = bDown;
	// A bind may add binds (which may rehash the map) while running: take the list first.
	std::vector<CKeyBind*> binds;
	for (auto it = range.first; it != range.second; ++it)
		binds.push_back(it->second.get());
	// This is a counter rather than a flag, so a pass started from inside a handler keeps deletion
	// off until the outermost pass ends.
	++m_iIterating;
	for (CKeyBind* pBind : binds)
	{
		// The check is made for each bind, so a bind that an earlier handler unbound in the same
		// pass is skipped. Example: a held key reports repeat 3; a KEYSTATE_DOWN bind without
		// fire-on-repeat is skipped, and one with it runs.
		if (pBind->m_bPendingRemoval || (uiRepeat > 0 && !pBind->m_bFireOnRepeat))
			continue;
		int32_t iState = pBind->m_iKeyState;
		if (iState == KEYSTATE_BOTH || (iState == KEYSTATE_DOWN && bDown) || (iState == KEYSTATE_UP && !bDown))
			pBind->Execute(pClient, pEvent);
	}
	--m_iIterating;
	// Binds marked during the pass are erased now that the pass is over.
	DeletePending();
}

}
