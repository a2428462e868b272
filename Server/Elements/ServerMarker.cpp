/*
 * Server side of a marker, which has no syncer and sends no syncs, so its position and radius
 * travel only in the create packet. A received create packet is refused if the reader fails or if
 * the position or radius is outside world bounds.
 */
#include "Server/Elements/ServerMarker.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"

using namespace Astrel3D;

CServerMarker::CServerMarker(CNetObjectMgr* pManager) : CNetObject(pManager)
{
	m_iType = ELEMENT_MARKER;
	SetFlag(NETFLAG_FIND_SYNCER, false);
	SetFlag(NETFLAG_SEND_SYNC, false);
	SetFlag(NETFLAG_DISTANCE_STREAMING, true);
	m_fStreamInDistance = ElementSettingsOf(pManager).m_fStreamInDistance;
	m_fStreamOutDistance = ElementSettingsOf(pManager).m_fStreamOutDistance;
}

bool CServerMarker::WriteCreatePacket(Stream* pStream)
{
	if (!CNetObject::WriteCreatePacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	writer.WriteVector3D(m_vecPosition);
	// Only the radius write's result is returned.
	return writer.WriteSingle(m_fRadius);
}

bool CServerMarker::ReadCreatePacket(Stream* pStream)
{
	if (!CNetObject::ReadCreatePacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	reader.ReadVector3D(&m_vecPosition);
	reader.ReadSingle(&m_fRadius);
	return !reader.HasFailed() && CWorldBounds::IsWithin(m_vecPosition) && CWorldBounds::IsWithin(m_fRadius);
}
