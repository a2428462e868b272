#include "Server/Elements/ServerPlayer.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetMachine.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/Elements/ServerVehicle.h"

using namespace Astrel3D;

bool CServerPlayer::SetPosition(const CVector3D& position)
{
	CServerPed::SetPosition(position);
	SendToHolders(GAME_PACKET_PLAYER_POSITION, &position, sizeof(position));
	return true;
}

bool CServerPlayer::WriteSyncPacket(Stream* pStream)
{
	if (!CServerPed::WriteSyncPacket(pStream))
		return false;
	if (m_pSettings->m_iGameId == GAME_GTA_IV)
		return true;
	CBinaryWriter writer(pStream);
	writer.WriteUInt16(m_usPlayerWord1);
	writer.Write(m_PlayerBlock, sizeof(m_PlayerBlock));
	writer.Write(m_PlayerValue, sizeof(m_PlayerValue));
	writer.WriteUInt8(m_bPlayerFlag ? 1 : 0);
	return writer.WriteUInt16(m_usPlayerWord2);
}

bool CServerPlayer::ReadSyncPacket(Stream* pStream)
{
	// The ped part must not send message 180: it is the player's own movement.
	if (!CServerPed::ReadSyncPacket(pStream))
		return false;
	if (m_pSettings->m_iGameId != GAME_GTA_IV)
	{
		CBinaryReader reader(pStream);
		uint8_t ucFlag = 0;
		reader.ReadUInt16(&m_usPlayerWord1);
		reader.Read(m_PlayerBlock, sizeof(m_PlayerBlock));
		reader.Read(m_PlayerValue, sizeof(m_PlayerValue));
		reader.ReadUInt8(&ucFlag);
		reader.ReadUInt16(&m_usPlayerWord2);
		if (reader.HasFailed())
			return false;
		m_bPlayerFlag = ucFlag != 0;
	}
	// The driver's client syncs the vehicle, unless a script forced someone else; a claim to the
	// driver's seat of a vehicle the client does not have, or far away, takes no syncer role.
	if (m_iVehicleId != -1 && m_eVehicleEnteringState == VEHICLE_STATE_INSIDE && m_ucSeat == 0)
	{
		CServerVehicle* pVehicle = GetVehicle();
		CNetMachine* pSyncer = GetSyncer();
		if (pVehicle && pSyncer && pVehicle->GetSyncer() != pSyncer && !pVehicle->HasFlag(NETFLAG_FORCED_SYNCER) &&
			pVehicle->IsCreatedFor(pSyncer->m_iIndex) && AreWithin(this, pVehicle, MAX_VEHICLE_REACH))
			pVehicle->SetSyncer(pSyncer, false);
	}
	return true;
}
