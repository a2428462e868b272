// The transport interface: packets to peers, addresses, raw datagrams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Engine/AstrelStream.h"

struct _ENetPeer;
struct _ENetHost;

namespace Astrel3D {

typedef _ENetPeer* NetPeer;

enum ePacketFlags : uint32_t
{
	PACKET_FLAG_RELIABLE = 1,
	PACKET_FLAG_UNSEQUENCED = 2,
	// Every connected peer; the server's own broadcast.
	PACKET_FLAG_EVERYONE = 4,
	// Sync a newer batch would replace: it leaves after the other messages queued with it, and
	// counts in the peer's queued sync until it has left (been acknowledged, when reliable).
	PACKET_FLAG_SYNC = 8,
};

enum ePacketPriority : uint32_t
{
	PACKET_PRIORITY_IMMEDIATE = 0,
	PACKET_PRIORITY_HIGH = 1,
	PACKET_PRIORITY_MEDIUM = 2,
	PACKET_PRIORITY_LOW = 3,
};

class CIPAddress
{
public:
	uint16_t m_usFamily = 0;
	uint16_t m_usPort = 0;
	// Network byte order.
	uint32_t m_uiIPv4 = 0;
	uint8_t m_rgIPv6[16] = {};

	void Clear() { *this = CIPAddress(); }
	int GetIPVersion() const { return m_usFamily == 10 ? 6 : 4; }
	bool IsIPv6() const { return m_usFamily == 10; }
	// The address without the port, cut to fit the buffer.
	void ToString(char* szBuffer, size_t size) const;
};

// The last raw datagram the host received, and a way to answer it.
class CENetSocket
{
public:
	explicit CENetSocket(_ENetHost* pHost) : m_pHost(pHost) {}
	const uint8_t* GetData(size_t* pLength) const;
	// Sends the packet's bytes as one datagram to where the last datagram came from.
	bool Send(Stream* pPacket);
	bool Send(const void* pData, size_t length);
	CIPAddress GetSenderAddress() const;

private:
	_ENetHost* m_pHost;
};

class CNetSystem
{
public:
	virtual ~CNetSystem() = default;
	virtual bool Connect(const char* szHost, uint16_t usPort) = 0;
	virtual void Disconnect(NetPeer pPeer, uint32_t uiReason) = 0;
	virtual void Update() = 0;
	virtual bool SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel) = 0;
	virtual bool SendHostPacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel) = 0;
	virtual bool SendEveryonePacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel) = 0;
	virtual bool GetIPAddress(NetPeer pPeer, CIPAddress* pAddress) = 0;
	virtual uint32_t GetLastPing(NetPeer pPeer) = 0;
	// Returns once something arrived for the main thread (a datagram, or events the network
	// thread queued), or after the timeout; what was sent before goes out first.
	virtual void WaitForInput(int iTimeoutMs) = 0;
};

}
