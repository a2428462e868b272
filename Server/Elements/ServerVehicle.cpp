/*
 * Server side of a vehicle: occupants are looked up through its seat array, colours are drawn from
 * per-model definitions and pushed to holders, and lock, engine and repair changes go out as small
 * messages. Create and sync packets extend the entity and physical layouts with flags, health, raw
 * value blocks and a variable-length damage record; the GTA IV layout stops after the shared part.
 * Destroying a vehicle frees or removes the peds inside it.
 */
#include "Server/Elements/ServerVehicle.h"

#include <cstdlib>
#include <cstring>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerPlayer.h"
#include "Server/VehicleColours.h"

using namespace Astrel3D;

bool tVehicleDamage::Write(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	// Kind 1 packs into a 32-bit word: kind in bits 0-1, six 2-bit A values from bit 2, four 1-bit
	// B values from bit 14 and seven 2-bit C values from bit 18. A byte of four 2-bit D values
	// follows; kind 1 with A[0] = 2 gives w = 9.
	if (m_ucKind == 1)
	{
		uint32_t w = m_ucKind & 3u;
		for (int i = 0; i < 6; ++i)
			w |= static_cast<uint32_t>(m_rgA[i] & 3) << (2 + 2 * i);
		for (int i = 0; i < 4; ++i)
			w |= static_cast<uint32_t>(m_rgB[i] & 1) << (14 + i);
		for (int i = 0; i < 7; ++i)
			w |= static_cast<uint32_t>(m_rgC[i] & 3) << (18 + 2 * i);
		uint8_t e = 0;
		for (int i = 0; i < 4; ++i)
			e = static_cast<uint8_t>(e | (m_rgD[i] & 3) << (2 * i));
		return writer.WriteUInt32(w) && writer.WriteUInt8(e);
	}
	if (m_ucKind == 2)
		return writer.WriteUInt8(static_cast<uint8_t>(2 | (m_rgD[0] & 3) << 2 | (m_rgD[1] & 3) << 4));
	return writer.WriteUInt8(static_cast<uint8_t>(m_ucKind & 3));
}

bool tVehicleDamage::Read(Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint8_t first = 0;
	reader.ReadUInt8(&first);
	if (reader.HasFailed())
		return false;
	*this = tVehicleDamage();
	// The struct was just reset, so fields that a shorter kind does not carry stay zero; the kind
	// is the low two bits of the first byte.
	m_ucKind = first & 3;
	if (m_ucKind == 1)
	{
		uint8_t rest[3] = {};
		uint8_t e = 0;
		reader.Read(rest, 3);
		reader.ReadUInt8(&e);
		if (reader.HasFailed())
			return false;
		// The first byte, already read, becomes the word's low byte, with the three that follow
		// above it.
		uint32_t w = first | static_cast<uint32_t>(rest[0]) << 8 | static_cast<uint32_t>(rest[1]) << 16 | static_cast<uint32_t>(rest[2]) << 24;
		for (int i = 0; i < 6; ++i)
			m_rgA[i] = static_cast<uint8_t>((w >> (2 + 2 * i)) & 3);
		for (int i = 0; i < 4; ++i)
			m_rgB[i] = static_cast<uint8_t>((w >> (14 + i)) & 1);
		for (int i = 0; i < 7; ++i)
			m_rgC[i] = static_cast<uint8_t>((w >> (18 + 2 * i)) & 3);
		for (int i = 0; i < 4; ++i)
			m_rgD[i] = static_cast<uint8_t>((e >> (2 * i)) & 3);
	}
	else if (m_ucKind == 2)
	{
		m_rgD[0] = static_cast<uint8_t>((first >> 2) & 3);
		m_rgD[1] = static_cast<uint8_t>((first >> 4) & 3);
	}
	return true;
}

CServerPed* CServerVehicle::GetOccupant(uint8_t ucSeat) const
{
	if (ucSeat >= CServerPed::SEAT_COUNT)
		return nullptr;
	CServerPed* pPed = m_Occupants[ucSeat].GetPointer();
	// A slot counts only if its ped still names this vehicle and this seat, and never on a local
	// vehicle, so stale slots are ignored.
	if (!pPed || pPed->m_iVehicleId != GetId() || pPed->m_ucSeat != ucSeat || IsLocal())
		return nullptr;
	return pPed;
}

bool CServerVehicle::HasOccupant() const
{
	for (uint8_t ucSeat = 0; ucSeat < CServerPed::SEAT_COUNT; ++ucSeat)
		if (GetOccupant(ucSeat))
			return true;
	return false;
}

