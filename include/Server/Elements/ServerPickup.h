// A pickup: a model at a position with a type and a value; nearer stream distances than entities.
#pragma once

#include "Multiplayer/NetObject.h"

class CServerPickup : public Astrel3D::CNetObject
{
public:
	explicit CServerPickup(Astrel3D::CNetObjectMgr* pManager);

	bool SetPosition(const Astrel3D::CVector3D& position) override
	{
		m_vecPosition = position;
		return true;
	}
	bool GetPosition(Astrel3D::CVector3D* pPosition) const override
	{
		*pPosition = m_vecPosition;
		return true;
	}
	bool ReadCreatePacket(Astrel3D::Stream* pStream) override;
	bool WriteCreatePacket(Astrel3D::Stream* pStream) override;

	Astrel3D::CVector3D m_vecPosition;
	int32_t m_iModelIndex = 0;
	uint8_t m_ucPickupType = 2;
	int32_t m_iPickupValue = 0;
};
