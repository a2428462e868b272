// The server listing announcer of the real server binary, against a listing stand-in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Network/WebConnection.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace Astrel3D;
using TestClient::ServerProcess;

namespace {

// Takes the announcer's connection and keeps every message it sends.
class CListingStandIn : public WebConnection
{
public:
	// Copies each message's bytes in arrival order; the peer is ignored, so messages from every
	// connection share the one list.
	void OnMessage(WebPeer, const uint8_t* pData, size_t length) override { m_Messages.emplace_back(pData, pData + length); }
	// The retry test reads this count to see when the announcer has connected and when it has
	// connected again.
	void OnPlayerConnect(WebPeer) override { ++m_iConnections; }

	// A message of the listing's own form: the id, then the fields.
	void SendLog(uint32_t uiLevel, const std::string& strText)
	{
		// The message is built as 7-bit encoded ints for the id and then the level, followed by
		// the text. The test sends level 9 and level 4 and expects only the level 4 line to be
		// logged.
		Strong<CUnlimitedStream> pMessage = Adopt(new CUnlimitedStream());
		CBinaryWriter writer(pMessage);
		writer.Write7BitEncodedInt(5u);
		writer.Write7BitEncodedInt(uiLevel);
		writer.WriteString(strText.c_str(), strText.size());
		SendPacket(pMessage);
	}
	// The messages with the id, their fields left to read.
	std::vector<Strong<CMemoryStream>> WithId(uint32_t uiId)
	{
		// Each stored message is wrapped in a fresh stream, so repeated calls never consume one
		// another's reads.
		std::vector<Strong<CMemoryStream>> found;
		for (const auto& message : m_Messages)
		{
			Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(message.data(), message.size()));
			uint32_t uiMessageId;
			// The id is read off here, so the caller's reader starts at the first field. A message
			// whose id cannot be read is skipped.
			if (CBinaryReader(pStream).Read7BitEncodedInt(&uiMessageId) && uiMessageId == uiId)
				found.push_back(pStream);
		}
		return found;
	}

	std::vector<std::vector<uint8_t>> m_Messages;
	int m_iConnections = 0;
};

class Listing : public testing::Test
{
protected:
	void SetUp() override
	{
		m_usListingPort = static_cast<uint16_t>(ServerProcess::FindFreeTcpPort());
		// The restart step and the retry test listen with the same address, limits and protocol
		// string as this call.
		ASSERT_TRUE(m_StandIn.StartServer(m_usListingPort, "127.0.0.1", tWebLimits(), "ws_serverlisting3"));
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		m_Server.WriteFile("server.xml", "<server><servername>Listed</servername><gamemode>Race</gamemode><serverbrowser>true</serverbrowser>"
										 "<serverlistingurl>127.0.0.1:" + std::to_string(m_usListingPort) + "</serverlistingurl></server>");
		// The binary is run straight from its built path with no resources set, so the wait below
		// matches the loaded line whatever its counts.
		ASSERT_TRUE(m_Server.Start(ServerProcess::DefaultBinary(), {"-port", std::to_string(m_usPort)}));
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	}
	// A clean exit on SIGINT is checked after every test, including while the listing is
	// connected.
	void TearDown() override
	{
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}
	bool PumpUntil(const std::function<bool()>& done, int iSeconds = 10)
	{
		for (int i = 0; i < iSeconds * 100; ++i)
		{
			m_StandIn.UpdateNetwork();
			m_Client.Pump(0ms);
			if (done())
				return true;
			std::this_thread::sleep_for(10ms);
		}
		return false;
	}

	ServerProcess m_Server;
	CListingStandIn m_StandIn;
	TestClient::GameClient m_Client;
	uint16_t m_usListingPort = 0, m_usPort = 0;
};

// EXPECT rather than ASSERT: a short message records a failure and yields an empty string, and the
// test goes on reading.
std::string ReadString(CBinaryReader& reader)
{
	std::string strText;
	EXPECT_TRUE(reader.ReadString(strText));
	return strText;
}

// Returns 0 when the read fails, so every later field of a truncated message fails its check.
uint32_t Read7Bit(CBinaryReader& reader)
{
	uint32_t uiValue = 0;
	EXPECT_TRUE(reader.Read7BitEncodedInt(&uiValue));
	return uiValue;
}

}

