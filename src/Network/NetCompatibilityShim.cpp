#include "Network/NetCompatibilityShim.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <enet/enet.h>

namespace Astrel3D {

// The protocol's channel count and peer table size.
static constexpr size_t PEER_COUNT = 4095;
static constexpr size_t CHANNEL_COUNT = 255;

CNetCompatibilityShim::CNetCompatibilityShim()
{
	enet_initialize();
}

CNetCompatibilityShim::~CNetCompatibilityShim()
{
	if (m_pHost)
		enet_host_destroy(m_pHost);
}

static bool ResolveBindAddress(const char* szBindAddress, enet_uint32* puiHost)
{
	hostent* pHost = gethostbyname(szBindAddress);
	if (pHost && pHost->h_addrtype == AF_INET && pHost->h_addr_list && pHost->h_addr_list[0])
	{
		*puiHost = reinterpret_cast<in_addr*>(pHost->h_addr_list[0])->s_addr;
		return true;
	}
	in_addr address;
	if (inet_aton(szBindAddress, &address))
	{
		*puiHost = address.s_addr;
		return true;
	}
	return false;
}

bool CNetCompatibilityShim::InitAsServer(uint16_t usPort, const char* szBindAddress, bool)
{
	ENetAddress address;
	address.host = ENET_HOST_ANY;
	address.port = usPort;
	if (szBindAddress && *szBindAddress && !ResolveBindAddress(szBindAddress, &address.host))
		return false;
	m_pHost = enet_host_create(&address, PEER_COUNT, CHANNEL_COUNT, 0, 0);
	if (!m_pHost)
		return false;
	enet_host_compress_with_range_coder(m_pHost);
	return true;
}

void CNetCompatibilityShim::Update()
{
	if (!m_pHost)
		return;
	ENetEvent event;
	while (enet_host_service(m_pHost, &event, 0) > 0)
	{
		switch (event.type)
		{
		case ENET_EVENT_TYPE_CONNECT:
			// Nobody can be admitted until the join sequence exists.
			enet_peer_disconnect_now(event.peer, 0);
			break;
		case ENET_EVENT_TYPE_RECEIVE:
			enet_packet_destroy(event.packet);
			break;
		default:
			break;
		}
	}
}

}
