/*
 * Checks the query-reply builder byte by byte. A request is the six-byte HEADER followed by
 * request bytes, and a reply repeats HEADER before its body. The fixture fills one server-info
 * record and passes it to UpdateResponse; tests that need other content change the record and call
 * UpdateResponse again. BuildReply then fills the reply, or returns false for malformed input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/UlvaneGameProtocolHandler.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const Bytes HEADER = {0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00};

Bytes Request(std::initializer_list<uint8_t> tail)
{
	Bytes bytes = HEADER;
	bytes.insert(bytes.end(), tail);
	return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes& part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

Bytes Str(const std::string& str)
{
	// The prefix counts the trailing zero: "Srv" becomes 4, 'S', 'r', 'v', 0, and an empty string
	// becomes 1, 0.
	Bytes out = {static_cast<uint8_t>(str.size() + 1)};
	out.insert(out.end(), str.begin(), str.end());
	out.push_back(0);
	return out;
}

class QueryTest : public testing::Test
{
protected:
	QueryTest()
	{
		m_Info.m_ucGameId = 3;
		m_Info.m_strProduct = "Zorvik";
		m_Info.m_bHasPassword = true;
		m_Info.m_strServerName = "Srv";
		m_Info.m_strGameMode = "Race";
		m_Info.m_ucPlayerCount = 2;
		m_Info.m_ucMaxPlayers = 32;
		m_Info.m_Players = {{0, "Ann"}, {4, "Bob"}};
		m_Info.m_Rules = {{"Version", "1.7.0"}, {"a", "b"}};
		m_Handler.UpdateResponse(m_Info);
	}

	// Passes the request's bytes and size to BuildReply and returns its verdict; the reply is
	// filled through the pointer.
	bool Reply(const Bytes& request, Bytes* pReply)
	{
		return m_Handler.BuildReply(request.data(), request.size(), *pReply);
	}

	CKVRServerInfo m_Info;
	CUlvaneGameProtocolHandler m_Handler;
};

}

TEST_F(QueryTest, ShortReplyForOtherTypes)
{
	Bytes reply;
	ASSERT_TRUE(Reply(Request({0x01, 0x02}), &reply));
	// Any request type other than the one the later tests use gets a two-byte body.
	EXPECT_EQ(reply, Concat({HEADER, {0x01, 0x80}}));
}

TEST_F(QueryTest, NoSections)
{
	Bytes reply;
	ASSERT_TRUE(Reply(Request({0x01, 0x01, 0x00}), &reply));
	EXPECT_EQ(reply, Concat({HEADER, {0x01, 0x81, 0x03, 0x00}}));
}

TEST_F(QueryTest, EverySection)
{
	Bytes reply;
	// Sections: info, players, extra, rules (and bits above 3 dropped); info mask all, one stray bit;
	// the extra byte; player mask with index, name and bit 6 (one ignored byte follows).
	ASSERT_TRUE(Reply(Request({0x01, 0x01, 0xFF, 0xFF, 0x99, 0x43, 0x77}), &reply));
	Bytes expected = Concat({HEADER, {0x01, 0x81, 0x03, 0x0F, 0x7F}, Str("Zorvik"), {0x05}, Str("Srv"), Str("Race"), Str(""),
		{0x02, 0x20}, {0x00}, {0x02, 0x03, 0x00}, Str("Ann"), {0x04}, Str("Bob"), {0x02}, Str("Version"), Str("1.7.0"),
		Str("a"), Str("b")});
	EXPECT_EQ(reply, expected);
}

TEST_F(QueryTest, NoPlayersMeansNoPlayerMask)
{
	m_Info.m_Players.clear();
	m_Info.m_bHasPassword = false;
	m_Handler.UpdateResponse(m_Info);
	Bytes reply;
	ASSERT_TRUE(Reply(Request({0x01, 0x01, 0x03, 0x02, 0x03}), &reply));
	EXPECT_EQ(reply, Concat({HEADER, {0x01, 0x81, 0x03, 0x03, 0x02, 0x04, 0x00}}));
}

TEST_F(QueryTest, LongTextsAreCut)
{
	m_Info.m_Players = {{1, std::string(300, 'n')}};
	m_Handler.UpdateResponse(m_Info);
	Bytes reply;
	ASSERT_TRUE(Reply(Request({0x01, 0x01, 0x02, 0x02}), &reply));
	// The 300-character name is cut to 254, so its prefix with the zero is 255, the most one byte
	// holds.
	EXPECT_EQ(reply, Concat({HEADER, {0x01, 0x81, 0x03, 0x02, 0x01, 0x02}, Str(std::string(254, 'n'))}));
}

TEST_F(QueryTest, ManyRulesFitOneDatagram)
{
	m_Info.m_Rules.clear();
	for (int i = 0; i < 300; ++i)
		m_Info.m_Rules.emplace_back("rule" + std::to_string(i), "v");
	m_Handler.UpdateResponse(m_Info);
	Bytes reply;
	ASSERT_TRUE(Reply(Request({0x01, 0x01, 0x08}), &reply));
	ASSERT_GT(reply.size(), 10u);
	// HEADER's 6 bytes plus four more put the rule count at offset 10.
	EXPECT_EQ(reply[10], 255) << "at most 255 rules are listed";

	// Long rules: 255 of about 510 bytes would be 130 KB; the reply stops where the next one would not fit.
	m_Info.m_Rules.clear();
	for (int i = 0; i < 300; ++i)
		m_Info.m_Rules.emplace_back(std::string(300, 'k'), std::string(300, 'v'));
	// 255 players with 300-character names, each cut to 254, beside long rules, to push the reply
	// toward the size limit.
	m_Info.m_Players.assign(255, {1, std::string(300, 'p')});
	m_Handler.UpdateResponse(m_Info);
	ASSERT_TRUE(Reply(Request({0x01, 0x01, 0x0A, 0x03}), &reply));
	// The most one UDP datagram over IPv4 carries.
	EXPECT_LE(reply.size(), 65507u);
	// Walk the reply: the counts must match the entries that follow.
	size_t at = 10;
	uint8_t players = reply[at++];
	EXPECT_EQ(reply[at++], 0x03);
	for (uint8_t i = 0; i < players; ++i)
		at += 1 + 1 + reply[at + 1] + 0;
	ASSERT_LT(at, reply.size());
	uint8_t rules = reply[at++];
	// Each rule is two length-prefixed strings, a name and a value.
	for (uint8_t i = 0; i < rules * 2; ++i)
		at += 1 + reply[at];
	// The last rule's value must end exactly at the reply's end, so the counts match the entries.
	EXPECT_EQ(at, reply.size());
	EXPECT_GT(players, 0);
}

TEST_F(QueryTest, MalformedRequestsGetNoReply)
{
	Bytes reply;
	// Each case must fail; the streamed size tells failures apart.
	for (const Bytes& bad : {Bytes{0xFF, 0xFF}, Bytes{0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x01, 0x01, 0x01, 0x00},
			 Request({}), Request({0x02, 0x01, 0x00}), Request({0x01}), Request({0x01, 0x01}), Request({0x01, 0x01, 0x01}),
			 Request({0x01, 0x01, 0x04}), Request({0x01, 0x01, 0x02}), Request({0x01, 0x01, 0x02, 0x40})})
		EXPECT_FALSE(Reply(bad, &reply)) << bad.size();
}
