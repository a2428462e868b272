// The "/metrics" page as Prometheus sees it: parsed by the Prometheus project's own text parser,
// open to loopback only, or to anyone with the bearer token.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/HttpClient.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// The limits count whole milliseconds: a span they see may be this much longer than one measured here.
constexpr long long TICK_ROUNDING_MS = 2;

// Prints every sample as "name{k=v,...} value", labels sorted, or fails on text the parser refuses.
const char* const PARSER = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        labels = ",".join("%s=%s" % (k, v) for k, v in sorted(s.labels.items()))
        print("%s{%s} %r %s" % (s.name, labels, float(s.value), family.type))
)";

// m_Values is keyed by the name and sorted labels exactly as PARSER prints them, such as
// "astrel_limit_drops_total{kind=chat}" or "astrel_players{}". m_Types is keyed by the name alone.
struct tScrape
{
	bool m_bParsed = false;
	std::string m_strOutput;
	std::map<std::string, double> m_Values;
	std::map<std::string, std::string> m_Types;

	double Value(const std::string& strKey) const
	{
		auto it = m_Values.find(strKey);
		// A missing series reads as -1.0. No checked metric can be negative, so a missing one
		// fails even an EXPECT_GE against 0.0.
		return it == m_Values.end() ? -1.0 : it->second;
	}
};

// Writes the body and the script into the server's work directory, then runs python3 on them.
// m_bParsed is true only when the script exits with status 0.
tScrape Parse(const ServerProcess& server, const std::string& strBody)
{
	tScrape scrape;
	server.WriteFile("metrics.txt", strBody);
	server.WriteFile("parse.py", PARSER);
	std::string strDir = server.GetWorkDir();
	// stderr goes into the same file, so when the parser refuses the page its error text ends up
	// in m_strOutput for the failure message.
	std::string strCommand = "/usr/bin/python3 '" + strDir + "/parse.py' '" + strDir + "/metrics.txt' > '" + strDir + "/parsed.txt' 2>&1";
	scrape.m_bParsed = system(strCommand.c_str()) == 0;
	std::ifstream file(strDir + "/parsed.txt");
	// The output is read even when parsing failed, so the assertion can show why.
	scrape.m_strOutput.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	std::istringstream lines(scrape.m_strOutput);
	std::string strKey, strType;
	double dValue = 0;
	// Each line splits into key, value and type on whitespace. Reading stops at the first line
	// that does not fit that shape.
	while (lines >> strKey >> dValue >> strType)
	{
		scrape.m_Values[strKey] = dValue;
		// Samples take their family's type, so bucket and count samples of a histogram both map to
		// "histogram".
		scrape.m_Types[strKey.substr(0, strKey.find('{'))] = strType;
	}
	return scrape;
}


class Metrics : public testing::Test
{
protected:
	// Copies the example resources and the binary into the work directory, then runs freeroam and
	// freeroam_lua. It returns false if the copy, the start or the wait for both resources fails.
	bool StartServer(const std::string& strSettings)
	{
		std::string strDir = m_Server.GetWorkDir();
		if (system(("cp -R '" ASTREL_SOURCE_DIR "/examples/resources' '" + strDir + "/' && cp '" + ServerProcess::DefaultBinary() + "' '" + strDir +
					   "/Server'")
					.c_str()) != 0)
			return false;
		// A chat rate of one per second with a burst of two, which the first test's flood counts
		// against.
		m_Server.WriteFile("server.xml", "<server>" + strSettings + "<chatrate>1</chatrate><chatburst>2</chatburst>"
													 "<resources><resource src='freeroam'/><resource src='freeroam_lua'/></resources></server>");
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		return m_Server.Start(strDir + "/Server", {"-port", std::to_string(m_usPort)}) &&
			m_Server.WaitForLine("2/2 Resources loaded, 0 failed", 20s);
	}

	void TearDown() override
	{
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0);
	}

	ServerProcess m_Server;
	uint16_t m_usPort = 0;
};

}

