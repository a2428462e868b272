// A marker: a sphere at a position.
#pragma once

#include "Multiplayer/NetObject.h"

// Keeps its own position instead of an entity's matrix, so SetPosition and GetPosition always
// report success; only the create packets are overridden here.
class CServerMarker : public Astrel3D::CNetObject
{
public:
	explicit CServerMarker(Astrel3D::CNetObjectMgr* pManager);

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
	// The radius stays one unit until a script or a create packet sets it.
	float m_fRadius = 1.0f;
};
