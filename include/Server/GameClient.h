// The game server's client: a net machine with its file check and GTA IV session state.
#pragma once

#include <cstdint>

#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetMachine.h"
#include "Server/GamePacketIds.h"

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
	// GTA IV sessions: the client keeps the two values and is told to find (135), host (136) or
	// join (137, another client's) a session with them.
	void QuickMatch(int32_t iA, int32_t iB) { SendSession(GAME_PACKET_IV_QUICK_MATCH, iA, iB, nullptr); }
	void HostSession(int32_t iA, int32_t iB) { SendSession(GAME_PACKET_IV_HOST_SESSION, iA, iB, nullptr); }
	void JoinSession(const CGameClient* pOther) { SendSession(GAME_PACKET_IV_JOIN_SESSION, pOther->m_iSessionA, pOther->m_iSessionB, pOther); }
	uint8_t m_ucCameraInterior = 0;
	bool m_bTrainers = true;

private:
	void SendSession(uint32_t uiId, int32_t iA, int32_t iB, const CGameClient* pOther)
	{
		m_iSessionA = iA;
		m_iSessionB = iB;
		Astrel3D::Strong<Astrel3D::Packet> pPacket = Astrel3D::Adopt(new Astrel3D::Packet(uiId));
		Astrel3D::CBinaryWriter writer(pPacket);
		writer.WriteInt32(iA);
		writer.WriteInt32(iB);
		if (pOther)
			writer.WriteInt32(pOther->m_iIndex);
		SendPacket(pPacket);
	}
};
