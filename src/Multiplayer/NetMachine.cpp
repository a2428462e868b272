/*
 * Represents each connected machine in a session: its transport peer, slot index, player element,
 * name, flags and key-value data. CNetMachines holds a fixed array of MAX_MACHINES slots and sends
 * to them. Changes to a machine's player, flags or data are announced as packets broadcast to
 * verified or to all admitted machines. SendPacket quietly refuses console or gone machines and
 * those without a peer or transport. Write and WriteDataBlock serialise a machine's full state,
 * and element data uses the same block layout.
 */
#include "Multiplayer/NetMachine.h"

#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"

namespace Astrel3D {

CNetMachine::CNetMachine(CNetMachines* pMachines) : m_pNetMachines(pMachines)
{
	m_Address.m_usFamily = 2;
}

CNetMachine::~CNetMachine()
{
	m_Data.Clear();
	m_pPlayer = nullptr;
}

// Afterwards SendPacket refuses this machine and its index is invalid. Its slot in CNetMachines is
// left as it is.
void CNetMachine::MarkGone()
{
	m_bGone = true;
	m_pPeer = nullptr;
	m_iIndex = INVALID_CLIENT_ID;
}

bool CNetMachine::SendPacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	if (m_bConsole || m_bGone || !m_pPeer || !m_pNetMachines || !m_pNetMachines->GetTransport())
		return false;
	// The send targets this one peer, so the everyone flag is cleared.
	return m_pNetMachines->GetTransport()->SendPacket(m_pPeer, pPacket, uiPriority, uiFlags & ~PACKET_FLAG_EVERYONE, ucChannel);
}

CNetObjectMgr* CNetMachine::GetManager() const
{
	return m_pNetMachines ? m_pNetMachines->m_pNetObjectMgr : nullptr;
}

// When no element is held, it looks one up again by m_iPlayerId and keeps the result.
CNetObject* CNetMachine::GetPlayer()
{
	if (CNetObject* pPlayer = m_pPlayer.GetPointer())
		return pPlayer;
	if (m_iPlayerId == INVALID_NETWORK_ID || !GetManager())
		return nullptr;
	m_pPlayer = GetManager()->GetObjectById(m_iPlayerId);
	return m_pPlayer.GetPointer();
}

void CNetMachine::SetPlayer(CNetObject* pPlayer)
{
	// Nothing is sent when the same element is set again. A null set still goes ahead when a stale
	// id remains, so the id is cleared and announced.
	if (pPlayer == m_pPlayer.GetPointer() && (pPlayer || m_iPlayerId == INVALID_NETWORK_ID))
		return;
	m_pPlayer = pPlayer;
	m_iPlayerId = pPlayer ? pPlayer->GetId() : INVALID_NETWORK_ID;
	if (pPlayer)
		pPlayer->SetName(m_strName.c_str());
	// Player changes are announced by the server, or when there is no object manager.
	if (m_pNetMachines && (!GetManager() || GetManager()->IsServer()))
	{
		Strong<Packet> pPacket = Adopt(new Packet(PACKET_CLIENT_PLAYER_CHANGED));
		CBinaryWriter writer(pPacket);
		writer.WriteUInt16(1);
		writer.WriteInt32(m_iIndex);
		writer.WriteInt32(m_iPlayerId);
		m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED);
	}
	SendPlayer();
}

// Only machines that have joined are told. SetPlayer calls this after every change.
void CNetMachine::SendPlayer()
{
	if (!m_bJoined)
		return;
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_PLAYER_ELEMENT));
	CBinaryWriter writer(pPacket);
	// The id only once the element exists on this client; the manager sends again after creating it.
	CNetObject* pPlayer = GetPlayer();
	writer.WriteInt32(pPlayer && pPlayer->IsCreatedFor(m_iIndex) ? pPlayer->GetId() : INVALID_NETWORK_ID);
	SendPacket(pPacket);
}

// The flags byte holds 1 for administrator and 2 for console. It goes to every admitted machine.
void CNetMachine::SendUpdate()
{
	if (!m_pNetMachines)
		return;
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_CLIENT_UPDATE));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt16(1);
	writer.WriteInt32(m_iIndex);
	writer.WriteUInt8(static_cast<uint8_t>((m_bAdministrator ? 1 : 0) | (m_bConsole ? 2 : 0)));
	m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_ADMITTED);
}

// A nil or null value removes the key, so it skips the size check. The value is stored even when
// it cannot be written into the packet, and the store's result is what returns.
bool CNetMachine::SetData(const std::string& strKey, const CArgument* pValue, bool bSync)
{
	if (pValue && pValue->GetType() != ARGUMENT_NIL && !DataFits(m_Data, strKey, pValue))
		return false;
	if (bSync && m_pNetMachines)
	{
		Strong<Packet> pPacket = Adopt(new Packet(PACKET_CLIENT_DATA_SET));
		CBinaryWriter writer(pPacket);
		writer.WriteUInt16(1);
		writer.WriteInt32(m_iIndex);
		writer.WriteUInt16(1);
		writer.WriteString(strKey.data(), strKey.size());
		uint8_t tag = pValue ? pValue->GetType() : static_cast<uint8_t>(ARGUMENT_NIL);
		writer.WriteUInt8(tag);
		if (!pValue || pValue->Write(pPacket))
			m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED);
	}
	return StoreDataValue(m_Data, strKey, pValue);
}

