#include "Server/Peer2PeerSystem.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GameClient.h"
#include "Server/GamePacketIds.h"

using namespace Astrel3D;

void CPeer2PeerSystem::HandleAdoption(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	if (m_Settings.m_bSyncLocalEntities)
		Adopt(pClient, uiId == GAME_PACKET_ADOPT_VEHICLE ? ELEMENT_VEHICLE : ELEMENT_PED, pStream);
}

int CPeer2PeerSystem::CountAdopted(CGameClient* pClient) const
{
	int iCount = 0;
	m_pManager->ForEachOfType(0, [&](CNetObject* pElement) { iCount += pElement->m_iAdoptedBy == pClient->m_iIndex; });
	return iCount;
}

bool CPeer2PeerSystem::IsAnythingBlocking(const CVector3D& position) const
{
	bool bBlocked = false;
	m_pManager->ForEachOfType(ELEMENT_ENTITY, [&](CNetObject* pElement) {
		CVector3D other;
		if (bBlocked || !pElement->GetPosition(&other))
			return;
		float dx = other.x - position.x, dy = other.y - position.y, dz = other.z - position.z;
		bBlocked = dx * dx + dy * dy + dz * dz < BLOCKING_DISTANCE * BLOCKING_DISTANCE;
	});
	return bBlocked;
}

void CPeer2PeerSystem::Reply(CGameClient* pClient, int32_t iType, int32_t iReference, uint64_t ullToken, int32_t iId)
{
	Strong<Packet> pPacket = Astrel3D::Adopt(new Packet(GAME_PACKET_PEER_RELAY));
	CBinaryWriter writer(pPacket);
	writer.WriteInt32(iType);
	writer.WriteInt32(iReference);
	writer.WriteUInt64(ullToken);
	writer.WriteInt32(iId);
	pClient->SendPacket(pPacket, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CPeer2PeerSystem::Adopt(CGameClient* pClient, int32_t iType, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iReference = 0;
	uint64_t ullToken = 0;
	if (!reader.ReadInt32(&iReference) || !reader.ReadUInt64(&ullToken) || reader.HasFailed())
		return;
	// One client cannot fill the element table for everyone.
	if (CountAdopted(pClient) >= m_Settings.m_iMaxAdoptedElements)
	{
		Reply(pClient, iType, iReference, ullToken, INVALID_NETWORK_ID);
		return;
	}
	CNetObject* pCreated = m_pManager->Create(iType);
	if (!pCreated)
		return;
	Strong<CNetObject> pElement = Astrel3D::Adopt(pCreated);
	pElement->SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
	pElement->SetFlag(NETFLAG_TRANSIENT, true);
	CServerEntity* pEntity = static_cast<CServerEntity*>(pCreated);
	pEntity->m_iClientReference = iReference;
	// Data that cannot be read, or places out of the world, make no element; sync data may be left
	// out. It speaks for the sender, whatever syncer the create data names.
	bool bRead = pElement->ReadCreatePacket(pStream);
	pElement->SetSyncerId(pClient->m_iIndex);
	if (!bRead || (pStream->GetRemaining() > 0 && !pElement->ReadSyncPacket(pStream)))
	{
		m_pManager->CountRejectedRecord();
		Reply(pClient, iType, iReference, ullToken, INVALID_NETWORK_ID);
		return;
	}
	// The client makes the element, not its place among the others: no name to take another's
	// entry, no parent, no syncer but the sender, the sender's own world, and no element data
	// (scripts may trust a key such as an owner or a rank).
	pElement->SetName(nullptr);
	pElement->m_iPendingParentId = INVALID_NETWORK_ID;
	pElement->SetSyncerId(INVALID_CLIENT_ID);
	CNetObject* pPlayer = pClient->GetPlayer();
	pElement->SetDimension(pPlayer ? pPlayer->GetEffectiveDimension() : 0);
	pElement->m_Data.Clear();
	pElement->m_iAdoptedBy = pClient->m_iIndex;
	if (iType == ELEMENT_VEHICLE && (pEntity->m_ucEntityByte == 1 || pEntity->m_ucEntityByte == 3))
	{
		CVector3D position;
		if (pElement->GetPosition(&position) && IsAnythingBlocking(position))
		{
			Reply(pClient, iType, iReference, ullToken, INVALID_NETWORK_ID);
			return;
		}
	}
	if (!m_pManager->RegisterNetObject(pElement))
		return;
	Reply(pClient, iType, iReference, ullToken, pElement->GetId());
	pElement->SetCreatedFor(pClient, true);
	pElement->SetSyncer(pClient, false);
}
