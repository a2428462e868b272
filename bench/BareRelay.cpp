// The yardstick for the load run: an ENet host that forwards every chat message it receives
// to every other connected peer and drops the rest, with no game logic at all.
//   BareRelay PORT SECONDS
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <enet/enet.h>

static volatile sig_atomic_t g_bStop = 0;

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		fprintf(stderr, "usage: BareRelay PORT SECONDS\n");
		return 2;
	}
	signal(SIGINT, [](int) { g_bStop = 1; });
	signal(SIGTERM, [](int) { g_bStop = 1; });
	enet_initialize();
	ENetAddress address;
	enet_address_set_host(&address, "127.0.0.1");
	address.port = static_cast<enet_uint16>(std::atoi(argv[1]));
	ENetHost* pHost = enet_host_create(&address, 4095, 255, 0, 0);
	if (!pHost)
	{
		fprintf(stderr, "cannot bind port %s\n", argv[1]);
		return 1;
	}
	enet_host_compress_with_range_coder(pHost);
	printf("relay listening on %s\n", argv[1]);
	fflush(stdout);
	unsigned long long ullReceived = 0, ullForwarded = 0;
	enet_uint32 uiEnd = enet_time_get() + static_cast<enet_uint32>(std::atoi(argv[2])) * 1000;
	while (!g_bStop && enet_time_get() < uiEnd)
	{
		ENetEvent event;
		while (enet_host_service(pHost, &event, 5) > 0)
		{
			if (event.type != ENET_EVENT_TYPE_RECEIVE)
				continue;
			++ullReceived;
			// Only chat (id 6 after the magic) is relayed; the bots' syncs are taken in and dropped.
			bool bChat = event.packet->dataLength >= 8 && event.packet->data[4] == 6 && event.packet->data[5] == 0 &&
				event.packet->data[6] == 0 && event.packet->data[7] == 0;
			for (size_t i = 0; i < pHost->peerCount && bChat; ++i)
			{
				ENetPeer* pPeer = &pHost->peers[i];
				if (pPeer == event.peer || pPeer->state != ENET_PEER_STATE_CONNECTED)
					continue;
				ENetPacket* pCopy = enet_packet_create(event.packet->data, event.packet->dataLength, event.packet->flags & ENET_PACKET_FLAG_RELIABLE);
				if (enet_peer_send(pPeer, event.channelID, pCopy) == 0)
					++ullForwarded;
				else
					enet_packet_destroy(pCopy);
			}
			enet_packet_destroy(event.packet);
		}
	}
	printf("relay: %llu received, %llu forwarded\n", ullReceived, ullForwarded);
	enet_host_destroy(pHost);
	enet_deinitialize();
	return 0;
}
