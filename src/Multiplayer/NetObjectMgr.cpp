#include "Multiplayer/NetObjectMgr.h"

#include <cstring>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"

namespace Astrel3D {

// Record lengths are 16-bit: a record that does not fit is left out rather than misframed.
static constexpr size_t MAX_RECORD_LENGTH = 0xFFFF;

CNetObjectMgr::CNetObjectMgr(CNetMachines* pMachines, CNetCompatibilityShim* pTransport)
	: m_pTransport(pTransport), m_pNetMachines(pMachines), m_pSlotUsed(new uint8_t[CAPACITY]()),
	  m_ppSlots(new CNetObject*[CAPACITY]()), m_pScratch(MakeStrong(new CUnlimitedStream()))
{
	if (m_pNetMachines)
		m_pNetMachines->m_pNetObjectMgr = this;
}

CNetObjectMgr::~CNetObjectMgr()
{
	for (size_t slot = 0; slot < CAPACITY; ++slot)
		if (m_pSlotUsed[slot])
			DestroyObject(m_ppSlots[slot], true, false);
	// Anything a handler kept alive is released all the same.
	for (size_t slot = 0; slot < CAPACITY; ++slot)
	{
		if (m_pSlotUsed[slot])
		{
			CNetObject* pObject = m_ppSlots[slot];
			m_pSlotUsed[slot] = 0;
			pObject->SetId(-1);
			pObject->Release();
		}
	}
	if (m_pNetMachines && m_pNetMachines->m_pNetObjectMgr == this)
		m_pNetMachines->m_pNetObjectMgr = nullptr;
}

CNetObject* CNetObjectMgr::GetObjectById(int32_t iId) const
{
	if (iId < 0)
		return nullptr;
	auto it = m_IdTable.find(iId);
	return it == m_IdTable.end() ? nullptr : it->second;
}

CNetObject* CNetObjectMgr::GetObjectByName(const std::string& strName) const
{
	auto it = m_NameTable.find(strName);
	return it == m_NameTable.end() ? nullptr : it->second;
}

void CNetObjectMgr::EnterId(int32_t iId, CNetObject* pObject)
{
	m_IdTable[iId] = pObject;
}

void CNetObjectMgr::EraseId(int32_t iId)
{
	m_IdTable.erase(iId);
}

void CNetObjectMgr::EnterName(const std::string& strName, CNetObject* pObject)
{
	m_NameTable[strName] = pObject;
}

void CNetObjectMgr::EraseName(const std::string& strName)
{
	m_NameTable.erase(strName);
}

bool CNetObjectMgr::RegisterNetObject(CNetObject* pObject)
{
	if (!pObject)
		return false;
	if (pObject->HasFlag(NETFLAG_REGISTERED))
		return true;
	size_t slot = m_uiFirstFree;
	while (slot < CAPACITY && m_pSlotUsed[slot])
		++slot;
	m_uiFirstFree = slot;
	if (slot == CAPACITY)
		return false;
	m_pSlotUsed[slot] = 1;
	m_ppSlots[slot] = pObject;
	++m_uiCount;
	pObject->SetFlag(NETFLAG_REGISTERED, true);
	pObject->m_uiSlot = slot;

	if (pObject->IsLocal() && m_pNetMachines && m_pTransport)
	{
		int32_t iId = m_iNextId;
		if (iId < 1 || iId > 32767)
			iId = 1;
		while (m_IdTable.count(iId))
			iId = iId == INT32_MAX ? 1 : iId + 1;
		pObject->SetId(iId);
		m_iNextId = iId + 1;
	}
	pObject->AddRef();
	if (pObject->m_iPendingParentId != -1)
		++m_uiPendingParents;
	// A name given before registration enters the table now.
	if (pObject->HasName())
		EnterName(pObject->GetName(), pObject);
	pObject->OnCreated();

	if (!pObject->IsLocal())
	{
		if (pObject->m_iPendingParentId != -1)
			if (CNetObject* pParent = GetObjectById(pObject->m_iPendingParentId))
				pObject->SetParent(pParent);
		for (size_t i = 0; m_uiPendingParents > 0 && i < CAPACITY; ++i)
			if (m_pSlotUsed[i] && m_ppSlots[i]->m_iPendingParentId == pObject->GetId() && m_ppSlots[i] != pObject)
				m_ppSlots[i]->SetParent(pObject);
	}
	return true;
}

bool CNetObjectMgr::DestroyObject(CNetObject* pObject, bool, bool bForce)
{
	if (!pObject || pObject->HasFlag(NETFLAG_DELETING) || !pObject->CanBeDeleted())
		return false;
	Strong<CNetObject> pHold(pObject);
	pObject->SetFlag(NETFLAG_DELETING, true);
	bool bAllowed = OnElementDestroy(pObject);

	if (!pObject->IsLocal() && m_bServer)
	{
		Strong<Packet> pPacket = MakeStrong(new Packet(PACKET_ELEMENT_DESTROYED));
		CBinaryWriter writer(pPacket);
		writer.WriteUInt16(1);
		writer.WriteInt32(pObject->GetId());
		SendEveryonePacket(pPacket);
		for (int i = 0; i < CNetObject::MAX_CLIENTS; ++i)
			pObject->SetCreatedFor(i, false);
	}
	else if (!bForce && !bAllowed)
	{
		pObject->SetFlag(NETFLAG_DELETING, false);
		return false;
	}
	if (!pObject->HasFlag(NETFLAG_REGISTERED))
		return true;

	if (m_pNetMachines)
	{
		for (int i = 0; i < MAX_MACHINES; ++i)
		{
			CNetMachine* pMachine = m_pNetMachines->MachineAt(i);
			if (pMachine && pMachine->m_pPlayer.GetPointer() == pObject)
				pMachine->SetPlayer(nullptr);
		}
	}
	// Event handlers whose source is this element are removed here once the event registry exists.
	pObject->m_Data.Clear();
	pObject->Remove();
	pObject->SetId(-1);
	for (int i = 0; i < CNetObject::MAX_CLIENTS; ++i)
		pObject->ResetClientState(i);
	size_t slot = static_cast<size_t>(pObject->m_uiSlot);
	if (slot < CAPACITY && m_pSlotUsed[slot] && m_ppSlots[slot] == pObject)
	{
		m_pSlotUsed[slot] = 0;
		m_ppSlots[slot] = nullptr;
		--m_uiCount;
		if (slot < m_uiFirstFree)
			m_uiFirstFree = slot;
		if (pObject->m_iPendingParentId != -1 && m_uiPendingParents > 0)
			--m_uiPendingParents;
	}
	pObject->SetFlag(NETFLAG_REGISTERED, false);
	pObject->Release();
	if (m_IdTable.empty())
		m_iNextId = 0;
	return true;
}

int32_t CNetObjectMgr::GetClientDimension(CNetMachine* pClient)
{
	CNetObject* pPlayer = pClient ? pClient->GetPlayer() : nullptr;
	return pPlayer ? pPlayer->GetEffectiveDimension() : -1;
}

bool CNetObjectMgr::OnStreamObjectInForClient(CNetObject* pObject, CNetMachine* pClient)
{
	if (!pObject->HasFlag(NETFLAG_ON_ALL_DIMENSIONS) && pObject->GetEffectiveDimension() != GetClientDimension(pClient))
		return false;
	if (!pObject->HasFlag(NETFLAG_NETWORKED) || !pObject->CanExistForMachine(pClient))
		return false;
	bool bSyncerKeeps = pObject->GetSyncer() == pClient && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER);
	if (pObject->HasFlag(NETFLAG_DISTANCE_STREAMING) && !bSyncerKeeps)
	{
		float fDistance;
		if (!pObject->GetDistanceToMachine(pClient, &fDistance) || !(fDistance < pObject->m_fStreamInDistance))
			return false;
	}
	return OnElementStreamIn(pObject, pClient);
}

