/*
 * Server side of a ped: it links to a vehicle by id and seat and pushes seat changes into that
 * vehicle's occupant array. Its sync record has a tail that depends on the game id: a
 * length-framed blob for GTA IV, and weapon state, armour and an optional blob otherwise.
 * ReadSyncPacket checks the fixed fields before keeping any, then grants a claimed seat only under
 * the checks it lists. CServerVehicle reads the same vehicle id when listing occupants and when it
 * is destroyed.
 */
#include "Server/Elements/ServerPed.h"

#include <cstring>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/Elements/ServerVehicle.h"

using namespace Astrel3D;

CServerVehicle* CServerPed::GetVehicle() const
{
	// An id of -1 means no vehicle; an id that now names an object of another type also yields
	// null.
	if (m_iVehicleId == -1 || !m_pNetObjectMgr)
		return nullptr;
	CNetObject* pObject = m_pNetObjectMgr->GetObjectById(m_iVehicleId);
	return pObject && pObject->IsType(ELEMENT_VEHICLE) ? static_cast<CServerVehicle*>(pObject) : nullptr;
}

void CServerPed::Remove()
{
	// The seat is cleared only if it still holds this ped, so another ped who took it stays
	// seated.
	if (CServerVehicle* pVehicle = GetVehicle())
		if (m_ucSeat < SEAT_COUNT && pVehicle->m_Occupants[m_ucSeat].GetPointer() == this)
			pVehicle->m_Occupants[m_ucSeat] = nullptr;
	m_iVehicleId = -1;
	CServerEntity::Remove();
}

bool CServerPed::CanExistForMachine(CNetMachine* pClient)
{
	// A ped in a known vehicle exists for a client only where that vehicle does, and never for a
	// null client; otherwise the base rule applies.
	if (m_iVehicleId != -1 && m_pNetObjectMgr)
		if (CNetObject* pVehicle = m_pNetObjectMgr->GetObjectById(m_iVehicleId))
			return pClient && pVehicle->IsCreatedFor(pClient->m_iIndex);
	return CNetObject::CanExistForMachine(pClient);
}

void CServerPed::SetHeading(float fHeading)
{
	CServerEntity::SetHeading(fHeading);
	// Both heading fields follow, so the next sync sends the new heading.
	m_fCurrentHeading = fHeading;
	m_fHeading = fHeading;
}

void CServerPed::SetVehicleEnteringState(CServerVehicle* pVehicle, uint8_t ucSeat, int32_t iState)
{
	m_eVehicleEnteringState = iState;
	if (pVehicle)
	{
		m_iVehicleId = pVehicle->GetId();
		m_ucSeat = ucSeat;
		// Seated now, as a sync placing it there would: the vehicle lists it at once.
		if (iState == VEHICLE_STATE_INSIDE && ucSeat < SEAT_COUNT)
			pVehicle->m_Occupants[ucSeat] = this;
		// The vehicle must exist on the syncer's client before the message that names it.
		if (GetSyncer() && m_pNetObjectMgr)
			m_pNetObjectMgr->CreateObjectsAsNeeded(GetSyncer(), ELEMENT_VEHICLE);
	}
	else
		m_iVehicleId = -1;
	// The payload is the vehicle id's four bytes as held in memory, then the seat, then the state
	// cut to one byte. With no vehicle, the id is -1 and the given seat is still sent.
	uint8_t payload[6];
	std::memcpy(payload, &m_iVehicleId, 4);
	payload[4] = ucSeat;
	payload[5] = static_cast<uint8_t>(iState);
	SendToHolders(GAME_PACKET_PED_VEHICLE_STATE, payload, sizeof(payload));
}

void CServerPed::GiveWeapon(int32_t iWeapon, int32_t iAmmunition, bool bMakeCurrent)
{
	// The weapon is always sent, but it is recorded as current only when made current; both values
	// are narrowed to 16 bits.
	if (bMakeCurrent)
	{
		m_usWeapon = static_cast<uint16_t>(iWeapon);
		m_usAmmunition = static_cast<uint16_t>(iAmmunition);
	}
	uint8_t payload[9];
	std::memcpy(payload, &iWeapon, 4);
	std::memcpy(payload + 4, &iAmmunition, 4);
	payload[8] = bMakeCurrent ? 1 : 0;
	SendToHolders(GAME_PACKET_GIVE_WEAPON, payload, sizeof(payload));
}

