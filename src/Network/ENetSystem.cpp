#include "Network/ENetSystem.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Engine/OS.h"
#include "Network/NetCompatibilityShim.h"

namespace Astrel3D {

CENetSystem* g_pENet = nullptr;

// The network thread services the host at least this often (milliseconds).
static constexpr int THREAD_SERVICE_MS = 5;
// The most datagrams one ENet service reads, and the services one round makes at most.
static constexpr enet_uint32 ENET_READ_BATCH = 256;
static constexpr int MAX_SERVICES_PER_ROUND = 8;
// How often each peer's reliable backlog is measured (milliseconds): it walks ENet's queues, which
// a burst of joins makes thousands long, so not every round.
static constexpr enet_uint32 BACKLOG_CHECK_MS = 1000;
// How often the peers' round trip times are copied for the main thread (milliseconds).
static constexpr enet_uint32 PING_COPY_MS = 100;

void CIPAddress::ToString(char* szBuffer, size_t size) const
{
	if (!szBuffer || size == 0)
		return;
	char szText[INET6_ADDRSTRLEN] = "";
	if (IsIPv6())
		inet_ntop(AF_INET6, m_rgIPv6, szText, sizeof(szText));
	else
		inet_ntop(AF_INET, &m_uiIPv4, szText, sizeof(szText));
	snprintf(szBuffer, size, "%s", szText);
}

const uint8_t* CENetSocket::GetData(size_t* pLength) const
{
	if (pLength)
		*pLength = m_pHost ? m_pHost->receivedDataLength : 0;
	return m_pHost ? m_pHost->receivedData : nullptr;
}

bool CENetSocket::Send(const void* pData, size_t length)
{
	if (!m_pHost)
		return false;
	ENetBuffer buffer;
	buffer.data = const_cast<void*>(pData);
	buffer.dataLength = length;
	return enet_socket_send(m_pHost->socket, &m_pHost->receivedAddress, &buffer, 1) >= 0;
}

bool CENetSocket::Send(Stream* pPacket)
{
	CUnlimitedStream* pBuffer = dynamic_cast<CUnlimitedStream*>(pPacket);
	if (!pBuffer)
		return false;
	return Send(pBuffer->GetData(), static_cast<size_t>(pBuffer->GetLength()));
}

CIPAddress CENetSocket::GetSenderAddress() const
{
	CIPAddress address;
	if (m_pHost)
	{
		address.m_usFamily = 2;
		address.m_uiIPv4 = m_pHost->receivedAddress.host;
		address.m_usPort = m_pHost->receivedAddress.port;
	}
	return address;
}

CENetSystem::CENetSystem(CNetCompatibilityShim* pOwner) : m_pOwner(pOwner)
{
	enet_initialize();
}

CENetSystem::~CENetSystem()
{
	StopNetworkThread();
	if (m_pHost)
	{
		{
			CScopedLock lock(m_HostLock);
			SendQueuedPackets();
			SendHeldSync();
			enet_host_flush(m_pHost);
		}
		for (ENetEvent& event : m_EventQueue)
			if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet)
				enet_packet_destroy(event.packet);
		m_EventQueue.clear();
		for (tQueuedPacket& queued : m_PacketQueue)
			enet_packet_destroy(queued.m_pPacket);
		m_PacketQueue.clear();
		for (size_t i = 0; i < m_pHost->peerCount; ++i)
			enet_peer_reset(&m_pHost->peers[i]);
		enet_host_destroy(m_pHost);
		m_pHost = nullptr;
	}
	if (g_pENet == this)
		g_pENet = nullptr;
}

