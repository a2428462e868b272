/*
 * Runs the real server binary against handwritten server.xml files and checks what it logs and the
 * code it exits with. A parameterised suite feeds rows of bad settings, each expected to stop
 * startup with code 1 before "Server is starting...", and, where a row names one, to log a detail
 * line before the final message. The other tests cover an out-of-range command-line port, settings
 * that have no effect yet, bad entries that are logged while startup goes on, unknown names and
 * XML errors, where the colour table is looked up, and a log file that grows across runs. Every
 * server that does start is stopped with SIGINT and must exit 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using TestClient::ServerProcess;

namespace {

// One row of the failure suite. m_szName becomes the test's name through the generator on
// INSTANTIATE_TEST_SUITE_P, so it must hold only letters, digits or underscores. m_szMessage is
// the line expected before the exit, and a null m_szFirst skips the ordering check.
struct tFailureCase
{
	const char* m_szName;
	const char* m_szBody;
	const char* m_szMessage;
	// Said before the message, naming the setting, the value and what is allowed.
	const char* m_szFirst = nullptr;
};

// Each call asks ServerProcess for a free UDP port. -noinput is passed on every run.
std::vector<std::string> FreePortArgs()
{
	return {"-port", std::to_string(ServerProcess::FindFreeUdpPort()), "-noinput"};
}

}

class ConfigurationFailure : public testing::TestWithParam<tFailureCase>
{
};

TEST_P(ConfigurationFailure, StopsWithMessageAndCodeOne)
{
	ServerProcess server;
	server.WriteFile("server.xml", std::string("<server>") + GetParam().m_szBody + "</server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), FreePortArgs()));
	server.CloseInput();
	// A setting that fails validation ends the process with exit code 1 rather than 0.
	EXPECT_EQ(server.WaitForExit(20s), 1);
	std::string strLine;
	// The line may already be in the output once the process has exited, so one second is enough
	// to find it.
	EXPECT_TRUE(server.WaitForLine(GetParam().m_szMessage, 1s, &strLine)) << server.GetOutput();
	if (GetParam().m_szFirst)
	{
		std::vector<std::string> lines = server.GetLines();
		// GetParam is static in gtest, so these lambdas can call it without capturing anything.
		auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(GetParam().m_szFirst) != std::string::npos; });
		auto message = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(GetParam().m_szMessage) != std::string::npos; });
		// A missing detail line leaves first at end(), so the comparison fails whenever the
		// message is there. The detail must come strictly earlier, e.g. "maxplayers: 'abc' is not
		// a number from 1 to 127" before "The max players should at least be 1!".
		EXPECT_TRUE(first < message) << server.GetOutput();
	}
	// The checks must stop the server before it begins starting up at all.
	EXPECT_FALSE(server.HasLine("Server is starting..."));
}

// The MaxPlayersText row writes <MaxPlayers> in mixed case and still gets the maxplayers message,
// so setting names are matched without regard to case.
INSTANTIATE_TEST_SUITE_P(Rows, ConfigurationFailure, testing::Values(
	tFailureCase{"MaxPlayersZero", "<maxplayers>0</maxplayers>", "The max players should at least be 1!"},
	tFailureCase{"MaxPlayersText", "<MaxPlayers>abc</MaxPlayers>", "The max players should at least be 1!",
		"maxplayers: 'abc' is not a number from 1 to 127"},
	tFailureCase{"MaxPlayersHigh", "<maxplayers>128</maxplayers>", "The max players should not be set to anything more than 127!",
		"maxplayers: '128' is not a number from 1 to 127"},
	tFailureCase{"MaxPlayersNegative", "<maxplayers>-4</maxplayers>", "The max players should not be set to anything more than 127!"},
	tFailureCase{"RConPortClash", "<rcon>true</rcon><httpport>23000</httpport>", "The rconport and httpport cannot match!"},
	tFailureCase{"StreamIntervalLow", "<streaminterval>100</streaminterval>",
		"The streaminterval must be greater than or equal to 500 and less than or equal to 5000!"},
	tFailureCase{"StreamIntervalHigh", "<streaminterval>6000</streaminterval>",
		"The streaminterval must be greater than or equal to 500 and less than or equal to 5000!"},
	tFailureCase{"GameNotHosted", "<game>bully</game>", "game: 'bully' is not a game this server knows (gta:iii, gta:vc, gta:sa, gta:iv)"},
	tFailureCase{"GameUnknown", "<game>gta:v</game>", "game: 'gta:v' is not a game this server knows (gta:iii, gta:vc, gta:sa, gta:iv)"},
	tFailureCase{"PortZero", "<port>0</port>", "The port must be from 1 to 65535!"},
	tFailureCase{"HTTPPortPastSixteenBits", "<httpport>65536</httpport>", "The httpport must be from 1 to 65535!",
		"httpport: '65536' is not a number from 1 to 65535"},
	tFailureCase{"RConPortNegative", "<rconport>-1</rconport>", "The rconport must be from 1 to 65535!"},
	tFailureCase{"SyncIntervalPastSixteenBits", "<syncinterval>70000</syncinterval>", "The syncinterval must be from 0 to 65535!"},
	tFailureCase{"ChatRateNegative", "<chatrate>-1</chatrate>", "The chatrate must be from 0 to 100000!"},
	tFailureCase{"KeyBurstZero", "<keyburst>0</keyburst>", "The keyburst must be from 1 to 100000!"}),
	[](const testing::TestParamInfo<tFailureCase>& info) { return info.param.m_szName; });

TEST(Configuration, CommandLinePortOutOfRangeStopsStartup)
{
	ServerProcess server;
	server.WriteFile("server.xml", "<server/>");
	// 87541 is past the 16-bit limit of 65535, so the value given on the command line is rejected
	// just like a bad <port> in the file.
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), {"-port", "87541", "-noinput"}));
	server.CloseInput();
	EXPECT_EQ(server.WaitForExit(20s), 1);
	EXPECT_TRUE(server.HasLine("The port must be from 1 to 65535! (command line: 87541)")) << server.GetOutput();
	EXPECT_FALSE(server.HasLine("Server is starting..."));
}

TEST(Configuration, SettingsWithoutEffectSayNotSupportedYet)
{
	ServerProcess server;
	// trains and planes are reported as not supported yet, but servername is not, so the warning
	// is given only for the settings named here.
	server.WriteFile("server.xml", "<server><trains>false</trains><planes>true</planes><servername>x</servername></server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), FreePortArgs()));
	ASSERT_TRUE(server.WaitForLine("Server is now listening", 20s)) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("trains: not supported yet")) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("planes: not supported yet"));
	EXPECT_FALSE(server.HasLine("servername: not supported yet"));
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Configuration, EntryErrorsAreLoggedAndStartupGoesOn)
{
	ServerProcess server;
	server.WriteFile("server.xml",
		"<server><syncmethod>often</syncmethod><syncpacketpriority>urgent</syncpacketpriority>"
		"<rule value=\"x\"/><rule name=\"r\"/><cvar value=\"y\"/><cvar name=\"c\"/>"
		"<modules><module/><module src=\"./missing_module\"/></modules>"
		"<resources><resource src=\"race\"/></resources>"
		"<anticheat><file src=\"a\"/><file path=\"p\"/></anticheat>"
		"<logpath>/nonexistent-folder/for/logs</logpath></server>");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), FreePortArgs()));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	// Every bad entry is logged while startup still reaches "Resources loaded". A missing module
	// is reported under its name with ".so" added and also under the name as written in the file.
	// The module and resource lines count both failures, giving 0/2 and 0/1.
	for (const char* szLine : {"Invalid syncmethod specified, using interval!", "Invalid syncpriority specified, using low!",
			 "Rule in config without name attribute!", "Rule r in config without value attribute!",
			 "CVar in config without name attribute!", "CVar c in config without value attribute!",
			 "Loading modules...", "Error loading module: attribute src not defined!", "Module ./missing_module.so failed to load!",
			 "Error loading module ./missing_module!", "0/2 Modules loaded, 2 failed",
			 "Anticheat file in config without path attribute!", "Anticheat file p in config without src attribute!",
			 "Could not open the log file /nonexistent-folder/for/logs/ServerLog.log",
			 "Error loading resource race: resource not found!", "0/1 Resources loaded, 1 failed"})
		EXPECT_TRUE(server.HasLine(szLine)) << szLine << "\n" << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Configuration, UnknownAndUnreadableSettingsAndXmlErrorsAreNamed)
{
	ServerProcess server;
	server.WriteFile("server.xml", "<server>\n<maxplayer>5</maxplayer><qqqqqqqqqqqq>1</qqqqqqqqqqqq>\n<rcon>yes</rcon><syncmethod>often</syncmethod>\n"
								   "<streamindistance>far</streamindistance><RESOURCES/>\n</server>\n  <junk");
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(), FreePortArgs()));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	for (const char* szLine : {"unknown setting 'maxplayer' (did you mean 'maxplayers'?)", "unknown setting 'qqqqqqqqqqqq'",
			 "rcon: 'yes' is not true or false; using false", "syncmethod: 'often' is not one of none, interval, replay; using interval",
			 "streamindistance: 'far' is not a number; read as 0", "server.xml: XML error at line 6, column 7: Error parsing start element tag; using the elements read before it.",
			 "Remote console: off"})
		EXPECT_TRUE(server.HasLine(szLine)) << szLine << "\n" << server.GetOutput();
	// Matching on the "(did" prefix shows that no suggestion is added when no known name is close
	// enough.
	EXPECT_FALSE(server.HasLine("unknown setting 'qqqqqqqqqqqq' (did")) << "nothing near enough to suggest";
	// <RESOURCES/> is accepted as the resources section and is not reported as unknown, again
	// matching the name without regard to case.
	EXPECT_FALSE(server.HasLine("unknown setting 'RESOURCES'"));
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Configuration, ColourTableBesideTheProgramWins)
{
	// The program's own folder is searched before the built-in archive.
	ServerProcess server;
	server.WriteFile("server.xml", "<server><game>gta:sa</game></server>");
	// The binary is copied into the work folder so that the program's own folder is the one
	// holding vehiclecolours_sa.conf.
	ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + server.GetWorkDir() + "/Server'").c_str()), 0);
	server.WriteFile("vehiclecolours_sa.conf", "# my table\r\n400 1 1\r\ngarbage\r\n");
	ASSERT_TRUE(server.Start(server.GetWorkDir() + "/Server", FreePortArgs()));
	ASSERT_TRUE(server.WaitForLine("Server is now listening", 20s)) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("vehiclecolours.conf[3] - bad syntax 'garbage'")) << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Configuration, LogFileAppendsAcrossRuns)
{
	ServerProcess server;
	std::string strLogs = server.GetWorkDir() + "/logs";
	// The empty .keep file makes the logs folder exist. Both instances below log there through the
	// absolute path in their own server.xml.
	server.WriteFile("logs/.keep", "");
	server.WriteFile("server.xml", "<server><logpath>" + strLogs + "</logpath></server>");
	for (int run = 0; run < 2; ++run)
	{
		ServerProcess instance;
		instance.WriteFile("server.xml", "<server><logpath>" + strLogs + "</logpath></server>");
		ASSERT_TRUE(instance.Start(ServerProcess::DefaultBinary(), FreePortArgs()));
		ASSERT_TRUE(instance.WaitForLine("Resources loaded", 20s)) << instance.GetOutput();
		instance.Signal(SIGINT);
		EXPECT_EQ(instance.WaitForExit(20s), 0);
	}
	std::ifstream file(strLogs + "/ServerLog.log");
	std::string strLog((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	// The order checked is an end, then a start after it, then a second end. That only holds if
	// the second run appended to the file rather than truncating it.
	size_t firstEnd = strLog.find("Logging Ended");
	ASSERT_NE(firstEnd, std::string::npos) << strLog;
	size_t secondStart = strLog.find("Logging Started", firstEnd);
	ASSERT_NE(secondStart, std::string::npos);
	EXPECT_NE(strLog.find("Logging Ended", secondStart), std::string::npos);
	// The log line carries an [INFO] tag padded with spaces before the message.
	EXPECT_NE(strLog.find("[INFO]    Server is now listening on port"), std::string::npos);
	// One byte-order mark, at the very start.
	EXPECT_EQ(strLog.rfind("\xEF\xBB\xBF"), 0u);
}
