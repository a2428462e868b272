// Answers server browser queries (UDP datagrams starting FF FF) from a per-frame snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Threads.h"
#include "Network/DatagramLimiter.h"
#include "Network/NetSystem.h"

// What the responder shows, copied from the server once a frame.
struct CKVRServerInfo
{
	uint8_t m_ucGameId = 0;
	std::string m_strProduct;
	bool m_bHasPassword = false;
	std::string m_strServerName;
	std::string m_strGameMode;
	std::string m_strMapName;
	uint8_t m_ucPlayerCount = 0;
	uint8_t m_ucMaxPlayers = 0;
	std::vector<std::pair<uint8_t, std::string>> m_Players;
	std::vector<std::pair<std::string, std::string>> m_Rules;
};

class CUlvaneGameProtocolHandler
{
public:
	// The snapshot keeps at most this many players and rules; a reply lists at most 255 of each.
	static constexpr size_t MAX_ENTRIES = 256;
	// The largest UDP payload: a reply never grows past it, so it can always be sent.
	static constexpr size_t MAX_REPLY_SIZE = 65507;

	// False when the datagram is not a query (ENet gets it); true when it was consumed.
	bool ReceiveDatagram(Astrel3D::CENetSocket* pSocket);
	// Builds the reply for a request; false when the request is malformed (no reply).
	bool BuildReply(const uint8_t* pData, size_t length, std::vector<uint8_t>& reply);
	// Replaces the snapshot; texts are cut to their capacities.
	void UpdateResponse(const CKVRServerInfo& info);
	// With bEnabled false queries are consumed and never answered.
	void Configure(bool bEnabled, uint32_t uiPerAddressRate, uint32_t uiPerAddressBurst, uint32_t uiBytesPerSecond);
	// Replies sent and dropped at the limits, for the operator.
	uint64_t GetRepliesSent() const { return m_Limiter.GetAllowed(); }
	uint64_t GetRepliesDropped() const { return m_Limiter.GetDropped(); }

private:
	// Used only by the thread that services the socket.
	Astrel3D::CDatagramLimiter m_Limiter;
	bool m_bEnabled = true;
	// A leaf lock (the network thread replies under the host lock): nothing is taken inside it.
	Astrel3D::CLockable m_Lock;
	CKVRServerInfo m_Snapshot;
};
