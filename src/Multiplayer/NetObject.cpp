/*
 * Models a networked element: an id registered with its manager, a tree of at most MAX_CHILDREN
 * child slots, a name, key-value data, a dimension, a syncer machine and one state byte per
 * client. On the server, each setter that changes replicated state sends a packet through
 * SendToHolders. That call does nothing on clients or before the element has an id. The create
 * packet carries the syncer, parent id, dimension, name and data. ReadCreatePacket stores the
 * parent only as a pending id rather than linking it. DataFits and StoreDataValue are shared with
 * machine data.
 */
#include "Multiplayer/NetObject.h"

#include <cmath>
#include <cstring>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"
#include "Engine/OS.h"
#include "Multiplayer/NetObjectMgr.h"

namespace Astrel3D {

CNetObject::CNetObject(CNetObjectMgr* pManager) : m_pNetObjectMgr(pManager)
{
	// memset fills bytes, so every client's state byte starts as CLIENTSTATE_EXISTS_FOR alone.
	std::memset(m_ClientState, CLIENTSTATE_EXISTS_FOR, sizeof(m_ClientState));
	if (pManager)
		SetReflectedClass(pManager->m_pElementClass);
}

// The element is expected to be unregistered and detached already; the cleanup below still runs
// when asserts are off.
CNetObject::~CNetObject()
{
	_GAssert(GetId() == INVALID_NETWORK_ID);
	_GAssert(m_pParent == nullptr);
	_GAssert(m_iChildCount == 0);
	if (m_pParent)
		SetParent(nullptr);
	for (CNetObject*& pChild : m_rgpChildren)
	{
		if (pChild)
		{
			pChild->m_pParent = nullptr;
			pChild = nullptr;
		}
	}
	m_iChildCount = 0;
	if (m_iId != -1 && m_pNetObjectMgr)
		m_pNetObjectMgr->EraseId(m_iId);
	// The name is erased only if the table still maps it to this element, since another element
	// may now hold the same name.
	if (m_bNamed && m_pNetObjectMgr && m_pNetObjectMgr->GetObjectByName(m_strName) == this)
		m_pNetObjectMgr->EraseName(m_strName);
}

CArgument* CNetObject::CreateArgument()
{
	CArgumentNetObject* pValue = new CArgumentNetObject(this, m_iId);
	pValue->m_pContext = m_pNetObjectMgr;
	return pValue;
}

// Moves the element's entry in the manager's id table; -1 means not registered.
void CNetObject::SetId(int32_t iId)
{
	if (m_iId == iId)
		return;
	if (m_iId != -1 && m_pNetObjectMgr)
		m_pNetObjectMgr->EraseId(m_iId);
	m_iId = iId;
	if (m_iId != -1 && m_pNetObjectMgr)
		m_pNetObjectMgr->EnterId(m_iId, this);
}

void CNetObject::SetFlag(uint16_t usFlag, bool bSet)
{
	if (bSet)
		m_Flags = static_cast<uint16_t>(m_Flags | usFlag);
	else
		m_Flags = static_cast<uint16_t>(m_Flags & ~usFlag);
}

// The packet carries an optional record count of 1, the element id, then the payload. It goes out
// only from the server and only for elements with an id.
void CNetObject::SendToHolders(uint32_t uiId, const void* pPayload, size_t length, bool bRecordCount)
{
	if (m_iId == -1 || !m_pNetObjectMgr || !m_pNetObjectMgr->IsServer())
		return;
	Strong<Packet> pPacket = Adopt(new Packet(uiId));
	CBinaryWriter writer(pPacket);
	if (bRecordCount)
		writer.WriteUInt16(1);
	writer.WriteInt32(m_iId);
	if (length)
		writer.Write(pPayload, length);
	m_pNetObjectMgr->SendObjectRelatedPacket(pPacket, this);
}

// On a change, a transient element stops always existing for its old syncer. A log line is written
// when the local machine becomes the syncer. The new index, or -1 for none, is announced. The
// forced flag is updated even when the syncer stays the same.
void CNetObject::SetSyncer(CNetMachine* pSyncer, bool bForced)
{
	if (pSyncer != m_pSyncer)
	{
		if (m_pSyncer && HasFlag(NETFLAG_TRANSIENT))
			SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, false);
		m_pSyncer = pSyncer;
		CNetMachines* pMachines = m_pNetObjectMgr ? m_pNetObjectMgr->GetMachines() : nullptr;
		if (m_iId != -1 && pMachines && pMachines->m_iLocalMachine >= 0 && pMachines->m_iLocalMachine < MAX_MACHINES &&
			pSyncer && pMachines->MachineAt(pMachines->m_iLocalMachine) == pSyncer && GGlobal.m_pContext)
			GGlobal.m_pContext->Log("Became syncer of %i", m_iId);
		int32_t iIndex = pSyncer ? pSyncer->m_iIndex : -1;
		SendToHolders(PACKET_SYNCER_CHANGED, &iIndex, sizeof(iIndex), true);
	}
	if (pSyncer)
		SetFlag(NETFLAG_FORCED_SYNCER, bForced);
	else
	{
		SetFlag(NETFLAG_FORCED_SYNCER, false);
		if (HasFlag(NETFLAG_TRANSIENT))
			SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, false);
	}
}

