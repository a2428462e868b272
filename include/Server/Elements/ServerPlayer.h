// A player's ped: it stays with its syncer at any distance and carries a player block in sync.
#pragma once

#include "Server/Elements/ServerPed.h"

class CServerPlayer : public CServerPed
{
public:
	explicit CServerPlayer(Astrel3D::CNetObjectMgr* pManager) : CServerPed(pManager)
	{
		m_iType = Astrel3D::ELEMENT_PLAYER;
		SetFlag(Astrel3D::NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
	}

	bool ReadSyncPacket(Astrel3D::Stream* pStream) override;
	bool WriteSyncPacket(Astrel3D::Stream* pStream) override;
	// Stores the position and tells the clients that have the player (message 180).
	bool SetPosition(const Astrel3D::CVector3D& position) override;

	uint16_t m_usPlayerWord1 = 0;
	uint8_t m_PlayerBlock[48] = {};
	uint8_t m_PlayerValue[4] = {};
	bool m_bPlayerFlag = true;
	uint16_t m_usPlayerWord2 = 4;
};
