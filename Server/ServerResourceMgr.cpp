/*
 * Builds the resource managers of a networked game and of the server. CNetGameResourceMgr
 * registers network handler functions in the scripting global. When a resource goes away, it
 * destroys the game objects that resource owns and drops its handlers. CServerResourceMgr adds the
 * Lua, JavaScript and Squirrel engines, marks itself server side, defines script constants and
 * announces resource state to admitted clients. Its removal also drops the resource's HTTP
 * requests and databases.
 */
#include "Server/ServerResourceMgr.h"

#include <cstring>

#include "Engine/BinaryWriter.h"
#include "Engine/DefineHandlers.h"
#include "Engine/Scripting.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/PacketIds.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/HTTPMgr.h"
#include "Scripting/KeyBinds.h"
#include "Server/BaseServer.h"
#include "Server/KeyboardConstants.h"
#include "SquirrelScripting/SquirrelScripting.h"

namespace Astrel3D {

CNetGameResourceMgr::CNetGameResourceMgr(Context* pContext) : CResourceMgr(pContext), m_pNetworkHandlers(new CNetworkHandlers())
{
	m_pNetworkHandlers->RegisterFunctions(m_pScripting->GetGlobal());
}

CNetGameResourceMgr::~CNetGameResourceMgr()
{
	// Resources stop while their network handlers can still be removed.
	ClearAllResources();
}

bool CNetGameResourceMgr::LoadMap(CElementChunk* pTree, CResource* pResource)
{
	// Without a game manager, every map load counts as loaded.
	return !m_pGameManager || m_pGameManager->LoadMap(pTree, pResource);
}

void CNetGameResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
{
	if (m_pGameManager)
	{
		// Matches are collected first and destroyed after the walk, so ForEachOfType never sees
		// the set of objects change under it.
		std::vector<Strong<CNetObject>> elements;
		m_pGameManager->ForEachOfType(0, [&](CNetObject* pElement) {
			if (pElement->m_pResource.GetPointer() == pResource)
				elements.emplace_back(pElement);
		});
		for (const Strong<CNetObject>& pElement : elements)
			if (pElement->GetId() != -1)
				m_pGameManager->DestroyObject(pElement, true, false);
	}
	m_pNetworkHandlers->RemoveHandlers(pResource);
}

CServerResourceMgr::CServerResourceMgr(Context* pContext, CBaseServer* pServer) : CNetGameResourceMgr(pContext), m_pServer(pServer)
{
	AddEngine(std::make_unique<CLuaScripting>(m_pScripting.get()));
	AddEngine(std::make_unique<CJSScripting>(m_pScripting.get()));
	AddEngine(std::make_unique<CSqScripting>(m_pScripting.get()));
	m_bServerSide = true;
	m_pCommandHandlers->m_bPassClient = true;
	m_pKeyBinds->m_bServer = true;
	m_pEventHandlers->CreateServerEventTypes();
	DefineConstants();
}

void CServerResourceMgr::DefineConstants()
{
	CDefineHandlers* pDefines = m_pDefineHandlers.get();
	pDefines->SetGroup("Key states, for bindKey");
	pDefines->Define("KEYSTATE_UP", 0);
	pDefines->Define("KEYSTATE_DOWN", 1);
	pDefines->Define("KEYSTATE_BOTH", 2);
	DefineScancodes(pDefines);
	DefineKeyCodes(pDefines);
	struct tConstant
	{
		const char* m_szName;
		int32_t m_iValue;
	};
	// The combined KMOD_ values join their left and right bits: KMOD_CTRL is 64 plus 128, which is
	// 192.
	static const tConstant s_rgSigned[] = {{"KMOD_NONE", 0}, {"KMOD_LSHIFT", 1}, {"KMOD_RSHIFT", 2}, {"KMOD_LCTRL", 64}, {"KMOD_RCTRL", 128},
		{"KMOD_LALT", 256}, {"KMOD_RALT", 512}, {"KMOD_LGUI", 1024}, {"KMOD_RGUI", 2048}, {"KMOD_NUM", 4096}, {"KMOD_CAPS", 8192},
		{"KMOD_MODE", 16384}, {"KMOD_RESERVED", 32768}, {"KMOD_CTRL", 192}, {"KMOD_SHIFT", 3}, {"KMOD_ALT", 768}, {"KMOD_GUI", 3072},
		{"SEEK_SET", 0}, {"SEEK_CUR", 1}, {"SEEK_END", 2}, {"LOGTYPE_NONE", 0}, {"LOGTYPE_VERBOSE", 1}, {"LOGTYPE_DEBUG", 2},
		{"LOGTYPE_INFO", 3}, {"LOGTYPE_WARN", 4}, {"LOGTYPE_ERROR", 5}, {"LOGTYPE_CRITICAL", 6}};
	for (const tConstant& constant : s_rgSigned)
	{
		// The name's prefix picks its documentation group. A name with neither KMOD_ nor SEEK_
		// goes under log levels.
		const char* szGroup = strncmp(constant.m_szName, "KMOD_", 5) == 0 ? "Key modifier bits, for KeyEvent.mod and platform.modState"
			: strncmp(constant.m_szName, "SEEK_", 5) == 0					  ? "Stream seek origins"
																			  : "Log levels";
		pDefines->SetGroup(szGroup);
		pDefines->Define(constant.m_szName, constant.m_iValue);
	}
	struct tColour
	{
		const char* m_szName;
		uint32_t m_uiValue;
	};
	// These are defined unsigned because opaque values with a full top byte, such as 0xFF000000,
	// do not fit int32_t.
	static const tColour s_rgColours[] = {{"COLOUR_TRANSPARENT", 0x00000000u}, {"COLOUR_WHITE", 0xFFFFFFFFu}, {"COLOUR_BLACK", 0xFF000000u},
		{"COLOUR_RED", 0xFFFF0000u}, {"COLOUR_LIME", 0xFF00FF00u}, {"COLOUR_BLUE", 0xFF0000FFu}, {"COLOUR_YELLOW", 0xFFFFFF00u},
		{"COLOUR_AQUA", 0xFF00FFFFu}, {"COLOUR_FUCHSIA", 0xFFFF00FFu}, {"COLOUR_SKYBLUE", 0xFF66CCFFu}, {"COLOUR_SILVER", 0xFFC3C3C3u},
		{"COLOUR_GREEN", 0xFF007F00u}, {"COLOUR_ORANGE", 0xFFFF7F00u}};
	pDefines->SetGroup("Colours as ARGB numbers, for message and messageClient");
	for (const tColour& colour : s_rgColours)
		pDefines->DefineUnsigned(colour.m_szName, colour.m_uiValue);
}

CServerResourceMgr::~CServerResourceMgr()
{
	// Here, so the stops still reach this class's clean-up.
	ClearAllResources();
}

void CServerResourceMgr::WriteResourceList(Stream* pStream) const
{
	// Running resources are counted first so that the count written ahead of the entries matches
	// them.
	uint32_t uiCount = 0;
	for (const auto& entry : m_Resources)
		uiCount += entry.second->IsRunning();
	CBinaryWriter(pStream).WriteUInt32(uiCount);
	for (const auto& entry : m_Resources)
		if (entry.second->IsRunning())
			entry.second->WriteClientInfo(pStream);
}

void CServerResourceMgr::RefreshResourceState(CResource* pResource)
{
	Strong<Packet> pPacket;
	// A running resource goes out as a one-entry resource list in WriteResourceList's layout. A
	// stopped one goes out only as its key in a state packet.
	if (pResource->IsRunning())
	{
		pPacket = Adopt(new Packet(PACKET_RESOURCE_LIST));
		CBinaryWriter(pPacket).WriteUInt32(1);
		pResource->WriteClientInfo(pPacket);
	}
	else
	{
		pPacket = Adopt(new Packet(PACKET_RESOURCE_STATE));
		CBinaryWriter(pPacket).WriteUInt32(GetResourceKey(pResource->GetName().c_str()));
	}
	m_pServer->GetMachines().Broadcast(pPacket, CNetMachines::AUDIENCE_ADMITTED);
}

void CServerResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
{
	// The base removal runs first, then the server-only HTTP requests and databases are dropped.
	CNetGameResourceMgr::RemoveThingsAssociatedWithResource(pResource);
	// A stopped resource's callbacks must never run.
	m_pServer->GetHTTPMgr()->RemoveRequests(pResource);
	m_pServer->GetDatabaseMgr()->RemoveDatabases(pResource);
}

}