// A forced syncer ignores updates by index. An unknown index clears the syncer.
void CNetObject::SetSyncerId(int32_t iIndex)
{
	if (HasFlag(NETFLAG_FORCED_SYNCER))
		return;
	CNetMachines* pMachines = m_pNetObjectMgr ? m_pNetObjectMgr->GetMachines() : nullptr;
	SetSyncer(pMachines ? pMachines->MachineAt(iIndex) : nullptr, false);
}

void CNetObject::SetDimension(int32_t iDimension)
{
	if (iDimension == m_iDimension)
		return;
	m_iDimension = iDimension;
	SendToHolders(PACKET_ELEMENT_DIMENSION, &iDimension, sizeof(iDimension), true);
}

// Only the direct parent's own dimension counts, not that of further ancestors.
int32_t CNetObject::GetEffectiveDimension() const
{
	return m_pParent ? m_pParent->m_iDimension : m_iDimension;
}

// Returns false when the parent is unchanged or refused, and true once the change is made and
// announced.
bool CNetObject::SetParent(CNetObject* pParent)
{
	if (pParent == m_pParent)
		return false;
	// Every refusal comes before anything changes, so the server and its clients keep
	// agreeing on the old parent.
	if (pParent)
	{
		// A parent on its way out takes its children with it: a child given to it now, from
		// a handler of its own destruction, would be destroyed in turn, and so on for ever.
		if (pParent->HasFlag(NETFLAG_DELETING))
			return false;
		// A parent holds at most eight children.
		if (pParent->m_iChildCount >= MAX_CHILDREN)
			return false;
		// Never under itself or one of its own descendants: that would make a cycle.
		for (CNetObject* pAncestor = pParent; pAncestor; pAncestor = pAncestor->m_pParent)
			if (pAncestor == this)
				return false;
	}
	// The element is unlinked from its old parent's slot before any new link is made.
	if (m_pParent)
	{
		for (CNetObject*& pChild : m_pParent->m_rgpChildren)
		{
			if (pChild == this)
			{
				pChild = nullptr;
				--m_pParent->m_iChildCount;
				break;
			}
		}
		m_pParent = nullptr;
	}
	int32_t iParentId = -1;
	if (pParent)
	{
		// A free slot is there, since the child count was below MAX_CHILDREN.
		for (CNetObject*& pChild : pParent->m_rgpChildren)
		{
			if (!pChild)
			{
				pChild = this;
				break;
			}
		}
		++pParent->m_iChildCount;
		m_pParent = pParent;
		iParentId = pParent->m_iId;
	}
	// Detaching announces -1 as the parent id.
	SendToHolders(PACKET_ELEMENT_PARENT, &iParentId, sizeof(iParentId), true);
	return true;
}