TEST_F(Listing, AnnouncesJoinsAndQuitsAndComesBackAfterTheListingRestarts)
{
	ASSERT_TRUE(PumpUntil([&] { return !m_StandIn.WithId(0).empty(); })) << m_Server.GetOutput();
	EXPECT_TRUE(m_Server.WaitForLine("Connected to the server listing", 5s));
	{
		// The fields are unnamed, so they must be read in exactly the order the announcer writes
		// them.
		CBinaryReader reader(m_StandIn.WithId(0)[0]);
		EXPECT_EQ(Read7Bit(reader), 13u) << "flags: no password, console present";
		EXPECT_EQ(Read7Bit(reader), 1u);
		EXPECT_EQ(ReadString(reader), "gta:iii");
		EXPECT_EQ(Read7Bit(reader), TestClient::GAME_PROTOCOL);
		EXPECT_EQ(Read7Bit(reader), m_usPort);
		EXPECT_EQ(Read7Bit(reader), 32u);
		EXPECT_EQ(Read7Bit(reader), 0u);
		EXPECT_EQ(Read7Bit(reader), 255u) << "the console's slot";
		EXPECT_EQ(ReadString(reader), "Console");
		// This field is read only to step past it; its value is not checked.
		ReadString(reader);
		EXPECT_EQ(ReadString(reader), "Listed");
		EXPECT_EQ(ReadString(reader), "Race");
		EXPECT_EQ(Read7Bit(reader), 1u);
		EXPECT_EQ(Read7Bit(reader), 0u);
		EXPECT_EQ(Read7Bit(reader), 0u);
	}

	TestClient::tJoinRequest request;
	request.m_strName = "Ann";
	// The join is what makes the announcer send a message with id 1.
	ASSERT_TRUE(TestClient::JoinServer(m_Client, m_usPort, request));
	ASSERT_TRUE(PumpUntil([&] { return !m_StandIn.WithId(1).empty(); }));
	{
		CBinaryReader reader(m_StandIn.WithId(1)[0]);
		EXPECT_EQ(Read7Bit(reader), 0u);
		EXPECT_EQ(ReadString(reader), "Ann");
	}
	// Disconnecting Ann is what makes the announcer send a message with id 2.
	m_Client.Disconnect(0);
	ASSERT_TRUE(PumpUntil([&] { return !m_StandIn.WithId(2).empty(); }));

	// The listing's lines are logged marked as its own, at the levels the log has, cleaned.
	m_StandIn.SendLog(9, "not a level");
	m_StandIn.SendLog(4, "abc\x1b[31m");
	// The escape byte comes back as '?', so the colour sequence never reaches the log raw.
	ASSERT_TRUE(PumpUntil([&] { return m_Server.HasLine("[listing] abc?[31m"); })) << m_Server.GetOutput();
	// Checked only after the later level-4 line has been logged.
	EXPECT_FALSE(m_Server.HasLine("not a level"));

	// Gone, then back: the announcer says so and says hello again.
	m_StandIn.StopServer();
	ASSERT_TRUE(m_Server.WaitForLine("Disconnected from server listing", 10s)) << m_Server.GetOutput();
	// Cleared so the hello from the previous connection cannot satisfy the wait below.
	m_StandIn.m_Messages.clear();
	ASSERT_TRUE(m_StandIn.StartServer(m_usListingPort, "127.0.0.1", tWebLimits(), "ws_serverlisting3"));
	// Fifteen seconds are allowed, because the announcer first has to notice the loss and then
	// wait before trying again.
	EXPECT_TRUE(PumpUntil([&] { return !m_StandIn.WithId(0).empty(); }, 15)) << m_Server.GetOutput();
}

namespace {

// A listing that takes each connection and drops it at once.
class CDroppingListing : public CListingStandIn
{
public:
	// The connection is counted first, then closed at once, so each attempt ends in a loss right
	// after it connects.
	void OnPlayerConnect(WebPeer pPeer) override
	{
		++m_iConnections;
		ClosePeer(pPeer);
	}
};

}

TEST(ListingRetry, ALostListingIsTriedAgainAfterFiveSecondsHoweverBusyTheServerIs)
{
	uint16_t usListingPort = static_cast<uint16_t>(ServerProcess::FindFreeTcpPort());
	CDroppingListing listing;
	ASSERT_TRUE(listing.StartServer(usListingPort, "127.0.0.1", tWebLimits(), "ws_serverlisting3"));
	uint16_t usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
	ServerProcess server;
	server.WriteFile("server.xml", "<server><serverbrowser>true</serverbrowser><serverlistingurl>127.0.0.1:" + std::to_string(usListingPort) +
									   "</serverlistingurl></server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), {"-port", std::to_string(usPort)}));
	// Waits up to twenty seconds for the announcer's first attempt, pumping the listing every 10
	// ms.
	for (auto deadline = std::chrono::steady_clock::now() + 20s; listing.m_iConnections == 0 && std::chrono::steady_clock::now() < deadline;)
	{
		listing.UpdateNetwork();
		std::this_thread::sleep_for(10ms);
	}
	// Exactly one: the retry must not have come yet when the test starts timing.
	ASSERT_EQ(listing.m_iConnections, 1) << server.GetOutput();
	// The loss comes after this first connection, and the retry five seconds after the loss.
	auto first = std::chrono::steady_clock::now();
	// Datagrams wake the server's loop far more often than its ticks come.
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(usPort);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Each round sends twenty one-byte datagrams, then sleeps 2 ms, keeping the server's loop busy
	// until the second connection is seen or twenty seconds pass.
	for (auto deadline = first + 20s; listing.m_iConnections < 2 && std::chrono::steady_clock::now() < deadline;)
	{
		for (int i = 0; i < 20; ++i)
			sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
		listing.UpdateNetwork();
		std::this_thread::sleep_for(2ms);
	}
	close(fd);
	// The gap is counted from when the test saw the first connection, not from when the listing
	// dropped it.
	auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
	ASSERT_EQ(listing.m_iConnections, 2) << "tried again after the loss\n" << server.GetOutput();
	// Not sooner than five seconds (less the time it took to see the first connection), and not
	// held up for long by the busy loop.
	EXPECT_GE(gap.count(), 4900);
	// An upper bound of 8000 ms fails the test if the busy loop delays the retry by three seconds
	// or more.
	EXPECT_LE(gap.count(), 8000);
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0) << server.GetOutput();
}