bool CNetObjectMgr::WriteRecord(Stream* pBatch, CNetObject* pObject, bool bCreate)
{
	// Each record goes to the scratch buffer first, to learn its length.
	CUnlimitedStream* pRecord = m_pScratch;
	pRecord->Clear();
	bool bWritten = pObject->WriteIdentifier(pRecord) && (!bCreate || pObject->WriteCreatePacket(pRecord)) &&
		pObject->WriteSyncPacket(pRecord);
	if (!bWritten || pRecord->GetLength() > MAX_RECORD_LENGTH)
		return false;
	CBinaryWriter writer(pBatch);
	writer.WriteUInt16(static_cast<uint16_t>(pRecord->GetLength()));
	writer.Write(pRecord->GetData(), static_cast<size_t>(pRecord->GetLength()));
	return true;
}

// Writes the batch's record count into the two bytes reserved after the header.
static void FinishBatch(Packet* pPacket, uint16_t usCount)
{
	pPacket->Seek(static_cast<int64_t>(PACKET_HEADER_SIZE), SEEK_ORIGIN_BEGIN);
	CBinaryWriter(pPacket).WriteUInt16(usCount);
	pPacket->Seek(0, SEEK_ORIGIN_END);
}

void CNetObjectMgr::CreateObjectsAsNeeded(CNetMachine* pClient, int32_t iTypeMask)
{
	if (!pClient || !pClient->m_bJoined || !pClient->m_bStreamReady)
		return;
	int iIndex = pClient->m_iIndex;
	Strong<Packet> pBatch = MakeStrong(new Packet(PACKET_CREATE_ELEMENT));
	CBinaryWriter(pBatch).WriteUInt16(0);
	uint16_t usCount = 0;
	bool bPlayerCreated = false;
	CNetObject* pPlayer = pClient->GetPlayer();
	for (size_t slot = 0; slot < CAPACITY && usCount < 0xFFFF; ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (pObject->IsLocal() || pObject->IsCreatedFor(iIndex) || !pObject->IsType(iTypeMask) ||
			!OnStreamObjectInForClient(pObject, pClient))
			continue;
		if (!pObject->GetSyncer() && !pObject->HasFlag(NETFLAG_FORCED_SYNCER))
			pObject->SetSyncer(pClient, false);
		if (!WriteRecord(pBatch, pObject, true))
			continue;
		pObject->SetCreatedFor(iIndex, true);
		++usCount;
		bPlayerCreated = bPlayerCreated || pObject == pPlayer;
	}
	if (usCount == 0)
		return;
	FinishBatch(pBatch, usCount);
	pClient->SendPacket(pBatch, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
	if (bPlayerCreated)
		pClient->SendPlayer();
}

bool CNetObjectMgr::MustStreamOut(CNetObject* pObject, CNetMachine* pClient, int32_t iClientDimension)
{
	if (!pObject->HasFlag(NETFLAG_ON_ALL_DIMENSIONS) && pObject->GetEffectiveDimension() != iClientDimension)
		return true;
	if (!pObject->HasFlag(NETFLAG_NETWORKED) || !pObject->CanExistForMachine(pClient))
		return true;
	if (pObject->GetSyncer() == pClient && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER))
		return false;
	if (!pObject->HasFlag(NETFLAG_DISTANCE_STREAMING))
		return false;
	float fDistance;
	if (!pObject->GetDistanceToMachine(pClient, &fDistance))
		return false;
	return fDistance > pObject->m_fStreamOutDistance;
}

