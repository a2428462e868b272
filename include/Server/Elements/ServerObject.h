// An object: a physical entity that scripts place; it does not sync by itself.
#pragma once

#include "Server/Elements/ServerPhysical.h"

class CServerObject : public CServerPhysical
{
public:
	explicit CServerObject(Astrel3D::CNetObjectMgr* pManager) : CServerPhysical(pManager)
	{
		m_iType = Astrel3D::ELEMENT_OBJECT;
		SetFlag(Astrel3D::NETFLAG_FIND_SYNCER, false);
		SetFlag(Astrel3D::NETFLAG_SEND_SYNC, false);
	}
};
