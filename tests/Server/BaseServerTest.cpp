#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Server/GTAServer.h"

using namespace Astrel3D;

namespace {

class BaseServerTest : public testing::Test
{
protected:
	BaseServerTest() : m_Server(&m_Context)
	{
		m_Context.SetConsoleColours(false);
	}

	std::string WriteTemp(const std::string& strContent)
	{
		char szTemplate[] = "/tmp/astrel-config-XXXXXX";
		int fd = mkstemp(szTemplate);
		EXPECT_GE(fd, 0);
		close(fd);
		std::ofstream(szTemplate, std::ios::binary) << strContent;
		m_Files.push_back(szTemplate);
		return szTemplate;
	}
	~BaseServerTest() override
	{
		for (const std::string& strFile : m_Files)
			unlink(strFile.c_str());
	}

	Context m_Context;
	CGTAServer m_Server;
	std::vector<std::string> m_Files;
};

}

TEST_F(BaseServerTest, OverridesAreAppliedUnchecked)
{
	tCommandLine commandLine;
	commandLine.m_Port.Set(65536 + 22003);
	commandLine.m_MaxPlayers.Set(200);
	commandLine.m_BindIP.Set(std::string(100, '1'));
	commandLine.m_Multithreaded.Set(true);
	m_Server.ApplyCommandLine(commandLine);
	EXPECT_EQ(m_Server.GetSettings().m_usPort, 22003);
	EXPECT_EQ(m_Server.GetSettings().m_usHTTPPort, 22000);
	EXPECT_EQ(m_Server.GetSettings().m_iMaxPlayers, 200);
	EXPECT_EQ(m_Server.GetSettings().m_strBindIP.size(), 63u);
	EXPECT_TRUE(m_Server.GetSettings().m_bMultithreaded);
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
		CGTAServer server(&m_Context);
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

TEST_F(BaseServerTest, ConfigurationFailures)
{
	EXPECT_EQ(m_Server.LoadConfig("/nonexistent/server.xml"), CBaseServer::LOADCONFIG_MISSING);
	EXPECT_EQ(m_Server.LoadConfig(WriteTemp("").c_str()), CBaseServer::LOADCONFIG_PARSE_FAILED);
	EXPECT_EQ(m_Server.LoadConfig(WriteTemp("not xml at all").c_str()), CBaseServer::LOADCONFIG_PARSE_FAILED);
	EXPECT_EQ(m_Server.LoadConfig(WriteTemp("<server><port>1</server>").c_str()), CBaseServer::LOADCONFIG_PARSE_FAILED);
	EXPECT_EQ(m_Server.LoadConfig(WriteTemp(std::string("\x00\xFF\x13\x37<\x01", 6)).c_str()), CBaseServer::LOADCONFIG_PARSE_FAILED);
	EXPECT_EQ(m_Server.LoadConfig(WriteTemp("<server/>").c_str()), CBaseServer::LOADCONFIG_OK);
}
