/*
 * Test clients for a server on the loopback address: GameClient holds one ENet connection with
 * range-coder compression, and DatagramClient holds a plain UDP socket. Pump services the host,
 * turning connect and disconnect events into flags and queuing each received packet with its id.
 * The waiting methods call Pump in 10 ms slices until a deadline. Sends fail until a connect event
 * has been pumped.
 */
#include "TestClient/GameClient.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestClient {

GameClient::GameClient()
{
	enet_initialize();
	m_pHost = enet_host_create(nullptr, 1, 255, 0, 0);
	if (m_pHost)
		enet_host_compress_with_range_coder(m_pHost);
}

GameClient::GameClient(const char* szSourceAddress)
{
	enet_initialize();
	ENetAddress address = {};
	address.port = 0;
	// Port 0 lets the system choose the port while the host binds to the given source address.
	if (enet_address_set_host_ip(&address, szSourceAddress) == 0)
		m_pHost = enet_host_create(&address, 1, 255, 0, 0);
	if (m_pHost)
		enet_host_compress_with_range_coder(m_pHost);
}

GameClient::~GameClient()
{
	if (m_pHost)
	{
		// Only a connected peer is told; the notice is flushed at once because the host is
		// destroyed next.
		if (m_pPeer && m_bConnected)
		{
			enet_peer_disconnect_now(m_pPeer, 0);
			enet_host_flush(m_pHost);
		}
		enet_host_destroy(m_pHost);
	}
}

bool GameClient::StartConnect(uint16_t usPort)
{
	if (!m_pHost)
		return false;
	ENetAddress address;
	enet_address_set_host(&address, "127.0.0.1");
	address.port = usPort;
	// Returns once the attempt is queued; the connect event only arrives later through Pump.
	m_pPeer = enet_host_connect(m_pHost, &address, 255, 0);
	return m_pPeer != nullptr;
}

bool GameClient::Connect(uint16_t usPort, std::chrono::milliseconds timeout)
{
	if (!StartConnect(usPort))
		return false;
	auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!m_bConnected && !m_bDisconnected && std::chrono::steady_clock::now() < deadline)
		Pump(std::chrono::milliseconds(10));
	return m_bConnected;
}

void GameClient::Flush()
{
	if (m_pHost)
		enet_host_flush(m_pHost);
}

int GameClient::GetSocket() const
{
	return m_pHost ? static_cast<int>(m_pHost->socket) : -1;
}

void GameClient::Pump(std::chrono::milliseconds time)
{
	if (!m_pHost)
		return;
	auto deadline = std::chrono::steady_clock::now() + time;
	ENetEvent event;
	for (;;)
	{
		auto now = std::chrono::steady_clock::now();
		// The remaining time is in whole milliseconds, truncated, so 7.6 ms left waits 7. Past the
		// deadline the wait is 0, which gives one last poll.
		uint32_t uiWait = now >= deadline ? 0 : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
		int iResult = enet_host_service(m_pHost, &event, uiWait);
		// The loop ends only here, so Pump lasts at least its full time, whether events arrive or
		// not.
		if (iResult <= 0)
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return;
			continue;
		}
		switch (event.type)
		{
		case ENET_EVENT_TYPE_CONNECT:
			m_bConnected = true;
			break;
		case ENET_EVENT_TYPE_DISCONNECT:
			m_bConnected = false;
			m_bDisconnected = true;
			m_uiDisconnectReason = event.data;
			m_pPeer = nullptr;
			break;
		case ENET_EVENT_TYPE_RECEIVE:
		{
			tReceived received;
			received.m_ucChannel = event.channelID;
			received.m_Bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
			uint32_t uiMagic = 0;
			MessageReader reader(received.m_Bytes);
			// Packets without the magic word keep the id that tReceived starts with.
			if (reader.U32(&uiMagic) && uiMagic == PACKET_MAGIC)
				reader.U32(&received.m_uiId);
			m_Received.push_back(std::move(received));
			enet_packet_destroy(event.packet);
			break;
		}
		default:
			break;
		}
	}
}

