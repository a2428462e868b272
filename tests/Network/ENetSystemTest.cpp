#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "Engine/BinaryWriter.h"
#include "Network/NetCompatibilityShim.h"
#include "Network/PacketIds.h"
#include "TestClient/GameClient.h"
#include "TestClient/ServerProcess.h"

using namespace Astrel3D;
using namespace std::chrono_literals;

namespace {

// Records what reaches the server side, in order, per peer.
class CRecordingShim : public CNetCompatibilityShim
{
public:
	bool OnPlayerConnect(NetPeer pPeer) override
	{
		m_Log.push_back({pPeer, "connect"});
		return true;
	}
	void OnPlayerDisconnect(NetPeer pPeer, uint32_t uiReason) override
	{
		m_Log.push_back({pPeer, "disconnect " + std::to_string(uiReason)});
	}
	void ProcessPacket(const tPeerInfo& peer, uint32_t uiId, Stream*) override
	{
		m_Log.push_back({peer.m_pPeer, "packet " + std::to_string(uiId)});
	}
	bool ReceiveDatagram(CENetSocket* pSocket) override
	{
		size_t length = 0;
		const uint8_t* pData = pSocket->GetData(&length);
		m_Datagrams.emplace_back(pData, pData + length);
		pSocket->Send("pong", 4);
		if (m_OnDatagram)
			m_OnDatagram();
		return true;
	}
	// Runs where the datagram is handled: on the network thread, when there is one.
	std::function<void()> m_OnDatagram;

	std::vector<std::pair<NetPeer, std::string>> m_Log;
	std::vector<std::vector<uint8_t>> m_Datagrams;
};

// Connects the client to the shim's host, serving the host meanwhile.
void ConnectTo(CRecordingShim& shim, TestClient::GameClient& client, uint16_t usPort)
{
	std::thread connect([&] { client.Connect(usPort, 3000ms); });
	for (int i = 0; i < 300 && shim.m_Log.empty(); ++i)
	{
		shim.UpdateNetwork();
		std::this_thread::sleep_for(5ms);
	}
	connect.join();
}

// Starts the shim's host on a free port, lets configure set it up, and connects the client: the
// port and the client's peer, null when it did not connect.
std::pair<uint16_t, NetPeer> StartAndConnect(CRecordingShim& shim, TestClient::GameClient& client, bool bThreaded,
	const std::function<void(CENetSystem*)>& configure = nullptr)
{
	uint16_t usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeUdpPort());
	if (!shim.InitAsServer(usPort, "127.0.0.1", bThreaded))
		return {usPort, nullptr};
	if (configure)
		configure(shim.GetNetSystem());
	ConnectTo(shim, client, usPort);
	if (!client.IsConnected() || shim.m_Log.empty())
		return {usPort, nullptr};
	return {usPort, shim.m_Log.front().first};
}

}

