// A radar blip, placed by position or attached to an element.
#pragma once

#include "Multiplayer/NetObject.h"

class CServerBlip : public Astrel3D::CNetObject
{
public:
	explicit CServerBlip(Astrel3D::CNetObjectMgr* pManager);

	bool SetPosition(const Astrel3D::CVector3D& position) override;
	// An attached blip shows where its parent is.
	bool GetPosition(Astrel3D::CVector3D* pPosition) const override;
	bool ReadCreatePacket(Astrel3D::Stream* pStream) override;
	bool WriteCreatePacket(Astrel3D::Stream* pStream) override;
	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;

	Astrel3D::CVector3D m_vecPosition;
	// Bit 2: the next field is an icon rather than a colour.
	uint8_t m_ucBlipFlags = 1;
	uint8_t m_ucSize = 3;
	int32_t m_iIconOrColour = 0xFF00FF;
};
