// A train: a vehicle on a track; its syncer keeps it at any distance.
#pragma once

#include "Server/Elements/ServerVehicle.h"

class CServerTrain : public CServerVehicle
{
public:
	// With distance streaming off and the always-exist-for-syncer flag on, the train stays with
	// its syncer however far away it is.
	explicit CServerTrain(Astrel3D::CNetObjectMgr* pManager) : CServerVehicle(pManager)
	{
		m_iType = Astrel3D::ELEMENT_TRAIN;
		SetFlag(Astrel3D::NETFLAG_DISTANCE_STREAMING, false);
		SetFlag(Astrel3D::NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
	}

	bool ReadCreatePacket(Astrel3D::Stream* pStream) override;
	bool WriteCreatePacket(Astrel3D::Stream* pStream) override;
	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;

	uint8_t m_ucTrack = 0;
	bool m_bTrainFlag = false;
	bool m_bDerailed = false;
	bool m_bHeadlights = true;
	bool m_bTaillights = true;
	float m_fTrackPosition = 0.0f;
	float m_fSpeed = 0.0f;

private:
	// Packs the four flags into one byte, from m_bTrainFlag in bit 0 to m_bTaillights in bit 3;
	// the defaults, with headlights and taillights on, give 4 | 8 = 12.
	uint8_t TrainFlags() const
	{
		return static_cast<uint8_t>((m_bTrainFlag ? 1 : 0) | (m_bDerailed ? 2 : 0) | (m_bHeadlights ? 4 : 0) | (m_bTaillights ? 8 : 0));
	}
};