bool CServerVehicle::CanSendSync()
{
	// An empty vehicle sends no syncs.
	return HasOccupant() && CNetObject::CanSendSync();
}

bool CServerVehicle::CanSendSync(CNetMachine* pClient)
{
	return HasOccupant() && CNetObject::CanSendSync(pClient);
}

void CServerVehicle::SetModelIndex(int32_t iModel)
{
	CServerEntity::SetModelIndex(iModel);
	// The new colours are stored but not sent here; ApplyColourChanges sends them.
	RandomiseColours();
}

bool CServerVehicle::RandomiseColours()
{
	CVehicleColours* pColours = m_pSettings->m_pVehicleColours;
	if (!pColours)
		return false;
	const CVehicleColours::tDefinitions& definitions = pColours->FindDefinitions(static_cast<uint32_t>(m_iModelIndex));
	if (definitions.empty())
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogWarn("Cannot randomise car colour %d!", m_iModelIndex);
		return false;
	}
	int r1 = rand();
	int r2 = rand();
	// Combines two rand() results before the modulo: r1 = 5 and r2 = 8 give 10, which picks index
	// 2 of four definitions.
	size_t index = static_cast<size_t>((static_cast<unsigned>(r1) * 2u) | (static_cast<unsigned>(r2) & 1u)) % definitions.size();
	const tVehicleColourDefinition& definition = definitions[index];
	m_bRGBColours = definition.m_bRGB;
	for (int i = 0; i < 4; ++i)
	{
		if (definition.m_bRGB)
			m_rgiRGBColours[i] = definition.m_rgiColours[i];
		else
			m_rgucColours[i] = static_cast<uint8_t>(definition.m_rgiColours[i]);
	}
	return true;
}

void CServerVehicle::ApplyColourChanges()
{
	// The payload is a flag byte followed by four 32-bit RGB values or four palette bytes, for 17
	// or 5 bytes in all.
	uint8_t payload[17];
	size_t length = 1;
	payload[0] = m_bRGBColours ? 1 : 0;
	if (m_bRGBColours)
	{
		std::memcpy(payload + 1, m_rgiRGBColours, 16);
		length += 16;
	}
	else
	{
		std::memcpy(payload + 1, m_rgucColours, 4);
		length += 4;
	}
	SendToHolders(GAME_PACKET_VEHICLE_COLOURS, payload, length);
}

void CServerVehicle::Fix()
{
	m_fHealth = 1000.0f;
	SendToHolders(GAME_PACKET_VEHICLE_FIX, nullptr, 0);
}

void CServerVehicle::SetDoorsLocked(int32_t iStatus)
{
	// An unchanged status sends nothing.
	if (iStatus == m_iLockedStatus)
		return;
	m_iLockedStatus = iStatus;
	uint8_t ucStatus = static_cast<uint8_t>(iStatus);
	SendToHolders(GAME_PACKET_VEHICLE_LOCKED, &ucStatus, 1);
}

void CServerVehicle::SetEngine(bool bEngine)
{
	if (bEngine == m_bEngine)
		return;
	m_bEngine = bEngine;
	uint8_t ucEngine = bEngine ? 1 : 0;
	SendToHolders(GAME_PACKET_VEHICLE_ENGINE, &ucEngine, 1);
}

void CServerVehicle::OnDestroying()
{
	if (m_pNetObjectMgr && !IsLocal())
	{
		// Walks every slot looking for peds inside this vehicle; only peds whose state is inside
		// and whose id names it are touched.
		for (size_t slot = 0; slot < m_pNetObjectMgr->GetSlotEnd(); ++slot)
		{
			CNetObject* pObject = m_pNetObjectMgr->GetObjectInSlot(slot);
			if (!pObject || !pObject->IsType(ELEMENT_PED))
				continue;
			CServerPed* pPed = static_cast<CServerPed*>(pObject);
			if (pPed->m_eVehicleEnteringState != VEHICLE_STATE_INSIDE || pPed->m_iVehicleId != GetId())
				continue;
			// Players (and peds of scripts) step out; peds that clients made go with the vehicle.
			if (pPed->IsType(ELEMENT_PLAYER) || pPed->m_iClientReference == -1)
				pPed->SetVehicleEnteringState(nullptr, 0, VEHICLE_STATE_NONE);
			else
				m_pNetObjectMgr->DestroyObject(pPed, true, false);
		}
	}
}

