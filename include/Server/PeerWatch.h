// Peers between their connect and their "ready": how many each address has, and how long each
// has taken. A peer that never asks to join, or is admitted and never becomes ready, would hold
// a slot of the host for ever.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Network/NetSystem.h"

class CPeerWatch
{
public:
	// Limits in milliseconds; a per-address cap of 0 means none.
	void Configure(int iMaxPerAddress, uint64_t ullJoinDeadlineMs, uint64_t ullReadyDeadlineMs)
	{
		m_iMaxPerAddress = iMaxPerAddress;
		m_ullJoinDeadlineMs = ullJoinDeadlineMs;
		m_ullReadyDeadlineMs = ullReadyDeadlineMs;
	}
	// False when the address has its cap of peers already: the peer is to be refused.
	bool Connect(Astrel3D::NetPeer pPeer, const std::string& strAddress, uint64_t ullNowMs);
	void Disconnect(Astrel3D::NetPeer pPeer);
	// The peer sent its join request and was admitted; from now on it has the ready deadline.
	void Admitted(Astrel3D::NetPeer pPeer, uint64_t ullNowMs);
	// The peer is a player now: no more deadlines (it still counts for its address).
	void Ready(Astrel3D::NetPeer pPeer);
	// Peers past their deadline; each is reported once.
	std::vector<Astrel3D::NetPeer> TakeExpired(uint64_t ullNowMs);

	size_t GetPeerCount() const { return m_Peers.size(); }
	int GetAddressCount(const std::string& strAddress) const;

private:
	enum eStage
	{
		STAGE_CONNECTED,
		STAGE_ADMITTED,
		STAGE_READY,
		STAGE_EXPIRED,
	};
	struct tPeer
	{
		std::string m_strAddress;
		uint64_t m_ullSinceMs;
		eStage m_eStage;
	};

	int m_iMaxPerAddress = 16;
	uint64_t m_ullJoinDeadlineMs = 10000;
	uint64_t m_ullReadyDeadlineMs = 60000;
	std::unordered_map<Astrel3D::NetPeer, tPeer> m_Peers;
	std::unordered_map<std::string, int> m_PerAddress;
};
