// Resources restarted when their files change on disk, in the real server binary.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

std::string Version(int iVersion)
{
	return "addCommandHandler('ver', function() { console.log('live version " + std::to_string(iVersion) + "'); });\n";
}

class AutoReload : public testing::Test
{
protected:
	void SetUp() override
	{
		// A copy of the program in the working folder: resources/ is beside it.
		m_strBinary = m_Server.GetWorkDir() + "/Server";
		ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + m_strBinary + "'").c_str()), 0);
		m_Server.WriteFile("server.xml",
			"<server><autoreload>true</autoreload><resources><resource src='live'/><resource src='saver'/></resources></server>");
		m_Server.WriteFile("resources/live/meta.xml", "<meta><script src='server.js' type='server' language='javascript'/></meta>");
		m_Server.WriteFile("resources/live/server.js", Version(1));
		// Saves a file of its own, not named by its manifest, every second.
		m_Server.WriteFile("resources/saver/meta.xml", "<meta><script src='saver.js' type='server' language='javascript'/></meta>");
		m_Server.WriteFile("resources/saver/saver.js",
			"var saves = 0;"
			"setInterval(function() { saves++; saveTextFile('save.txt', 'save ' + saves); console.log('saver saved ' + saves); }, 1000);");
		ASSERT_TRUE(m_Server.Start(m_strBinary, {"-port", std::to_string(ServerProcess::FindFreeUdpPort()), "-httpport",
													std::to_string(ServerProcess::FindFreeTcpPort())}));
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}

	// Asks the running version until the wanted one answers or the time is up.
	bool Answers(const std::string& strLine, const std::string& strAnswer, std::chrono::seconds timeout = 10s)
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < deadline)
		{
			size_t mark = m_Server.Mark();
			if (m_Server.SendLine(strLine) && m_Server.WaitForLine(strAnswer, 250ms, nullptr, mark))
				return true;
		}
		return false;
	}
	// The file written whole and renamed over the old one, as many editors save.
	void Replace(const std::string& strName, const std::string& strContent)
	{
		m_Server.WriteFile(strName + ".swp", strContent);
		std::string strDir = m_Server.GetWorkDir() + "/";
		ASSERT_EQ(rename((strDir + strName + ".swp").c_str(), (strDir + strName).c_str()), 0);
	}

	ServerProcess m_Server;
	std::string m_strBinary;
};

}

TEST_F(AutoReload, AnEditedScriptAnswersOnceRestartedAndAFileTheResourceSavesRestartsNothing)
{
	ASSERT_TRUE(Answers("ver", "live version 1")) << m_Server.GetOutput();
	// A burst: written in place several times, then replaced by a rename.
	for (int i = 0; i < 4; ++i)
		m_Server.WriteFile("resources/live/server.js", Version(10 + i));
	Replace("resources/live/server.js", Version(2));
	ASSERT_TRUE(Answers("ver", "live version 2")) << m_Server.GetOutput();

	// The saver has saved a few times since; none of it restarted anything.
	size_t mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.WaitForLine("saver saved", 5s, nullptr, mark)) << m_Server.GetOutput();
	mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.WaitForLine("saver saved", 5s, nullptr, mark)) << m_Server.GetOutput();
	EXPECT_EQ(m_Server.CountLines("Resource live: server.js changed, restarting"), 1u) << m_Server.GetOutput();
	EXPECT_EQ(m_Server.CountLines("Resource saver:"), 0u) << m_Server.GetOutput();
	EXPECT_EQ(m_Server.CountLines("RESTART: Restarting resource live"), 1u) << m_Server.GetOutput();
	EXPECT_EQ(m_Server.CountLines("Restarting resource saver"), 0u) << m_Server.GetOutput();
}

TEST_F(AutoReload, ASyntaxErrorLeavesTheResourceFailedAndTheFixStartsItAgain)
{
	ASSERT_TRUE(Answers("ver", "live version 1")) << m_Server.GetOutput();
	m_Server.WriteFile("resources/live/server.js", "addCommandHandler('ver', function() { console.log('live version 2'); ");
	ASSERT_TRUE(m_Server.WaitForLine("Resource live failed to restart after the change: script server.js failed to run", 10s))
		<< m_Server.GetOutput();
	// The old version is not left running: its command is gone.
	ASSERT_TRUE(Answers("ver", "'ver' is not recognized")) << m_Server.GetOutput();
	size_t mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.SendLine("resources"));
	std::string strLine;
	ASSERT_TRUE(m_Server.WaitForLine("failed: script server.js failed to run", 5s, &strLine, mark)) << m_Server.GetOutput();
	EXPECT_NE(strLine.find("live"), std::string::npos) << strLine;

	// Still watched: the save that fixes it starts it again.
	m_Server.WriteFile("resources/live/server.js", Version(3));
	ASSERT_TRUE(Answers("ver", "live version 3")) << m_Server.GetOutput();
	mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.SendLine("resources"));
	ASSERT_TRUE(m_Server.WaitForLine("2 of 2 running", 5s, nullptr, mark)) << m_Server.GetOutput();
}

TEST_F(AutoReload, AStoppedResourceIsNotWatched)
{
	ASSERT_TRUE(Answers("ver", "live version 1")) << m_Server.GetOutput();
	size_t mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.SendLine("stop live") && m_Server.WaitForLine("Stopped resource live", 10s, nullptr, mark)) << m_Server.GetOutput();
	m_Server.WriteFile("resources/live/server.js", Version(2));
	// Two saves later (seconds past the settling time) nothing has restarted it.
	mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.WaitForLine("saver saved", 5s, nullptr, mark)) << m_Server.GetOutput();
	mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.WaitForLine("saver saved", 5s, nullptr, mark)) << m_Server.GetOutput();
	EXPECT_EQ(m_Server.CountLines("Resource live: server.js changed"), 0u) << m_Server.GetOutput();
}