// Announced only when the key was present, using the nil tag to mark removal.
void CNetMachine::RemoveData(const std::string& strKey)
{
	if (!m_Data.Remove(strKey) || !m_pNetMachines)
		return;
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_CLIENT_DATA_SET));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt16(1);
	writer.WriteInt32(m_iIndex);
	writer.WriteUInt16(1);
	writer.WriteString(strKey.data(), strKey.size());
	writer.WriteUInt8(ARGUMENT_NIL);
	m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED);
}

void CNetMachine::ClearData()
{
	m_Data.Clear();
	if (!m_pNetMachines)
		return;
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_CLIENT_DATA_CLEARED));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt16(1);
	writer.WriteInt32(m_iIndex);
	m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED);
}

// Layout: a 16-bit entry count, then a key string, type tag and value for each entry. It stops at
// the first failed write. DataFits keeps the count and size within MAX_DATA_ENTRIES and
// MAX_DATA_BYTES when data is set through SetData.
bool WriteDataBlock(Stream* pStream, const CArgumentMap& data)
{
	CBinaryWriter writer(pStream);
	if (!writer.WriteUInt16(static_cast<uint16_t>(data.GetMap().size())))
		return false;
	for (const auto& entry : data.GetMap())
	{
		if (!writer.WriteString(entry.first.data(), entry.first.size()) || !writer.WriteUInt8(entry.second->GetType()) ||
			!entry.second->Write(pStream))
			return false;
	}
	return true;
}

bool CNetMachine::Write(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	CNetObject* pPlayer = m_pPlayer.GetPointer();
	// A live element's current id is preferred to the stored one.
	int32_t iPlayerId = pPlayer ? pPlayer->GetId() : m_iPlayerId;
	return writer.WriteUInt8(static_cast<uint8_t>((m_bAdministrator ? 1 : 0) | (m_bConsole ? 2 : 0))) &&
		writer.WriteUInt8(static_cast<uint8_t>(m_GameId)) && writer.WriteInt32(iPlayerId) &&
		writer.WriteString(m_strName.data(), m_strName.size()) && WriteDataBlock(pStream, m_Data);
}

CNetMachines::~CNetMachines()
{
	for (Strong<CNetMachine>& pSlot : m_rgpSlots)
		pSlot.SetNull();
}

// Indices outside 0..MAX_MACHINES-1 give null.
CNetMachine* CNetMachines::MachineAt(int iIndex) const
{
	if (iIndex < 0 || iIndex >= MAX_MACHINES)
		return nullptr;
	return m_rgpSlots[iIndex];
}

CNetMachine* CNetMachines::GetMachineFromPeer(NetPeer pPeer) const
{
	if (!pPeer)
		return nullptr;
	for (const Strong<CNetMachine>& pSlot : m_rgpSlots)
		if (!pSlot.IsNull() && pSlot->m_pPeer == pPeer)
			return pSlot;
	return nullptr;
}

// The local machine's index is never handed out. The result is -1 when every other slot is taken.
int CNetMachines::FindFreeSlot() const
{
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		if (i == m_iLocalMachine)
			continue;
		if (m_rgpSlots[i].IsNull())
			return i;
	}
	return -1;
}

// Refuses an out-of-range index or an occupied slot, so a machine is never overwritten.
bool CNetMachines::SetSlot(int iIndex, CNetMachine* pMachine)
{
	if (iIndex < 0 || iIndex >= MAX_MACHINES || !m_rgpSlots[iIndex].IsNull())
		return false;
	m_rgpSlots[iIndex] = pMachine;
	return true;
}

void CNetMachines::ClearSlot(int iIndex)
{
	if (iIndex >= 0 && iIndex < MAX_MACHINES)
		m_rgpSlots[iIndex].SetNull();
}

int CNetMachines::CountOccupied() const
{
	int iCount = 0;
	for (const Strong<CNetMachine>& pSlot : m_rgpSlots)
		iCount += pSlot.IsNull() ? 0 : 1;
	return iCount;
}

// AUDIENCE_ADMITTED reaches every occupied slot, while any other audience reaches verified
// machines only. pExcept is skipped, and SendPacket still refuses console or gone machines.
void CNetMachines::Broadcast(Stream* pPacket, eAudience audience, CNetMachine* pExcept, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	for (Strong<CNetMachine>& pSlot : m_rgpSlots)
	{
		if (!pSlot.IsNull() && pSlot.GetPointer() != pExcept && (audience == AUDIENCE_ADMITTED || pSlot->IsVerified()))
			pSlot->SendPacket(pPacket, uiPriority, uiFlags, ucChannel);
	}
}

}
