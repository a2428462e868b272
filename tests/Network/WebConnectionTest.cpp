/*
 * Drives a WebSocket listener and client built on WebConnection over loopback, pumping both from
 * the test thread with UpdateNetwork. A frame reaches ProcessPacket only when it starts with the
 * 0x86 marker and four fixed bytes, followed by a little-endian 32-bit id. Outgoing packets go out
 * without the marker. Other tests cover oversized messages, an unread backlog, stopping from
 * inside an event, failed starts and connects, and login limits. The login limits are a deadline
 * for strangers and a cap that closes the oldest untrusted peers first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Engine/BinaryWriter.h"
#include "Network/WebConnection.h"
#include "TestClient/ServerProcess.h"

using namespace Astrel3D;

namespace {

// Records what reaches it.
class CRecorder : public WebConnection
{
public:
	void ProcessPacket(WebPeer pPeer, uint32_t uiId, Stream* pStream) override
	{
		m_Ids.push_back(uiId);
		// Records what is left after the header. For the frame carrying AA BB this is 2.
		m_Remaining.push_back(pStream->GetRemaining());
		m_pLastPeer = pPeer;
	}
	void OnPlayerConnect(WebPeer pPeer) override
	{
		++m_iConnects;
		m_pLastPeer = pPeer;
	}
	void OnPlayerDisconnect(WebPeer pPeer) override
	{
		++m_iDisconnects;
		// Stopping inside the disconnect event exercises StopServer called during the connection's
		// own poll.
		if (m_bStopOnDisconnect)
		{
			StopServer();
			// Read right after StopServer, while still inside the event, to show whether the stop
			// takes effect at once.
			m_bStillRunningAfterStop = IsRunning();
		}
	}

	std::vector<uint32_t> m_Ids;
	std::vector<uint64_t> m_Remaining;
	WebPeer m_pLastPeer = nullptr;
	int m_iConnects = 0;
	int m_iDisconnects = 0;
	bool m_bStopOnDisconnect = false;
	bool m_bStillRunningAfterStop = false;
};

// Receives whatever bytes come, without the marker check.
class CRawClient : public CRecorder
{
public:
	// Takes raw bytes before any marker check, so the client sees the server's output exactly as
	// sent. The connect and disconnect counters still come from CRecorder.
	void OnMessage(WebPeer, const uint8_t* pData, size_t length) override { m_Messages.emplace_back(pData, pData + length); }
	std::vector<std::vector<uint8_t>> m_Messages;
};

class WebConnectionTest : public testing::Test
{
protected:
	void SetUp() override
	{
		m_usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeTcpPort());
		ASSERT_TRUE(m_Server.StartServer(m_usPort, "127.0.0.1"));
	}
	bool PumpUntil(const std::function<bool()>& done)
	{
		// Gives up after 2000 rounds of at least 1 ms each.
		for (int i = 0; i < 2000; ++i)
		{
			m_Server.UpdateNetwork();
			m_Client.UpdateNetwork();
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}
	void ConnectClient()
	{
		// The third argument is extra request header lines, each ending in CRLF.
		ASSERT_TRUE(m_Client.Connect(("ws://127.0.0.1:" + std::to_string(m_usPort) + "/").c_str(), "", "User-Agent: tester\r\n"));
		// Both sides must have seen the connect before anything is sent.
		ASSERT_TRUE(PumpUntil([&] { return m_Server.m_iConnects == 1 && m_Client.m_iConnects == 1; }));
	}

	uint16_t m_usPort = 0;
	CRecorder m_Server;
	CRawClient m_Client;
};

TEST_F(WebConnectionTest, FramesWithMarkerAndMagicReachProcessPacket)
{
	ConnectClient();
	WebPeer pToServer = m_Client.GetPeers().at(0);
	const uint8_t rgGood[] = {0x86, 0x02, 0x34, 0x52, 0x54, 0x01, 0x00, 0x00, 0x00};
	const uint8_t rgNoMarker[] = {0x02, 0x34, 0x52, 0x54, 0x07, 0x00, 0x00, 0x00};
	const uint8_t rgBadMagic[] = {0x86, 0x02, 0x34, 0x52, 0x55, 0x08, 0x00, 0x00, 0x00};
	const uint8_t rgShort[] = {0x86, 0x02, 0x34, 0x52, 0x54, 0x09, 0x00};
	const uint8_t rgWithPayload[] = {0x86, 0x02, 0x34, 0x52, 0x54, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB};
	// The three bad frames go first. When both good ones have arrived, the earlier ones have been
	// processed and dropped, not merely delayed.
	for (auto message : {std::vector<uint8_t>(rgNoMarker, rgNoMarker + 8), std::vector<uint8_t>(rgBadMagic, rgBadMagic + 9),
			 std::vector<uint8_t>(rgShort, rgShort + 7), std::vector<uint8_t>(rgGood, rgGood + 9), std::vector<uint8_t>(rgWithPayload, rgWithPayload + 11)})
		m_Client.SendBytes(pToServer, message.data(), message.size());
	// The short frame is 7 bytes, less than the 9-byte header, so it is dropped.
	ASSERT_TRUE(PumpUntil([&] { return m_Server.m_Ids.size() == 2; }));
	EXPECT_EQ(m_Server.m_Ids, (std::vector<uint32_t>{1, 2}));
	EXPECT_EQ(m_Server.m_Remaining, (std::vector<uint64_t>{0, 2}));

	// The server's packets go out as they are, to one peer or to all.
	Strong<Packet> pPacket = Adopt(new Packet(5));
	CBinaryWriter(pPacket).WriteString("hi");
	m_Server.SendPacket(pPacket);
	ASSERT_TRUE(PumpUntil([&] { return !m_Client.m_Messages.empty(); }));
	// The expected bytes are the four fixed bytes, id 5 little-endian, then "hi" with its one-byte
	// length 2.
	EXPECT_EQ(m_Client.m_Messages[0], (std::vector<uint8_t>{0x02, 0x34, 0x52, 0x54, 0x05, 0x00, 0x00, 0x00, 0x02, 'h', 'i'}));
}

TEST_F(WebConnectionTest, AnOversizedMessageClosesItsConnection)
{
	ConnectClient();
	// 100 KB in one message is over the limit, so the connection closes.
	std::vector<uint8_t> huge(100 * 1024, 0x86);
	m_Client.SendBytes(m_Client.GetPeers().at(0), huge.data(), huge.size());
	ASSERT_TRUE(PumpUntil([&] { return m_Server.m_iDisconnects == 1 && m_Client.m_iDisconnects == 1; }));
	EXPECT_TRUE(m_Server.m_Ids.empty());
	// A closed peer is removed from the peer list.
	EXPECT_TRUE(m_Server.GetPeers().empty());
}

TEST_F(WebConnectionTest, APeerThatLetsTooMuchWaitUnreadIsCutOff)
{
	ConnectClient();
	WebPeer pToClient = m_Server.GetPeers().at(0);
	// Queued faster than anyone reads: nothing is written until the next poll.
	std::vector<uint8_t> block(1024 * 1024, 0x55);
	// Eight 1 MB blocks are queued with no poll in between. That is exactly what may wait; the
	// ninth goes past the bound.
	for (int i = 0; i < 8; ++i)
		m_Server.SendBytes(pToClient, block.data(), block.size());
	EXPECT_EQ(m_Server.GetPeers().size(), 1u) << "eight megabytes may wait";
	m_Server.SendBytes(pToClient, block.data(), block.size());
	// What it sends from now on is not heard and does not keep it open.
	const uint8_t rgGood[] = {0x86, 0x02, 0x34, 0x52, 0x54, 0x01, 0x00, 0x00, 0x00};
	// The client keeps sending valid frames. None reach ProcessPacket, and they do not stop the
	// disconnect.
	ASSERT_TRUE(PumpUntil([&] {
		if (!m_Client.GetPeers().empty())
			m_Client.SendBytes(m_Client.GetPeers().at(0), rgGood, sizeof(rgGood));
		return m_Server.m_iDisconnects == 1 && m_Client.m_iDisconnects == 1;
	}));
	// The peer was cut off before all nine blocks were delivered.
	EXPECT_TRUE(m_Client.m_Messages.size() < 9u);
	EXPECT_TRUE(m_Server.m_Ids.empty());
}

TEST_F(WebConnectionTest, WhatWaitsGoesOutAsFastAsTheSocketTakesIt)
{
	ConnectClient();
	WebPeer pToClient = m_Server.GetPeers().at(0);
	const uint8_t rgMessage[] = {1, 2, 3, 4, 5, 6, 7, 8};
	for (int i = 0; i < 500; ++i)
		m_Server.SendBytes(pToClient, rgMessage, sizeof(rgMessage));
	// A few polls of each side, not one poll a message.
	for (int i = 0; i < 20 && m_Client.m_Messages.size() < 500; ++i)
	{
		// With 20 rounds, 500 messages can only all arrive if each poll writes as much as the
		// socket accepts.
		m_Server.UpdateNetwork();
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		m_Client.UpdateNetwork();
	}
	EXPECT_EQ(m_Client.m_Messages.size(), 500u);
}

TEST_F(WebConnectionTest, AStopFromInsideAnEventWaitsForThePollToEnd)
{
	ConnectClient();
	m_Client.m_bStopOnDisconnect = true;
	// Stopping the server makes the client see a disconnect, and that event calls StopServer on
	// the client.
	m_Server.StopServer();
	ASSERT_TRUE(PumpUntil([&] { return m_Client.m_iDisconnects > 0; }));
	// The client was still running inside its own poll, so the stop waits for the poll to end. The
	// next line checks that it then took effect.
	EXPECT_TRUE(m_Client.m_bStillRunningAfterStop) << "stopped in the middle of its own poll";
	EXPECT_FALSE(m_Client.IsRunning());
}

TEST_F(WebConnectionTest, APortInUseAndAConnectionThatCannotOpen)
{
	CRecorder second;
	// The fixture already listens on this port.
	EXPECT_FALSE(second.StartServer(m_usPort, "127.0.0.1"));
	// Refused at once: the scheme is not ws. The next call has no host.
	EXPECT_FALSE(m_Client.Connect("http://127.0.0.1/", "", ""));
	EXPECT_FALSE(m_Client.Connect("ws://:80/", "", ""));
	m_Server.StopServer();
	// Nobody listens any more: the attempt reports a disconnect.
	ASSERT_TRUE(m_Client.Connect(("ws://127.0.0.1:" + std::to_string(m_usPort) + "/").c_str(), "", ""));
	ASSERT_TRUE(PumpUntil([&] { return m_Client.m_iDisconnects == 1; }));
	EXPECT_EQ(m_Client.m_iConnects, 0);
}

}

namespace {

// A listener whose peers log in by sending message 2.
class CLoginListener : public CRecorder
{
public:
	void ProcessPacket(WebPeer pPeer, uint32_t uiId, Stream* pStream) override
	{
		CRecorder::ProcessPacket(pPeer, uiId, pStream);
		// Message id 2 is the login: from then on IsTrusted is true for that peer.
		if (uiId == 2)
			m_Trusted.insert(pPeer);
	}
	void OnPlayerDisconnect(WebPeer pPeer) override
	{
		CRecorder::OnPlayerDisconnect(pPeer);
		// Erased on disconnect, so a reused peer handle does not start out trusted.
		m_Trusted.erase(pPeer);
	}
	bool IsTrusted(WebPeer pPeer) const override { return m_Trusted.count(pPeer) != 0; }
	std::set<WebPeer> m_Trusted;
};

class WebLogin : public testing::Test
{
protected:
	// Every test builds its limits here. Note that 0 is passed for the deadline or the cap in
	// tests that expect no closing from it.
	void Start(int iLoginSeconds, int iMaxUntrusted, int iMaxConnections = 64)
	{
		m_usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeTcpPort());
		tWebLimits limits;
		limits.m_iMaxConnections = iMaxConnections;
		limits.m_iLoginSeconds = iLoginSeconds;
		limits.m_iMaxUntrusted = iMaxUntrusted;
		ASSERT_TRUE(m_Server.StartServer(m_usPort, "127.0.0.1", limits));
	}
	// Pumps everything for a while; stops early once done.
	bool PumpFor(std::chrono::milliseconds time, const std::function<bool()>& done = nullptr)
	{
		auto end = std::chrono::steady_clock::now() + time;
		while (std::chrono::steady_clock::now() < end)
		{
			m_Server.UpdateNetwork();
			for (auto& pClient : m_Clients)
				pClient->UpdateNetwork();
			if (done && done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}
	CRawClient& Connect()
	{
		// Clients are held by unique_ptr, so references returned by Connect stay valid as the
		// vector grows.
		m_Clients.emplace_back(new CRawClient());
		CRawClient& client = *m_Clients.back();
		EXPECT_TRUE(client.Connect(("ws://127.0.0.1:" + std::to_string(m_usPort) + "/").c_str(), "", ""));
		EXPECT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return client.m_iConnects == 1; }));
		return client;
	}
	static void Send(CRawClient& client, uint8_t ucId)
	{
		// Marker, four fixed bytes, then the id as a little-endian 32-bit value.
		const uint8_t rgFrame[] = {0x86, 0x02, 0x34, 0x52, 0x54, ucId, 0x00, 0x00, 0x00};
		// Sends nothing once the client has lost its peer, so sending after a close does no harm.
		if (!client.GetPeers().empty())
			client.SendBytes(client.GetPeers().at(0), rgFrame, sizeof(rgFrame));
	}

	uint16_t m_usPort = 0;
	CLoginListener m_Server;
	std::vector<std::unique_ptr<CRawClient>> m_Clients;
};

}

TEST_F(WebLogin, AStrangerMustLogInInTimeAndItsChatterKeepsNothingOpen)
{
	Start(1, 0);
	CRawClient& stranger = Connect();
	CRawClient& owner = Connect();
	Send(owner, 2);
	// The stranger keeps talking; it is closed all the same, the one that logged in is not.
	bool bClosed = PumpFor(std::chrono::seconds(6), [&] {
		// Static, so the schedule lasts between calls: the first send is immediate, then one every
		// 100 ms.
		static auto next = std::chrono::steady_clock::now();
		if (std::chrono::steady_clock::now() >= next)
		{
			Send(stranger, 1);
			next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
		}
		return stranger.m_iDisconnects == 1;
	});
	EXPECT_TRUE(bClosed);
	// Another 1.5 s, past the one-second deadline, shows that the logged-in owner is not closed.
	PumpFor(std::chrono::milliseconds(1500));
	EXPECT_EQ(owner.m_iDisconnects, 0);
	EXPECT_EQ(m_Server.GetPeers().size(), 1u);
}

TEST_F(WebLogin, TheOldestStrangersMakeRoomForNewcomers)
{
	Start(0, 2);
	CRawClient& owner = Connect();
	Send(owner, 2);
	ASSERT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return m_Server.m_Trusted.size() == 1; }));
	CRawClient& first = Connect();
	CRawClient& second = Connect();
	CRawClient& third = Connect();
	CRawClient& fourth = Connect();
	// The cap is 2 and four strangers join, so the two oldest, first and second, are closed.
	EXPECT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return first.m_iDisconnects == 1 && second.m_iDisconnects == 1; }));
	PumpFor(std::chrono::milliseconds(500));
	EXPECT_EQ(third.m_iDisconnects, 0);
	EXPECT_EQ(fourth.m_iDisconnects, 0);
	EXPECT_EQ(owner.m_iDisconnects, 0) << "one that logged in is never made room for";
	// The newest can still log in.
	Send(fourth, 2);
	// The newest stranger can still log in, making two trusted peers.
	EXPECT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return m_Server.m_Trusted.size() == 2; }));
}

TEST_F(WebLogin, AFullListenerMakesRoomForANewcomerAmongStrangersOnly)
{
	// At most 3 connections, with a 30-second deadline so nobody is closed for being late during
	// this test.
	Start(30, 0, 3);
	CRawClient& owner = Connect();
	Send(owner, 2);
	ASSERT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return m_Server.m_Trusted.size() == 1; }));
	CRawClient& first = Connect();
	CRawClient& second = Connect();
	// Every place is taken; the newcomer gets one all the same, from the oldest stranger.
	CRawClient& newcomer = Connect();
	// The newcomer is the fourth connection into a full listener. Room is made by closing the
	// oldest stranger, first, never the owner.
	EXPECT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return first.m_iDisconnects == 1; }));
	PumpFor(std::chrono::milliseconds(500));
	EXPECT_EQ(second.m_iDisconnects, 0);
	EXPECT_EQ(newcomer.m_iDisconnects, 0);
	EXPECT_EQ(owner.m_iDisconnects, 0);
	Send(newcomer, 2);
	EXPECT_TRUE(PumpFor(std::chrono::seconds(5), [&] { return m_Server.m_Trusted.size() == 2; }));
}