void CNetObjectMgr::DeleteFarAwayStuff(CNetMachine* pClient)
{
	if (!m_bServer || !pClient || !pClient->m_bJoined)
		return;
	int iIndex = pClient->m_iIndex;
	int32_t iDimension = GetClientDimension(pClient);
	Strong<Packet> pBatch = MakeStrong(new Packet(PACKET_ELEMENT_DESTROYED));
	CBinaryWriter writer(pBatch);
	writer.WriteUInt16(0);
	uint16_t usCount = 0;
	for (size_t slot = 0; slot < CAPACITY && usCount < 0xFFFF; ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (!pObject->IsCreatedFor(iIndex) || !MustStreamOut(pObject, pClient, iDimension))
			continue;
		if (!OnElementStreamOut(pObject, pClient))
			continue;
		pObject->SetCreatedFor(iIndex, false);
		if (pObject->GetSyncer() == pClient)
			pObject->SetSyncer(nullptr, false);
		int32_t iId = pObject->GetId();
		if (pObject->HasFlag(NETFLAG_TRANSIENT) && !pObject->IsCreatedForAnyone() && DestroyObject(pObject, true, false))
			continue;
		writer.WriteInt32(iId);
		++usCount;
	}
	if (usCount == 0)
		return;
	FinishBatch(pBatch, usCount);
	pClient->SendPacket(pBatch, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CNetObjectMgr::SendCreatePacket(CNetMachine* pClient, CNetObject* pObject)
{
	_GAssert(pObject && !pObject->IsLocal());
	_GAssert(m_pNetMachines != nullptr);
	if (!pClient || !pObject || pObject->IsLocal() || !m_pNetMachines)
		return;
	if (pObject->IsCreatedFor(pClient->m_iIndex) || !OnStreamObjectInForClient(pObject, pClient))
		return;
	Strong<Packet> pBatch = MakeStrong(new Packet(PACKET_CREATE_ELEMENT));
	CBinaryWriter(pBatch).WriteUInt16(1);
	if (!WriteRecord(pBatch, pObject, true))
		return;
	pClient->SendPacket(pBatch, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
	pObject->SetCreatedFor(pClient->m_iIndex, true);
	if (!pObject->GetSyncer() && !pObject->HasFlag(NETFLAG_FORCED_SYNCER))
		pObject->SetSyncer(pClient, false);
}

void CNetObjectMgr::SendSync(CNetMachine* pClient, uint32_t uiPriority, uint32_t uiFlags)
{
	if (!pClient || pClient->m_bConsole)
		return;
	int iIndex = pClient->m_iIndex;
	Strong<Packet> pBatch = MakeStrong(new Packet(PACKET_ELEMENT_SYNC));
	CBinaryWriter(pBatch).WriteUInt16(0);
	uint16_t usCount = 0;
	for (size_t slot = 0; slot < CAPACITY && usCount < 0xFFFF; ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (!pObject->HasFlag(NETFLAG_SEND_SYNC) || pObject->IsLocal() || !pObject->IsCreatedFor(iIndex) || !pObject->CanSendSync(pClient))
			continue;
		if (WriteRecord(pBatch, pObject, false))
			++usCount;
	}
	if (usCount == 0)
		return;
	FinishBatch(pBatch, usCount);
	pClient->SendPacket(pBatch, uiPriority, uiFlags, 1);
}

void CNetObjectMgr::UpdateStreaming()
{
	if (!m_pNetMachines)
		return;
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		if (!pClient || !pClient->m_bJoined)
			continue;
		CreateObjectsAsNeeded(pClient, ELEMENT_VEHICLE);
		if (pClient->m_bJoined)
		{
			CreateObjectsAsNeeded(pClient, ELEMENT_ELEMENT);
			DeleteFarAwayStuff(pClient);
		}
	}
	for (size_t slot = 0; slot < CAPACITY; ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (!pObject->HasFlag(NETFLAG_FIND_SYNCER) || pObject->GetSyncer() || pObject->HasFlag(NETFLAG_FORCED_SYNCER))
			continue;
		if (CNetMachine* pFirst = m_pNetMachines->MachineAt(pObject->GetFirstCreatedFor()))
			pObject->SetSyncer(pFirst, false);
	}
}

void CNetObjectMgr::SendAllSync(uint32_t uiPriority, uint32_t uiFlags)
{
	if (!m_pNetMachines)
		return;
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		if (pClient && pClient->m_bJoined)
			SendSync(pClient, uiPriority, uiFlags);
	}
}

bool CNetObjectMgr::SendEveryonePacket(Stream* pPacket)
{
	if (!m_bServer || !m_pNetMachines)
		return false;
	m_pNetMachines->Broadcast(pPacket);
	return true;
}

bool CNetObjectMgr::SendPacketExcluding(Stream* pPacket, CNetMachine* pExcept)
{
	if (!m_pNetMachines)
		return false;
	m_pNetMachines->Broadcast(pPacket, pExcept);
	return true;
}

bool CNetObjectMgr::SendObjectRelatedPacket(Stream* pPacket, CNetObject* pObject)
{
	if (!pObject || pObject->IsLocal() || !m_pNetMachines)
		return false;
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		if (pClient && pClient->m_bJoined && !pClient->m_bConsole && pObject->IsCreatedFor(i))
			pClient->SendPacket(pPacket);
	}
	return true;
}

