/*
 * Starts the server binary as a child process under different configurations, options, console
 * input and signals, and checks its exit code, console lines, log files and thread names. Each
 * test makes its own ServerProcess, writes configuration or resources into its working folder
 * where needed, starts the binary, waits for named lines, then stops it by signal, console command
 * or closed input. Expected failures end with exit code 1 and a line naming the cause; clean stops
 * end with code 0 within 20 s.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using TestClient::ServerProcess;

namespace {

// Puts -port first and appends the extras in order: PortArgs(7777, {"-noinput"}) gives {"-port",
// "7777", "-noinput"}.
std::vector<std::string> PortArgs(int iPort, std::vector<std::string> extra = {})
{
	std::vector<std::string> args = {"-port", std::to_string(iPort)};
	args.insert(args.end(), extra.begin(), extra.end());
	return args;
}

}

TEST(Startup, MissingConfigurationFailsWithCodeOne)
{
	ServerProcess server;
	// No server.xml is written before this start.
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), {}));
	server.CloseInput();
	EXPECT_EQ(server.WaitForExit(20s), 1);
	EXPECT_TRUE(server.HasLine("I can't start because server.xml doesn't exist..."));
	// Standard input is not a terminal: nobody is asked for a key.
	EXPECT_FALSE(server.HasLine("Press any key to continue ...")) << server.GetOutput();
}

TEST(Startup, ConfigOptionNamesAnotherMissingFile)
{
	ServerProcess server;
	server.WriteDefaultConfig();
	// A default server.xml exists, but -CONFIG, given in capitals, points to a missing file. The
	// expected failure shows the option was honoured, and the message still names server.xml.
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), {"-CONFIG", "elsewhere.xml"}));
	server.CloseInput();
	EXPECT_EQ(server.WaitForExit(20s), 1);
	EXPECT_TRUE(server.HasLine("I can't start because server.xml doesn't exist..."));
}

TEST(Startup, UnparsableConfigurationFails)
{
	// Empty, plain text and binary content. The binary literal is split in two so the hex escape
	// stops after 7F, and it is given length 7 so its zero byte is kept.
	for (const std::string& strContent : {std::string(), std::string("garbage"), std::string("\x7F" "ELF\x02\x01\x00", 7)})
	{
		ServerProcess server;
		server.WriteFile("server.xml", strContent);
		ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), {}));
		server.CloseInput();
		EXPECT_EQ(server.WaitForExit(20s), 1);
		EXPECT_TRUE(server.HasLine("I can't start because server.xml failed to parse...")) << server.GetOutput();
		// Only non-empty content is expected to report a line and column.
		if (!strContent.empty())
		{
			EXPECT_TRUE(server.HasLine("server.xml: XML error at line 1, column ")) << server.GetOutput();
		}
	}
}

TEST(Startup, SigintStopsCleanly)
{
	ServerProcess server;
	server.WriteDefaultConfig();
	int iPort = ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(iPort, {"-maxplayers", "200"})));
	std::string strLine;
	// strLine receives the matching line, so the port and the player count given on the command
	// line are checked in its text.
	ASSERT_TRUE(server.WaitForLine("Server is now listening on port", 20s, &strLine)) << server.GetOutput();
	EXPECT_NE(strLine.find("port " + std::to_string(iPort) + " max players 200..."), std::string::npos) << strLine;
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 10s));
	ASSERT_TRUE(server.Signal(SIGINT));
	// A second Ctrl+C during shutdown does nothing harmful.
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("Server shutting down..."));
}

TEST(Startup, StartupLinesInOrder)
{
	ServerProcess server;
	server.WriteDefaultConfig();
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput"})));
	ASSERT_TRUE(server.WaitForLine("Resources loaded, 0 failed", 20s)) << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
	std::vector<std::string> expected = {"Server is starting...", "Multithreading: disabled", "Server is now listening on port",
		"Version 1.7.0, game gta:iii, server name '", "Game port ", "HTTP file server on port ", "Remote console: off",
		"Starting resources...", "0/0 Resources loaded, 0 failed", "Server shutting down..."};
	// next advances only when a line holds expected[next]. The texts must therefore appear in this
	// order, each matched once, with any other lines allowed between them.
	size_t next = 0;
	for (const std::string& strLine : server.GetLines())
		if (next < expected.size() && strLine.find(expected[next]) != std::string::npos)
			++next;
	EXPECT_EQ(next, expected.size()) << server.GetOutput();
}

TEST(Startup, ConsoleExitCommand)
{
	for (const char* szLine : {"exit", "/quit"})
	{
		ServerProcess server;
		server.WriteDefaultConfig();
		// -multithreaded is confirmed by the line below, and the test runs once for each spelling
		// of the exit command.
		ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(ServerProcess::FindFreeUdpPort(), {"-multithreaded"})));
		ASSERT_TRUE(server.WaitForLine("Multithreading: enabled", 20s));
		ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s));
		// An unknown command is answered and does not stop the server; the exit command sent after
		// it still must stop it.
		server.SendLine("frobnicate");
		ASSERT_TRUE(server.WaitForLine("'frobnicate' is not recognized as an internal or external command", 10s));
		server.SendLine(szLine);
		EXPECT_EQ(server.WaitForExit(20s), 0) << server.GetOutput();
		EXPECT_TRUE(server.HasLine("Server shutting down..."));
	}
}

TEST(Startup, ClosedInputKeepsServerRunning)
{
	// Under a service manager stdin is /dev/null: the server must go on until told to stop.
	ServerProcess server;
	server.WriteDefaultConfig();
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(ServerProcess::FindFreeUdpPort())));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s));
	server.CloseInput();
	EXPECT_FALSE(server.WaitForLine("Server shutting down...", 1500ms));
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Startup, NoInputIgnoresTypedExit)
{
	ServerProcess server;
	server.WriteDefaultConfig();
	// With -noinput the typed exit is never read, so 1.5 s later the server is still running and
	// only the signal stops it.
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput"})));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s));
	server.SendLine("exit");
	EXPECT_FALSE(server.WaitForLine("Server shutting down...", 1500ms));
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Startup, PortInUseFails)
{
	ServerProcess first;
	first.WriteDefaultConfig();
	int iPort = ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(first.Start(ServerProcess::DefaultBinary(), PortArgs(iPort, {"-noinput"})));
	// The second server starts only after the first reports it is listening, so the port is
	// already held.
	ASSERT_TRUE(first.WaitForLine("Server is now listening", 20s));

	ServerProcess second;
	second.WriteDefaultConfig();
	ASSERT_TRUE(second.Start(ServerProcess::DefaultBinary(), PortArgs(iPort, {"-noinput"})));
	second.CloseInput();
	EXPECT_EQ(second.WaitForExit(20s), 1);
	// The message must name both the port and UDP.
	EXPECT_TRUE(second.HasLine("Game port " + std::to_string(iPort) + " (UDP): Address already in use")) << second.GetOutput();
	EXPECT_TRUE(second.HasLine("Failed to start the server!")) << second.GetOutput();

	first.Signal(SIGINT);
	EXPECT_EQ(first.WaitForExit(20s), 0);
}

TEST(Startup, UnresolvableBindAddressFails)
{
	ServerProcess server;
	server.WriteDefaultConfig();
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(),
		PortArgs(ServerProcess::FindFreeUdpPort(), {"-bindip", "999.1.1.1", "-noinput"})));
	server.CloseInput();
	EXPECT_EQ(server.WaitForExit(20s), 1);
	EXPECT_TRUE(server.HasLine("(UDP): 999.1.1.1: ")) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("Failed to start the server!"));
}

TEST(Startup, TheFileServiceRunsOnItsOwnThreadAndABusyPortStopsStartup)
{
	ServerProcess server;
	server.WriteDefaultConfig();
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput"})));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	std::vector<std::string> threads = server.GetThreadNames();
	// A thread named HttpMgr must exist while the server runs.
	EXPECT_NE(std::find(threads.begin(), threads.end(), "HttpMgr"), threads.end());

	// A second server asked for the same HTTP port cannot have it.
	ServerProcess second;
	second.WriteDefaultConfig();
	ASSERT_TRUE(second.Start(ServerProcess::DefaultBinary(),
		PortArgs(ServerProcess::FindFreeUdpPort(), {"-httpport", std::to_string(server.GetHttpPort())})));
	second.CloseInput();
	EXPECT_EQ(second.WaitForExit(20s), 1);
	EXPECT_TRUE(second.HasLine("HTTP port " + std::to_string(server.GetHttpPort()) + " (TCP): Address already in use")) << second.GetOutput();
	EXPECT_TRUE(second.HasLine("Failed to start the HTTP server!")) << second.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Startup, SigtermStopsInOrderAndSighupReopensAMovedLog)
{
	ServerProcess server;
	std::string strLogs = server.GetWorkDir() + "/logs";
	// The log folder is made before the start and named in server.xml through logpath.
	ASSERT_EQ(system(("mkdir -p '" + strLogs + "'").c_str()), 0);
	server.WriteFile("server.xml", "<server><logpath>" + strLogs + "</logpath></server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput"})));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	// As logrotate does it: move the file away, then ask for a new one.
	ASSERT_EQ(rename((strLogs + "/ServerLog.log").c_str(), (strLogs + "/ServerLog.log.1").c_str()), 0);
	// After SIGHUP and the reopen line, writes go to a new ServerLog.log.
	ASSERT_TRUE(server.Signal(SIGHUP));
	ASSERT_TRUE(server.WaitForLine("Log file reopened", 10s)) << server.GetOutput();
	ASSERT_TRUE(server.Signal(SIGTERM));
	EXPECT_EQ(server.WaitForExit(20s), 0) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("Server shutting down..."));
	auto read = [](const std::string& strPath) {
		std::ifstream file(strPath);
		return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	};
	// The moved file keeps only what came before the reopen; the new file holds the reopen line
	// and the shutdown.
	std::string strOld = read(strLogs + "/ServerLog.log.1"), strNew = read(strLogs + "/ServerLog.log");
	EXPECT_NE(strOld.find("Resources loaded"), std::string::npos);
	EXPECT_EQ(strOld.find("Server shutting down"), std::string::npos) << "nothing more goes to the moved file";
	EXPECT_NE(strNew.find("Log file reopened"), std::string::npos) << strNew;
	EXPECT_NE(strNew.find("Server shutting down"), std::string::npos) << strNew;
}

TEST(Startup, ARepeatedLineComesInABurstAndTheCountOfItsHeldCopiesInALineOfItsOwn)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'").c_str()), 0);
	server.WriteFile("resources/chatty/meta.xml", "<meta><script src='chatty.js' type='server' language='javascript'/></meta>");
	server.WriteFile("resources/chatty/chatty.js", "for (let i = 0; i < 100; ++i) console.log('same old line');");
	server.WriteFile("resources/quiet/meta.xml", "<meta></meta>");
	// The server's own lines are never held back, however quickly they repeat.
	server.WriteFile("commandline.txt", "/start quiet\n/stop quiet\n/start quiet\n/stop quiet\n/start quiet\n");
	server.WriteFile("server.xml", "<server><resources><resource src='chatty'/></resources></server>");
	ASSERT_TRUE(server.Start(strDir + "/Server", PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput"})));
	// The test waits until the held-back summary line appears.
	ASSERT_TRUE(server.WaitForLine("more of: same old line", 5s)) << server.GetOutput();
	server.Signal(SIGTERM);
	EXPECT_EQ(server.WaitForExit(20s), 0);
	size_t copies = 0, held = 0, starts = 0, stops = 0;
	for (const std::string& strLine : server.GetLines())
	{
		// A summary such as "Held back 88 more of: same old line" adds 88: substr skips the 10
		// characters of "Held back " and stoul reads the leading number. The else keeps summaries,
		// which contain the text too, out of the copies.
		size_t at = strLine.find("Held back ");
		if (at != std::string::npos && strLine.find("more of: same old line") != std::string::npos)
			held += std::stoul(strLine.substr(at + 10));
		else if (strLine.find("same old line") != std::string::npos)
			++copies;
		starts += strLine.find("START: Starting resource quiet...") != std::string::npos ? 1 : 0;
		stops += strLine.find("STOP: Stopping resource quiet...") != std::string::npos ? 1 : 0;
	}
	EXPECT_GE(copies, 10u) << "the burst";
	// The printed copies and the held counts must add up to the 100 lines logged, for example 12
	// shown and 88 held.
	EXPECT_EQ(copies + held, 100u) << server.GetOutput();
	// commandline.txt starts quiet three times and stops it twice.
	EXPECT_EQ(starts, 3u) << server.GetOutput();
	EXPECT_EQ(stops, 3u) << "two, and one at shut-down\n" << server.GetOutput();
}

TEST(Startup, AFullLogIsRotatedKeepingTheFilesAskedFor)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir(), strLogs = strDir + "/logs";
	ASSERT_EQ(system(("mkdir -p '" + strLogs + "' && cp '" + ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'").c_str()), 0);
	// Each tick of the timer writes 20 lines of about 100 bytes: a 1 KiB log fills at once.
	server.WriteFile("resources/chatty/meta.xml", "<meta><script src='chatty.js' type='server' language='javascript'/></meta>");
	server.WriteFile("resources/chatty/chatty.js",
		"let n = 0; setInterval(() => { for (let i = 0; i < 20; ++i) console.log('line ' + (n++) + ' ' + 'x'.repeat(80)); }, 200);");
	server.WriteFile("server.xml", "<server><logpath>" + strLogs + "</logpath><logmaxsize>1</logmaxsize><logfiles>2</logfiles>"
								   "<resources><resource src='chatty'/></resources></server>");
	ASSERT_TRUE(server.Start(strDir + "/Server", PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput"})));
	ASSERT_TRUE(server.WaitForLine("line 200 ", 10s)) << server.GetOutput();
	server.Signal(SIGTERM);
	EXPECT_EQ(server.WaitForExit(20s), 0);
	struct stat info;
	// stat returns 0 when the file exists. The live log and two rotated files must exist and a
	// third must not, matching logfiles 2.
	EXPECT_EQ(stat((strLogs + "/ServerLog.log").c_str(), &info), 0);
	EXPECT_EQ(stat((strLogs + "/ServerLog.log.1").c_str(), &info), 0);
	EXPECT_EQ(stat((strLogs + "/ServerLog.log.2").c_str(), &info), 0);
	EXPECT_NE(stat((strLogs + "/ServerLog.log.3").c_str(), &info), 0) << "two rotated files kept";
}

TEST(Startup, AConsoleWithoutAPasswordIsNamedAndWarnedAbout)
{
	ServerProcess server;
	// A free TCP port for the remote console, passed with -rconport.
	int iRConPort = ServerProcess::FindFreeTcpPort();
	server.WriteFile("server.xml", "<server><rcon>true</rcon><servername>Named</servername></server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(),
		PortArgs(ServerProcess::FindFreeUdpPort(), {"-noinput", "-rconport", std::to_string(iRConPort)})));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	// The servername from server.xml appears in the version line.
	EXPECT_TRUE(server.HasLine("Version 1.7.0, game gta:iii, server name 'Named'")) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("Remote console on port " + std::to_string(iRConPort) + " (TCP) on all interfaces; admin page at http://127.0.0.1:" +
		std::to_string(iRConPort) + "/"))
		<< server.GetOutput();
	// rcon is on and server.xml sets no rconpassword, so the warning must appear.
	EXPECT_TRUE(server.HasLine("The remote console is on but rconpassword is empty: nobody can log in")) << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}