bool CENetSystem::InitAsServer(uint16_t usPort, uint32_t uiBindAddress, bool bMultithreaded, size_t peerCount)
{
	ENetAddress address;
	address.host = uiBindAddress;
	address.port = usPort;
	m_pHost = enet_host_create(&address, std::min(std::max<size_t>(peerCount, 1), PEER_COUNT), CHANNEL_COUNT, 0, 0);
	if (!m_pHost)
		return false;
	m_pHost->intercept = &CENetSystem::Intercept;
	m_PeerlessLimiter.Configure(PEERLESS_RATE, PEERLESS_BURST, PEERLESS_BYTES_PER_SECOND);
	m_pQueuedSync.reset(new std::atomic<uint32_t>[m_pHost->peerCount]());
	m_pPings.reset(new std::atomic<uint32_t>[m_pHost->peerCount]());
	m_pAddresses.reset(new std::atomic<uint64_t>[m_pHost->peerCount]());
	// ENet asks for 256 KiB, about 200 datagrams on Linux: a frame that spends 15 ms on a burst of
	// joins would then drop what hundreds of players sent meanwhile. The kernel caps the request at
	// net.core.rmem_max / wmem_max.
	enet_socket_set_option(m_pHost->socket, ENET_SOCKOPT_RCVBUF, SOCKET_BUFFER_BYTES);
	enet_socket_set_option(m_pHost->socket, ENET_SOCKOPT_SNDBUF, SOCKET_BUFFER_BYTES);
	InitCompressor();
	m_iState = 6;
	m_bMultithreaded = bMultithreaded;
	return true;
}

// ENet narrows a peer's send window when its round trips vary, reading a busy frame as a congested
// link. Under a burst of joins every peer's queue of reliable messages then grows, each send walks
// those queues, the frames get longer still, and the server spirals. A frame's delay is not
// congestion: the window stays open (ENet's throttle never decelerates).
void CENetSystem::SetPeerLimits(size_t maxPacketSize, size_t maxWaitingData)
{
	if (!m_pHost)
		return;
	CScopedLock lock(m_HostLock);
	m_MaxMessage = maxPacketSize;
	m_pHost->maximumPacketSize = std::max(maxPacketSize, maxWaitingData);
	m_pHost->maximumWaitingData = maxWaitingData;
}

