#include "Server/ServerResourceMgr.h"

#include "Engine/BinaryWriter.h"
#include "Engine/Scripting.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/PacketIds.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/KeyBinds.h"
#include "Server/BaseServer.h"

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
	return !m_pGameManager || m_pGameManager->LoadMap(pTree, pResource);
}

void CNetGameResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
{
	if (m_pGameManager)
	{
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
	m_bServerSide = true;
	m_pCommandHandlers->m_bPassClient = true;
	m_pKeyBinds->m_bServer = true;
	m_pEventHandlers->CreateServerEventTypes();
}

CServerResourceMgr::~CServerResourceMgr()
{
	// Here, so the stops still reach this class's clean-up.
	ClearAllResources();
}

void CServerResourceMgr::WriteResourceList(Stream* pStream) const
{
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
	CNetGameResourceMgr::RemoveThingsAssociatedWithResource(pResource);
	// A stopped resource's callbacks must never run.
	m_pServer->GetHTTPMgr()->RemoveRequests(pResource);
}

}
