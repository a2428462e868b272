/*
 * Adds linear and turn velocity to entity sync: the writer appends both after the entity's matrix.
 * The reader takes the matrix and both vectors in one pass, keeping none unless all are read and
 * lie within world bounds.
 */
#include "Server/Elements/ServerPhysical.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"

using namespace Astrel3D;

bool CServerPhysical::WriteSyncPacket(Stream* pStream)
{
	if (!CServerEntity::WriteSyncPacket(pStream))
		return false;
	CBinaryWriter writer(pStream);
	return writer.WriteVector3D(m_vecVelocity) && writer.WriteVector3D(m_vecTurnVelocity);
}

bool CServerPhysical::ReadSyncPacket(Stream* pStream)
{
	// Read whole before anything is kept: a bad speed leaves the place as it was too.
	if (!CNetObject::ReadSyncPacket(pStream))
		return false;
	// Reading through CServerEntity::ReadSyncPacket would store the matrix before the velocities
	// were checked.
	CBinaryReader reader(pStream);
	CMatrix4x4 matrix;
	CVector3D velocity, turn;
	reader.ReadSingle(matrix.m, 16);
	reader.ReadVector3D(&velocity);
	reader.ReadVector3D(&turn);
	if (reader.HasFailed() || !CWorldBounds::IsWithin(matrix) || !CWorldBounds::IsWithin(velocity) || !CWorldBounds::IsWithin(turn))
		return false;
	m_Matrix = matrix;
	m_vecVelocity = velocity;
	m_vecTurnVelocity = turn;
	return true;
}