void CENetSystem::KeepThrottleOpen(ENetPeer* pPeer)
{
	enet_peer_throttle_configure(pPeer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

void CENetSystem::InitCompressor()
{
	enet_host_compress_with_range_coder(m_pHost);
	m_SavedCompressor = m_pHost->compressor;
	m_pHost->compressor.context = this;
	m_pHost->compressor.compress = &CENetSystem::Compress;
	m_pHost->compressor.decompress = &CENetSystem::Decompress;
	m_pHost->compressor.destroy = &CENetSystem::DestroyCompressor;
}

size_t CENetSystem::Compress(void* pContext, const ENetBuffer* pIn, size_t inBuffers, size_t inLimit, enet_uint8* pOut, size_t outLimit)
{
	CENetSystem* pSystem = static_cast<CENetSystem*>(pContext);
	if (!pSystem->m_bCompressionEnabled.load(std::memory_order_relaxed) || pSystem->m_bCompressionShed.load(std::memory_order_relaxed) ||
		!pSystem->m_SavedCompressor.compress)
		return 0;
	pSystem->m_CompressedBytes += inLimit;
	return pSystem->m_SavedCompressor.compress(pSystem->m_SavedCompressor.context, pIn, inBuffers, inLimit, pOut, outLimit);
}

size_t CENetSystem::Decompress(void* pContext, const enet_uint8* pIn, size_t inLimit, enet_uint8* pOut, size_t outLimit)
{
	CENetSystem* pSystem = static_cast<CENetSystem*>(pContext);
	if (!pSystem->m_SavedCompressor.decompress)
		return 0;
	// The datagram being read names its peer in its first two bytes; none is 0xFFF.
	ENetHost* pHost = pSystem->m_pHost;
	if (pHost && pHost->receivedData && pHost->receivedDataLength >= 2)
	{
		enet_uint16 usPeer = static_cast<enet_uint16>(pHost->receivedData[0] << 8 | pHost->receivedData[1]) &
							 static_cast<enet_uint16>(~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK));
		if (usPeer == ENET_PROTOCOL_MAXIMUM_PEER_ID && !pSystem->m_PeerlessLimiter.Allow(pHost->receivedAddress.host, inLimit, OS::GetTicks64()))
			return 0;
	}
	return pSystem->m_SavedCompressor.decompress(pSystem->m_SavedCompressor.context, pIn, inLimit, pOut, outLimit);
}

void CENetSystem::DestroyCompressor(void* pContext)
{
	CENetSystem* pSystem = static_cast<CENetSystem*>(pContext);
	if (pSystem->m_SavedCompressor.destroy)
		pSystem->m_SavedCompressor.destroy(pSystem->m_SavedCompressor.context);
	pSystem->m_SavedCompressor = ENetCompressor();
}

int CENetSystem::Intercept(ENetHost* pHost, ENetEvent*)
{
	// The compressor's context is the one per-host pointer ENet gives callbacks.
	CENetSystem* pSystem = static_cast<CENetSystem*>(pHost->compressor.context);
	if (!pSystem || pSystem->m_pHost != pHost || !pSystem->m_pOwner)
		return 0;
	if (pHost->receivedDataLength < 2 || pHost->receivedData[0] != 0xFF || pHost->receivedData[1] != 0xFF)
		return 0;
	CENetSocket socket(pHost);
	return pSystem->m_pOwner->ReceiveDatagram(&socket) ? 1 : 0;
}

void CENetSystem::SendNow(ENetPeer* pPeer, ENetPacket* pPacket, uint32_t uiFlags, uint8_t ucChannel)
{
	if (uiFlags & PACKET_FLAG_EVERYONE)
	{
		bool bTaken = false;
		for (size_t i = 0; i < m_pHost->peerCount; ++i)
		{
			ENetPeer* pTarget = &m_pHost->peers[i];
			if (pTarget->state == ENET_PEER_STATE_CONNECTED && enet_peer_send(pTarget, ucChannel, pPacket) == 0)
				bTaken = true;
		}
		if (!bTaken)
			enet_packet_destroy(pPacket);
		return;
	}
	if (!pPeer || enet_peer_send(pPeer, ucChannel, pPacket) != 0)
	{
		// A packet no peer took is ours to free.
		if (pPacket->referenceCount == 0)
			enet_packet_destroy(pPacket);
	}
}

void CENetSystem::SendQueuedPackets()
{
	if (!m_PacketsReady.Poll())
		return;
	std::vector<tQueuedPacket> queue;
	{
		CScopedLock lock(m_PacketLock);
		queue.swap(m_PacketQueue);
		m_PacketsReady.Reset();
	}
	// Chat, commands and game messages are not held up by the sync queued before them.
	for (tQueuedPacket& queued : queue)
	{
		if (queued.m_uiFlags & PACKET_FLAG_SYNC)
			m_HeldSync.push_back(queued);
		else
			SendNow(queued.m_pPeer, queued.m_pPacket, queued.m_uiFlags, queued.m_ucChannel);
	}
	SendHeldSync();
}

void CENetSystem::SendHeldSync()
{
	if (m_HeldSync.empty())
		return;
	// What waits goes first in datagrams of its own: every peer's chat is compressed and sent
	// before any peer's sync.
	enet_host_flush(m_pHost);
	std::vector<tQueuedPacket> held;
	held.swap(m_HeldSync);
	for (tQueuedPacket& queued : held)
		SendNow(queued.m_pPeer, queued.m_pPacket, queued.m_uiFlags, queued.m_ucChannel);
}

void CENetSystem::OnSyncPacketFreed(ENetPacket* pPacket)
{
	static_cast<std::atomic<uint32_t>*>(pPacket->userData)->fetch_sub(1, std::memory_order_relaxed);
}

bool CENetSystem::SlotOf(NetPeer pPeer, size_t* pSlot) const
{
	if (!pPeer || !m_pHost || pPeer < m_pHost->peers || pPeer >= m_pHost->peers + m_pHost->peerCount)
		return false;
	*pSlot = static_cast<size_t>(pPeer - m_pHost->peers);
	return true;
}

uint32_t CENetSystem::GetQueuedSync(NetPeer pPeer) const
{
	size_t slot;
	return SlotOf(pPeer, &slot) ? m_pQueuedSync[slot].load(std::memory_order_relaxed) : 0;
}

template<class Handler>
void CENetSystem::ServiceHost(Handler handler)
{
	if (m_bCompressionShed.load(std::memory_order_relaxed) && static_cast<int32_t>(enet_time_get() - m_uiCompressionShedUntil) >= 0)
		m_bCompressionShed.store(false, std::memory_order_relaxed);
	SendQueuedPackets();
	SendHeldSync();
	// A service sends what waits, reads the datagrams the socket holds (up to ENet's batch, or
	// until one makes a connect or disconnect) and runs ENet's timers; check_events hands out the
	// rest of what it read. While a service may have left datagrams behind, the round services
	// again, a few times at most: a long frame must not let the socket fill and drop what clients
	// send (a lost acknowledgement costs a resend), and each service walks every peer.
	ENetEvent event;
	int iServices = 0;
	bool bMoreWaiting = true;
	for (;;)
	{
		int iResult = enet_host_check_events(m_pHost, &event);
		if (iResult == 0 && bMoreWaiting && iServices < MAX_SERVICES_PER_ROUND)
		{
			enet_uint32 uiBefore = m_pHost->totalReceivedPackets;
			iResult = enet_host_service(m_pHost, &event, 0);
			++iServices;
			enet_uint32 uiRead = m_pHost->totalReceivedPackets - uiBefore;
			bMoreWaiting = uiRead >= ENET_READ_BATCH || (iResult > 0 && uiRead > 0);
		}
		if (iResult <= 0)
			break;
		// A disconnect the server began reports the server's reason; ENet gives 0 for it.
		if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer && event.peer->data)
		{
			event.data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.peer->data) - 1);
			event.peer->data = nullptr;
		}
		// Kept before the event is handed on, so the main thread reads it without the host lock.
		if (event.type == ENET_EVENT_TYPE_CONNECT && event.peer)
		{
			size_t index = static_cast<size_t>(event.peer - m_pHost->peers);
			m_pPings[index].store(event.peer->roundTripTime, std::memory_order_relaxed);
			m_pAddresses[index].store(static_cast<uint64_t>(event.peer->address.host) << 16 | event.peer->address.port, std::memory_order_release);
		}
		handler(event);
	}
	MoveTraffic();
	size_t compressed = m_CompressedBytes;
	m_CompressedBytes = 0;
	if (compressed >= m_ShedRoundBytes)
	{
		m_uiCompressionShedUntil = enet_time_get() + COMPRESSION_SHED_MS;
		m_bCompressionShed.store(true, std::memory_order_relaxed);
	}
	// A walk of every peer slot: ten times a second, not every round (a busy thread makes
	// thousands of rounds a second).
	if (m_pHost->serviceTime - m_uiPingsTakenAt >= PING_COPY_MS)
	{
		m_uiPingsTakenAt = m_pHost->serviceTime;
		for (size_t i = 0; i < m_pHost->peerCount; ++i)
			if (m_pHost->peers[i].state == ENET_PEER_STATE_CONNECTED)
				m_pPings[i].store(m_pHost->peers[i].roundTripTime, std::memory_order_relaxed);
	}
	if (m_ReliableQueueLimit.load(std::memory_order_relaxed) && m_pHost->serviceTime - m_uiBacklogCheckedAt >= BACKLOG_CHECK_MS)
	{
		m_uiBacklogCheckedAt = m_pHost->serviceTime;
		DisconnectOverflowedPeers();
	}
}