// Null clears the name, and an empty string is sent in its place.
void CNetObject::SetName(const char* szName)
{
	if (m_bNamed && m_pNetObjectMgr)
		m_pNetObjectMgr->EraseName(m_strName);
	m_strName.clear();
	m_bNamed = false;
	if (szName)
	{
		m_strName = szName;
		m_bNamed = true;
		// Only registered elements are named in the table, so it never points at a freed element.
		if (m_pNetObjectMgr && HasFlag(NETFLAG_REGISTERED))
			m_pNetObjectMgr->EnterName(m_strName, this);
	}
	if (m_iId != -1 && m_pNetObjectMgr && m_pNetObjectMgr->IsServer())
	{
		Strong<CUnlimitedStream> pPayload = Adopt(new CUnlimitedStream());
		CBinaryWriter(pPayload).WriteString(m_strName.data(), m_strName.size());
		SendToHolders(PACKET_ELEMENT_NAME, pPayload->GetData(), static_cast<size_t>(pPayload->GetLength()), true);
	}
}

bool CNetObject::SetData(const std::string& strKey, const CArgument* pValue, bool bSync)
{
	// Create records and data counts are 16-bit on the wire: refuse what would not fit.
	if (pValue && pValue->GetType() != ARGUMENT_NIL && !DataFits(m_Data, strKey, pValue))
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("Element data too large: %s", CleanLogText(strKey.c_str()).c_str());
		return false;
	}
	// Unregistered elements store the value without announcing it.
	if (bSync && m_iId != -1)
	{
		Strong<CUnlimitedStream> pPayload = Adopt(new CUnlimitedStream());
		CBinaryWriter writer(pPayload);
		writer.WriteUInt16(1);
		writer.WriteString(strKey.data(), strKey.size());
		writer.WriteUInt8(pValue ? pValue->GetType() : static_cast<uint8_t>(ARGUMENT_NIL));
		if (!pValue || pValue->Write(pPayload))
			SendToHolders(PACKET_ELEMENT_DATA_SET, pPayload->GetData(), static_cast<size_t>(pPayload->GetLength()), true);
	}
	return StoreDataValue(m_Data, strKey, pValue);
}

// Computes the data block's encoded size if strKey were set to pValue: 2 bytes for the count, then
// for each entry its string size, a 1-byte tag and the value. The key's old entry is left out. For
// example, an empty map with key "hp" and a 4-byte value needs 2 + GetStringSize(2) + 1 + 4. A
// value that cannot report its size is let through.
bool DataFits(const CArgumentMap& data, const std::string& strKey, const CArgument* pValue)
{
	size_t valueSize = 0;
	if (!pValue->GetSize(&valueSize))
		return true;
	size_t total = 2, count = data.GetMap().size();
	for (const auto& entry : data.GetMap())
	{
		if (entry.first == strKey)
		{
			--count;
			continue;
		}
		size_t size = 0;
		entry.second->GetSize(&size);
		total += CBinaryWriter::GetStringSize(entry.first.size()) + 1 + size;
	}
	total += CBinaryWriter::GetStringSize(strKey.size()) + 1 + valueSize;
	return count + 1 <= MAX_DATA_ENTRIES && total <= MAX_DATA_BYTES;
}

// A null or nil value removes the key. Otherwise the map owns a clone, and a failed clone gives
// false with the map unchanged.
bool StoreDataValue(CArgumentMap& data, const std::string& strKey, const CArgument* pValue)
{
	if (!pValue || pValue->GetType() == ARGUMENT_NIL)
	{
		data.Remove(strKey);
		return true;
	}
	CArgument* pClone = pValue->Clone();
	if (!pClone)
		return false;
	data.SetAndOwn(strKey, pClone);
	return true;
}

void CNetObject::RemoveData(const std::string& strKey)
{
	if (!m_Data.Remove(strKey))
		return;
	Strong<CUnlimitedStream> pPayload = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pPayload);
	writer.WriteUInt16(1);
	writer.WriteString(strKey.data(), strKey.size());
	writer.WriteUInt8(ARGUMENT_NIL);
	SendToHolders(PACKET_ELEMENT_DATA_SET, pPayload->GetData(), static_cast<size_t>(pPayload->GetLength()), true);
}

