// A small world for element tests: a capturing transport, clients with players, and a
// positioned element class whose sync data is its position.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"

namespace ElementTest {

using namespace Astrel3D;

struct tSent
{
	int m_iClient;
	uint32_t m_uiId;
	uint8_t m_ucChannel;
	std::vector<uint8_t> m_Bytes;
	uint32_t m_uiFlags = 0;
};

class CCapturingShim : public CNetCompatibilityShim
{
public:
	bool SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t, uint32_t uiFlags, uint8_t ucChannel) override
	{
		CUnlimitedStream* pBuffer = dynamic_cast<CUnlimitedStream*>(pPacket);
		if (!pBuffer || pBuffer->GetLength() < 8)
			return false;
		tSent sent;
		sent.m_iClient = static_cast<int>(reinterpret_cast<intptr_t>(pPeer)) - 1;
		std::memcpy(&sent.m_uiId, pBuffer->GetData() + 4, 4);
		sent.m_ucChannel = ucChannel;
		sent.m_uiFlags = uiFlags;
		sent.m_Bytes.assign(pBuffer->GetData(), pBuffer->GetData() + pBuffer->GetLength());
		// Sync passes may run on several threads.
		std::lock_guard<std::mutex> lock(m_SentLock);
		m_Sent.push_back(sent);
		return true;
	}
	uint32_t GetQueuedSync(NetPeer pPeer) const override
	{
		auto it = m_QueuedSync.find(static_cast<int>(reinterpret_cast<intptr_t>(pPeer)) - 1);
		return it == m_QueuedSync.end() ? 0 : it->second;
	}
	size_t Count(uint32_t uiId, int iClient = -2) const
	{
		size_t n = 0;
		for (const tSent& sent : m_Sent)
			n += sent.m_uiId == uiId && (iClient == -2 || sent.m_iClient == iClient) ? 1 : 0;
		return n;
	}
	// The ids listed in a create, delete or sync batch.
	static std::vector<int32_t> BatchIds(const tSent& sent)
	{
		std::vector<int32_t> ids;
		uint16_t usCount;
		std::memcpy(&usCount, &sent.m_Bytes[8], 2);
		size_t at = 10;
		for (uint16_t i = 0; i < usCount; ++i)
		{
			int32_t iId;
			if (sent.m_uiId == PACKET_ELEMENT_DESTROYED)
			{
				std::memcpy(&iId, &sent.m_Bytes[at], 4);
				at += 4;
			}
			else
			{
				uint16_t usLength;
				std::memcpy(&usLength, &sent.m_Bytes[at], 2);
				std::memcpy(&iId, &sent.m_Bytes[at + 6], 4);
				at += 2 + usLength;
			}
			ids.push_back(iId);
		}
		return ids;
	}

	std::vector<tSent> m_Sent;
	std::mutex m_SentLock;
	// Sync batches the test says are still on their way out to a client, by client.
	std::map<int, uint32_t> m_QueuedSync;
};

class CTestEntity : public CNetObject
{
public:
	explicit CTestEntity(CNetObjectMgr* pManager, int32_t iType = ELEMENT_OBJECT) : CNetObject(pManager) { m_iType = iType; }
	bool SetPosition(const CVector3D& position) override
	{
		m_Position = position;
		return true;
	}
	bool GetPosition(CVector3D* pPosition) const override
	{
		*pPosition = m_Position;
		return true;
	}
	bool WriteSyncPacket(Stream* pStream) override
	{
		CNetObject::WriteSyncPacket(pStream);
		++m_iSyncWrites;
		return CBinaryWriter(pStream).WriteVector3D(m_Position);
	}
	bool ReadSyncPacket(Stream* pStream) override
	{
		CNetObject::ReadSyncPacket(pStream);
		CBinaryReader reader(pStream);
		CVector3D position;
		reader.ReadVector3D(&position);
		if (reader.HasFailed())
			return false;
		m_Position = position;
		++m_iSyncReads;
		return true;
	}
	int m_iSyncWrites = 0;

	CVector3D m_Position;
	int m_iSyncReads = 0;
};

// Manager: the element manager under test, CNetObjectMgr or one with hooks of its own.
template<class Manager>
class CWorldOf
{
public:
	explicit CWorldOf(int iClients) : m_Machines(&m_Shim), m_Manager(&m_Machines, &m_Shim)
	{
		m_Machines.m_iLocalMachine = 255;
		for (int i = 0; i < iClients; ++i)
		{
			Strong<CNetMachine> pClient = Adopt(new CNetMachine(&m_Machines));
			pClient->m_iIndex = i;
			pClient->m_pPeer = reinterpret_cast<NetPeer>(static_cast<intptr_t>(i + 1));
			pClient->m_strName = "client" + std::to_string(i);
			pClient->m_bJoined = true;
			m_Machines.SetSlot(i, pClient);
			m_Clients.push_back(pClient);
		}
	}
	~CWorldOf()
	{
		for (auto& pClient : m_Clients)
			pClient->SetPlayer(nullptr);
	}

	// A registered element of the type at a position; the world keeps no reference.
	CTestEntity* Spawn(const CVector3D& position, int32_t iType = ELEMENT_OBJECT, bool bDistance = true, float fIn = 100.0f, float fOut = 200.0f)
	{
		CTestEntity* pEntity = new CTestEntity(&m_Manager, iType);
		pEntity->m_Position = position;
		pEntity->SetFlag(NETFLAG_DISTANCE_STREAMING, bDistance);
		pEntity->m_fStreamInDistance = fIn;
		pEntity->m_fStreamOutDistance = fOut;
		m_Manager.RegisterNetObject(pEntity);
		pEntity->Release();
		return pEntity;
	}
	// Gives a client a player element there; players stay with their syncer at any distance.
	CTestEntity* GivePlayer(int iClient, const CVector3D& position)
	{
		CTestEntity* pPlayer = Spawn(position, ELEMENT_PLAYER, true);
		pPlayer->SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
		pPlayer->SetSyncer(m_Clients[iClient], true);
		m_Clients[iClient]->SetPlayer(pPlayer);
		return pPlayer;
	}

	CCapturingShim m_Shim;
	CNetMachines m_Machines;
	Manager m_Manager;
	std::vector<Strong<CNetMachine>> m_Clients;
};

typedef CWorldOf<CNetObjectMgr> CWorld;

}