void CENetSystem::DisconnectOverflowedPeers()
{
	size_t limit = m_ReliableQueueLimit.load(std::memory_order_relaxed);
	for (size_t i = 0; i < m_pHost->peerCount; ++i)
	{
		ENetPeer* pPeer = &m_pHost->peers[i];
		// What is in flight ENet counts itself; only the queue behind it is walked, and no further
		// than the bound.
		if (pPeer->state != ENET_PEER_STATE_CONNECTED || enet_list_empty(&pPeer->outgoingCommands))
			continue;
		size_t bytes = pPeer->reliableDataInTransit;
		for (ENetListIterator it = enet_list_begin(&pPeer->outgoingCommands); it != enet_list_end(&pPeer->outgoingCommands) && bytes <= limit;
			 it = enet_list_next(it))
		{
			const ENetOutgoingCommand* pCommand = reinterpret_cast<const ENetOutgoingCommand*>(it);
			if (pCommand->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)
				bytes += pCommand->fragmentLength;
		}
		if (bytes <= limit)
			continue;
		// ENet lets go of the queues at once; the disconnect event carries the reason.
		pPeer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(DISCONNECT_OVERFLOW) + 1);
		enet_peer_disconnect(pPeer, DISCONNECT_TIMEOUT);
		m_ullPeersOverflowed.fetch_add(1, std::memory_order_relaxed);
	}
}

