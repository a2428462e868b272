// A game client over ENet, as the modified game speaks to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "TestClient/Message.h"

struct _ENetHost;
struct _ENetPeer;

namespace TestClient {

struct tReceived
{
	uint32_t m_uiId = 0;
	uint8_t m_ucChannel = 0;
	// The whole packet, header included.
	std::vector<uint8_t> m_Bytes;
	// A reader positioned after the eight-byte header.
	MessageReader Payload() const { return MessageReader(m_Bytes, 8); }
};

class GameClient
{
public:
	GameClient();
	// Connects from the given local address (any of 127.0.0.0/8 stands for another machine).
	explicit GameClient(const char* szSourceAddress);
	~GameClient();
	GameClient(const GameClient&) = delete;
	GameClient& operator=(const GameClient&) = delete;

	// Connects with the range coder the server uses; false when no answer came in time.
	bool Connect(uint16_t usPort, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
	// Starts a connect without waiting for it.
	bool StartConnect(uint16_t usPort);
	bool Send(const MessageWriter& message, bool bReliable = true, uint8_t ucChannel = 0);
	bool SendRaw(const std::vector<uint8_t>& bytes, bool bReliable = true, uint8_t ucChannel = 0);
	// Services the connection for up to the time given, collecting packets and events.
	void Pump(std::chrono::milliseconds time);
	// Sends what is queued without servicing the rest.
	void Flush();
	// The host's UDP socket, for callers that wait on many clients at once; -1 when there is none.
	int GetSocket() const;
	// Waits for a packet with the id; it is taken from the received list.
	bool WaitForPacket(uint32_t uiId, tReceived* pOut, std::chrono::milliseconds timeout);
	// Waits until the server ends the connection; its reason is kept.
	bool WaitForDisconnect(std::chrono::milliseconds timeout);
	void Disconnect(uint32_t uiReason = 0);
	// Drops the connection without telling the server, as a crashed client would.
	void Vanish();

	bool IsConnected() const { return m_bConnected; }
	bool WasDisconnected() const { return m_bDisconnected; }
	uint32_t GetDisconnectReason() const { return m_uiDisconnectReason; }
	std::deque<tReceived>& GetReceived() { return m_Received; }
	const std::deque<tReceived>& GetReceived() const { return m_Received; }

private:
	_ENetHost* m_pHost = nullptr;
	_ENetPeer* m_pPeer = nullptr;
	bool m_bConnected = false;
	bool m_bDisconnected = false;
	uint32_t m_uiDisconnectReason = 0;
	std::deque<tReceived> m_Received;
};

// Sends one raw UDP datagram and waits for one answer, as a server browser does.
class DatagramClient
{
public:
	DatagramClient();
	// Sends from the given local address (any of 127.0.0.0/8 stands for another machine).
	explicit DatagramClient(const char* szSourceAddress);
	~DatagramClient();
	bool Send(uint16_t usPort, const std::vector<uint8_t>& bytes);
	// The next datagram, or false when none arrived in time.
	bool Receive(std::vector<uint8_t>* pOut, std::chrono::milliseconds timeout);

private:
	int m_Socket = -1;
};

}
