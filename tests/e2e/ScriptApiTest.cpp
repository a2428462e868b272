// What game mode authors write every day, run by the real server binary from resources in
// JavaScript, Lua and Squirrel: bans, timers, key binds, player commands, network events and
// the console commands.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

class ScriptApi : public testing::Test
{
protected:
	void SetUp() override
	{
		// The binary runs from a copy in the working folder, beside the resources written below.
		std::string strBinary = m_Server.GetWorkDir() + "/Server";
		ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + strBinary + "'").c_str()), 0);
		m_Server.WriteFile("server.xml", "<server><resources><resource src='js'/><resource src='lua'/><resource src='sq'/></resources></server>");
		m_Server.WriteFile("resources/js/meta.xml", "<meta><script src='main.js' type='server' language='javascript'/></meta>");
		m_Server.WriteFile("resources/js/main.js",
			"addCommandHandler('banlocal', function() { server.banIP('127.0.0.1'); console.log('ban done'); });"
			"addCommandHandler('unbanlocal', function() { server.unbanIP('127.0.0.1'); console.log('unban done'); });"
			"var ticks = 0;"
			"setInterval(function() { ticks++; message('js tick ' + ticks); }, 200);"
			"addCommandHandler('jshello', function(command, parameters, client) { messageClient('js hello ' + parameters, client); });"
			"bindKey(65, 1, function(event, client) { messageClient('js key ' + event.keyCode, client); });"
			"addCommandHandler('jsloop', function() { while (true) {} });");
		m_Server.WriteFile("resources/lua/meta.xml", "<meta><script src='main.lua' type='server' language='lua'/></meta>");
		m_Server.WriteFile("resources/lua/main.lua",
			"local ticks = 0\n"
			"setInterval(function() ticks = ticks + 1 message('lua tick ' .. ticks) end, 200)\n"
			"addCommandHandler('luahello', function(command, parameters, client) messageClient('lua hello ' .. parameters, client) end)\n"
			"bindKey(66, 1, function(event, client) messageClient('lua key ' .. event.keyCode, client) end)\n"
			"addCommandHandler('lualoop', function() while true do end end)\n");
		m_Server.WriteFile("resources/sq/meta.xml", "<meta><script src='main.nut' type='server' language='squirrel'/></meta>");
		m_Server.WriteFile("resources/sq/main.nut",
			"local ticks = 0;\n"
			"setInterval(function() { ticks++; message(\"sq tick \" + ticks) }, 200);\n"
			"addEventHandler(\"OnPlayerJoined\", function(event, client) { messageClient(\"sq welcome \" + client.name, client) });\n"
			"addCommandHandler(\"sqhello\", function(command, parameters, client) { messageClient(\"sq hello \" + parameters, client) });\n"
			"bindKey(67, 1, function(event, client) { messageClient(\"sq key \" + event.keyCode, client) });\n"
			"addNetworkHandler(\"sqping\", function(client, value) { messageClient(\"sq net \" + (value * 2), client) });\n"
			"addCommandHandler(\"sqloop\", function(command, parameters, client) { while (true) {} });\n");
		// Run at start-up, as an operator's start-up file would.
		m_Server.WriteFile("commandline.txt", "/stop js\n/start js\n");
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		ASSERT_TRUE(m_Server.Start(strBinary, {"-port", std::to_string(m_usPort)}));
		// "3/3 ... 0 failed" means all three scripts loaded; if any one failed, this line would
		// differ and SetUp would time out.
		ASSERT_TRUE(m_Server.WaitForLine("3/3 Resources loaded, 0 failed", 20s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}

	// Joins and sends ready; false when the server turned the client away.
	bool Join(GameClient& client, uint32_t* puiReason = nullptr)
	{
		tJoinRequest request;
		request.m_strName = "Ann";
		if (!client.Connect(m_usPort) || !client.Send(JoinMessage(request)))
			return false;
		// Up to 300 pumps of 10 ms. A disconnect ends the wait and hands back the reason. The
		// first file-check packet is answered with an empty list and then ready, and the join
		// counts only once the ready is acknowledged within 5 s.
		for (int i = 0; i < 300; ++i)
		{
			client.Pump(10ms);
			if (client.WasDisconnected())
			{
				if (puiReason)
					*puiReason = client.GetDisconnectReason();
				return false;
			}
			for (const tReceived& packet : client.GetReceived())
			{
				if (packet.m_uiId != ID_FILE_CHECK)
					continue;
				client.Send(FileCheckAnswer({}));
				client.Send(MessageWriter(ID_READY));
				return client.WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 5s);
			}
		}
		return false;
	}
	static bool HearChat(GameClient& client, const std::string& strPrefix)
	{
		// Prefix match: any chat line that begins with strPrefix within 3 s counts, even with more
		// text after it.
		return TestClient::HearChat(client, [&](const tChatLine& line) { return line.m_strText.compare(0, strPrefix.size(), strPrefix) == 0; }, 3s);
	}

	ServerProcess m_Server;
	uint16_t m_usPort = 0;
};

