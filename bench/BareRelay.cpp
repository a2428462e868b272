// The yardstick for the load run: an ENet host with no game logic at all. It forwards every chat
// message to every other connected peer, and does for sync what the server's interval sync does
// at its barest: keeps each peer's latest record and, every interval, sends each peer the records
// of the peers it has in view, in batches of one datagram. A peer comes into view within the
// stream-in distance and leaves it beyond the stream-out distance, as the server streams.
//   BareRelay PORT SECONDS [INTERVAL_MS] [IN_DISTANCE] [OUT_DISTANCE]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <enet/enet.h>

static volatile sig_atomic_t g_bStop = 0;

namespace {

constexpr uint32_t MAGIC = 0x54523402;
constexpr uint32_t SYNC_ID = 4;

constexpr size_t BATCH_BYTES = 1200;

struct tPeerSync
{
	std::vector<uint8_t> m_Record;
	float m_rgfPosition[3] = {};
	// Which peers this one has in view, by peer index.
	std::vector<bool> m_InView;
};

bool IsMessage(const ENetPacket* pPacket, uint32_t uiId)
{
	uint32_t rguiHeader[2];
	if (pPacket->dataLength < sizeof(rguiHeader))
		return false;
	std::memcpy(rguiHeader, pPacket->data, sizeof(rguiHeader));
	return rguiHeader[0] == MAGIC && rguiHeader[1] == uiId;
}

// Keeps the first record of a sync message: length, type, id, then a ped's aux id and position.
void KeepSync(const ENetPacket* pPacket, tPeerSync* pSync)
{
	const size_t header = 8 + 2;
	uint16_t usCount = 0, usLength = 0;
	if (pPacket->dataLength < header + 2 + 8 + 16)
		return;
	std::memcpy(&usCount, pPacket->data + 8, 2);
	std::memcpy(&usLength, pPacket->data + header, 2);
	if (usCount == 0 || usLength < 8 + 16 || header + 2 + usLength > pPacket->dataLength)
		return;
	pSync->m_Record.assign(pPacket->data + header, pPacket->data + header + 2 + usLength);
	std::memcpy(pSync->m_rgfPosition, pPacket->data + header + 2 + 8 + 4, sizeof(pSync->m_rgfPosition));
}

}

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		fprintf(stderr, "usage: BareRelay PORT SECONDS [INTERVAL_MS] [IN_DISTANCE] [OUT_DISTANCE]\n");
		return 2;
	}
	signal(SIGINT, [](int) { g_bStop = 1; });
	signal(SIGTERM, [](int) { g_bStop = 1; });
	const enet_uint32 uiInterval = argc > 3 ? static_cast<enet_uint32>(std::atoi(argv[3])) : 30;
	const float fIn = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 100.0f;
	const float fOut = argc > 5 ? static_cast<float>(std::atof(argv[5])) : 200.0f;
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
	std::vector<tPeerSync> syncs(pHost->peerCount);
	unsigned long long ullReceived = 0, ullForwarded = 0, ullRecords = 0;
	enet_uint32 uiEnd = enet_time_get() + static_cast<enet_uint32>(std::atoi(argv[2])) * 1000;
	enet_uint32 uiNextSync = enet_time_get() + uiInterval;
	std::vector<uint8_t> batch;
	while (!g_bStop && enet_time_get() < uiEnd)
	{
		ENetEvent event;
		while (enet_host_service(pHost, &event, 1) > 0)
		{
			if (event.type == ENET_EVENT_TYPE_DISCONNECT)
				syncs[static_cast<size_t>(event.peer - pHost->peers)] = tPeerSync();
			if (event.type != ENET_EVENT_TYPE_RECEIVE)
				continue;
			++ullReceived;
			if (IsMessage(event.packet, SYNC_ID))
				KeepSync(event.packet, &syncs[static_cast<size_t>(event.peer - pHost->peers)]);
			bool bChat = IsMessage(event.packet, 6);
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
		if (enet_time_get() < uiNextSync)
			continue;
		uiNextSync = enet_time_get() + uiInterval;
		for (size_t i = 0; i < pHost->peerCount; ++i)
		{
			if (pHost->peers[i].state != ENET_PEER_STATE_CONNECTED || syncs[i].m_Record.empty())
				continue;
			std::vector<bool>& inView = syncs[i].m_InView;
			inView.resize(pHost->peerCount);
			uint16_t usCount = 0;
			auto send = [&]() {
				std::memcpy(batch.data(), &MAGIC, 4);
				std::memcpy(batch.data() + 4, &SYNC_ID, 4);
				std::memcpy(batch.data() + 8, &usCount, 2);
				ENetPacket* pBatch = enet_packet_create(batch.data(), batch.size(), ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
				if (enet_peer_send(&pHost->peers[i], 1, pBatch) == 0)
					ullRecords += usCount;
				else
					enet_packet_destroy(pBatch);
				batch.assign(10, 0);
				usCount = 0;
			};
			batch.assign(10, 0);
			for (size_t j = 0; j < pHost->peerCount; ++j)
			{
				if (j == i || syncs[j].m_Record.empty())
				{
					inView[j] = false;
					continue;
				}
				float fSquared = 0;
				for (int k = 0; k < 3; ++k)
				{
					float d = syncs[j].m_rgfPosition[k] - syncs[i].m_rgfPosition[k];
					fSquared += d * d;
				}
				inView[j] = inView[j] ? fSquared < fOut * fOut : fSquared < fIn * fIn;
				if (!inView[j])
					continue;
				if (usCount > 0 && batch.size() + syncs[j].m_Record.size() > BATCH_BYTES)
					send();
				batch.insert(batch.end(), syncs[j].m_Record.begin(), syncs[j].m_Record.end());
				++usCount;
			}
			if (usCount > 0)
				send();
		}
	}
	printf("relay: %llu received, %llu chat forwarded, %llu sync records sent\n", ullReceived, ullForwarded, ullRecords);
	enet_host_destroy(pHost);
	enet_deinitialize();
	return 0;
}