bool CServerVehicle::WriteVehicleCreate(Stream* pStream)
{
	CBinaryWriter writer(pStream);
	// Flag values are 1 strong grip, 2 RGB colours and 4 engine; the RGB bit decides whether four
	// int32 or four byte colours follow.
	int32_t iFlags = (m_bStrongGrip ? 1 : 0) | (m_bRGBColours ? 2 : 0) | (m_bEngine ? 4 : 0);
	writer.WriteInt32(iFlags);
	writer.WriteUInt8(static_cast<uint8_t>(m_iLockedStatus));
	if (m_bRGBColours)
		return writer.WriteInt32(m_rgiRGBColours, 4);
	return writer.WriteUInt8(m_rgucColours, 4);
}

bool CServerVehicle::ReadVehicleCreate(Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iFlags = 0;
	uint8_t ucLocked = 1;
	reader.ReadInt32(&iFlags);
	reader.ReadUInt8(&ucLocked);
	// Members are set even when a read failed; the result still reports the failure.
	m_bStrongGrip = iFlags & 1;
	m_bRGBColours = (iFlags & 2) != 0;
	m_bEngine = (iFlags & 4) != 0;
	m_iLockedStatus = ucLocked;
	if (m_bRGBColours)
		reader.ReadInt32(m_rgiRGBColours, 4);
	else
		reader.ReadUInt8(m_rgucColours, 4);
	return !reader.HasFailed();
}

bool CServerVehicle::WriteCreatePacket(Stream* pStream)
{
	return CServerEntity::WriteCreatePacket(pStream) && WriteVehicleCreate(pStream);
}

bool CServerVehicle::ReadCreatePacket(Stream* pStream)
{
	return CServerEntity::ReadCreatePacket(pStream) && ReadVehicleCreate(pStream);
}

bool CServerVehicle::WriteSyncPacket(Stream* pStream)
{
	if (!CServerPhysical::WriteSyncPacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	// After the physical record come a flag as int32, the health and the raw value block; the GTA
	// IV layout ends there.
	writer.WriteInt32(m_bVehicleFlag ? 1 : 0);
	writer.WriteSingle(m_fHealth);
	writer.Write(m_rgVehicleValues, sizeof(m_rgVehicleValues));
	if (m_pSettings->m_iGameId == GAME_GTA_IV)
		return true;
	writer.WriteUInt8(m_bVehicleFlag2 ? 1 : 0);
	writer.Write(m_VehicleValue4, sizeof(m_VehicleValue4));
	// The damage record is 1 or 5 bytes long, depending on its kind.
	m_Damage.Write(pStream);
	writer.WriteUInt8(m_ucExtraFlags);
	// The two extra floats go out only when bit 0 of the extra flags is set.
	if (m_ucExtraFlags & 1)
	{
		writer.WriteSingle(m_fExtra1);
		writer.WriteSingle(m_fExtra2);
	}
	return true;
}

bool CServerVehicle::ReadSyncPacket(Stream* pStream)
{
	if (!CServerPhysical::ReadSyncPacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	int32_t iFlag = 0;
	float fHealth = 0;
	// Staged locally, so nothing is stored unless health is finite.
	uint8_t values[sizeof(m_rgVehicleValues)];
	reader.ReadInt32(&iFlag);
	reader.ReadSingle(&fHealth);
	reader.Read(values, sizeof(values));
	if (reader.HasFailed() || !CWorldBounds::IsFinite(fHealth))
		return false;
	m_bVehicleFlag = iFlag & 1;
	m_fHealth = fHealth;
	std::memcpy(m_rgVehicleValues, values, sizeof(values));
	if (m_pSettings->m_iGameId == GAME_GTA_IV)
		return true;
	uint8_t ucFlag2 = 0;
	reader.ReadUInt8(&ucFlag2);
	// Read straight into the member, so it may change even when the record is then refused.
	reader.Read(m_VehicleValue4, sizeof(m_VehicleValue4));
	if (reader.HasFailed() || !m_Damage.Read(pStream))
		return false;
	m_bVehicleFlag2 = ucFlag2 != 0;
	uint8_t ucExtraFlags = 0;
	float fExtra1 = 0, fExtra2 = 0;
	reader.ReadUInt8(&ucExtraFlags);
	// Without bit 0, the extras stay 0 and are stored as such.
	if (ucExtraFlags & 1)
	{
		reader.ReadSingle(&fExtra1);
		reader.ReadSingle(&fExtra2);
	}
	if (reader.HasFailed() || !CWorldBounds::IsFinite(fExtra1) || !CWorldBounds::IsFinite(fExtra2))
		return false;
	m_ucExtraFlags = ucExtraFlags;
	m_fExtra1 = fExtra1;
	m_fExtra2 = fExtra2;
	return true;
}
