// The service files in examples/systemd, tried as far as a container allows: the unit passes
// systemd-analyze, and logrotate with the snippet rotates a running server's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string, so the
// find checks that follow fail instead of throwing.
std::string ReadFile(const std::string& strPath)
{
	std::ifstream file(strPath);
	return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& strPath, const std::string& strText)
{
	// The temporary stream is flushed and closed when the statement ends, so the file is complete
	// before any command below reads it.
	std::ofstream(strPath) << strText;
}

}

TEST(Operations, TheServiceUnitVerifies)
{
	// Only the work directory of this ServerProcess is used; nothing is started, so there is
	// nothing to stop.
	ServerProcess scratch;
	std::string strDir = scratch.GetWorkDir();
	std::string strUnit = ReadFile(ASTREL_SOURCE_DIR "/examples/systemd/astrel-server.service");
	ASSERT_NE(strUnit.find("ExecStart=/opt/astrel/Server"), std::string::npos);
	// The unit as installed, pointing at this build's program.
	strUnit = std::regex_replace(strUnit, std::regex("/opt/astrel/Server"), ServerProcess::DefaultBinary());
	// Runs after the program path is replaced: in the other order the ExecStart path would become
	// the work directory followed by /Server rather than this build's binary.
	strUnit = std::regex_replace(strUnit, std::regex("/opt/astrel"), strDir);
	WriteText(strDir + "/astrel-server.service", strUnit);
	// Paths are single-quoted for the shell, and both output streams go to a file that the
	// assertions below print on failure.
	std::string strCommand = "systemd-analyze verify '" + strDir + "/astrel-server.service' > '" + strDir + "/verify.txt' 2>&1";
	EXPECT_EQ(system(strCommand.c_str()), 0) << ReadFile(strDir + "/verify.txt");
	// A misspelt key is only a warning to systemd: none is wanted.
	std::string strReport = ReadFile(strDir + "/verify.txt");
	EXPECT_EQ(strReport.find("Unknown"), std::string::npos) << strReport;
	EXPECT_EQ(strReport.find("ignoring"), std::string::npos) << strReport;
}

TEST(Operations, LogrotateMovesTheLogAndTheServerGoesOnInANewOne)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir(), strLogs = strDir + "/logs";
	ASSERT_EQ(system(("mkdir -p '" + strLogs + "'").c_str()), 0);
	server.WriteFile("server.xml", "<server><logpath>" + strLogs + "</logpath></server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), {"-port", std::to_string(ServerProcess::FindFreeUdpPort()), "-noinput"}));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();

	std::string strConfig = ReadFile(ASTREL_SOURCE_DIR "/examples/systemd/astrel-server.logrotate");
	ASSERT_NE(strConfig.find("/var/log/astrel/ServerLog.log"), std::string::npos);
	strConfig = std::regex_replace(strConfig, std::regex("/var/log/astrel"), strLogs);
	// No service manager here: the signal goes to the process directly.
	strConfig = std::regex_replace(strConfig, std::regex("systemctl kill --signal=HUP astrel-server.service"),
		"kill -HUP " + std::to_string(server.GetPid()));
	WriteText(strDir + "/logrotate.conf", strConfig);
	// -f forces a rotation even though the log is new and small, and -s keeps logrotate's state
	// file inside the work directory.
	std::string strCommand = "logrotate -f -s '" + strDir + "/logrotate.state' '" + strDir + "/logrotate.conf' > '" + strDir + "/rotate.txt' 2>&1";
	ASSERT_EQ(system(strCommand.c_str()), 0) << ReadFile(strDir + "/rotate.txt");
	// Waits for the server's own report that it reopened its log after the HUP sent by the
	// rewritten config.
	ASSERT_TRUE(server.WaitForLine("Log file reopened", 10s)) << server.GetOutput();
	server.Signal(SIGTERM);
	EXPECT_EQ(server.WaitForExit(20s), 0);
	// The rotated copy must hold the start-up line, and the new file the reopen and the shutdown,
	// so both files were written by the one running server.
	EXPECT_NE(ReadFile(strLogs + "/ServerLog.log.1").find("Resources loaded"), std::string::npos) << "the rotated log";
	std::string strNew = ReadFile(strLogs + "/ServerLog.log");
	EXPECT_NE(strNew.find("Log file reopened"), std::string::npos) << strNew;
	EXPECT_NE(strNew.find("Server shutting down"), std::string::npos) << strNew;
}