void CNetObjectMgr::ProcessClientSync(CNetMachine*, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint16_t usCount = 0;
	reader.ReadUInt16(&usCount);
	for (uint16_t i = 0; i < usCount && !reader.HasFailed(); ++i)
	{
		uint16_t usLength = 0;
		int32_t iType = 0, iId = -1;
		reader.ReadUInt16(&usLength);
		reader.ReadInt32(&iType);
		reader.ReadInt32(&iId);
		if (reader.HasFailed() || usLength < 8)
			return;
		uint64_t dataLength = usLength - 8u;
		uint64_t start = pStream->Tell();
		// A record that claims more bytes than arrived ends the message.
		if (dataLength > pStream->GetRemaining())
			return;
		CNetObject* pObject = GetObjectById(iId);
		if (pObject)
		{
			Strong<Stream> pWindow = MakeStrong<Stream>(new CStreamRangeStream(pStream, start, dataLength));
			Strong<CNetObject> pHold(pObject);
			pObject->ReadSyncPacket(pWindow);
			_GAssert(pWindow->Tell() == dataLength);
		}
		pStream->Seek(static_cast<int64_t>(start + dataLength), SEEK_ORIGIN_BEGIN);
	}
}

void CNetObjectMgr::ProcessRemovalReport(CNetMachine* pSender, Stream* pStream)
{
	if (!pSender)
		return;
	CBinaryReader reader(pStream);
	uint16_t usCount = 0;
	reader.ReadUInt16(&usCount);
	for (uint16_t i = 0; i < usCount; ++i)
	{
		int32_t iId = -1;
		reader.ReadInt32(&iId);
		if (reader.HasFailed())
			return;
		CNetObject* pObject = GetObjectById(iId);
		if (!pObject)
			continue;
		Strong<CNetObject> pHold(pObject);
		pObject->SetCreatedFor(pSender->m_iIndex, false);
		if (pObject->GetSyncer() == pSender && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER))
		{
			DestroyObject(pObject, true, false);
			return;
		}
		if (pObject->HasFlag(NETFLAG_TRANSIENT) && !pObject->IsCreatedForAnyone())
			DestroyObject(pObject, true, false);
	}
}

