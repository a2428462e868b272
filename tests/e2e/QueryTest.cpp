/*
 * Runs the real server with a chosen server.xml and talks to its UDP query interface: each request
 * is a fixed six-byte prefix and a tail, and replies are read field by field. The fixture's Start
 * writes the config, takes a free UDP port and waits for the start-up line; Ask sends one request
 * and waits for one reply; TearDown interrupts the server and expects a clean exit. The tests
 * check the reply layout, a reply that stays within one datagram, malformed input, the per-address
 * rate limit and the setting that turns queries off.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "TestClient/GameClient.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// The limits count whole milliseconds: a span they see may be this much longer than one measured here.
constexpr long long TICK_ROUNDING_MS = 2;

// Appends the tail to the fixed six-byte prefix; for example Query({0x01, 0x02}) is eight bytes,
// the prefix then 0x01 and 0x02.
std::vector<uint8_t> Query(std::initializer_list<uint8_t> tail)
{
	std::vector<uint8_t> bytes = {0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00};
	bytes.insert(bytes.end(), tail);
	return bytes;
}

// Reads one field: the byte at *pAt is a length L, the string is the L - 1 bytes after it, and
// *pAt moves on by L + 1; for "Test Server" L is 12, giving 11 characters and a step of 13 bytes,
// and an empty string has L = 1 and a step of 2.
std::string ReadQueryString(const std::vector<uint8_t>& bytes, size_t* pAt)
{
	uint8_t length = bytes.at(*pAt);
	std::string str(bytes.begin() + static_cast<std::ptrdiff_t>(*pAt + 1), bytes.begin() + static_cast<std::ptrdiff_t>(*pAt + length));
	*pAt += 1 + length;
	return str;
}

class QueryEndToEnd : public testing::Test
{
protected:
	void Start(const std::string& strConfig)
	{
		m_Server.WriteFile("server.xml", strConfig);
		m_iPort = ServerProcess::FindFreeUdpPort();
		ASSERT_TRUE(m_Server.Start(ServerProcess::DefaultBinary(), {"-port", std::to_string(m_iPort), "-noinput"}));
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	}
	// Sends one datagram from a new client and waits for a single reply; false when none arrives
	// before the timeout.
	bool Ask(const std::vector<uint8_t>& request, std::vector<uint8_t>* pReply, std::chrono::milliseconds timeout = 2000ms)
	{
		DatagramClient client;
		client.Send(static_cast<uint16_t>(m_iPort), request);
		return client.Receive(pReply, timeout);
	}
	void TearDown() override
	{
		// The server is interrupted and an exit code of 0 is expected, so every test also checks a
		// clean shutdown.
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}

	ServerProcess m_Server;
	int m_iPort = 0;
};

}

TEST_F(QueryEndToEnd, BrowsersSeeNameModeAndRules)
{
	Start("<server><servername>Test Server</servername><gamemode>Deathmatch</gamemode><game>gta:vc</game>"
		  "<maxplayers>50</maxplayers><password>secret</password><rule name=\"weburl\" value=\"example.org\"/></server>");
	std::vector<uint8_t> reply;
	ASSERT_TRUE(Ask(Query({0x01, 0x01, 0x0B, 0x7F, 0x03}), &reply));
	// Eleven bytes at least, so indices 7 to 10 and the first field at 11 can be read.
	ASSERT_GE(reply.size(), 11u);
	EXPECT_EQ(reply[7], 0x81);
	EXPECT_EQ(reply[8], 2) << "game id";
	EXPECT_EQ(reply[9], 0x0B);
	EXPECT_EQ(reply[10], 0x7F);
	size_t at = 11;
	EXPECT_EQ(ReadQueryString(reply, &at), "Zorvik");
	EXPECT_EQ(reply.at(at++), 5) << "password flag";
	EXPECT_EQ(ReadQueryString(reply, &at), "Test Server");
	EXPECT_EQ(ReadQueryString(reply, &at), "Deathmatch");
	EXPECT_EQ(ReadQueryString(reply, &at), "");
	EXPECT_EQ(reply.at(at++), 0) << "players";
	EXPECT_EQ(reply.at(at++), 50) << "max players";
	EXPECT_EQ(reply.at(at++), 0) << "player list";
	EXPECT_EQ(reply.at(at++), 2) << "rules";
	EXPECT_EQ(ReadQueryString(reply, &at), "Version");
	EXPECT_EQ(ReadQueryString(reply, &at), "1.7.0");
	EXPECT_EQ(ReadQueryString(reply, &at), "weburl");
	EXPECT_EQ(ReadQueryString(reply, &at), "example.org");
	// Nothing may follow the last rule value.
	EXPECT_EQ(at, reply.size());
}

TEST_F(QueryEndToEnd, ManyLongRulesStillAnswerInOneDatagram)
{
	std::string strConfig = "<server>";
	// Each rule has a name of 251 to 253 characters and a value of 250, about 150,000 bytes in
	// all, far more than one datagram can carry.
	for (int i = 0; i < 300; ++i)
		strConfig += "<rule name=\"" + std::to_string(i) + std::string(250, 'n') + "\" value=\"" + std::string(250, 'v') + "\"/>";
	Start(strConfig + "</server>");
	std::vector<uint8_t> reply;
	ASSERT_TRUE(Ask(Query({0x01, 0x01, 0x08}), &reply));
	ASSERT_GE(reply.size(), 11u);
	EXPECT_GT(reply[10], 100);
	// 65507 is the largest UDP payload over IPv4: 65535 less the 20-byte IP header and the 8-byte
	// UDP header.
	EXPECT_LE(reply.size(), 65507u);
}

TEST_F(QueryEndToEnd, MalformedQueriesAreSwallowedAndClientsStillJoin)
{
	Start("<server/>");
	std::vector<uint8_t> reply;
	// Differs from the Query prefix only in its sixth byte.
	EXPECT_FALSE(Ask({0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x01, 0x01, 0x01, 0x00}, &reply, 300ms)) << "wrong magic";
	EXPECT_FALSE(Ask(Query({0x02, 0x01, 0x00}), &reply, 300ms)) << "wrong version";
	EXPECT_FALSE(Ask({0xFF, 0xFF}, &reply, 300ms));
	EXPECT_TRUE(Ask(Query({0x01, 0x02}), &reply));
	EXPECT_EQ(reply, Query({0x01, 0x80}));
	DatagramClient flood;
	// Short datagrams with changing bytes; the game client then connects to the same port, so
	// neither joining nor querying may be blocked by the flood.
	for (int i = 0; i < 1000; ++i)
		flood.Send(static_cast<uint16_t>(m_iPort), {0xFF, 0xFF, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
	GameClient client;
	EXPECT_TRUE(client.Connect(static_cast<uint16_t>(m_iPort)));
	EXPECT_TRUE(Ask(Query({0x01, 0x01, 0x00}), &reply));
	client.Disconnect();
}

TEST_F(QueryEndToEnd, AFloodFromOneAddressIsAnsweredAtTheLimitWhileAnotherIsAnsweredInFull)
{
	Start("<server></server>");
	// Two loopback source addresses, so the limit sees two separate senders.
	DatagramClient flooder("127.0.0.1"), other("127.0.0.2");
	const std::vector<uint8_t> request = Query({0x01, 0x01, 0x0B, 0x7F, 0x03});
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 100; ++i)
		ASSERT_TRUE(flooder.Send(static_cast<uint16_t>(m_iPort), request));
	for (int i = 0; i < 5; ++i)
		ASSERT_TRUE(other.Send(static_cast<uint16_t>(m_iPort), request));
	auto lastReply = start;
	// Drains replies until 500 ms pass with none; lastReply is shared, so it is read for the
	// flooder before the second client is counted.
	auto count = [&](DatagramClient& client) {
		int iReplies = 0;
		std::vector<uint8_t> reply;
		while (client.Receive(&reply, 500ms))
		{
			++iReplies;
			lastReply = std::chrono::steady_clock::now();
		}
		return iReplies;
	};
	int iFlooder = count(flooder);
	auto answering = std::chrono::duration_cast<std::chrono::milliseconds>(lastReply - start).count();
	int iOther = count(other);
	// The default burst of 20, and what the default rate of 10 a second refilled while the flood
	// was answered (examples/server.xml: queryburst, queryrate); the bucket starts full.
	EXPECT_GE(iFlooder, 20);
	// Integer arithmetic: with answering at 800 ms the bound is 20 + (802 * 10 / 1000) = 28
	// replies.
	EXPECT_LE(iFlooder, 20 + static_cast<int>((answering + TICK_ROUNDING_MS) * 10 / 1000)) << answering << " ms";
	// The second address has its own full bucket, so all five of its requests are answered.
	EXPECT_EQ(iOther, 5);
}

TEST_F(QueryEndToEnd, WithServerQueryOffNothingIsAnswered)
{
	Start("<server><serverquery>false</serverquery></server>");
	std::vector<uint8_t> reply;
	// Half a second of silence is taken as no answer.
	EXPECT_FALSE(Ask(Query({0x01, 0x01, 0x0B, 0x7F, 0x03}), &reply, 500ms));
}
