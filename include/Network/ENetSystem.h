// The UDP transport over ENet, serviced on the main thread or on "NetworkThread".
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Engine/Threads.h"
#include "Network/DatagramLimiter.h"
#include "Network/NetSystem.h"

namespace Astrel3D {

class CNetCompatibilityShim;

class CENetSystem : public CNetSystem
{
public:
	// The protocol's peer table and channel count.
	static constexpr size_t PEER_COUNT = 4095;
	static constexpr size_t CHANNEL_COUNT = 255;
	// What the game socket asks the kernel to buffer each way.
	static constexpr int SOCKET_BUFFER_BYTES = 4 * 1024 * 1024;

	explicit CENetSystem(CNetCompatibilityShim* pOwner);
	~CENetSystem() override;

	// At most the protocol's PEER_COUNT peers.
	bool InitAsServer(uint16_t usPort, uint32_t uiBindAddress, bool bMultithreaded, size_t peerCount = PEER_COUNT);

	bool Connect(const char*, uint16_t) override { return false; }
	void Disconnect(NetPeer pPeer, uint32_t uiReason) override;
	void Update() override;
	bool SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel) override;
	bool SendHostPacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel) override;
	bool SendEveryonePacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel) override;
	bool GetIPAddress(NetPeer pPeer, CIPAddress* pAddress) override;
	uint32_t GetLastPing(NetPeer pPeer) override;
	void WaitForInput(int iTimeoutMs) override;

	// Whether datagrams are compressed from the next one on; any thread may set it. The peers take
	// either (ENet marks the compressed ones).
	void SetCompressionEnabled(bool bEnabled) { m_bCompressionEnabled.store(bEnabled, std::memory_order_relaxed); }
	// Whether datagrams are being compressed: enabled, and not shed after a round that compressed
	// a great deal.
	bool IsCompressionEnabled() const
	{
		return m_bCompressionEnabled.load(std::memory_order_relaxed) && !m_bCompressionShed.load(std::memory_order_relaxed);
	}
	// A service round (with the flushes since the last) that compressed this many bytes leaves
	// datagrams uncompressed for the next COMPRESSION_SHED_MS: at the range coder's 20-odd MB/s
	// that is 10 ms of work, and a crowd's join makes rounds of megabytes that every chat line
	// would wait behind. Bytes, not the round's time: reading a flood of datagrams, a preempted
	// thread or one peer's traffic make slow rounds that compressing less would not shorten.
	static constexpr size_t SHED_ROUND_BYTES = 256 * 1024;
	// Compressed datagrams that name no peer (connects, or junk) are decompressed before any
	// check of ours, at tens of microseconds each: so many an address a second (a crowd behind
	// one address connects well within it) and so many bytes a second from everyone.
	static constexpr uint32_t PEERLESS_RATE = 200;
	static constexpr uint32_t PEERLESS_BURST = 400;
	static constexpr uint32_t PEERLESS_BYTES_PER_SECOND = 256 * 1024;
	// Compressed peerless datagrams refused for those limits; the servicing thread counts them.
	uint64_t GetPeerlessRefused() const { return m_PeerlessLimiter.GetDropped(); }
	static constexpr enet_uint32 COMPRESSION_SHED_MS = 1000;
	// Before the network thread starts.
	void SetShedRoundBytes(size_t bytes) { m_ShedRoundBytes = bytes; }
	bool IsNetworkThreadRunning() const { return m_pNetworkThread != nullptr; }
	int32_t GetConnectedPeers() const { return m_iConnectedPeers; }
	ENetHost* GetHost() const { return m_pHost; }
	// ENet's own limits are 32 MiB a message and 32 MiB held per peer: a few hostile peers could
	// make the server hold gigabytes of fragments. A message over the packet size is still put
	// together (up to the waiting data) and then dropped by the receiver: one ENet refuses is
	// never acknowledged, and every later reliable message of its sender would wait behind it.
	void SetPeerLimits(size_t maxPacketSize, size_t maxWaitingData);
	// The largest message handed on; 0 for no limit of our own.
	size_t GetMaxMessage() const { return m_MaxMessage; }
	// Adds the datagrams and bytes the host sent and received since the last call to the four
	// totals (packets in, bytes in, packets out, bytes out); ENet's own counters are 32-bit.
	void TakeTraffic(uint64_t rgullTotals[4]);
	// Sync packets (PACKET_FLAG_SYNC) to the peer that have not left the host yet: waiting for
	// the network thread, held for the next service, or in ENet's queue (until acknowledged, when
	// reliable). Any thread may ask.
	uint32_t GetQueuedSync(NetPeer pPeer) const;
	// A peer with more than this many bytes of reliable messages waiting for it (queued, or sent
	// and not acknowledged) is disconnected (reason DISCONNECT_OVERFLOW) instead of left to grow;
	// 0 for no bound.
	void SetReliableQueueLimit(size_t bytes) { m_ReliableQueueLimit.store(bytes, std::memory_order_relaxed); }
	// Unreliable messages dropped because a queue between the threads was full, and peers
	// disconnected for their reliable backlog. Any thread may ask.
	struct tQueueDrops
	{
		uint64_t m_ullIncoming = 0;
		uint64_t m_ullOutgoing = 0;
		uint64_t m_ullPeersOverflowed = 0;
	};
	tQueueDrops GetQueueDrops() const;
	// Microseconds the network thread has spent servicing the host, in all; any thread may ask.
	uint64_t GetNetworkBusyMicroseconds() const { return m_ullNetworkBusyMicroseconds.load(std::memory_order_relaxed); }
	// The network thread's id (OS::GetThreadId) while it runs, else 0.
	int GetNetworkThreadId() const { return m_iNetworkThreadId.load(std::memory_order_relaxed); }
	// The most events the network thread holds for the main thread, and packets the main thread
	// holds for the network thread, before unreliable ones are dropped; reliable ones are never
	// dropped here (their sender's backlog bound deals with them).
	static constexpr size_t MAX_QUEUED_EVENTS = 16384;
	static constexpr size_t MAX_QUEUED_PACKETS = 65536;