bool CServerPed::WriteCreatePacket(Stream* pStream)
{
	return CServerEntity::WriteCreatePacket(pStream) && CBinaryWriter(pStream).WriteInt32(m_iPedKind);
}

bool CServerPed::ReadCreatePacket(Stream* pStream)
{
	if (!CServerEntity::ReadCreatePacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	reader.ReadInt32(&m_iPedKind);
	return !reader.HasFailed();
}

bool CServerPed::WriteSyncPacket(Stream* pStream)
{
	// Calls CNetObject directly, so the entity's matrix is not part of a ped sync; position and
	// heading go out as separate fields. The order here must mirror ReadSyncPacket.
	if (!CNetObject::WriteSyncPacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	CVector3D position;
	GetPosition(&position);
	writer.WriteInt32(m_iAuxId);
	writer.WriteVector3D(position);
	writer.WriteVector3D(m_vecAux);
	writer.WriteVector3D(m_vecVelocity);
	writer.WriteSingle(m_fCurrentHeading);
	writer.WriteSingle(m_fHeading);
	writer.WriteSingle(m_fHealth);
	writer.WriteUInt8(static_cast<uint8_t>(m_eVehicleEnteringState));
	writer.WriteInt32(m_iVehicleId);
	writer.WriteUInt8(m_ucSeat);
	writer.WriteUInt16(m_usWeapon);
	if (m_pSettings->m_iGameId == GAME_GTA_IV)
	{
		// A blob counts only with a length of 1 to MAX_BLOB; otherwise a zero length goes out and
		// no bytes.
		bool bBlob = m_uiBlobLength >= 1 && m_uiBlobLength <= MAX_BLOB;
		writer.WriteUInt16(static_cast<uint16_t>(bBlob ? m_uiBlobLength : 0));
		if (bBlob)
			writer.Write(m_Blob, static_cast<size_t>(m_uiBlobLength));
		return true;
	}
	writer.WriteUInt16(m_usAmmunition);
	writer.WriteUInt16(m_usClipAmmunition);
	writer.WriteUInt8(m_ucWeaponState);
	writer.WriteSingle(m_fArmour);
	writer.WriteUInt8(m_ucPedByte);
	// Outside GTA IV a presence byte comes first, and the u16 length follows only when present,
	// which is the layout ReadBlob expects after that byte.
	bool bBlob = m_uiPedBlobLength >= 1 && m_uiPedBlobLength <= MAX_BLOB;
	writer.WriteUInt8(bBlob ? 1 : 0);
	if (bBlob)
	{
		writer.WriteUInt16(static_cast<uint16_t>(m_uiPedBlobLength));
		writer.Write(m_PedBlob, static_cast<size_t>(m_uiPedBlobLength));
	}
	return true;
}

// Reads a u16-framed blob; a length outside 1 to 1024 stands for none and reads no bytes.
static bool ReadBlob(CBinaryReader& reader, uint64_t* pLength, uint8_t* pBlob)
{
	uint16_t usLength = 0;
	reader.ReadUInt16(&usLength);
	if (reader.HasFailed())
		return false;
	if (usLength < 1 || usLength > CServerEntity::MAX_BLOB)
	{
		*pLength = 0;
		return true;
	}
	// A short read fails the record and leaves the stored length unchanged.
	if (reader.Read(pBlob, usLength) != usLength)
		return false;
	*pLength = usLength;
	return true;
}

bool CServerPed::ReadSyncPacket(Stream* pStream)
{
	if (!CNetObject::ReadSyncPacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	CVector3D position, aux, velocity;
	float fCurrentHeading = 0, fHeading = 0, fHealth = 0;
	int32_t iAuxId = 0;
	uint8_t ucState = 0;
	reader.ReadInt32(&iAuxId);
	reader.ReadVector3D(&position);
	reader.ReadVector3D(&aux);
	reader.ReadVector3D(&velocity);
	reader.ReadSingle(&fCurrentHeading);
	reader.ReadSingle(&fHeading);
	reader.ReadSingle(&fHealth);
	reader.ReadUInt8(&ucState);
	int32_t iVehicleId = -1;
	uint8_t ucSeat = 0;
	uint16_t usWeapon = 0;
	reader.ReadInt32(&iVehicleId);
	reader.ReadUInt8(&ucSeat);
	reader.ReadUInt16(&usWeapon);
	// All fixed fields are checked before any is stored; health only has to be finite.
	if (reader.HasFailed() || !CWorldBounds::IsWithin(position) || !CWorldBounds::IsWithin(aux) || !CWorldBounds::IsWithin(velocity) ||
		!CWorldBounds::IsWithin(fCurrentHeading) || !CWorldBounds::IsWithin(fHeading) || !CWorldBounds::IsFinite(fHealth))
		return false;
	m_iAuxId = iAuxId;
	m_vecAux = aux;
	m_vecVelocity = velocity;
	m_fCurrentHeading = fCurrentHeading;
	m_fHeading = fHeading;
	m_fHealth = fHealth;
	m_iVehicleId = iVehicleId;
	m_ucSeat = ucSeat;
	m_usWeapon = usWeapon;
	m_eVehicleEnteringState = ucState;
	// Rebuilds the matrix's rotation from the current heading, keeping the position row.
	SetHeadingMatrix(m_fCurrentHeading);
	// Where the ped was before this record: a claim to a seat cannot bring its own place with it.
	CVector3D previous;
	bool bPlaced = GetId() != -1 && GetPosition(&previous);
	// Not the virtual one: a player's setter would tell everyone of its own movement.
	CServerEntity::SetPosition(position);
	// A seat only in a vehicle the sender has, within reach of where the ped was and is, and not
	// taken by another ped; any other claim is no seat at all, so nobody is told the ped sits in a
	// vehicle across the map or has pushed its driver out.
	if (m_iVehicleId != -1)
	{
		CServerVehicle* pVehicle = GetVehicle();
		CNetMachine* pSender = GetSyncer();
		CVector3D vehiclePosition;
		auto near = [&](const CVector3D& a) { return AreWithin(a, vehiclePosition, MAX_VEHICLE_REACH); };
		CServerPed* pSeated = pVehicle && m_ucSeat < SEAT_COUNT ? pVehicle->GetOccupant(m_ucSeat) : nullptr;
		if (pVehicle && pSender && m_ucSeat < SEAT_COUNT && pVehicle->IsCreatedFor(pSender->m_iIndex) &&
			pVehicle->GetPosition(&vehiclePosition) && near(position) && (!bPlaced || near(previous)) && (!pSeated || pSeated == this))
			pVehicle->m_Occupants[m_ucSeat] = this;
		else
			m_iVehicleId = -1;
	}
	// The fields above are kept even if the blob read that follows fails.
	if (m_pSettings->m_iGameId == GAME_GTA_IV)
		return ReadBlob(reader, &m_uiBlobLength, m_Blob);
	uint8_t ucPresent = 0;
	float fArmour = 0;
	// These five are read straight into members, so a failed read can leave some of them changed
	// before false is returned.
	reader.ReadUInt16(&m_usAmmunition);
	reader.ReadUInt16(&m_usClipAmmunition);
	reader.ReadUInt8(&m_ucWeaponState);
	reader.ReadSingle(&fArmour);
	reader.ReadUInt8(&m_ucPedByte);
	reader.ReadUInt8(&ucPresent);
	if (reader.HasFailed() || !CWorldBounds::IsFinite(fArmour))
		return false;
	m_fArmour = fArmour;
	// Only bit 0 of the presence byte is tested; when it is clear, no length follows and the blob
	// is dropped.
	if (!(ucPresent & 1))
	{
		m_uiPedBlobLength = 0;
		return true;
	}
	return ReadBlob(reader, &m_uiPedBlobLength, m_PedBlob);
}