CENetSystem::tQueueDrops CENetSystem::GetQueueDrops() const
{
	tQueueDrops drops;
	drops.m_ullIncoming = m_ullIncomingDropped.load(std::memory_order_relaxed);
	drops.m_ullOutgoing = m_ullOutgoingDropped.load(std::memory_order_relaxed);
	drops.m_ullPeersOverflowed = m_ullPeersOverflowed.load(std::memory_order_relaxed);
	return drops;
}

void CENetSystem::HandleEvent(ENetEvent& event)
{
	switch (event.type)
	{
	case ENET_EVENT_TYPE_CONNECT:
		++m_iConnectedPeers;
		event.peer->data = nullptr;
		KeepThrottleOpen(event.peer);
		m_pOwner->ConnectEvent(event.peer);
		if (m_bMultithreaded && !m_pNetworkThread)
			StartNetworkThread();
		break;
	case ENET_EVENT_TYPE_DISCONNECT:
		--m_iConnectedPeers;
		if (m_iConnectedPeers <= 0 && m_pNetworkThread)
			StopNetworkThread();
		m_pOwner->DisconnectEvent(event.peer, event.data);
		event.peer = nullptr;
		break;
	case ENET_EVENT_TYPE_RECEIVE:
		if (event.packet)
		{
			m_pOwner->PacketEvent(event.peer, event.packet->dataLength, event.packet->data);
			enet_packet_destroy(event.packet);
			event.packet = nullptr;
		}
		break;
	default:
		break;
	}
}

void CENetSystem::HandleQueuedEvents()
{
	// A disconnect handled here may stop the network thread; what it queued before it
	// stopped is handled before the main thread services the host, so nothing is reordered.
	while (m_EventReady.Poll())
	{
		std::vector<ENetEvent> events;
		{
			CScopedLock lock(m_EventLock);
			events.swap(m_EventQueue);
			m_EventReady.Reset();
		}
		for (ENetEvent& event : events)
			HandleEvent(event);
	}
}

void CENetSystem::Update()
{
	if (!m_pHost)
		return;
	HandleQueuedEvents();
	if (!m_pNetworkThread)
	{
		CScopedLock lock(m_HostLock);
		ServiceHost([this](ENetEvent& event) { HandleEvent(event); });
	}
}

