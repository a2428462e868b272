// A building: an entity that never syncs.
#pragma once

#include "Server/Elements/ServerEntity.h"

class CServerBuilding : public CServerEntity
{
public:
	explicit CServerBuilding(Astrel3D::CNetObjectMgr* pManager) : CServerEntity(pManager)
	{
		m_iType = Astrel3D::ELEMENT_BUILDING;
		SetFlag(Astrel3D::NETFLAG_FIND_SYNCER, false);
		SetFlag(Astrel3D::NETFLAG_SEND_SYNC, false);
	}
};