TEST_F(Metrics, TheScrapeParsesAndCountsWhatHappened)
{
	ASSERT_TRUE(StartServer("<metrics>true</metrics>")) << m_Server.GetOutput();
	GameClient client;
	ASSERT_NE(JoinAsPlayer(client, m_usPort, "Ann"), -1) << m_Server.GetOutput();
	// Two chat lines pass (the burst set above), the rest of the flood is dropped by the limit.
	auto start = std::chrono::steady_clock::now();
	// Six chat lines sent back to back, against a burst of two.
	for (int i = 0; i < 6; ++i)
		client.Send(ChatMessage("hello"));
	// A command after them: once its answer is back, the six have been taken in.
	client.Send(CommandMessage("weather", "5"));
	ASSERT_TRUE(HearChat(client, "Ann set the weather to 5", 5s)) << m_Server.GetOutput();
	// The time the six took to be handled bounds how much the bucket could refill.
	auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
	size_t relayed = CountChat(client, "Ann: hello");
	// The burst, and what the rate of one a second refilled while they were taken in.
	EXPECT_GE(relayed, 2u);
	// For example, taken = 1500 gives (1500 + 2) / 1000 = 1, so at most 3 lines may have been
	// relayed.
	EXPECT_LE(relayed, static_cast<size_t>(2 + (taken + TICK_ROUNDING_MS) / 1000)) << taken << " ms";
	// The page is rendered once a second: scraped until it has counted the rest.
	HttpClient http;
	tHttpResponse response;
	tScrape scrape;
	// Each round pumps the client for 100 ms and scrapes again, for up to ten seconds.
	for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;)
	{
		client.Pump(100ms);
		response = http.Get(static_cast<uint16_t>(m_Server.GetHttpPort()), "/metrics");
		// ASSERT inside the loop ends the test at the first non-200 reply or unparsable page.
		ASSERT_EQ(response.m_lStatus, 200) << m_Server.GetOutput();
		scrape = Parse(m_Server, response.m_strBody);
		ASSERT_TRUE(scrape.m_bParsed) << scrape.m_strOutput << response.m_strBody;
		// Stops once every chat line is accounted for, either relayed or counted as a drop.
		if (scrape.Value("astrel_limit_drops_total{kind=chat}") + static_cast<double>(relayed) >= 6.0)
			break;
	}
	// Exact: each of the six must be either relayed or dropped, never both or neither.
	EXPECT_EQ(scrape.Value("astrel_limit_drops_total{kind=chat}"), 6.0 - static_cast<double>(relayed)) << response.m_strBody;
	// rfind at position 0 tests for the prefix, so parameters such as a charset may follow it.
	EXPECT_EQ(response.m_strContentType.rfind("text/plain; version=0.0.4", 0), 0u) << response.m_strContentType;

	EXPECT_EQ(scrape.Value("astrel_players{}"), 1.0) << response.m_strBody;
	EXPECT_EQ(scrape.Value("astrel_peers{}"), 1.0);
	EXPECT_GE(scrape.Value("astrel_elements{type=Player}"), 1.0) << response.m_strBody;
	EXPECT_GE(scrape.Value("astrel_elements{type=Vehicle}"), 1.0) << response.m_strBody;
	EXPECT_EQ(scrape.Value("astrel_limit_drops_total{kind=relays}"), 0.0);
	EXPECT_GT(scrape.Value("astrel_frame_seconds_count{}"), 0.0);
	// Buckets are cumulative, so the +Inf bucket must equal the count and a smaller bound can
	// never hold more than a larger one.
	EXPECT_EQ(scrape.Value("astrel_frame_seconds_bucket{le=+Inf}"), scrape.Value("astrel_frame_seconds_count{}"));
	EXPECT_LE(scrape.Value("astrel_frame_seconds_bucket{le=0.001}"), scrape.Value("astrel_frame_seconds_bucket{le=0.1}"));
	EXPECT_EQ(scrape.m_Types["astrel_frame_seconds_bucket"], "histogram");
	EXPECT_GT(scrape.Value("astrel_network_received_packets_total{}"), 0.0);
	EXPECT_GT(scrape.Value("astrel_network_sent_bytes_total{}"), 0.0);
	EXPECT_EQ(scrape.Value("astrel_query_replies_dropped_total{}"), 0.0);
	// With Value returning -1 for a missing key, GE 0 checks only that the series exists.
	EXPECT_GE(scrape.Value("astrel_http_cache_misses_total{}"), 0.0) << response.m_strBody;
	EXPECT_EQ(scrape.m_Types["astrel_http_cache_bytes"], "gauge");
	// Nothing was shed for one player, and the series are there to say so.
	for (const char* szKey : {"astrel_sync_records_total{outcome=thinned}", "astrel_sync_thinning_level{}", "astrel_network_queue_drops_total{queue=incoming}",
			 "astrel_network_queue_drops_total{queue=outgoing}", "astrel_peers_overflowed_total{}"})
	{
		// Each series must be present as well as zero: a missing one would read -1 and fail the
		// check below too.
		EXPECT_EQ(scrape.m_Values.count(szKey), 1u) << szKey << response.m_strBody;
		EXPECT_EQ(scrape.Value(szKey), 0.0) << szKey;
	}
	EXPECT_EQ(scrape.Value("astrel_network_compressing{}"), 1.0) << "an unhurried server compresses";
	EXPECT_EQ(scrape.m_Types["astrel_sync_records_total"], "counter");
	// Both JavaScript and Lua run a resource here, so both engines must report memory and time.
	for (const char* szEngine : {"Lua", "SpiderMonkey"})
	{
		std::string strEngine = szEngine;
		EXPECT_GT(scrape.Value("astrel_script_memory_bytes{engine=" + strEngine + "}"), 0.0) << szEngine;
		EXPECT_GT(scrape.Value("astrel_script_seconds_total{engine=" + strEngine + "}"), 0.0) << szEngine;
	}
	EXPECT_GT(scrape.Value("astrel_resource_script_seconds_total{engine=SpiderMonkey,resource=freeroam}"), 0.0) << response.m_strBody;
	EXPECT_GT(scrape.Value("astrel_resource_script_seconds_total{engine=Lua,resource=freeroam_lua}"), 0.0);
	EXPECT_GT(scrape.Value("astrel_resource_script_memory_bytes{engine=SpiderMonkey,resource=freeroam}"), 10000.0) << response.m_strBody;
	EXPECT_GT(scrape.Value("astrel_resource_script_memory_bytes{engine=Lua,resource=freeroam_lua}"), 10000.0) << response.m_strBody;
	// One resource's memory must be less than its engine's total.
	EXPECT_LT(scrape.Value("astrel_resource_script_memory_bytes{engine=Lua,resource=freeroam_lua}"), scrape.Value("astrel_script_memory_bytes{engine=Lua}"));
	EXPECT_GT(scrape.Value("astrel_script_memory_bytes{engine=Squirrel}"), 10000.0) << response.m_strBody;
	// Every resource has a Squirrel root table, with the API in it, even when it runs no Squirrel script.
	EXPECT_GT(scrape.Value("astrel_resource_script_memory_bytes{engine=Squirrel,resource=freeroam}"), 1000.0) << response.m_strBody;
	EXPECT_LT(scrape.Value("astrel_resource_script_memory_bytes{engine=Squirrel,resource=freeroam}"),
		scrape.Value("astrel_script_memory_bytes{engine=Squirrel}"));
	// freeroam and freeroam_lua, the two resources StartServer loads.
	EXPECT_EQ(scrape.Value("astrel_resources_running{}"), 2.0);
	EXPECT_GT(scrape.Value("process_resident_memory_bytes{}"), 1e6);
}

