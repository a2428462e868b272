#include "Server/Elements/ServerPhysical.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"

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
	if (!CServerEntity::ReadSyncPacket(pStream))
		return false;
	CBinaryReader reader(pStream);
	CVector3D velocity, turn;
	reader.ReadVector3D(&velocity);
	reader.ReadVector3D(&turn);
	if (reader.HasFailed())
		return false;
	m_vecVelocity = velocity;
	m_vecTurnVelocity = turn;
	return true;
}
