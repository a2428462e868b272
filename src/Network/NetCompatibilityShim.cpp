/*
 * Binds the engine's packet handling to the CENetSystem created in the constructor, which receives
 * this object so that received data comes back through PacketEvent. PacketEvent wraps the raw
 * bytes in a memory stream, and ProcessPacket checks the header and size limits before handing the
 * id and stream to the three-argument ProcessPacket. Sending, polling, waiting, disconnecting and
 * address lookups are passed straight to the net system.
 */
#include "Network/NetCompatibilityShim.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "Engine/BinaryReader.h"

namespace Astrel3D {

CNetCompatibilityShim::CNetCompatibilityShim() : m_pNetSystem(new CENetSystem(this))
{
}

CNetCompatibilityShim::~CNetCompatibilityShim() = default;

bool ResolveBindAddress(const char* szBindAddress, uint32_t* puiAddress)
{
	hostent* pHost = gethostbyname(szBindAddress);
	// A host-name lookup is tried first, and only its first IPv4 address is taken; a dotted-quad
	// parse is the fallback. Either way the result is in network byte order.
	if (pHost && pHost->h_addrtype == AF_INET && pHost->h_addr_list && pHost->h_addr_list[0])
	{
		*puiAddress = reinterpret_cast<in_addr*>(pHost->h_addr_list[0])->s_addr;
		return true;
	}
	in_addr address;
	if (inet_aton(szBindAddress, &address))
	{
		*puiAddress = address.s_addr;
		return true;
	}
	return false;
}

bool CNetCompatibilityShim::InitAsServer(uint16_t usPort, const char* szBindAddress, bool bMultithreaded, size_t peerCount)
{
	uint32_t uiAddress = ENET_HOST_ANY;
	// A null or empty bind address keeps ENET_HOST_ANY. A non-empty address that cannot be
	// resolved fails the start instead of quietly binding to every interface.
	if (szBindAddress && *szBindAddress && !ResolveBindAddress(szBindAddress, &uiAddress))
		return false;
	return m_pNetSystem->InitAsServer(usPort, uiAddress, bMultithreaded, peerCount);
}

void CNetCompatibilityShim::PacketEvent(NetPeer pPeer, size_t length, const void* pData)
{
	Strong<Stream> pStream = Adopt<Stream>(new CMemoryStream(pData, length));
	ProcessPacket(pPeer, pStream);
}

void CNetCompatibilityShim::ProcessPacket(NetPeer pPeer, Stream* pStream)
{
	// Keeps a strong reference on the stream while the packet is handled.
	Strong<Stream> pHold(pStream);
	uint32_t uiId = 0;
	// A packet shorter than its eight-byte header, or with another magic, is dropped.
	if (!pStream || !ReadPacketHeader(pStream, &uiId))
		return;
	// Two limits apply, and zero disables either one: the largest body allowed for this id, and
	// the net system's maximum for the whole packet, header included. With largest 100, an 8-byte
	// header and length 120, the body is 112 bytes, so the packet is oversized.
	size_t largest = GetLargestMessage(uiId);
	uint64_t ullBody = pStream->GetLength() - pStream->Tell();
	size_t max = m_pNetSystem ? m_pNetSystem->GetMaxMessage() : 0;
	if ((largest && ullBody > largest) || (max && pStream->GetLength() > max))
	{
		OnOversizedMessage(pPeer, uiId, ullBody);
		return;
	}
	// Only the peer handle is filled in; the stream is passed on already positioned after the
	// header.
	tPeerInfo peer;
	peer.m_pPeer = pPeer;
	ProcessPacket(peer, uiId, pStream);
}

void CNetCompatibilityShim::UpdateNetwork()
{
	m_pNetSystem->Update();
}

void CNetCompatibilityShim::WaitForNetwork(int iTimeoutMs)
{
	m_pNetSystem->WaitForInput(iTimeoutMs);
}

bool CNetCompatibilityShim::SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	return m_pNetSystem->SendPacket(pPeer, pPacket, uiPriority, uiFlags, ucChannel);
}

bool CNetCompatibilityShim::SendEveryonePacket(Stream* pPacket, uint32_t uiPriority, uint32_t uiFlags, uint8_t ucChannel)
{
	return m_pNetSystem->SendEveryonePacket(pPacket, uiPriority, uiFlags, ucChannel);
}

uint32_t CNetCompatibilityShim::GetQueuedSync(NetPeer pPeer) const
{
	return m_pNetSystem->GetQueuedSync(pPeer);
}

void CNetCompatibilityShim::DisconnectPeer(NetPeer pPeer, uint32_t uiReason)
{
	m_pNetSystem->Disconnect(pPeer, uiReason);
}

bool CNetCompatibilityShim::GetPeerIP(NetPeer pPeer, CIPAddress* pAddress)
{
	return m_pNetSystem->GetIPAddress(pPeer, pAddress);
}

std::string CNetCompatibilityShim::GetPeerAddressText(NetPeer pPeer)
{
	CIPAddress address;
	// An unknown peer yields an empty string.
	if (!GetPeerIP(pPeer, &address))
		return std::string();
	char szText[64];
	address.ToString(szText, sizeof(szText));
	return szText;
}

}
