/*
 * Server side of a pickup, which has no syncer and sends no syncs, so position, model, pickup type
 * and value go only in the create packet. Its stream distances are the pickup-specific ones from
 * the element settings.
 */
#include "Server/Elements/ServerPickup.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"

using namespace Astrel3D;

CServerPickup::CServerPickup(CNetObjectMgr* pManager) : CNetObject(pManager)
{
	m_iType = ELEMENT_PICKUP;
	SetFlag(NETFLAG_FIND_SYNCER, false);
	SetFlag(NETFLAG_SEND_SYNC, false);
	SetFlag(NETFLAG_DISTANCE_STREAMING, true);
	m_fStreamInDistance = ElementSettingsOf(pManager).m_fPickupStreamInDistance;
	m_fStreamOutDistance = ElementSettingsOf(pManager).m_fPickupStreamOutDistance;
}

bool CServerPickup::WriteCreatePacket(Stream* pStream)
{
	if (!CNetObject::WriteCreatePacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	writer.WriteVector3D(m_vecPosition);
	writer.WriteInt32(m_iModelIndex);
	writer.WriteUInt8(m_ucPickupType);
	return writer.WriteInt32(m_iPickupValue);
}

bool CServerPickup::ReadCreatePacket(Stream* pStream)
{
	if (!CNetObject::ReadCreatePacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	reader.ReadVector3D(&m_vecPosition);
	reader.ReadInt32(&m_iModelIndex);
	reader.ReadUInt8(&m_ucPickupType);
	reader.ReadInt32(&m_iPickupValue);
	// Only the position is checked against world bounds; model, type and value are kept as read,
	// and all four are stored before the check.
	return !reader.HasFailed() && CWorldBounds::IsWithin(m_vecPosition);
}