void CNetObject::ClearData()
{
	m_Data.Clear();
	SendToHolders(PACKET_ELEMENT_DATA_CLEARED, nullptr, 0, true);
}

// Indices outside 0..MAX_CLIENTS-1 are ignored.
void CNetObject::SetExistsFor(int iIndex, bool bExists)
{
	if (iIndex < 0 || iIndex >= MAX_CLIENTS)
		return;
	if (bExists)
		m_ClientState[iIndex] = static_cast<uint8_t>(m_ClientState[iIndex] | CLIENTSTATE_EXISTS_FOR);
	else
		m_ClientState[iIndex] = static_cast<uint8_t>(m_ClientState[iIndex] & ~CLIENTSTATE_EXISTS_FOR);
}

void CNetObject::SetCreatedFor(CNetMachine* pClient, bool bCreated)
{
	if (pClient)
		SetCreatedFor(pClient->m_iIndex, bCreated);
}

// Keeps m_iFirstCreatedFor at the lowest created index. For example, with the element created for
// 2 and 5, clearing 2 scans upward and finds 5. It becomes -1 when none is left.
void CNetObject::SetCreatedFor(int iIndex, bool bCreated)
{
	if (iIndex < 0 || iIndex >= MAX_CLIENTS)
		return;
	// The manager is only told about registered elements.
	if (m_pNetObjectMgr && HasFlag(NETFLAG_REGISTERED))
		m_pNetObjectMgr->NoteCreatedFor(m_uiSlot, iIndex, bCreated);
	if (bCreated)
	{
		m_ClientState[iIndex] = static_cast<uint8_t>(m_ClientState[iIndex] | CLIENTSTATE_CREATED);
		if (m_iFirstCreatedFor == -1 || m_iFirstCreatedFor > iIndex)
			m_iFirstCreatedFor = iIndex;
		return;
	}
	m_ClientState[iIndex] = static_cast<uint8_t>(m_ClientState[iIndex] & ~CLIENTSTATE_CREATED);
	if (m_iFirstCreatedFor == iIndex)
	{
		m_iFirstCreatedFor = -1;
		for (int i = iIndex + 1; i < MAX_CLIENTS; ++i)
		{
			if (m_ClientState[i] & CLIENTSTATE_CREATED)
			{
				m_iFirstCreatedFor = i;
				break;
			}
		}
	}
}

// Returns the client's byte to its initial value, with the manager told the element is no longer
// created there.
void CNetObject::ResetClientState(int iIndex)
{
	if (iIndex < 0 || iIndex >= MAX_CLIENTS)
		return;
	SetCreatedFor(iIndex, false);
	m_ClientState[iIndex] = CLIENTSTATE_EXISTS_FOR;
}

bool CNetObject::CanExistForMachine(CNetMachine* pClient)
{
	return HasFlag(NETFLAG_NETWORKED) && HasFlag(NETFLAG_DEFAULT_EXISTANCE) && pClient && ExistsFor(pClient->m_iIndex);
}

bool CNetObject::CanSendSync()
{
	return HasFlag(NETFLAG_SEND_SYNC) && HasFlag(NETFLAG_NETWORKED) && (!m_pParent || !HasFlag(NETFLAG_ONLY_SYNC_IF_DETACHED));
}

// Suppressed for an attached element whose parent already exists on that client. Never sent to the
// syncer itself, and never when there is no syncer.
bool CNetObject::CanSendSync(CNetMachine* pClient)
{
	if (!HasFlag(NETFLAG_SEND_SYNC) || !HasFlag(NETFLAG_NETWORKED))
		return false;
	if (m_pParent && HasFlag(NETFLAG_ONLY_SYNC_IF_DETACHED) && pClient && m_pParent->IsCreatedFor(pClient->m_iIndex))
		return false;
	return m_pSyncer && m_pSyncer != pClient;
}

