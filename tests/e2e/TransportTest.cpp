/*
 * End-to-end tests that run the server binary as a child process on a free UDP port and drive it
 * with test clients, then check what it prints, which threads it runs and which peers it keeps or
 * drops. The fixture's StartServer writes a config, starts the process and waits for its listening
 * line. Each test then connects clients and ends with StopServer, which interrupts the process and
 * expects a zero exit code. HasNetworkThread and WaitForNetworkThread read the process's thread
 * names to watch the network thread appear and vanish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <random>
#include <thread>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

class TransportTest : public testing::Test
{
protected:
	// Extra arguments follow the port and -noinput. With no config text the default config is
	// written; otherwise server.xml gets the text exactly as given. A failed ASSERT here returns
	// only from this helper, not from the calling test.
	void StartServer(std::vector<std::string> extra = {}, const std::string& strConfig = "")
	{
		if (strConfig.empty())
			m_Server.WriteDefaultConfig();
		else
			m_Server.WriteFile("server.xml", strConfig);
		m_iPort = ServerProcess::FindFreeUdpPort();
		std::vector<std::string> args = {"-port", std::to_string(m_iPort), "-noinput"};
		args.insert(args.end(), extra.begin(), extra.end());
		ASSERT_TRUE(m_Server.Start(ServerProcess::DefaultBinary(), args));
		// On a timeout the server's output so far is attached to the failure message.
		ASSERT_TRUE(m_Server.WaitForLine("Server is now listening", 20s)) << m_Server.GetOutput();
	}

	void StopServer()
	{
		// SIGINT asks for an orderly shutdown, and the process must then exit with code 0 within
		// 20 s.
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}

	bool HasNetworkThread()
	{
		std::vector<std::string> names = m_Server.GetThreadNames();
		return std::find(names.begin(), names.end(), "NetworkThread") != names.end();
	}

	bool WaitForNetworkThread(bool bPresent)
	{
		// Polls up to 200 times, 10 ms apart, so about 2 s in all, until the thread's presence
		// matches bPresent.
		for (int i = 0; i < 200; ++i)
		{
			if (HasNetworkThread() == bPresent)
				return true;
			std::this_thread::sleep_for(10ms);
		}
		return false;
	}

	ServerProcess m_Server;
	int m_iPort = 0;
};

}

TEST_F(TransportTest, ConnectIsLogged)
{
	StartServer();
	GameClient client;
	ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_iPort)));
	EXPECT_TRUE(m_Server.WaitForLine("CONNECT: 127.0.0.1 is attempting to connect", 5s)) << m_Server.GetOutput();
	client.Disconnect();
	StopServer();
}

TEST_F(TransportTest, NetworkThreadLivesWhilePeersAreConnected)
{
	StartServer({"-multithreaded"});
	// With -multithreaded but no peers, the network thread must not exist yet.
	EXPECT_TRUE(WaitForNetworkThread(false));
	// Two rounds show that a stopped network thread can start again.
	for (int round = 0; round < 2; ++round)
	{
		GameClient first, second;
		ASSERT_TRUE(first.Connect(static_cast<uint16_t>(m_iPort)));
		EXPECT_TRUE(WaitForNetworkThread(true)) << "round " << round;
		ASSERT_TRUE(second.Connect(static_cast<uint16_t>(m_iPort)));
		first.Disconnect();
		// One peer is still connected: the thread stays.
		std::this_thread::sleep_for(200ms);
		EXPECT_TRUE(HasNetworkThread());
		second.Disconnect();
		EXPECT_TRUE(WaitForNetworkThread(false)) << "round " << round;
	}
	StopServer();
}

TEST_F(TransportTest, HostilePacketsAndDatagramsAreHarmless)
{
	StartServer();
	GameClient client;
	ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_iPort)));
	// The fixed seed 42 makes every run send the same bytes.
	std::mt19937 random(42);
	// Short packets, a wrong magic, partial ids, a huge id and random bytes.
	std::vector<std::vector<uint8_t>> packets = {{}, {0x02}, {0x02, 0x34, 0x52, 0x54}, {0x02, 0x34, 0x52, 0x54, 0x01},
		{0x02, 0x34, 0x52, 0x54, 0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0},
		{0x02, 0x34, 0x52, 0x54, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}};
	// Join requests (id 1) are left out: a garbled one is rightly refused with a disconnect.
	for (uint32_t uiId = 2; uiId < 200; ++uiId)
	{
		// Each id from 2 to 199 gets a payload of 0 to 63 random bytes.
		MessageWriter message(uiId);
		size_t length = random() % 64;
		for (size_t i = 0; i < length; ++i)
			message.U8(static_cast<uint8_t>(random()));
		packets.push_back(message.Bytes());
	}
	for (const auto& packet : packets)
		client.SendRaw(packet, true, static_cast<uint8_t>(random() % 3));
	client.Pump(300ms);

	DatagramClient datagrams;
	// Sends 300 raw datagrams of 0 to 1499 random bytes to the port, outside any connection. Every
	// third one that has at least two bytes starts with two 0xFF bytes.
	for (int i = 0; i < 300; ++i)
	{
		std::vector<uint8_t> bytes(random() % 1500);
		for (uint8_t& b : bytes)
			b = static_cast<uint8_t>(random());
		if (i % 3 == 0 && bytes.size() >= 2)
			bytes[0] = bytes[1] = 0xFF;
		datagrams.Send(static_cast<uint16_t>(m_iPort), bytes);
	}
	client.Pump(300ms);
	EXPECT_TRUE(client.IsConnected());

	// The server still admits new connections.
	GameClient late;
	EXPECT_TRUE(late.Connect(static_cast<uint16_t>(m_iPort)));
	late.Disconnect();
	client.Disconnect();
	StopServer();
}

TEST_F(TransportTest, ConnectFloodAndVanishingPeers)
{
	// All from this machine: the cap per address is lifted to see the transport itself cope.
	StartServer({"-multithreaded", "-maxplayers", "150"}, "<server><maxpeersperaddress>0</maxpeersperaddress></server>");
	std::vector<std::unique_ptr<GameClient>> clients;
	for (int i = 0; i < 150; ++i)
	{
		clients.emplace_back(new GameClient());
		// StartConnect returns without waiting, so all 150 handshakes run at the same time.
		ASSERT_TRUE(clients.back()->StartConnect(static_cast<uint16_t>(m_iPort)));
	}
	// Runs up to 100 rounds, 20 ms apart. Each client is pumped without waiting, and the loop
	// stops early once every client is connected.
	for (int round = 0; round < 100; ++round)
	{
		size_t connected = 0;
		for (auto& pClient : clients)
		{
			pClient->Pump(0ms);
			connected += pClient->IsConnected() ? 1 : 0;
		}
		if (connected == clients.size())
			break;
		std::this_thread::sleep_for(20ms);
	}
	size_t connected = 0;
	for (auto& pClient : clients)
		connected += pClient->IsConnected() ? 1 : 0;
	EXPECT_EQ(connected, clients.size());
	// Half leave mid-message without a word, half say goodbye.
	for (size_t i = 0; i < clients.size(); ++i)
	{
		if (i % 2)
		{
			clients[i]->Send(MessageWriter(6).String("half a messa"), false);
			clients[i]->Vanish();
		}
		else
			clients[i]->Disconnect();
	}
	// A fresh connection right after the mass departure shows the server still admits peers.
	GameClient late;
	EXPECT_TRUE(late.Connect(static_cast<uint16_t>(m_iPort)));
	StopServer();
}

TEST_F(TransportTest, AMessageOverTheSizeLimitIsNeverPutTogether)
{
	// This test starts the server itself with a 1024-byte packet limit and waits for "Resources
	// loaded" instead of the listening line.
	m_Server.WriteFile("server.xml", "<server><maxpacketsize>1024</maxpacketsize></server>");
	m_iPort = ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(m_Server.Start(ServerProcess::DefaultBinary(), {"-port", std::to_string(m_iPort), "-noinput"}));
	ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	GameClient big, small;
	tJoinRequest request;
	request.m_strName = "Big";
	ASSERT_TRUE(JoinServer(big, static_cast<uint16_t>(m_iPort), request));
	request.m_strName = "Small";
	ASSERT_TRUE(JoinServer(small, static_cast<uint16_t>(m_iPort), request));
	// Both are chat the server would take; only the first is too big to be put together.
	big.Send(ChatMessage("BIG" + std::string(2000, 'x')));
	big.Pump(100ms);
	big.Send(ChatMessage("fits" + std::string(900, 'y')));
	small.Send(ChatMessage("small one"));
	for (int i = 0; i < 50; ++i)
	{
		big.Pump(10ms);
		small.Pump(10ms);
	}
	EXPECT_TRUE(m_Server.WaitForLine("Small: small one", 5s)) << m_Server.GetOutput();
	// The sender is not cut off: its next message, within the limit, arrives.
	EXPECT_TRUE(m_Server.WaitForLine("Big: fits" + std::string(900, 'y'), 5s)) << m_Server.GetOutput();
	// HasLine does not wait. It runs only after both later lines have been seen.
	EXPECT_FALSE(m_Server.HasLine("Big: BIG"));
	StopServer();
}

TEST_F(TransportTest, OneAddressGetsItsCapOfPeersAndAnotherStillGetsIn)
{
	StartServer({}, "<server><maxpeersperaddress>4</maxpeersperaddress><maxplayers>64</maxplayers></server>");
	std::vector<std::unique_ptr<GameClient>> clients;
	for (int i = 0; i < 40; ++i)
	{
		clients.emplace_back(new GameClient());
		ASSERT_TRUE(clients.back()->StartConnect(static_cast<uint16_t>(m_iPort)));
	}
	// Every peer connects at the transport first; the server then turns the extra ones away.
	int iRefused = 0, iOpen = 0;
	// Counts are rebuilt every round. The loop ends after 300 rounds of 10 ms, or once 36 peers
	// are refused: 40 clients minus the cap of 4 for one address.
	for (int round = 0; round < 300 && iRefused < 36; ++round)
	{
		iRefused = iOpen = 0;
		for (auto& pClient : clients)
		{
			pClient->Pump(0ms);
			iRefused += pClient->WasDisconnected() ? 1 : 0;
			iOpen += pClient->IsConnected() ? 1 : 0;
		}
		std::this_thread::sleep_for(10ms);
	}
	EXPECT_EQ(iRefused, 36);
	EXPECT_EQ(iOpen, 4);
	for (auto& pClient : clients)
	{
		if (pClient->WasDisconnected())
		{
			// Every refused peer must carry reason code 1.
			EXPECT_EQ(pClient->GetDisconnectReason(), 1u) << "server full";
		}
	}
	// A second loopback address does not share the first address's cap, so this join must succeed.
	GameClient other("127.0.0.2");
	tJoinRequest request;
	request.m_strName = "Other";
	EXPECT_TRUE(JoinServer(other, static_cast<uint16_t>(m_iPort), request)) << m_Server.GetOutput();
	StopServer();
}

TEST_F(TransportTest, PeersThatNeverJoinOrNeverGetReadyAreDroppedAtTheirDeadlines)
{
	// The join deadline is 1 and the ready deadline is 2, both in the config's own units.
	StartServer({}, "<server><jointimeout>1</jointimeout><readytimeout>2</readytimeout></server>");
	GameClient silent, admitted, player;
	// silent connects at the transport but never joins, admitted joins but never sends ready, and
	// only player sends ID_READY.
	ASSERT_TRUE(silent.Connect(static_cast<uint16_t>(m_iPort)));
	tJoinRequest request;
	request.m_strName = "Slow";
	ASSERT_TRUE(JoinServer(admitted, static_cast<uint16_t>(m_iPort), request));
	request.m_strName = "Quick";
	ASSERT_TRUE(JoinServer(player, static_cast<uint16_t>(m_iPort), request));
	player.Send(MessageWriter(ID_READY));
	EXPECT_TRUE(silent.WaitForDisconnect(5s));
	// Both kinds of deadline drop end with reason code 5.
	EXPECT_EQ(silent.GetDisconnectReason(), 5u);
	EXPECT_TRUE(admitted.WaitForDisconnect(5s));
	EXPECT_EQ(admitted.GetDisconnectReason(), 5u);
	// After the other two are dropped, the player is pumped another 500 ms and must still be
	// connected.
	player.Pump(500ms);
	EXPECT_FALSE(player.WasDisconnected()) << "a player that got ready has no deadline";
	EXPECT_TRUE(m_Server.HasLine("did not join in time and was disconnected")) << m_Server.GetOutput();
	StopServer();
}