TEST(ENetSystem, SendsWithoutPeersAreFreed)
{
	CRecordingShim shim;
	Strong<Packet> packet = Adopt(new Packet(6));
	EXPECT_FALSE(shim.SendEveryonePacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0)) << "no host yet";
	int iPort = TestClient::ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(shim.InitAsServer(static_cast<uint16_t>(iPort), "127.0.0.1", false));
	// Nobody takes the broadcast: the sanitizer's leak check sees that it is freed.
	EXPECT_TRUE(shim.SendEveryonePacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
	Strong<Packet> empty = Adopt(new Packet());
	EXPECT_FALSE(shim.SendEveryonePacket(empty, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
	EXPECT_EQ(shim.GetNetSystem()->GetLastPing(nullptr), 0xFFFFFFFFu);
}

TEST(ENetSystem, BindAddressResolution)
{
	uint32_t uiAddress = 0;
	EXPECT_TRUE(ResolveBindAddress("127.0.0.1", &uiAddress));
	EXPECT_EQ(uiAddress, htonl(INADDR_LOOPBACK));
	EXPECT_TRUE(ResolveBindAddress("localhost", &uiAddress));
	CRecordingShim shim;
	EXPECT_FALSE(shim.InitAsServer(0, "300.1.2.3", false));
}

TEST(ENetSystem, DatagramsStartingFFFFAreNotENetTraffic)
{
	CRecordingShim shim;
	int iPort = TestClient::ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(shim.InitAsServer(static_cast<uint16_t>(iPort), "127.0.0.1", false));
	TestClient::DatagramClient client;
	client.Send(static_cast<uint16_t>(iPort), {0xFF, 0xFF, 'h', 'i'});
	client.Send(static_cast<uint16_t>(iPort), {0xFF});
	client.Send(static_cast<uint16_t>(iPort), {0xFE, 0xFF, 1});
	std::vector<uint8_t> reply;
	for (int i = 0; i < 100 && reply.empty(); ++i)
	{
		shim.UpdateNetwork();
		client.Receive(&reply, 10ms);
	}
	EXPECT_EQ(std::string(reply.begin(), reply.end()), "pong");
	ASSERT_EQ(shim.m_Datagrams.size(), 1u);
	EXPECT_EQ(shim.m_Datagrams[0], (std::vector<uint8_t>{0xFF, 0xFF, 'h', 'i'}));
	EXPECT_TRUE(shim.m_Log.empty());
}

TEST(ENetSystem, EventsStayInOrderAcrossTheNetworkThread)
{
	CRecordingShim shim;
	int iPort = TestClient::ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(shim.InitAsServer(static_cast<uint16_t>(iPort), "127.0.0.1", true));
	std::atomic<bool> bDone(false);
	// Clients connect, send, leave and come back while the main thread pumps: the network
	// thread starts and stops many times, and each peer's events must stay in order.
	std::thread clients([&] {
		for (int round = 0; round < 12; ++round)
		{
			TestClient::GameClient client;
			if (!client.Connect(static_cast<uint16_t>(iPort), 3000ms))
				continue;
			client.Send(TestClient::MessageWriter(3));
			client.Send(TestClient::MessageWriter(6).String("x"));
			client.Pump(5ms);
			client.Disconnect(6);
		}
		bDone = true;
	});
	while (!bDone)
	{
		shim.UpdateNetwork();
		std::this_thread::sleep_for(1ms);
	}
	clients.join();
	// Until every arrival's departure has been taken in and the thread has ended.
	auto settled = [&] {
		int iOpen = 0;
		for (const auto& entry : shim.m_Log)
			iOpen += entry.second == "connect" ? 1 : entry.second.rfind("packet", 0) == 0 ? 0 : -1;
		return iOpen == 0 && !shim.GetNetSystem()->IsNetworkThreadRunning() && shim.GetNetSystem()->GetConnectedPeers() == 0;
	};
	for (auto deadline = std::chrono::steady_clock::now() + 5s; !settled() && std::chrono::steady_clock::now() < deadline;)
	{
		shim.UpdateNetwork();
		std::this_thread::sleep_for(2ms);
	}
	EXPECT_FALSE(shim.GetNetSystem()->IsNetworkThreadRunning());
	EXPECT_EQ(shim.GetNetSystem()->GetConnectedPeers(), 0);
	// Peers are reused, so check the sequence: each connect is followed by its packets and one disconnect.
	std::map<NetPeer, std::string> state;
	int connects = 0;
	for (const auto& entry : shim.m_Log)
	{
		std::string& strState = state[entry.first];
		if (entry.second == "connect")
		{
			EXPECT_TRUE(strState.empty() || strState == "gone") << "connect after " << strState;
			strState = "open";
			++connects;
		}
		else if (entry.second.rfind("packet", 0) == 0)
			EXPECT_EQ(strState, "open") << entry.second;
		else
		{
			EXPECT_EQ(strState, "open") << entry.second;
			strState = "gone";
		}
	}
	EXPECT_GE(connects, 10);
	for (const auto& entry : state)
		EXPECT_EQ(entry.second, "gone");
}

TEST(ENetSystem, ABusyFrameDoesNotNarrowAPeersWindow)
{
	for (bool bThreaded : {false, true})
	{
		CRecordingShim shim;
		int iPort = TestClient::ServerProcess::FindFreeUdpPort();
		ASSERT_TRUE(shim.InitAsServer(static_cast<uint16_t>(iPort), "127.0.0.1", bThreaded));
		TestClient::GameClient client;
		std::thread connect([&] { client.Connect(static_cast<uint16_t>(iPort), 3000ms); });
		for (int i = 0; i < 300 && shim.m_Log.empty(); ++i)
		{
			shim.UpdateNetwork();
			std::this_thread::sleep_for(5ms);
		}
		connect.join();
		ASSERT_FALSE(shim.m_Log.empty()) << bThreaded;
		ENetPeer* pPeer = reinterpret_cast<ENetPeer*>(shim.m_Log.front().first);
		EXPECT_EQ(pPeer->packetThrottleDeceleration, 0u) << bThreaded;
		EXPECT_EQ(pPeer->packetThrottle, static_cast<enet_uint32>(ENET_PEER_PACKET_THROTTLE_SCALE));
	}
}

TEST(ENetSystem, ReliableMessagesGoAheadOfQueuedSync)
{
	for (bool bThreaded : {false, true})
	{
		// Outlive the shim: the network thread reads them until it stops.
		std::atomic<bool> bHeld(false), bRelease(false);
		CRecordingShim shim;
		TestClient::GameClient client;
		const auto started = StartAndConnect(shim, client, bThreaded);
		const uint16_t usPort = started.first;
		NetPeer pPeer = started.second;
		ASSERT_NE(pPeer, nullptr) << bThreaded;
		// A round of sync for the peer, then a chat line: the same frame queues both.
		auto queue = [&] {
			std::vector<uint8_t> filler(1000, 7);
			for (int i = 0; i < 20; ++i)
			{
				Strong<Packet> sync = Adopt(new Packet(4));
				sync->Write(filler.data(), filler.size());
				EXPECT_TRUE(shim.SendPacket(pPeer, sync, PACKET_PRIORITY_LOW, PACKET_FLAG_SYNC, 1));
			}
			Strong<Packet> chat = Adopt(new Packet(6));
			CBinaryWriter(chat).WriteUInt32(2);
			EXPECT_TRUE(shim.SendPacket(pPeer, chat, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
			EXPECT_EQ(shim.GetQueuedSync(pPeer), 20u) << bThreaded;
		};
		if (!bThreaded)
			queue();
		else
		{
			// The network thread is held in a raw datagram's handler while the frame queues, so it
			// takes the round and the chat together.
			shim.m_OnDatagram = [&] {
				bHeld = true;
				while (!bRelease)
					std::this_thread::sleep_for(1ms);
			};
			TestClient::DatagramClient raw;
			raw.Send(usPort, {0xFF, 0xFF, 'x'});
			for (int i = 0; i < 3000 && !bHeld; ++i)
				std::this_thread::sleep_for(1ms);
			ASSERT_TRUE(bHeld);
			queue();
			bRelease = true;
		}
		std::vector<uint32_t> order;
		for (int i = 0; i < 500 && order.size() < 21; ++i)
		{
			shim.UpdateNetwork();
			shim.WaitForNetwork(1);
			client.Pump(1ms);
			for (const auto& packet : client.GetReceived())
				order.push_back(packet.m_uiId);
			client.GetReceived().clear();
		}
		ASSERT_EQ(order.size(), 21u) << bThreaded;
		EXPECT_EQ(order.front(), 6u) << bThreaded;
		EXPECT_EQ(std::count(order.begin(), order.end(), 4u), 20) << bThreaded;
		EXPECT_EQ(shim.GetQueuedSync(pPeer), 0u) << "every batch has left " << bThreaded;
		shim.m_OnDatagram = nullptr;
	}
}

TEST(ENetSystem, ARoundReadsPastOneServiceBatch)
{
	CRecordingShim shim;
	TestClient::GameClient client;
	ASSERT_NE(StartAndConnect(shim, client, false).second, nullptr);
	// A long frame's worth: 600 datagrams wait in the socket when the round begins.
	for (int i = 0; i < 600; ++i)
		client.Send(TestClient::MessageWriter(4).U16(0), false, 1);
	std::this_thread::sleep_for(100ms);
	shim.m_Log.clear();
	shim.UpdateNetwork();
	EXPECT_EQ(shim.m_Log.size(), 600u);
}

// An overloaded server stops compressing, for a second after a round that compressed a great deal
// or while the shedder says so: the player still gets every message, each as it is, and
// compression back on shrinks them again. A round that is slow for any other reason (a flood of
// datagrams to read, a handler holding it up) does not shed it.
TEST(ENetSystem, DatagramsGoUncompressedWhileCompressionIsOffAndArriveAllTheSame)
{
	for (bool bThreaded : {false, true})
	{
		CRecordingShim shim;
		TestClient::GameClient client;
		const auto started = StartAndConnect(shim, client, bThreaded);
		const uint16_t usPort = started.first;
		NetPeer pPeer = started.second;
		ASSERT_NE(pPeer, nullptr) << bThreaded;
		auto serve = [&](int iRounds) {
			for (int i = 0; i < iRounds; ++i)
			{
				shim.UpdateNetwork();
				shim.WaitForNetwork(1);
				client.Pump(0ms);
				client.GetReceived().clear();
			}
		};
		// Bytes on the wire for ten messages of 1,000 alike bytes, as the client received them.
		auto sendTen = [&](bool bCompress) {
			shim.GetNetSystem()->SetCompressionEnabled(bCompress);
			uint64_t rgullBefore[4] = {};
			shim.GetNetSystem()->TakeTraffic(rgullBefore);
			std::vector<uint8_t> alike(1000, 'a');
			for (int i = 0; i < 10; ++i)
			{
				Strong<Packet> message = Adopt(new Packet(6));
				message->Write(alike.data(), alike.size());
				EXPECT_TRUE(shim.SendPacket(pPeer, message, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
			}
			size_t received = 0;
			for (int i = 0; i < 500 && received < 10; ++i)
			{
				shim.UpdateNetwork();
				shim.WaitForNetwork(1);
				client.Pump(1ms);
				for (const auto& packet : client.GetReceived())
					received += packet.m_uiId == 6 && packet.m_Bytes.size() == 8 + alike.size() ? 1 : 0;
				client.GetReceived().clear();
			}
			EXPECT_EQ(received, 10u) << bThreaded << bCompress;
			// The sends are counted once the round that made them is over.
			uint64_t rgullSent[4] = {};
			serve(50);
			shim.GetNetSystem()->TakeTraffic(rgullSent);
			return rgullSent[3];
		};
		uint64_t ullPlain = sendTen(false), ullCompressed = sendTen(true);
		EXPECT_GE(ullPlain, 10u * 1000u) << bThreaded;
		EXPECT_LT(ullCompressed, ullPlain / 4) << bThreaded;
		EXPECT_TRUE(shim.GetNetSystem()->IsCompressionEnabled());

		// A round held up 150 ms (by a raw datagram's handler, where the round runs) compressed
		// nothing more for it: compression stays.
		std::atomic<bool> bHeld(false);
		shim.m_OnDatagram = [&] {
			std::this_thread::sleep_for(150ms);
			bHeld = true;
		};
		TestClient::DatagramClient raw;
		raw.Send(usPort, {0xFF, 0xFF, 'x'});
		for (int i = 0; i < 3000 && !bHeld; ++i)
			serve(1);
		ASSERT_TRUE(bHeld);
		shim.m_OnDatagram = nullptr;
		serve(10);
		EXPECT_TRUE(shim.GetNetSystem()->IsCompressionEnabled()) << "a slow round that compressed little " << bThreaded;

		// A burst of 400 KB in one frame: the round that sends it sheds compression. The network
		// thread is held meanwhile, so it takes the frame's burst in one round, as a busy one would.
		std::atomic<bool> bRelease(false);
		bHeld = false;
		if (bThreaded)
		{
			shim.m_OnDatagram = [&] {
				bHeld = true;
				while (!bRelease)
					std::this_thread::sleep_for(1ms);
			};
			raw.Send(usPort, {0xFF, 0xFF, 'y'});
			for (int i = 0; i < 3000 && !bHeld; ++i)
				std::this_thread::sleep_for(1ms);
			ASSERT_TRUE(bHeld);
		}
		std::vector<uint8_t> chunk(1000, 'b');
		for (int i = 0; i < 400; ++i)
		{
			Strong<Packet> message = Adopt(new Packet(4));
			message->Write(chunk.data(), chunk.size());
			EXPECT_TRUE(shim.SendPacket(pPeer, message, PACKET_PRIORITY_LOW, 0, 1));
		}
		bRelease = true;
		for (int i = 0; i < 500 && shim.GetNetSystem()->IsCompressionEnabled(); ++i)
			serve(1);
		shim.m_OnDatagram = nullptr;
		EXPECT_FALSE(shim.GetNetSystem()->IsCompressionEnabled()) << bThreaded;
		EXPECT_GE(sendTen(true), 10u * 1000u) << "a round that compressed a great deal sheds compression " << bThreaded;
		std::this_thread::sleep_for(std::chrono::milliseconds(CENetSystem::COMPRESSION_SHED_MS));
		EXPECT_LT(sendTen(true), ullPlain / 4) << "and a second later it is back " << bThreaded;
		EXPECT_TRUE(shim.GetNetSystem()->IsCompressionEnabled()) << bThreaded;
	}
}

// Datagrams flagged compressed that name no peer are decompressed before the server sees them:
// a flood of them from one address is cut to its rate, and a player from that address still
// connects.
TEST(ENetSystem, AFloodOfCompressedDatagramsWithoutAPeerIsCutToItsRate)
{
	CRecordingShim shim;
	uint16_t usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeUdpPort());
	ASSERT_TRUE(shim.InitAsServer(usPort, "127.0.0.1", false));
	TestClient::DatagramClient raw;
	const int iFlood = 3000;
	for (int i = 0; i < iFlood; ++i)
	{
		raw.Send(usPort, {0x4F, 0xFF, 0x71});
		if (i % 500 == 499)
			shim.UpdateNetwork();
	}
	for (int i = 0; i < 20; ++i)
	{
		shim.UpdateNetwork();
		shim.WaitForNetwork(1);
	}
	EXPECT_GE(shim.GetNetSystem()->GetPeerlessRefused(), static_cast<uint64_t>(iFlood) - CENetSystem::PEERLESS_BURST - 200u);
	TestClient::GameClient client;
	ConnectTo(shim, client, usPort);
	EXPECT_TRUE(client.IsConnected());
}

// A player that stops acknowledging while reliable messages pile up for it is cut off once they
// pass the bound, with the server's own reason; one under the bound stays.
TEST(ENetSystem, APeerWhoseReliableBacklogPassesTheBoundIsDisconnected)
{
	struct tCase
	{
		size_t m_Messages;
		bool m_bCutOff;
	};
	for (const tCase& c : {tCase{10, false}, tCase{40, true}})
	{
		CRecordingShim shim;
		TestClient::GameClient client;
		NetPeer pPeer = StartAndConnect(shim, client, false, [](CENetSystem* pSystem) { pSystem->SetReliableQueueLimit(65536); }).second;
		ASSERT_NE(pPeer, nullptr);
		// 4 KB each, and the client reads none of it for a while.
		std::vector<uint8_t> filler(4000, 7);
		for (size_t i = 0; i < c.m_Messages; ++i)
		{
			Strong<Packet> message = Adopt(new Packet(6));
			message->Write(filler.data(), filler.size());
			ASSERT_TRUE(shim.SendPacket(pPeer, message, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
		}
		// Past one measurement of the backlogs (a second apart).
		for (int i = 0; i < 120; ++i)
		{
			shim.UpdateNetwork();
			std::this_thread::sleep_for(10ms);
		}
		// Now it listens: the cut-off one hears the disconnect, which the server then reports.
		for (int i = 0; i < 200 && shim.m_Log.size() < 2; ++i)
		{
			client.Pump(2ms);
			shim.UpdateNetwork();
		}
		if (c.m_bCutOff)
		{
			ASSERT_EQ(shim.m_Log.size(), 2u);
			EXPECT_EQ(shim.m_Log[1].second, "disconnect " + std::to_string(DISCONNECT_OVERFLOW));
			EXPECT_TRUE(client.WasDisconnected());
			EXPECT_EQ(client.GetDisconnectReason(), static_cast<uint32_t>(DISCONNECT_TIMEOUT));
			EXPECT_EQ(shim.GetNetSystem()->GetQueueDrops().m_ullPeersOverflowed, 1u);
		}
		else
		{
			EXPECT_EQ(shim.m_Log.size(), 1u);
			EXPECT_TRUE(client.IsConnected());
			EXPECT_EQ(shim.GetNetSystem()->GetQueueDrops().m_ullPeersOverflowed, 0u);
		}
	}
}