private:
	size_t m_MaxMessage = 0;
	struct tQueuedPacket
	{
		uint32_t m_uiPriority;
		uint32_t m_uiFlags;
		uint8_t m_ucChannel;
		ENetPeer* m_pPeer;
		ENetPacket* m_pPacket;
	};

	static void KeepThrottleOpen(ENetPeer* pPeer);
	void InitCompressor();
	void MoveTraffic();
	// The peer's place in the host's table (and in the per-peer arrays made with it); false for
	// a pointer outside it.
	bool SlotOf(NetPeer pPeer, size_t* pSlot) const;
	static size_t ENET_CALLBACK Compress(void* pContext, const ENetBuffer* pIn, size_t inBuffers, size_t inLimit, enet_uint8* pOut, size_t outLimit);
	static size_t ENET_CALLBACK Decompress(void* pContext, const enet_uint8* pIn, size_t inLimit, enet_uint8* pOut, size_t outLimit);
	static void ENET_CALLBACK DestroyCompressor(void* pContext);
	static int ENET_CALLBACK Intercept(ENetHost* pHost, ENetEvent* pEvent);

	// Sends queued packets and takes events; the caller holds the host lock.
	template<class Handler>
	void ServiceHost(Handler handler);
	void SendQueuedPackets();
	// Sends what ENet holds, then hands it the held sync; the caller holds the host lock.
	void SendHeldSync();
	static void ENET_CALLBACK OnSyncPacketFreed(ENetPacket* pPacket);
	void SendNow(ENetPeer* pPeer, ENetPacket* pPacket, uint32_t uiFlags, uint8_t ucChannel);
	void HandleEvent(ENetEvent& event);
	void HandleQueuedEvents();
	void StartNetworkThread();
	void StopNetworkThread();
	static int NetworkThreadMain(Thread* pThread, void* pUser);

	int32_t m_iState = 0;
	CNetCompatibilityShim* m_pOwner;
	ENetHost* m_pHost = nullptr;
	bool m_bMultithreaded = false;
	std::atomic<bool> m_bCompressionEnabled{true};
	// Set and cleared by whichever thread services the host; read by the metrics.
	std::atomic<bool> m_bCompressionShed{false};
	enet_uint32 m_uiCompressionShedUntil = 0;
	size_t m_ShedRoundBytes = SHED_ROUND_BYTES;
	CDatagramLimiter m_PeerlessLimiter;
	// Bytes handed to the compressor since the last round ended (by the thread servicing the host).
	size_t m_CompressedBytes = 0;
	ENetCompressor m_SavedCompressor = {};
	std::unique_ptr<Thread> m_pNetworkThread;
	Signalable m_ThreadStop;
	Signalable m_EventReady;
	Signalable m_PacketsReady;
	// Lock order: m_HostLock before m_EventLock or m_PacketLock, never the other way round, and
	// never the two queue locks together. Every ENet call and every read of ENet's peer and host
	// structures is made under m_HostLock; each queue lock guards only its queue.
	CLockable m_HostLock;
	CLockable m_EventLock;
	CLockable m_PacketLock;
	std::vector<ENetEvent> m_EventQueue;
	// Packets wait in ENet's queues for the next service or flush (main-thread servicing only).
	bool m_bUnflushed = false;
	// Woken when the network thread queues events for the main thread.
	CWakeEvent m_MainWake;
	// Woken when the main thread queues packets, or wants the network thread to stop.
	CWakeEvent m_ThreadWake;
	int32_t m_iConnectedPeers = 0;
	// Sync goes to ENet after the messages queued with it, and only once those have been sent:
	// it waits in m_HeldSync (under m_HostLock) for the next service or flush, the network thread
	// moving it there from each queue it takes.
	std::vector<tQueuedPacket> m_PacketQueue;
	std::vector<tQueuedPacket> m_HeldSync;
	// Per peer (by index): sync packets not yet gone from the host; a packet's free callback
	// counts it down, on whichever thread ENet lets it go.
	std::unique_ptr<std::atomic<uint32_t>[]> m_pQueuedSync;
	// Per peer: its round trip time as of the last service round, and its address (host << 16 |
	// port) as of its connect event; the main thread reads them without the host lock.
	std::unique_ptr<std::atomic<uint32_t>[]> m_pPings;
	std::unique_ptr<std::atomic<uint64_t>[]> m_pAddresses;
	std::atomic<size_t> m_ReliableQueueLimit{0};
	std::atomic<uint64_t> m_ullIncomingDropped{0};
	std::atomic<uint64_t> m_ullOutgoingDropped{0};
	std::atomic<uint64_t> m_ullPeersOverflowed{0};
	std::atomic<uint64_t> m_ullNetworkBusyMicroseconds{0};
	std::atomic<int> m_iNetworkThreadId{0};
	// The host's traffic counters, moved here after each service: the metrics read them without
	// waiting for the host lock, which a busy network thread holds for a whole round.
	std::atomic<uint64_t> m_rgullTraffic[4] = {};
	// When the reliable backlogs were last measured, and the pings copied (ENet's milliseconds).
	enet_uint32 m_uiBacklogCheckedAt = 0;
	enet_uint32 m_uiPingsTakenAt = 0;
	// Disconnects the peers over the reliable bound; the caller holds the host lock.
	void DisconnectOverflowedPeers();
};

// The transport the network thread serves, for code that needs it from that thread.
extern CENetSystem* g_pENet;

}
