// Key binds: script functions run when a player presses or releases a key in the game client.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Engine/AstrelArguments.h"

namespace Astrel3D {

class CFunction;
class CKeyBinds;
class CResource;
class CScripting;
class ReflectedClass;

enum eKeyState : int32_t
{
	KEYSTATE_UP = 0,
	KEYSTATE_DOWN = 1,
	KEYSTATE_BOTH = 2,
};

class CKeyEvent : public CBaseObject
{
public:
	explicit CKeyEvent(CKeyBinds* pOwner) : m_pOwner(pOwner) {}
	ReflectedClass* GetReflectedClass() override;

	CKeyBinds* m_pOwner;
	bool m_bDefaultPrevented = false;
	uint32_t m_uiScanCode = 0;
	uint32_t m_uiKeyCode = 0;
	uint16_t m_usModifiers = 0;
	uint32_t m_uiRepeat = 0;
	bool m_bDown = false;
};

class CKeyBind
{
public:
	CKeyBind(CKeyBinds* pOwner, CResource* pResource, uint32_t uiKeyCode, int32_t iKeyState, bool bFireOnRepeat)
		: m_pOwner(pOwner), m_pResource(pResource), m_uiKeyCode(uiKeyCode), m_iKeyState(iKeyState), m_bFireOnRepeat(bFireOnRepeat)
	{
	}
	virtual ~CKeyBind() = default;
	virtual void Execute(CBaseObject* pClient, CKeyEvent* pEvent) = 0;

	bool m_bPendingRemoval = false;
	CKeyBinds* m_pOwner;
	CResource* m_pResource;
	uint32_t m_uiKeyCode;
	int32_t m_iKeyState;
	bool m_bFireOnRepeat;
};

class CScriptKeyBind : public CKeyBind
{
public:
	CScriptKeyBind(CKeyBinds* pOwner, CResource* pResource, uint32_t uiKeyCode, int32_t iKeyState, bool bFireOnRepeat, CFunction* pFunction);
	~CScriptKeyBind() override;
	void Execute(CBaseObject* pClient, CKeyEvent* pEvent) override;

	Strong<CFunction> m_pFunction;
};

class CKeyBinds
{
public:
	// Registers "KeyEvent", bindKey, unbindKey and unbindAllKeys into the facade.
	explicit CKeyBinds(CScripting* pScripting);
	~CKeyBinds();
	CKeyBinds(const CKeyBinds&) = delete;
	CKeyBinds& operator=(const CKeyBinds&) = delete;

	void AddBind(std::unique_ptr<CKeyBind> pBind);
	// Binds of the key made by the resource (every bind of the key for null); true when any matched.
	bool RemoveBinds(uint32_t uiKeyCode, CResource* pResource);
	// Every bind of the resource (every bind for null).
	void RemoveHandlers(CResource* pResource);
	// Runs the binds matching a key report from a client; the client may be null.
	void ProcessKey(CBaseObject* pClient, bool bDown, uint32_t uiScanCode, uint32_t uiKeyCode, uint16_t usModifiers, uint32_t uiRepeat);
	size_t GetCount() const;

	// Handlers receive the client as a second argument.
	bool m_bServer = false;
	ReflectedClass* m_pKeyEventClass = nullptr;

private:
	// Marks the bind when it is the resource's (any bind for null); DeletePending deletes the marked
	// ones unless binds are running.
	bool MarkRemoved(CKeyBind* pBind, CResource* pResource);
	void DeletePending();

	int32_t m_iIterating = 0;
	std::unordered_multimap<uint32_t, std::unique_ptr<CKeyBind>> m_Binds;
};

}