int CENetSystem::NetworkThreadMain(Thread*, void* pUser)
{
	CENetSystem* pSystem = static_cast<CENetSystem*>(pUser);
	pSystem->m_iNetworkThreadId.store(OS::GetThreadId(), std::memory_order_relaxed);
	while (!pSystem->m_ThreadStop.Poll())
	{
		g_pENet = pSystem;
		auto started = std::chrono::steady_clock::now();
		{
			CScopedLock lock(pSystem->m_HostLock);
			pSystem->ServiceHost([pSystem](ENetEvent& event) {
				if (event.type == ENET_EVENT_TYPE_NONE)
					return;
				if (event.type == ENET_EVENT_TYPE_CONNECT)
				{
					event.peer->data = nullptr;
					KeepThrottleOpen(event.peer);
				}
				CScopedLock eventLock(pSystem->m_EventLock);
				// A main thread that fell this far behind loses sync first, never a reliable message
				// (ENet has acknowledged it already) nor a connect or disconnect.
				if (pSystem->m_EventQueue.size() >= MAX_QUEUED_EVENTS && event.type == ENET_EVENT_TYPE_RECEIVE && event.packet &&
					!(event.packet->flags & ENET_PACKET_FLAG_RELIABLE))
				{
					enet_packet_destroy(event.packet);
					pSystem->m_ullIncomingDropped.fetch_add(1, std::memory_order_relaxed);
					return;
				}
				if (pSystem->m_EventQueue.empty())
					pSystem->m_MainWake.Wake();
				pSystem->m_EventQueue.push_back(event);
				pSystem->m_EventReady.Signal();
			});
		}
		// Wall time, not CPU time: a thread kept from its core counts as busy, which it is to the
		// players waiting on it.
		pSystem->m_ullNetworkBusyMicroseconds.fetch_add(static_cast<uint64_t>(
			std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()), std::memory_order_relaxed);
		// Datagrams and queued packets are handled as they come; ENet's own timers (resends,
		// pings) need a service at least this often.
		pSystem->m_ThreadWake.Wait(pSystem->m_pHost->socket, THREAD_SERVICE_MS);
	}
	pSystem->m_iNetworkThreadId.store(0, std::memory_order_relaxed);
	return 0;
}

void CENetSystem::StartNetworkThread()
{
	std::unique_ptr<Thread> pThread(new CThreadCB("NetworkThread", &CENetSystem::NetworkThreadMain, this));
	m_ThreadStop.Reset();
	if (pThread->Start())
		m_pNetworkThread = std::move(pThread);
}

void CENetSystem::StopNetworkThread()
{
	if (!m_pNetworkThread)
		return;
	m_ThreadStop.Signal();
	m_ThreadWake.Wake();
	m_pNetworkThread->Join();
	m_pNetworkThread.reset();
	m_ThreadStop.Reset();
}

bool CENetSystem::SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	if (!m_pHost)
		return false;
	CUnlimitedStream* pBuffer = dynamic_cast<CUnlimitedStream*>(pPacket);
	// ENet's range coder reads through the null data of an empty packet.
	if (!pBuffer || pBuffer->GetLength() == 0)
		return false;
	// Unless told otherwise ENet sends the fragments of a large unreliable packet reliably, and a
	// stream of them then stalls in its reliable window: unreliable stays unreliable.
	uint32_t uiENetFlags = ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
	if (uiFlags & PACKET_FLAG_RELIABLE)
		uiENetFlags = ENET_PACKET_FLAG_RELIABLE;
	if (uiFlags & PACKET_FLAG_UNSEQUENCED)
		uiENetFlags |= ENET_PACKET_FLAG_UNSEQUENCED;
	ENetPacket* pENetPacket = enet_packet_create(pBuffer->GetData(), static_cast<size_t>(pBuffer->GetLength()), uiENetFlags);
	if (!pENetPacket)
		return false;
	bool bSync = (uiFlags & PACKET_FLAG_SYNC) && pPeer && !(uiFlags & PACKET_FLAG_EVERYONE);
	size_t slot;
	if (bSync && SlotOf(pPeer, &slot))
	{
		// Counted until ENet lets it go, sent or not; every way out of the host frees it.
		std::atomic<uint32_t>* pCount = &m_pQueuedSync[slot];
		pCount->fetch_add(1, std::memory_order_relaxed);
		pENetPacket->userData = pCount;
		pENetPacket->freeCallback = &CENetSystem::OnSyncPacketFreed;
	}
	if (!m_pNetworkThread)
	{
		CScopedLock lock(m_HostLock);
		if (bSync)
			m_HeldSync.push_back({uiPriority, uiFlags, ucChannel, pPeer, pENetPacket});
		else
			SendNow(pPeer, pENetPacket, uiFlags, ucChannel);
		m_bUnflushed = true;
		return true;
	}
	{
		CScopedLock lock(m_PacketLock);
		if (m_PacketQueue.size() >= MAX_QUEUED_PACKETS && !(uiFlags & PACKET_FLAG_RELIABLE))
		{
			// Its free callback uncounts a sync packet.
			enet_packet_destroy(pENetPacket);
			m_ullOutgoingDropped.fetch_add(1, std::memory_order_relaxed);
			return false;
		}
		// One wake per batch: the thread takes the whole queue when it runs.
		if (m_PacketQueue.empty())
			m_ThreadWake.Wake();
		m_PacketQueue.push_back({uiPriority, uiFlags, ucChannel, pPeer, pENetPacket});
		m_PacketsReady.Signal();
	}
	return true;
}

