// An entity that moves: it adds velocity and turn velocity to its sync data.
#pragma once

#include "Server/Elements/ServerEntity.h"

class CServerPhysical : public CServerEntity
{
public:
	explicit CServerPhysical(Astrel3D::CNetObjectMgr* pManager) : CServerEntity(pManager) { m_iType = Astrel3D::ELEMENT_PHYSICAL; }

	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;

	Astrel3D::CVector3D m_vecVelocity;
	Astrel3D::CVector3D m_vecTurnVelocity;
};
