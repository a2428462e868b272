/*
 * Server side of a blip: it keeps its own position but reports a transformable parent's position
 * while attached. It sends that position with flags, size and an icon-or-colour value in the
 * create packet, and the position alone in each sync. Received packets are refused when the reader
 * fails or the position lies outside world bounds.
 */
#include "Server/Elements/ServerBlip.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"

using namespace Astrel3D;

CServerBlip::CServerBlip(CNetObjectMgr* pManager) : CNetObject(pManager)
{
	m_iType = ELEMENT_BLIP;
	SetFlag(NETFLAG_FIND_SYNCER, false);
	SetFlag(NETFLAG_DISTANCE_STREAMING, true);
	SetFlag(NETFLAG_ONLY_SYNC_IF_DETACHED, true);
	m_fStreamInDistance = ElementSettingsOf(pManager).m_fStreamInDistance;
	m_fStreamOutDistance = ElementSettingsOf(pManager).m_fStreamOutDistance;
}

bool CServerBlip::SetPosition(const CVector3D& position)
{
	m_vecPosition = position;
	return true;
}

bool CServerBlip::GetPosition(CVector3D* pPosition) const
{
	CNetObject* pParent = GetParent();
	// A transformable parent's position takes precedence; if the parent cannot give one, the
	// stored position is used, so the result is always true.
	if (pParent && pParent->IsType(ELEMENT_TRANSFORMABLE) && pParent->GetPosition(pPosition))
		return true;
	*pPosition = m_vecPosition;
	return true;
}

bool CServerBlip::WriteCreatePacket(Stream* pStream)
{
	if (!CNetObject::WriteCreatePacket(pStream))
		return false;
	CVector3D position;
	GetPosition(&position);
	CBinaryWriter writer(pStream);
	writer.WriteVector3D(position);
	writer.WriteUInt8(m_ucBlipFlags);
	writer.WriteUInt8(m_ucSize);
	// Only the result of the final write is returned.
	return writer.WriteInt32(m_iIconOrColour);
}

bool CServerBlip::ReadCreatePacket(Stream* pStream)
{
	if (!CNetObject::ReadCreatePacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	reader.ReadVector3D(&m_vecPosition);
	reader.ReadUInt8(&m_ucBlipFlags);
	reader.ReadUInt8(&m_ucSize);
	reader.ReadInt32(&m_iIconOrColour);
	return !reader.HasFailed() && CWorldBounds::IsWithin(m_vecPosition);
}

bool CServerBlip::WriteSyncPacket(Stream* pStream)
{
	if (!CNetObject::WriteSyncPacket(pStream))
		return false;
	CVector3D position;
	GetPosition(&position);
	return CBinaryWriter(pStream).WriteVector3D(position);
}

bool CServerBlip::ReadSyncPacket(Stream* pStream)
{
	if (!CNetObject::ReadSyncPacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	CVector3D position;
	reader.ReadVector3D(&position);
	if (reader.HasFailed() || !CWorldBounds::IsWithin(position))
		return false;
	// While attached, the stored position is left alone, though the packet still counts as read.
	if (!GetParent())
		m_vecPosition = position;
	return true;
}