// One language's resource: its command, its key and its interval.
struct tLanguage
{
	// Resource folder name, which is also the first word of every message its script sends.
	const char* m_szResource;
	const char* m_szCommand;
	// Sent in the key event alongside m_uiKey; the reply is checked only for m_uiKey.
	uint32_t m_uiScanCode;
	// Must equal the number given to the resource's bindKey, because the reply echoes
	// event.keyCode as this number.
	uint32_t m_uiKey;
};

// Runs the fixture tests once for each tLanguage value listed in INSTANTIATE_TEST_SUITE_P below.
class ScriptApiInEachLanguage : public ScriptApi, public testing::WithParamInterface<tLanguage>
{
};

}

TEST_F(ScriptApi, ABanFromAScriptRefusesTheNextJoinAndTheUnbanAdmitsIt)
{
	// These two lines come from commandline.txt. They show the start-up file ran and js is running
	// again before its command is used.
	EXPECT_TRUE(m_Server.WaitForLine("Stopped resource js", 5s)) << m_Server.GetOutput();
	EXPECT_TRUE(m_Server.WaitForLine("Started resource js", 5s));
	// The mark makes the wait below look only at output after this point, so an earlier line
	// cannot satisfy it.
	size_t mark = m_Server.Mark();
	// A line typed at the server console reaches the script's command handler.
	ASSERT_TRUE(m_Server.SendLine("banlocal"));
	ASSERT_TRUE(m_Server.WaitForLine("ban done", 5s, nullptr, mark)) << m_Server.GetOutput();
	GameClient refused;
	uint32_t uiReason = 0;
	EXPECT_FALSE(Join(refused, &uiReason));
	// The refused join must report disconnect reason 7.
	EXPECT_EQ(uiReason, 7u);
	mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.SendLine("unbanlocal"));
	ASSERT_TRUE(m_Server.WaitForLine("unban done", 5s, nullptr, mark)) << m_Server.GetOutput();
	GameClient admitted;
	EXPECT_TRUE(Join(admitted));
}