TEST_F(Metrics, ATokenIsNeededWhenOneIsSet)
{
	ASSERT_TRUE(StartServer("<metrics>true</metrics><metricstoken>s3cret-Token</metricstoken>")) << m_Server.GetOutput();
	uint16_t usHttpPort = static_cast<uint16_t>(m_Server.GetHttpPort());
	struct tCase
	{
		std::vector<std::string> headers;
		long lStatus;
	};
	// A missing header, a wrong token, the right token with a trailing space, and the Basic scheme
	// are all refused. Only the exact Bearer token gets 200.
	const tCase cases[] = {
		{{}, 401},
		{{"Authorization: Bearer wrong"}, 401},
		{{"Authorization: Bearer s3cret-Token "}, 401},
		{{"Authorization: Basic czNjcmV0LVRva2Vu"}, 401},
		{{"Authorization: Bearer s3cret-Token"}, 200},
	};
	for (const tCase& test : cases)
	{
		HttpClient http;
		// Sent from loopback, so these cases show that loopback alone is not enough once a token
		// is set.
		tHttpResponse response = http.Get(usHttpPort, "/metrics", "127.0.0.1", test.headers);
		EXPECT_EQ(response.m_lStatus, test.lStatus) << (test.headers.empty() ? "none" : test.headers[0]);
		// The body holds the metrics only on 200, so a refusal cannot leak them in its body.
		EXPECT_EQ(response.m_strBody.find("astrel_players") != std::string::npos, test.lStatus == 200);
	}
	// The token is never written out.
	EXPECT_EQ(m_Server.GetOutput().find("s3cret"), std::string::npos);
	// The log file is read whole, so the token must appear nowhere in it.
	std::ifstream log(m_Server.GetWorkDir() + "/ServerLog.log");
	std::string strLog((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	EXPECT_EQ(strLog.find("s3cret"), std::string::npos);
}

TEST_F(Metrics, ThePageIsNotServedUnlessSwitchedOn)
{
	// Without the metrics switch the page answers 404 even from loopback.
	ASSERT_TRUE(StartServer("")) << m_Server.GetOutput();
	HttpClient http;
	tHttpResponse response = http.Get(static_cast<uint16_t>(m_Server.GetHttpPort()), "/metrics");
	EXPECT_EQ(response.m_lStatus, 404);
	EXPECT_EQ(response.m_strBody.find("astrel_players"), std::string::npos);
}