bool CENetSystem::SendHostPacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	return SendPacket(nullptr, pPacket, uiPriority, uiFlags | PACKET_FLAG_EVERYONE, ucChannel);
}

bool CENetSystem::SendEveryonePacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	return SendPacket(nullptr, pPacket, uiPriority, uiFlags | PACKET_FLAG_EVERYONE, ucChannel);
}

void CENetSystem::Disconnect(NetPeer pPeer, uint32_t uiReason)
{
	if (!pPeer || !m_pHost)
		return;
	CScopedLock lock(m_HostLock);
	// Kept with the peer until its disconnect event, which then carries it.
	pPeer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(uiReason) + 1);
	enet_peer_disconnect(pPeer, uiReason);
}

bool CENetSystem::GetIPAddress(NetPeer pPeer, CIPAddress* pAddress)
{
	if (!pPeer || !pAddress)
		return false;
	pAddress->Clear();
	pAddress->m_usFamily = 2;
	// As the connect event found it: the host lock would wait for a whole service round of the
	// network thread, and joins would queue behind it.
	size_t slot;
	if (SlotOf(pPeer, &slot))
	{
		uint64_t ullAddress = m_pAddresses[slot].load(std::memory_order_acquire);
		pAddress->m_uiIPv4 = static_cast<uint32_t>(ullAddress >> 16);
		pAddress->m_usPort = static_cast<uint16_t>(ullAddress);
		return true;
	}
	CScopedLock lock(m_HostLock);
	pAddress->m_uiIPv4 = pPeer->address.host;
	pAddress->m_usPort = pPeer->address.port;
	return true;
}

void CENetSystem::TakeTraffic(uint64_t rgullTotals[4])
{
	for (int i = 0; i < 4; ++i)
		rgullTotals[i] += m_rgullTraffic[i].exchange(0, std::memory_order_relaxed);
}

void CENetSystem::MoveTraffic()
{
	const enet_uint32 rguiCounts[4] = {m_pHost->totalReceivedPackets, m_pHost->totalReceivedData, m_pHost->totalSentPackets, m_pHost->totalSentData};
	for (int i = 0; i < 4; ++i)
		if (rguiCounts[i])
			m_rgullTraffic[i].fetch_add(rguiCounts[i], std::memory_order_relaxed);
	m_pHost->totalReceivedPackets = m_pHost->totalReceivedData = m_pHost->totalSentPackets = m_pHost->totalSentData = 0;
}

uint32_t CENetSystem::GetLastPing(NetPeer pPeer)
{
	if (!pPeer)
		return 0xFFFFFFFFu;
	// As of the last service round, for the same reason as the address.
	size_t slot;
	if (SlotOf(pPeer, &slot))
		return m_pPings[slot].load(std::memory_order_relaxed);
	CScopedLock lock(m_HostLock);
	return pPeer->roundTripTime;
}

void CENetSystem::WaitForInput(int iTimeoutMs)
{
	if (!m_pHost)
	{
		OS::Delay(static_cast<uint32_t>(iTimeoutMs));
		return;
	}
	if (m_pNetworkThread)
	{
		m_MainWake.Wait(-1, iTimeoutMs);
		return;
	}
	// What the frame queued after the host was serviced leaves now, not after the wait.
	if (m_bUnflushed)
	{
		CScopedLock lock(m_HostLock);
		SendHeldSync();
		enet_host_flush(m_pHost);
		m_bUnflushed = false;
	}
	m_MainWake.Wait(m_pHost->socket, iTimeoutMs);
}

}