TEST_P(ScriptApiInEachLanguage, CommandsKeysAndIntervalsReachTheResourceUntilItStops)
{
	const tLanguage& language = GetParam();
	const std::string strName = language.m_szResource;
	GameClient client;
	ASSERT_TRUE(Join(client));
	// "big world" holds a space, and the expected reply carries both words, so the parameters
	// reach the handler as one string.
	client.Send(CommandMessage(language.m_szCommand, "big world"));
	EXPECT_TRUE(HearChat(client, strName + " hello big world"));
	const std::string strKey = strName + " key " + std::to_string(language.m_uiKey);
	client.Send(KeyEventMessage(true, language.m_uiScanCode, language.m_uiKey, 0, 0));
	EXPECT_TRUE(HearChat(client, strKey));

	// The 200 ms interval ("NAME tick N") fires as often as the time counted allows.
	const std::string strTick = strName + " tick ";
	client.GetReceived().clear();
	auto start = std::chrono::steady_clock::now();
	client.Pump(2000ms);
	// The elapsed time is measured rather than taken as 2000 ms, because pumping can overrun.
	auto counted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
	size_t ticks = CountChat(client, strTick);
	// No more than one a period, and one more for a tick on its way when counting began; fewer
	// only by the frames' lateness.
	EXPECT_LE(ticks, static_cast<size_t>(counted / 200 + 2)) << counted << " ms";
	// Example: 2010 ms counted gives 10 periods, so anywhere from 7 to 12 ticks passes.
	EXPECT_GE(ticks + 3, static_cast<size_t>(counted / 200)) << counted << " ms";

	// Stopped, the resource's interval, command and key are gone with it.
	size_t mark = m_Server.Mark();
	ASSERT_TRUE(m_Server.SendLine("stop " + strName));
	ASSERT_TRUE(m_Server.WaitForLine("Stopped resource " + strName, 5s, nullptr, mark));
	// The 200 ms pump lets ticks already on their way arrive before the clear, so they are not
	// counted as coming after the stop.
	client.Pump(200ms);
	client.GetReceived().clear();
	client.Send(KeyEventMessage(true, language.m_uiScanCode, language.m_uiKey, 0, 0));
	client.Send(CommandMessage(language.m_szCommand, "again"));
	// One second is five interval periods. The chat after it is heard only if the server still
	// handles this client, so zero counts below mean the handlers are gone, not that the link
	// dropped.
	client.Pump(1000ms);
	client.Send(ChatMessage("still here"));
	EXPECT_TRUE(HearChat(client, "Ann: still here"));
	EXPECT_EQ(CountChat(client, strTick), 0u);
	EXPECT_EQ(CountChat(client, strKey), 0u);
	EXPECT_EQ(CountChat(client, strName + " hello"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptApiInEachLanguage,
	testing::Values(tLanguage{"js", "jshello", 4, 65}, tLanguage{"lua", "luahello", 5, 66}, tLanguage{"sq", "sqhello", 6, 67}),
	[](const testing::TestParamInfo<tLanguage>& info) { return std::string(info.param.m_szResource); });

TEST_F(ScriptApi, SquirrelHandlersHearJoinsAndNetworkEvents)
{
	GameClient client;
	ASSERT_TRUE(Join(client));
	// The Squirrel OnPlayerJoined handler greets the client by the name it joined with.
	EXPECT_TRUE(HearChat(client, "sq welcome Ann"));
	// One integer argument, 21.
	client.Send(NetworkEventMessage("sqping", {0x01, 0x04, 21, 0x00, 0x00, 0x00}));
	// The handler doubles the value, so 21 comes back as 42.
	EXPECT_TRUE(HearChat(client, "sq net 42"));
}

TEST_F(ScriptApi, ARunawayHandlerIsStoppedInEachEngineAndThePlayerStillServed)
{
	GameClient client;
	ASSERT_TRUE(Join(client));
	struct tCase
	{
		const char* m_szCommand;
		const char* m_szWhere;
	};
	// Each stop is logged with the file and line the script was at.
	for (const tCase& c : {tCase{"jsloop", "main.js"}, tCase{"lualoop", "main.lua:5"}, tCase{"sqloop", "main.nut:7"}})
	{
		// Counts the timeout lines so far, so that only a new one, caused by this command, ends
		// the wait.
		size_t seen = m_Server.CountLines("script timed out");
		client.Send(CommandMessage(c.m_szCommand, ""));
		bool bStopped = false;
		// Up to 70 pumps of 100 ms, about 7 s, for the engine to stop the loop.
		for (int i = 0; i < 70 && !bStopped; ++i)
		{
			client.Pump(100ms);
			bStopped = m_Server.CountLines("script timed out") > seen;
		}
		EXPECT_TRUE(bStopped) << c.m_szCommand << "\n" << m_Server.GetOutput();
		EXPECT_TRUE(m_Server.HasLine(c.m_szWhere)) << c.m_szCommand << "\n" << m_Server.GetOutput();
		client.GetReceived().clear();
		// Each round ends with the Squirrel echo command, passing the runaway command's name as
		// its parameter. This shows the player is still served after each engine's stop, including
		// Squirrel's own.
		client.Send(CommandMessage("sqhello", c.m_szCommand));
		EXPECT_TRUE(HearChat(client, std::string("sq hello ") + c.m_szCommand));
	}
}
