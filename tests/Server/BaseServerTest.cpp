#include <gtest/gtest.h>

#include <string>

#include "Server/CommandLine.h"
#include "Server/GTAServer.h"
#include "ServerTestContext.h"

using namespace Astrel3D;

namespace {

class BaseServerTest : public testing::Test
{
protected:
	BaseServerTest() : m_Server(&m_Env.m_Context) {}

	ServerTestContext m_Env;
	CGTAServer m_Server;
};

}

TEST_F(BaseServerTest, CommandLineOverrides)
{
	tCommandLine commandLine;
	commandLine.m_Port.Set(22003);
	commandLine.m_MaxPlayers.Set(200);
	commandLine.m_BindIP.Set(std::string(100, '1'));
	commandLine.m_Multithreaded.Set(true);
	EXPECT_TRUE(m_Server.ApplyCommandLine(commandLine));
	EXPECT_EQ(m_Server.GetSettings().m_usPort, 22003);
	EXPECT_EQ(m_Server.GetSettings().m_usHTTPPort, 22000);
	EXPECT_EQ(m_Server.GetSettings().m_iMaxPlayers, 200) << "the player limit may go past 127";
	EXPECT_EQ(m_Server.GetSettings().m_strBindIP.size(), 63u);
	EXPECT_TRUE(m_Server.GetSettings().m_bMultithreaded);

	// A port that does not fit is refused, never wrapped into another port.
	for (int iPort : {0, -1, 65536 + 22003, 65536})
	{
		for (Optional<int> tCommandLine::*pOption : {&tCommandLine::m_Port, &tCommandLine::m_HTTPPort, &tCommandLine::m_RConPort})
		{
			tCommandLine bad;
			(bad.*pOption).Set(iPort);
			EXPECT_FALSE(m_Server.ApplyCommandLine(bad)) << iPort;
		}
	}
	EXPECT_EQ(m_Server.GetSettings().m_usPort, 22003);
}

TEST_F(BaseServerTest, ConsoleLinesReachCommands)
{
	struct Case
	{
		const char* m_szLine;
		bool m_bStops;
	};
	for (const Case& c : {Case{"", false}, Case{"/", false}, Case{"say hello", false}, Case{"exitnow", false},
			 Case{"EXIT", true}, Case{"/quit", true}, Case{"exit now", true}})
	{
		CGTAServer server(&m_Env.m_Context);
		server.RunConsoleLine(c.m_szLine);
		EXPECT_EQ(server.IsShutdownRequested(), c.m_bStops) << c.m_szLine;
		EXPECT_EQ(server.GetQuitEvent().Poll(), c.m_bStops) << c.m_szLine;
	}
}

TEST_F(BaseServerTest, OverlongConsoleLineIsIgnored)
{
	m_Server.RunConsoleLine("exit " + std::string(251, 'x'));
	EXPECT_FALSE(m_Server.IsShutdownRequested());
	m_Server.RunConsoleLine("exit " + std::string(250, 'x'));
	EXPECT_TRUE(m_Server.IsShutdownRequested());
}

TEST_F(BaseServerTest, ConfigurationFiles)
{
	EXPECT_EQ(m_Server.LoadConfig("/nonexistent/server.xml"), CBaseServer::LOADCONFIG_MISSING);
	for (const std::string& strBad : {std::string(), std::string("not xml at all"),
			 std::string("\x00\xFF\x13\x37<\x01", 6), std::string("HBF\xFF\x07\x00\x00\x00", 8)})
		EXPECT_EQ(m_Server.LoadConfig(m_Env.WriteTemp(strBad).c_str()), CBaseServer::LOADCONFIG_PARSE_FAILED) << strBad;
	EXPECT_EQ(m_Server.LoadConfig(m_Env.WriteTemp("<server/>").c_str()), CBaseServer::LOADCONFIG_OK);
	// A tree with a parse error after its root opened is used as far as it was read.
	EXPECT_EQ(m_Server.LoadConfig(m_Env.WriteTemp("<server><port>1234</port><maxplayers>7</server>").c_str()), CBaseServer::LOADCONFIG_OK);
	EXPECT_EQ(m_Server.GetSettings().m_usPort, 1234);
	EXPECT_EQ(m_Server.GetSettings().m_iMaxPlayers, 7);
	EXPECT_EQ(m_Server.LoadConfig(m_Env.WriteTemp("<server><maxplayers>0</maxplayers></server>").c_str()), CBaseServer::LOADCONFIG_REJECTED);
}

TEST_F(BaseServerTest, RulesKeepTheirPlace)
{
	m_Server.SetRule("b", "1");
	m_Server.SetRule("Version", "2.0");
	m_Server.SetRule("b", "2");
	ASSERT_EQ(m_Server.GetRules().size(), 2u);
	EXPECT_EQ(m_Server.GetRules()[0].first, "Version");
	EXPECT_EQ(m_Server.GetRules()[0].second, "2.0");
	EXPECT_EQ(*m_Server.GetRule("b"), "2");
	EXPECT_EQ(m_Server.GetRule("B"), nullptr);
}