void CNetObjectMgr::ProcessSyncerRequest(CNetMachine* pSender, Stream* pStream)
{
	int32_t iId = -1;
	CBinaryReader reader(pStream);
	reader.ReadInt32(&iId);
	if (reader.HasFailed() || !pSender)
		return;
	CNetObject* pObject = GetObjectById(iId);
	if (pObject && pObject->CanBeSyncer(pSender) && !pObject->HasFlag(NETFLAG_FORCED_SYNCER))
		pObject->SetSyncer(pSender, false);
}

void CNetObjectMgr::OnClientLeave(CNetMachine* pClient)
{
	if (!pClient)
		return;
	int iIndex = pClient->m_iIndex;
	for (size_t slot = 0; slot < CAPACITY; ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		Strong<CNetObject> pObject(m_ppSlots[slot]);
		if (pObject->GetSyncer() == pClient)
			pObject->SetSyncer(nullptr, false);
		pObject->ResetClientState(iIndex);
		if (pObject->HasFlag(NETFLAG_TRANSIENT) && !pObject->IsCreatedForAnyone())
			DestroyObject(pObject, true, false);
	}
	if (CNetObject* pPlayer = pClient->GetPlayer())
		DestroyObject(pPlayer, true, false);
	pClient->SetPlayer(nullptr);
}

}
