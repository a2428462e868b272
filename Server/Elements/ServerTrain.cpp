/*
 * Train layer over the vehicle: the create packet adds a flags byte and a track number. Each sync
 * sends the flags, then either the full physical record when derailed or track position and speed
 * on rails, and neither case includes the vehicle's own sync fields.
 */
#include "Server/Elements/ServerTrain.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"

using namespace Astrel3D;

bool CServerTrain::WriteCreatePacket(Stream* pStream)
{
	if (!CServerVehicle::WriteCreatePacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	// ReadCreatePacket reads this byte as 1 train flag, 2 derailed, 4 headlights and 8 taillights.
	return writer.WriteUInt8(TrainFlags()) && writer.WriteUInt8(m_ucTrack);
}

bool CServerTrain::ReadCreatePacket(Stream* pStream)
{
	if (!CServerVehicle::ReadCreatePacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	uint8_t ucFlags = 0;
	reader.ReadUInt8(&ucFlags);
	reader.ReadUInt8(&m_ucTrack);
	if (reader.HasFailed())
		return false;
	m_bTrainFlag = ucFlags & 1;
	m_bDerailed = (ucFlags & 2) != 0;
	m_bHeadlights = (ucFlags & 4) != 0;
	m_bTaillights = (ucFlags & 8) != 0;
	return true;
}

bool CServerTrain::WriteSyncPacket(Stream* pStream)
{
	if (!CNetObject::WriteSyncPacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	writer.WriteUInt8(TrainFlags());
	// The physical writer starts with its own net object header, so a derailed sync carries that
	// header twice; ReadSyncPacket reads the same nesting.
	if (m_bDerailed)
		return CServerPhysical::WriteSyncPacket(pStream);
	writer.WriteSingle(m_fTrackPosition);
	return writer.WriteSingle(m_fSpeed);
}

bool CServerTrain::ReadSyncPacket(Stream* pStream)
{
	if (!CNetObject::ReadSyncPacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	uint8_t ucFlags = 0;
	reader.ReadUInt8(&ucFlags);
	if (reader.HasFailed())
		return false;
	// Only the derailed bit is the client's to change; the lights stay as the server has them.
	if (ucFlags & 2)
	{
		if (!CServerPhysical::ReadSyncPacket(pStream))
			return false;
		m_bDerailed = true;
		return true;
	}
	float fPosition = 0, fSpeed = 0;
	reader.ReadSingle(&fPosition);
	reader.ReadSingle(&fSpeed);
	if (reader.HasFailed() || !CWorldBounds::IsWithin(fPosition) || !CWorldBounds::IsWithin(fSpeed))
		return false;
	m_bDerailed = false;
	m_fTrackPosition = fPosition;
	m_fSpeed = fSpeed;
	return true;
}