bool GameClient::SendRaw(const std::vector<uint8_t>& bytes, bool bReliable, uint8_t ucChannel)
{
	// An empty packet would crash ENet's range coder on this side.
	if (!m_pPeer || !m_bConnected || bytes.empty())
		return false;
	ENetPacket* pPacket = enet_packet_create(bytes.data(), bytes.size(), bReliable ? ENET_PACKET_FLAG_RELIABLE : 0);
	// A refused packet was never handed to ENet, so it is destroyed here; a sent one is flushed at
	// once instead of waiting for Pump.
	if (enet_peer_send(m_pPeer, ucChannel, pPacket) != 0)
	{
		enet_packet_destroy(pPacket);
		return false;
	}
	enet_host_flush(m_pHost);
	return true;
}

bool GameClient::Send(const MessageWriter& message, bool bReliable, uint8_t ucChannel)
{
	return SendRaw(message.Bytes(), bReliable, ucChannel);
}

bool GameClient::WaitForPacket(uint32_t uiId, tReceived* pOut, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;)
	{
		// Takes the first packet with the id; the others stay queued in order for later waits, and
		// a zero timeout still checks the queue once.
		for (auto it = m_Received.begin(); it != m_Received.end(); ++it)
		{
			if (it->m_uiId == uiId)
			{
				if (pOut)
					*pOut = *it;
				m_Received.erase(it);
				return true;
			}
		}
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		Pump(std::chrono::milliseconds(10));
	}
}

bool GameClient::WaitForDisconnect(std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!m_bDisconnected && std::chrono::steady_clock::now() < deadline)
		Pump(std::chrono::milliseconds(10));
	return m_bDisconnected;
}

void GameClient::Disconnect(uint32_t uiReason)
{
	if (!m_pPeer)
		return;
	enet_peer_disconnect(m_pPeer, uiReason);
	WaitForDisconnect(std::chrono::milliseconds(2000));
	// If the server does not answer within two seconds, the reset drops the peer without a reply.
	if (m_pPeer)
	{
		enet_peer_reset(m_pPeer);
		m_pPeer = nullptr;
	}
	m_bConnected = false;
}

void GameClient::Vanish()
{
	// Drops the peer locally without sending anything, so the server sees no disconnect.
	if (m_pPeer)
		enet_peer_reset(m_pPeer);
	m_pPeer = nullptr;
	m_bConnected = false;
}

DatagramClient::DatagramClient()
{
	m_Socket = socket(AF_INET, SOCK_DGRAM, 0);
}

DatagramClient::DatagramClient(const char* szSourceAddress) : DatagramClient()
{
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	// If the address does not parse, the socket stays unbound; if binding fails, it is closed, and
	// Send and Receive then fail.
	if (m_Socket >= 0 && inet_pton(AF_INET, szSourceAddress, &address.sin_addr) == 1 &&
		bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
	{
		close(m_Socket);
		m_Socket = -1;
	}
}

DatagramClient::~DatagramClient()
{
	if (m_Socket >= 0)
		close(m_Socket);
}

bool DatagramClient::Send(uint16_t usPort, const std::vector<uint8_t>& bytes)
{
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(usPort);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return sendto(m_Socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
		static_cast<ssize_t>(bytes.size());
}

bool DatagramClient::Receive(std::vector<uint8_t>* pOut, std::chrono::milliseconds timeout)
{
	pollfd fd = {m_Socket, POLLIN, 0};
	if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
		return false;
	// 65536 bytes holds any UDP datagram; an empty datagram gives an empty vector and true.
	std::vector<uint8_t> buffer(65536);
	ssize_t n = recv(m_Socket, buffer.data(), buffer.size(), 0);
	if (n < 0)
		return false;
	buffer.resize(static_cast<size_t>(n));
	*pOut = std::move(buffer);
	return true;
}

}
