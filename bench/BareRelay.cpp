// The yardstick for the load run: an ENet host with no game logic at all. It forwards every chat
// message to every other connected peer, and delivers sync as the server's interval sync does, at
// its barest: it keeps each peer's latest record and, every interval, sends each peer the records
// of the peers it has in view, in batches of one datagram. A peer comes into view within the
// stream-in distance and leaves it beyond the stream-out distance, as the server streams; a peer in
// view is due at its distance band's rate, at most BUDGET records go to a receiver in one round
// (the most overdue, then the nearest, first) and a receiver whose last batch is still queued here
// gets none that round. So both deliver the same records, and their costs per record compare.
//   BareRelay PORT SECONDS [INTERVAL_MS] [IN_DISTANCE] [OUT_DISTANCE] [BANDS] [BUDGET]
// BANDS is written as server.xml's syncbands ("100:1 300:2 *:4"); the default, "*:1" with a
// BUDGET of 0 (no limit), is every record in view every round.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <enet/enet.h>

static volatile sig_atomic_t g_bStop = 0;

namespace {

constexpr uint32_t MAGIC = 0x54523402;
constexpr uint32_t SYNC_ID = 4;

constexpr size_t BATCH_BYTES = 1200;
// The server's own socket buffers.
constexpr int SOCKET_BUFFER_BYTES = 4 * 1024 * 1024;

struct tBand
{
	float m_fDistance;
	uint32_t m_uiEvery;
};

struct tPeerSync
{
	std::vector<uint8_t> m_Record;
	float m_rgfPosition[3] = {};
	// Which peers this one has in view, by peer index, and the pass that last sent it each one.
	std::vector<bool> m_InView;
	std::vector<uint32_t> m_LastSent;
	uint32_t m_uiPasses = 0;
	// Sync batches to this peer still in the host's queue.
	int m_iQueued = 0;
};

struct tCandidate
{
	int64_t m_llOverdue;
	float m_fSquared;
	size_t m_Peer;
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

// "100:1 300:2 *:4": increasing distances, each with its rounds, the last "*" for any distance.
bool ParseBands(const char* szText, std::vector<tBand>* pBands)
{
	pBands->clear();
	const char* p = szText;
	while (*p)
	{
		while (*p == ' ' || *p == ',')
			++p;
		if (!*p)
			break;
		char* pEnd = nullptr;
		float fDistance = INFINITY;
		if (*p == '*')
			pEnd = const_cast<char*>(p + 1);
		else
			fDistance = std::strtof(p, &pEnd);
		if (pEnd == p || *pEnd != ':')
			return false;
		long lEvery = std::strtol(pEnd + 1, &pEnd, 10);
		if (lEvery < 1 || lEvery > 255)
			return false;
		pBands->push_back({fDistance, static_cast<uint32_t>(lEvery)});
		p = pEnd;
	}
	return !pBands->empty() && std::isinf(pBands->back().m_fDistance);
}

// The server's phase of an element for a receiver: its due rounds fall where (pass + phase) % every is 0.
uint32_t Phase(size_t receiver, size_t element)
{
	uint32_t x = static_cast<uint32_t>(receiver) * 0x9E3779B1u ^ static_cast<uint32_t>(element) * 0x85EBCA77u;
	return x ^ (x >> 15);
}

void ENET_CALLBACK BatchLeft(ENetPacket* pPacket)
{
	--*static_cast<int*>(pPacket->userData);
}

}

int main(int argc, char** argv)
{
	if (argc < 3)
	{
		fprintf(stderr, "usage: BareRelay PORT SECONDS [INTERVAL_MS] [IN_DISTANCE] [OUT_DISTANCE] [BANDS] [BUDGET]\n");
		return 2;
	}
	signal(SIGINT, [](int) { g_bStop = 1; });
	signal(SIGTERM, [](int) { g_bStop = 1; });
	const enet_uint32 uiInterval = argc > 3 ? static_cast<enet_uint32>(std::atoi(argv[3])) : 30;
	const float fIn = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 100.0f;
	const float fOut = argc > 5 ? static_cast<float>(std::atof(argv[5])) : 200.0f;
	std::vector<tBand> bands;
	if (!ParseBands(argc > 6 ? argv[6] : "*:1", &bands))
	{
		fprintf(stderr, "bands must read like 100:1 300:2 *:4\n");
		return 2;
	}
	const size_t budget = argc > 7 ? static_cast<size_t>(std::atol(argv[7])) : 0;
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
	enet_socket_set_option(pHost->socket, ENET_SOCKOPT_RCVBUF, SOCKET_BUFFER_BYTES);
	enet_socket_set_option(pHost->socket, ENET_SOCKOPT_SNDBUF, SOCKET_BUFFER_BYTES);
	enet_host_compress_with_range_coder(pHost);
	printf("relay listening on %s\n", argv[1]);
	fflush(stdout);
	std::vector<tPeerSync> syncs(pHost->peerCount);
	unsigned long long ullReceived = 0, ullForwarded = 0, ullRecords = 0;
	enet_uint32 uiEnd = enet_time_get() + static_cast<enet_uint32>(std::atoi(argv[2])) * 1000;
	enet_uint32 uiNextSync = enet_time_get() + uiInterval;
	std::vector<uint8_t> batch;
	std::vector<tCandidate> candidates;
	while (!g_bStop && enet_time_get() < uiEnd)
	{
		ENetEvent event;
		while (enet_host_service(pHost, &event, 1) > 0)
		{
			if (event.type == ENET_EVENT_TYPE_CONNECT)
				// As the server does: a slow round is not a congested link.
				enet_peer_throttle_configure(event.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
			if (event.type == ENET_EVENT_TYPE_DISCONNECT)
			{
				tPeerSync& gone = syncs[static_cast<size_t>(event.peer - pHost->peers)];
				gone.m_Record.clear();
				gone.m_InView.clear();
				gone.m_LastSent.clear();
				gone.m_uiPasses = 0;
			}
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
			tPeerSync& receiver = syncs[i];
			if (pHost->peers[i].state != ENET_PEER_STATE_CONNECTED || receiver.m_Record.empty() || receiver.m_iQueued > 0)
				continue;
			receiver.m_InView.resize(pHost->peerCount);
			receiver.m_LastSent.resize(pHost->peerCount);
			uint32_t uiPass = ++receiver.m_uiPasses;
			candidates.clear();
			for (size_t j = 0; j < pHost->peerCount; ++j)
			{
				if (j == i || syncs[j].m_Record.empty())
				{
					receiver.m_InView[j] = false;
					continue;
				}
				float fSquared = 0;
				for (int k = 0; k < 3; ++k)
				{
					float d = syncs[j].m_rgfPosition[k] - receiver.m_rgfPosition[k];
					fSquared += d * d;
				}
				bool bWasInView = receiver.m_InView[j];
				receiver.m_InView[j] = bWasInView ? fSquared < fOut * fOut : fSquared < fIn * fIn;
				if (!receiver.m_InView[j])
					continue;
				// Newly in view: due at its first phase from now, as an element the server creates.
				if (!bWasInView)
					receiver.m_LastSent[j] = uiPass - 1;
				uint32_t uiEvery = bands.back().m_uiEvery;
				for (const tBand& band : bands)
					if (fSquared < band.m_fDistance * band.m_fDistance)
					{
						uiEvery = band.m_uiEvery;
						break;
					}
				uint32_t uiSince = uiPass - receiver.m_LastSent[j];
				if (uiSince > (uiPass + Phase(i, j)) % uiEvery)
					candidates.push_back({static_cast<int64_t>(uiSince) - uiEvery, fSquared, j});
			}
			if (budget && candidates.size() > budget)
			{
				std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(budget), candidates.end(),
					[](const tCandidate& a, const tCandidate& b) {
						if (a.m_llOverdue != b.m_llOverdue)
							return a.m_llOverdue > b.m_llOverdue;
						if (a.m_fSquared != b.m_fSquared)
							return a.m_fSquared < b.m_fSquared;
						return a.m_Peer < b.m_Peer;
					});
				candidates.resize(budget);
			}
			uint16_t usCount = 0;
			auto send = [&]() {
				std::memcpy(batch.data(), &MAGIC, 4);
				std::memcpy(batch.data() + 4, &SYNC_ID, 4);
				std::memcpy(batch.data() + 8, &usCount, 2);
				ENetPacket* pBatch = enet_packet_create(batch.data(), batch.size(), ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
				pBatch->userData = &receiver.m_iQueued;
				pBatch->freeCallback = BatchLeft;
				++receiver.m_iQueued;
				if (enet_peer_send(&pHost->peers[i], 1, pBatch) == 0)
					ullRecords += usCount;
				else
					enet_packet_destroy(pBatch);
				batch.assign(10, 0);
				usCount = 0;
			};
			batch.assign(10, 0);
			for (const tCandidate& candidate : candidates)
			{
				const std::vector<uint8_t>& record = syncs[candidate.m_Peer].m_Record;
				if (usCount > 0 && batch.size() + record.size() > BATCH_BYTES)
					send();
				batch.insert(batch.end(), record.begin(), record.end());
				receiver.m_LastSent[candidate.m_Peer] = uiPass;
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
