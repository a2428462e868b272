// Between the transport and the server: header checks, packet routing, sends and disconnects.
#pragma once

#include <cstdint>
#include <memory>

#include "Network/ENetSystem.h"
#include "Network/NetSystem.h"
#include "Network/PacketIds.h"

namespace Astrel3D {

struct tPeerInfo
{
	NetPeer m_pPeer = nullptr;
	uint64_t m_ullReserved = 0;
};

class CNetEvents
{
public:
	virtual ~CNetEvents() = default;
	virtual void DisconnectEvent(NetPeer pPeer, uint32_t uiReason) = 0;
	virtual void LocalDisconnectEvent(uint32_t uiReason) = 0;
	virtual bool ConnectEvent(NetPeer pPeer) = 0;
	virtual void PacketEvent(NetPeer pPeer, size_t length, const void* pData) = 0;
	virtual bool ReceiveDatagram(CENetSocket* pSocket) = 0;
};

class CNetCompatibilityShim : public CNetEvents
{
public:
	// Every base server message: low priority, channel 0, reliable.
	static constexpr uint32_t CORE_PRIORITY = PACKET_PRIORITY_LOW;
	static constexpr uint8_t CORE_CHANNEL = 0;

	CNetCompatibilityShim();
	~CNetCompatibilityShim() override;

	void DisconnectEvent(NetPeer pPeer, uint32_t uiReason) override { OnPlayerDisconnect(pPeer, uiReason); }
	void LocalDisconnectEvent(uint32_t uiReason) override { OnPlayerDisconnect(nullptr, uiReason); }
	bool ConnectEvent(NetPeer pPeer) override { return OnPlayerConnect(pPeer); }
	void PacketEvent(NetPeer pPeer, size_t length, const void* pData) override;
	bool ReceiveDatagram(CENetSocket*) override { return false; }

	// Checks the header of a received packet and hands the payload on; short or foreign packets vanish.
	void ProcessPacket(NetPeer pPeer, Stream* pStream);
	virtual void ProcessPacket(const tPeerInfo& peer, uint32_t uiId, Stream* pStream) {}
	// The largest body (after the header) a message of this id can soundly have; bigger ones
	// are dropped before anything parses them. 0: only the transport's packet size limit.
	virtual size_t GetLargestMessage(uint32_t uiId) const { return 0; }
	// Called for each message dropped for its size.
	virtual void OnOversizedMessage(NetPeer pPeer, uint32_t uiId, uint64_t ullLength) {}
	virtual bool OnPlayerConnect(NetPeer pPeer) { return true; }
	virtual void OnPlayerDisconnect(NetPeer pPeer, uint32_t uiReason) {}
	virtual void OnFinishConnecting() {}

	// Resolves the bind address (empty: all interfaces) and opens the UDP host for so many peers.
	bool InitAsServer(uint16_t usPort, const char* szBindAddress, bool bMultithreaded, size_t peerCount = CENetSystem::PEER_COUNT);
	void UpdateNetwork();
	// Sleeps until a packet arrives for the server or the time is up.
	void WaitForNetwork(int iTimeoutMs);
	virtual bool SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel);
	bool SendEveryonePacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel);
	// Sync packets to the peer that have not left the server yet (see PACKET_FLAG_SYNC).
	virtual uint32_t GetQueuedSync(NetPeer pPeer) const;
	virtual void DisconnectPeer(NetPeer pPeer, uint32_t uiReason);
	bool GetPeerIP(NetPeer pPeer, CIPAddress* pAddress);
	// The peer's address as text, or empty.
	std::string GetPeerAddressText(NetPeer pPeer);

	CENetSystem* GetNetSystem() const { return m_pNetSystem.get(); }

private:
	std::unique_ptr<CENetSystem> m_pNetSystem;
};

// The first IPv4 address of a host name or dotted address; false when it has none.
bool ResolveBindAddress(const char* szBindAddress, uint32_t* puiAddress);

}