// Measures the straight-line distance to the machine's player. It is false when there is no player
// or either position is unknown.
bool CNetObject::GetDistanceToMachine(CNetMachine* pClient, float* pDistance)
{
	CNetObject* pPlayer = pClient ? pClient->GetPlayer() : nullptr;
	CVector3D playerPosition, position;
	if (!pPlayer || !pPlayer->GetPosition(&playerPosition) || !GetPosition(&position))
		return false;
	float dx = position.x - playerPosition.x, dy = position.y - playerPosition.y, dz = position.z - playerPosition.z;
	*pDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
	return true;
}

// Detaches the element, then destroys each child through the manager. A child the manager will not
// destroy is only detached.
void CNetObject::Remove()
{
	SetParent(nullptr);
	for (CNetObject*& pSlot : m_rgpChildren)
	{
		CNetObject* pChild = pSlot;
		if (!pChild)
			continue;
		if (!m_pNetObjectMgr || !m_pNetObjectMgr->DestroyObject(pChild, true, true))
			pChild->SetParent(nullptr);
		// A destroyed child left through its own Remove; make sure the slot is free either way.
		if (pSlot == pChild)
		{
			pSlot = nullptr;
			--m_iChildCount;
			pChild->m_pParent = nullptr;
		}
	}
	if (m_bNamed && m_pNetObjectMgr && m_pNetObjectMgr->GetObjectByName(m_strName) == this)
		m_pNetObjectMgr->EraseName(m_strName);
	// Out of the name table for good: a script may keep the element past the registry itself.
	m_bNamed = false;
}

bool CNetObject::WriteIdentifier(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	return writer.WriteInt32(m_iType) && writer.WriteInt32(m_iId);
}

// The field order must match ReadCreatePacket. Writing it also counts as a sync for
// m_uiLastSyncTime.
bool CNetObject::WriteCreatePacket(Stream* pStream)
{
	CBinaryWriter writer(pStream);
	writer.WriteInt32(m_pSyncer ? m_pSyncer->m_iIndex : -1);
	writer.WriteInt32(m_pParent ? m_pParent->m_iId : -1);
	writer.WriteInt32(m_iDimension);
	writer.WriteString(m_strName.data(), m_strName.size());
	if (!WriteDataBlock(pStream, m_Data))
		return false;
	m_uiLastSyncTime = OS::GetTicks();
	return true;
}

// Returns false on any short or bad read, leaving fields that were already applied in place. Names
// are limited to 1024 bytes, and keys to state.m_MaxDataLength.
bool CNetObject::ReadCreatePacket(Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iSyncer = -1, iParent = -1, iDimension = 0;
	reader.ReadInt32(&iSyncer);
	reader.ReadInt32(&iParent);
	reader.ReadInt32(&iDimension);
	std::string strName;
	if (reader.HasFailed() || !reader.ReadString(strName, 1024))
		return false;
	SetSyncerId(iSyncer);
	m_iPendingParentId = iParent;
	m_iDimension = iDimension;
	SetName(strName.empty() ? nullptr : strName.c_str());
	uint16_t usCount = 0;
	if (!reader.ReadUInt16(&usCount) || reader.HasFailed())
		return false;
	tArgumentReadState state;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		std::string strKey;
		uint8_t tag = 0;
		if (!reader.ReadString(strKey, state.m_MaxDataLength) || !reader.ReadUInt8(&tag) || reader.HasFailed())
			return false;
		Strong<CArgument> pValue;
		// The network-object tag needs CArgumentNetObject; other tags come from CArgument::Create,
		// and an unknown tag fails the read.
		pValue.New(tag == ARGUMENT_NETOBJECT ? new CArgumentNetObject() : CArgument::Create(tag));
		if (pValue.IsNull())
			return false;
		pValue->m_pContext = m_pNetObjectMgr;
		if (!pValue->Read(pStream, state))
			return false;
		pValue->AddRef();
		m_Data.SetAndOwn(strKey, pValue.GetPointer());
	}
	m_uiLastSyncTime = OS::GetTicks();
	return true;
}

// The base versions carry no payload and only record the sync time.
bool CNetObject::WriteSyncPacket(Stream*)
{
	m_uiLastSyncTime = OS::GetTicks();
	return true;
}

bool CNetObject::ReadSyncPacket(Stream*)
{
	m_uiLastSyncTime = OS::GetTicks();
	return true;
}

}
