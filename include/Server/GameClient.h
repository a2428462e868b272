// The game server's client: a net machine with its file check and GTA IV session state.
#pragma once

#include <cstdint>

#include "Multiplayer/NetMachine.h"

class CGameClient : public Astrel3D::CNetMachine
{
public:
	explicit CGameClient(Astrel3D::CNetMachines* pMachines) : CNetMachine(pMachines) {}

	bool m_bSessionKnown = false;
	int32_t m_iSessionA = -1;
	int32_t m_iSessionB = 0;
	bool m_bHasSessionData = false;
	uint64_t m_uiSessionDataLength = 0;
	uint8_t m_SessionData[256] = {};
	bool m_bVerified = false;
	bool IsVerified() const override { return m_bVerified; }
	uint8_t m_ucCameraInterior = 0;
	bool m_bTrainers = true;
};
