// A real server in this process running a JavaScript environment, with game clients over ENet.
// (Scripts come from resources once those exist; here the test makes the environment itself.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>

#include "EngineOf.h"
#include "InProcessServerTest.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/HTTPMgr.h"
#include "Scripting/TimerHandlers.h"
#include "Server/CommandLine.h"
#include "Server/Elements/ServerBlip.h"
#include "Server/GTAServer.h"
#include "Server/ServerResourceMgr.h"
#include "Server/World.h"
#include "ServerTestContext.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"
#include "../../src/JSScripting/JSEngine.h"
#include "../../src/LuaScripting/LuaEngine.h"
#include "../Scripting/TinyHTTPServer.h"

using namespace Astrel3D;
using namespace std::chrono_literals;

namespace {

// The limits count whole milliseconds: a span they see may be this much longer than one measured here.
constexpr long long TICK_ROUNDING_MS = 2;

// Every test gets a started server with the HTTP server off, loopback allowed for HTTP requests,
// and one JavaScript environment, "game", limited to 1000 ms per run. m_Client is the only client
// listed in m_Pumped, so tests with a second client pump it themselves inside their PumpUntil
// conditions.
class ScriptedServer : public InProcessServerTest<>
{
protected:
	void SetUp() override
	{
		MakeServer();
		m_Pumped = {&m_Client};
		ASSERT_TRUE(StartServer("<httpserver>false</httpserver><httpallowhosts>127.0.0.1</httpallowhosts>"));
		// The 1000 ms limit is what stops the endless handler in
		// ARunawayHandlerIsStoppedAndPlayersAreStillServed; tests that must run long (password
		// hashing, filling the element table) raise it to 30000 themselves.
		EngineOf<CJSScripting>(m_pServer->GetScripting())->SetTimeLimit(1000);
		// The cast assumes the JavaScript engine makes CJSScriptEnvironment objects; a failed
		// creation gives null and stops the test at the next line.
		m_pEnvironment = static_cast<CJSScriptEnvironment*>(EngineOf<CJSScripting>(m_pServer->GetScripting())->CreateEnvironment("game"));
		ASSERT_NE(m_pEnvironment, nullptr);
	}
	void TearDown() override
	{
		// The environment is destroyed before the server is reset, so it goes while the scripting
		// that made it still exists; m_pEnvironment may be the one XmlDocumentsAndElements made in
		// place of "game".
		if (m_pEnvironment)
			m_pEnvironment->Destroy();
		m_pServer.reset();
	}

	// Looks through every chat line the client has received so far (m_Client unless another is
	// given) for a substring, so "Ann: after" matches a relayed line carrying the sender's name;
	// the colour of the first match is written to puiColour.
	bool ReceivedChat(const std::string& strText, uint32_t* puiColour = nullptr, TestClient::GameClient* pClient = nullptr)
	{
		for (const TestClient::tChatLine& line : TestClient::ChatLines(pClient ? *pClient : m_Client))
		{
			if (line.m_strText.find(strText) != std::string::npos)
			{
				if (puiColour)
					*puiColour = line.m_uiColour;
				return true;
			}
		}
		return false;
	}
	// The ASSERT inside this void helper only returns from Join on failure; the calling test keeps
	// running, so later checks see a client that never joined.
	void Join(TestClient::GameClient* pClient = nullptr, const char* szName = "Ann") { ASSERT_TRUE(JoinClient(pClient ? *pClient : m_Client, szName)); }
	// Runs the script and checks the condition in it; a failed condition throws.
	bool ScriptHolds(const std::string& strScript, const std::string& strCondition)
	{
		// The condition sits on its own line after the script, so both run in one DoString and the
		// condition sees the script's variables; globals stay in m_pEnvironment between calls, so
		// an empty script checks what earlier calls left.
		std::string strText = strScript + "\nif (!(" + strCondition + ")) throw new Error('does not hold');";
		return m_pEnvironment->DoString(strText.c_str(), "check.js");
	}

	// Replaced by XmlDocumentsAndElements; TearDown destroys whichever environment is current.
	CJSScriptEnvironment* m_pEnvironment = nullptr;
	TestClient::GameClient m_Client;
};

}

// One handler for joins, the same in each language.
struct tGreeter
{
	// Engine name passed to GetVM.
	const char* m_szEngine;
	// File name handed to DoFile with the script.
	const char* m_szFile;
	// Script text in that engine's language; each greets with 'Hello, ' + name + '!'.
	const char* m_szScript;
};

// Each case inherits the full ScriptedServer setup, including the JavaScript "game" environment,
// which stays idle here.
class GreeterInEachLanguage : public ScriptedServer, public testing::WithParamInterface<tGreeter>
{
};

TEST_P(GreeterInEachLanguage, AJoinedHandlerGreetsTheNewPlayer)
{
	// A null VM for the named engine ends this case before anything is created.
	CScriptingVM* pVM = m_pServer->GetScripting()->GetVM(GetParam().m_szEngine);
	ASSERT_NE(pVM, nullptr);
	CScriptEnvironment* pGreeter = pVM->CreateEnvironment("greeter");
	ASSERT_NE(pGreeter, nullptr);
	const std::string strScript = GetParam().m_szScript;
	// DoFile reads the script text from a memory stream, so no file on disk is needed.
	Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(strScript.data(), strScript.size()));
	EXPECT_TRUE(pGreeter->DoFile(pStream, GetParam().m_szFile));
	// The join comes after the handler is registered, so OnPlayerJoined reaches it; "Ann" is
	// Join's default name.
	Join();
	EXPECT_TRUE(PumpUntil([&] { return ReceivedChat("Hello, Ann!"); }));
	// TearDown only destroys m_pEnvironment, so the extra environment is destroyed here.
	pGreeter->Destroy();
}

// The engine name becomes the case's suffix (…/SpiderMonkey, …/Lua, …/Squirrel); GoogleTest
// accepts only letters, digits and underscores there, so a new engine name must keep to them.
INSTANTIATE_TEST_SUITE_P(Languages, GreeterInEachLanguage,
	testing::Values(tGreeter{"SpiderMonkey", "game.js",
						"addEventHandler('OnPlayerJoined', function(event, client) { messageClient('Hello, ' + client.name + '!', client); });"},
		tGreeter{"Lua", "game.lua", "addEventHandler('OnPlayerJoined', function(event, client) messageClient('Hello, ' .. client.name .. '!', client) end)"},
		tGreeter{"Squirrel", "game.nut",
			"addEventHandler(\"OnPlayerJoined\", function(event, client) { messageClient(\"Hello, \" + client.name + \"!\", client) });"}),
	[](const testing::TestParamInfo<tGreeter>& info) { return std::string(info.param.m_szEngine); });

TEST_F(ScriptedServer, ASecondReadyFromAnAdmittedClientChangesNothing)
{
	// The handler counts joins so the repeated ready can be shown not to run OnPlayerJoined again.
	ASSERT_TRUE(m_pEnvironment->DoString("var joined = 0; addEventHandler('OnPlayerJoined', function(event, client) { ++joined; });", "game.js"));
	Join();
	// Clearing what was received makes the two WaitForPacket checks below see only packets sent
	// after the repeated ready.
	m_Client.GetReceived().clear();
	m_Client.Send(TestClient::MessageWriter(TestClient::ID_READY));
	// The chat is a marker: once "Ann: after" comes back, the server has handled the ready sent
	// before it on the same connection.
	m_Client.Send(TestClient::ChatMessage("after"));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Ann: after"); }));
	EXPECT_TRUE(ScriptHolds("", "joined == 1"));
	// A 0 ms wait only inspects packets already received; the marker above makes sure any reply to
	// the ready would already be there.
	EXPECT_FALSE(m_Client.WaitForPacket(TestClient::ID_READY_ACKNOWLEDGED, nullptr, 0ms)) << "not acknowledged twice";
	EXPECT_FALSE(m_Client.WaitForPacket(TestClient::ID_RESOURCE_LIST, nullptr, 0ms)) << "the world is not sent again";
}

TEST_F(ScriptedServer, ARunawayHandlerIsStoppedAndPlayersAreStillServed)
{
	// Only the text 'loop' makes the handler spin, so any other chat still passes through it
	// normally.
	ASSERT_TRUE(m_pEnvironment->DoString(
		"addEventHandler('OnPlayerChat', function(event, client, text) { if (text == 'loop') { while (true) {} } });", "game.js"));
	Join();
	auto start = std::chrono::steady_clock::now();
	m_Client.Send(TestClient::ChatMessage("loop"));
	// The chat is still relayed after the handler is stopped by the 1000 ms time limit set in
	// SetUp.
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Ann: loop"); }));
	// Six seconds leaves room above the one-second limit on a slow machine while still failing if
	// the loop were never stopped.
	EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
	// A second chat shows the server keeps serving the same player once the runaway run is over.
	m_Client.Send(TestClient::ChatMessage("after"));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Ann: after"); }));
	EXPECT_TRUE(m_Client.IsConnected());
}

TEST_F(ScriptedServer, AScriptKeepingAClientAfterItLeftGetsNoCrash)
{
	// The handler stores the client object in a script global so it outlives the player's leaving.
	ASSERT_TRUE(m_pEnvironment->DoString("var kept = null; addEventHandler('OnPlayerJoined', function(e, c) { kept = c; });", "game.js"));
	Join();
	m_Client.Disconnect(0);
	// Waiting for a player count of zero makes sure the server has handled the leave before the
	// script uses the kept object.
	ASSERT_TRUE(PumpUntil([&] { return m_pServer->GetPlayerCount() == 0; }));
	// A collection runs between the leave and the script's use of the kept object, so that object
	// is used after whatever a collection frees.
	m_pServer->GetScripting()->CollectGarbage();
	// The departed client's object is still a valid object; sending to it goes nowhere.
	EXPECT_TRUE(m_pEnvironment->DoString("messageClient('anyone there?', kept); kept = null; collectGarbage();", "game.js"));
}

TEST_F(ScriptedServer, TimersRunInTheMainLoop)
{
	// The interval counts its own ticks and clears itself on the third, passing the client through
	// setInterval's extra argument.
	ASSERT_TRUE(m_pEnvironment->DoString(
		"addEventHandler('OnPlayerJoined', function(event, client) {"
		"  var count = 0;"
		"  var timer = setInterval(function(c) { if (++count == 3) { clearInterval(timer); messageClient('three ticks', c); } }, 50, client);"
		"});",
		"game.js"));
	Join();
	// The message only arrives if timers fire while the fixture pumps the server's main loop.
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("three ticks"); }));
	// Clearing the interval from inside its own callback leaves no timer behind.
	EXPECT_EQ(m_pServer->GetTimerHandlers()->GetCount(), 0u);
}

TEST_F(ScriptedServer, ChatFunctionsReachTheirAudienceInTheirColour)
{
	// The second client is not in m_Pumped, so every wait below pumps it with other.Pump(0ms).
	TestClient::GameClient other;
	Join();
	Join(&other, "Bob");
	// The handler captures each sender's client object by the text they chat, giving the script
	// handles to both players.
	ASSERT_TRUE(m_pEnvironment->DoString(
		"var ann = null, bob = null;"
		"addEventHandler('OnPlayerChat', function(e, c, text) { if (text == 'me') ann = c; if (text == 'me too') bob = c; });", "game.js"));
	m_Client.Send(TestClient::ChatMessage("me"));
	// Waiting until Bob sees Ann's line means the chat event ran and ann is set.
	ASSERT_TRUE(PumpUntil([&] { other.Pump(0ms); return ReceivedChat("Ann: me", nullptr, &other); }));
	other.Send(TestClient::ChatMessage("me too"));
	// Likewise, Ann seeing Bob's line means bob is set before the messages are sent.
	ASSERT_TRUE(PumpUntil([&] { other.Pump(0ms); return ReceivedChat("Bob: me too"); }));

	ASSERT_TRUE(m_pEnvironment->DoString(
		"message('to all');"
		"messageClient('only Ann', ann, 0x80112233);"
		"messageAllExcept('not to Ann', ann);", "game.js"));
	uint32_t uiColour = 0;
	// The message sent without a colour is captured from Bob's copy so its default colour can be
	// checked below.
	ASSERT_TRUE(PumpUntil([&] { other.Pump(0ms); return ReceivedChat("not to Ann", nullptr, &other) && ReceivedChat("to all", &uiColour, &other); }));
	EXPECT_EQ(uiColour, 0xFF00FF00u);
	// Ann's private line comes in the colour the script gave messageClient.
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("only Ann", &uiColour); }));
	EXPECT_EQ(uiColour, 0x80112233u);
	// These negative checks run after the positive waits, which saw messages sent in the same
	// DoString, so a wrongly delivered line would already have arrived.
	EXPECT_FALSE(ReceivedChat("not to Ann"));
	EXPECT_FALSE(ReceivedChat("only Ann", nullptr, &other));

	// A client argument is required and must be a client.
	for (const char* szCall : {"messageClient('x', null)", "messageClient('x')", "messageAllExcept('x', 5)", "message()"})
		EXPECT_FALSE(m_pEnvironment->DoString(szCall, "game.js")) << szCall;
}

TEST_F(ScriptedServer, ServerNameAndGameModeAreCutAndSentToEveryone)
{
	Join();
	// A 100-character name is given so the cut to 63 bytes shows up in both the packet and the
	// settings.
	ASSERT_TRUE(m_pEnvironment->DoString("server.name = 'N'.repeat(100); server.gameMode = 'Deathmatch';", "game.js"));
	// Scans every received packet for one with the id whose decoded string equals the text;
	// undecodable packets are skipped.
	auto sent = [&](uint32_t uiId, const std::string& strText) {
		for (const auto& packet : m_Client.GetReceived())
		{
			std::string strValue;
			if (packet.m_uiId == uiId && TestClient::DecodeString(packet, &strValue) && strValue == strText)
				return true;
		}
		return false;
	};
	ASSERT_TRUE(PumpUntil([&] { return sent(TestClient::ID_SERVER_NAME, std::string(63, 'N')) && sent(TestClient::ID_GAME_MODE, "Deathmatch"); }));
	// The stored setting holds the cut name, not the 100 characters the script gave.
	EXPECT_EQ(m_pServer->GetSettings().m_strServerName, std::string(63, 'N'));
	// A cut never splits a character: 31 two-byte letters plus one more would cross byte 63.
	ASSERT_TRUE(m_pEnvironment->DoString("server.name = '\u00e9'.repeat(40);", "game.js"));
	// 40 copies of é are 80 UTF-8 bytes; the longest whole-letter cut within 63 bytes is 31
	// letters, 62 bytes.
	EXPECT_EQ(m_pServer->GetSettings().m_strServerName.size(), 62u);
	// m_usPort is the port the base started the server on; the script reads the same value.
	EXPECT_TRUE(ScriptHolds("", "server.port == " + std::to_string(m_usPort) + " && server.game == 1 && server.maxClients == 32"));
	// Read-only properties keep their value.
	EXPECT_TRUE(ScriptHolds("server.port = 1;", "server.port == " + std::to_string(m_usPort)));
}

TEST_F(ScriptedServer, RulesKeepTheirPlaceAndMatchExactly)
{
	// Setting Map again replaces its value, and lookup is case-sensitive, so 'map' finds nothing.
	EXPECT_TRUE(ScriptHolds("server.setRule('Map', 'Liberty'); server.setRule('Weather', 'Rain'); server.setRule('Map', 'Vice');",
		"server.getRule('Map') == 'Vice' && server.getRule('map') === null && server.getRule('Weather') == 'Rain'"));
	const auto& rules = m_pServer->GetRules();
	// The rules are searched in their stored order to see where each name ended up.
	auto map = std::find_if(rules.begin(), rules.end(), [](const auto& rule) { return rule.first == "Map"; });
	auto weather = std::find_if(rules.begin(), rules.end(), [](const auto& rule) { return rule.first == "Weather"; });
	ASSERT_NE(map, rules.end());
	// Map was set first and replaced after Weather was added, yet stays before it: replacing keeps
	// a rule's place; comparing iterators needs a random-access container.
	EXPECT_LT(map, weather);
}

TEST_F(ScriptedServer, AScriptBanRefusesTheNextJoinAndAnUnbanAdmitsIt)
{
	ASSERT_TRUE(ScriptHolds("server.banIP('127.0.0.1');", "server.isIPBanned('127.0.0.1') && !server.isIPBanned('127.0.0.2')"));
	// The join is done by hand rather than with Join, whose assertion would fail on the refusal
	// this test expects.
	m_Client.StartConnect(m_usPort);
	TestClient::tJoinRequest request;
	request.m_strName = "Ann";
	ASSERT_TRUE(PumpUntil([&] { return m_Client.IsConnected(); }));
	m_Client.Send(TestClient::JoinMessage(request));
	ASSERT_TRUE(PumpUntil([&] { return !m_Client.IsConnected(); }));
	// The refused join ends with disconnect reason 7.
	EXPECT_EQ(m_Client.GetDisconnectReason(), 7u);

	// unbanIP returns whether an entry existed, so the second call on the same address gives
	// false.
	EXPECT_TRUE(ScriptHolds("var existed = server.unbanIP('127.0.0.1');", "existed && !server.unbanIP('127.0.0.1') && !server.isIPBanned('127.0.0.1')"));
	TestClient::GameClient again;
	// A fresh client is used because m_Client was disconnected by the refusal.
	Join(&again);
	EXPECT_TRUE(again.IsConnected());

	// Timed bans end; a negative time is refused.
	EXPECT_TRUE(ScriptHolds("server.banIP('10.1.1.1', 60000); server.banIP('10.1.1.2'); server.unbanAllIPs();",
		"!server.isIPBanned('10.1.1.1') && !server.isIPBanned('10.1.1.2')"));
	// The negative time makes the call throw, so the run fails.
	EXPECT_FALSE(m_pEnvironment->DoString("server.banIP('10.1.1.3', -5);", "game.js"));
	// unbanAllIPs removed both earlier bans and the refused call added none, so the list is empty.
	EXPECT_EQ(m_pServer->GetBanList().GetCount(), 0u);
}

TEST_F(ScriptedServer, AScriptShutdownStopsTheMainLoop)
{
	EXPECT_FALSE(m_pServer->IsShutdownRequested());
	// Stdout is captured around the call because the shutdown request is reported by printing.
	testing::internal::CaptureStdout();
	bool bRan = m_pEnvironment->DoString("server.shutdown();", "game.js");
	std::string strOutput = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(bRan);
	// Only the request flag is checked; the main loop is not run here.
	EXPECT_TRUE(m_pServer->IsShutdownRequested());
	EXPECT_NE(strOutput.find("Script requested server shutdown!"), std::string::npos) << strOutput;
}

TEST_F(ScriptedServer, AKeyBindRunsForTheClientsKeyPress)
{
	// The two bindings differ in their second argument; the second one reports the event's down
	// field to show it runs on the release.
	ASSERT_TRUE(m_pEnvironment->DoString(
		"bindKey(102, 1, function(event, client) { messageClient('pressed ' + event.keyCode + ' mod ' + event.mod, client); });"
		"bindKey(103, 0, function(event, client) { messageClient('released ' + event.down, client); });", "game.js"));
	Join();
	// The mod value 0x40 reaches the script as event.mod, printed as 64.
	m_Client.Send(TestClient::KeyEventMessage(true, 33, 102, 0x40, 0));
	m_Client.Send(TestClient::KeyEventMessage(true, 34, 103, 0, 0));
	m_Client.Send(TestClient::KeyEventMessage(false, 34, 103, 0, 0));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("pressed 102 mod 64") && ReceivedChat("released false"); }));
	// Any non-zero down byte is a press.
	TestClient::MessageWriter pressWithTwo(TestClient::ID_KEY_EVENT);
	// The packet is written by hand to put 2 in the down byte: one byte, two 32-bit fields with
	// the key code second, a 16-bit mod and another 32-bit field.
	pressWithTwo.U8(2).U32(35).U32(102).U16(0x01).U32(0);
	m_Client.Send(pressWithTwo);
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("pressed 102 mod 1"); }));
	// A cut-short report is dropped.
	TestClient::MessageWriter shortReport(TestClient::ID_KEY_EVENT);
	// Only five bytes follow the id, fewer than the full report above.
	shortReport.U8(1).U32(33);
	m_Client.Send(shortReport);
	// A chat after the short report shows the connection survived and later messages are still
	// handled.
	m_Client.Send(TestClient::ChatMessage("still here"));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Ann: still here"); }));
}

TEST_F(ScriptedServer, AChatFloodIsLimitedWhileAnotherPlayerStillChats)
{
	TestClient::GameClient other;
	Join();
	Join(&other, "Bob");
	auto start = std::chrono::steady_clock::now();
	// Sixty chats are sent at once, far more than the burst allows.
	for (int i = 0; i < 60; ++i)
		m_Client.Send(TestClient::ChatMessage("flood " + std::to_string(i)));
	// The last of the flood to arrive was relayed no later than it arrived.
	size_t flood = 0;
	auto lastRelayed = start;
	// Records when Bob's count of flood lines last grew, so lastRelayed marks the arrival of the
	// last relayed flood line.
	auto count = [&] {
		other.Pump(0ms);
		if (TestClient::CountChat(other, "Ann: flood") > flood)
		{
			flood = TestClient::CountChat(other, "Ann: flood");
			lastRelayed = std::chrono::steady_clock::now();
		}
	};
	// "flood 9" is the tenth line, still inside the burst, so it must come through.
	ASSERT_TRUE(PumpUntil([&] { count(); return ReceivedChat("Ann: flood 9", nullptr, &other); }));
	// Bob's chat must still get through while Ann is being limited, so the limit applies to each
	// player on its own.
	other.Send(TestClient::ChatMessage("my turn"));
	ASSERT_TRUE(PumpUntil([&] { count(); return ReceivedChat("Bob: my turn", nullptr, &other); }));
	// The relaying span runs from the first send to the last flood line Bob received.
	auto relaying = std::chrono::duration_cast<std::chrono::milliseconds>(lastRelayed - start).count();
	// The default burst of 10, and what the default rate of 5 a second refilled while the flood
	// was relayed (examples/server.xml, chatburst and chatrate); the bucket starts full.
	EXPECT_GE(flood, 10u);
	// Example: with relaying at 1000 ms the bound is 10 + (1000 + 2) * 5 / 1000 = 10 + 5 = 15
	// lines; integer division rounds the refill down.
	EXPECT_LE(flood, static_cast<size_t>(10 + (relaying + TICK_ROUNDING_MS) * 5 / 1000)) << relaying << " ms";
	// Flooding limits the chat but does not disconnect the sender.
	EXPECT_TRUE(m_Client.IsConnected());
}

TEST_F(ScriptedServer, ClientObjectsAndLookups)
{
	Join();
	// Ann is the only client, at index 0; indices 1, 255 and -1 give null, while localClient is
	// the console, whose ping reads 0.
	EXPECT_TRUE(ScriptHolds("var c = getClients()[0];",
		"getClients().length == 1 && c.name == 'Ann' && c.index == 0 && c.game == 1 && !c.console && !c.administrator"
		" && c.ip == '127.0.0.1' && c.ping >= 0 && getClient(0) === c && getClient(1) === null && getClient(-1) === null"
		" && getClient(255) === null && localClient.console && getConsole() === localClient && localClient.ping == 0"
		" && localPlayer === null && c.player === null"));
	// 256 is out of range for an index, so the lookup throws instead of returning null.
	EXPECT_FALSE(m_pEnvironment->DoString("getClient(256);", "game.js"));
	// The console cannot be disconnected from a script.
	EXPECT_FALSE(m_pEnvironment->DoString("getConsole().disconnect();", "game.js"));

	EXPECT_TRUE(ScriptHolds("c.setData('score', 5); c.setData('local', 'x', false); c.setData('gone', 1); c.removeData('gone');",
		"c.getData('score') === 5 && c.getData('local') === 'x' && c.getData('gone') === undefined && c.getData('never') === undefined"));
	// A 1 MiB string is past the size limit for stored data, so the call throws.
	EXPECT_FALSE(m_pEnvironment->DoString("c.setData('huge', 'x'.repeat(1 << 20));", "game.js")) << "past the size limit";
	EXPECT_TRUE(ScriptHolds("c.removeAllData();", "c.getData('score') === undefined"));
	EXPECT_TRUE(ScriptHolds("c.administrator = true;", "c.administrator"));
	// The administrator property writes through to the machine in slot 0.
	EXPECT_TRUE(m_pServer->GetMachines().MachineAt(0)->m_bAdministrator);

	// A kick reaches the player with reason 13; the kept object then refuses what needs a connection.
	ASSERT_TRUE(m_pEnvironment->DoString("c.disconnect();", "game.js"));
	ASSERT_TRUE(PumpUntil([&] { return !m_Client.IsConnected(); }));
	EXPECT_EQ(m_Client.GetDisconnectReason(), 13u);
	ASSERT_TRUE(PumpUntil([&] { return m_pServer->GetPlayerCount() == 0; }));
	// Each of these needs the connection that is gone, so each throws.
	for (const char* szCall : {"c.ip", "c.ping", "c.disconnect()"})
		EXPECT_FALSE(m_pEnvironment->DoString(szCall, "game.js")) << szCall;
	// The departed client keeps its name; messaging it and storing data on it still run without
	// error.
	EXPECT_TRUE(ScriptHolds("messageClient('nobody', c); c.setData('after', 1);", "c.name == 'Ann' && getClients().length == 0"));
}

TEST_F(ScriptedServer, ElementObjectsAndLookups)
{
	CNetObjectMgr* pManager = m_pServer->GetElementManager();
	// Creates an element of the type and registers it with the manager, releasing the creation
	// reference.
	auto make = [&](int32_t iType) {
		CNetObject* pObject = pManager->Create(iType);
		pManager->RegisterNetObject(pObject);
		pObject->Release();
		return pObject;
	};
	CNetObject* pVehicle = make(ELEMENT_VEHICLE);
	CNetObject* pPed = make(ELEMENT_PED);
	make(ELEMENT_PICKUP);
	// The name is set from native code before the script looks the element up by it.
	pVehicle->SetName("car");
	Join();
	std::string strVehicleId = std::to_string(pVehicle->GetId());
	// The script sees the vehicle's type and id, all three made elements in getElementsByType(0),
	// and null for unknown ids and names.
	EXPECT_TRUE(ScriptHolds("var car = getElementFromName('car'); var ped = getElementFromId(" + std::to_string(pPed->GetId()) + ");",
		"car.id == " + strVehicleId + " && car.type == 142 && car.isType(14) && !car.isType(30) && getElementsByType(0).length == 3"
		" && getElementsByType(142).length == 1 && getElementFromId(-1) === null && getElementFromId(9999) === null"
		" && getElementFromName('none') === null && !car.isLocal && car.isOwner && car.syncer === null && car.syncerId == -1"));

	// Positions go through the element; data is kept and read back.
	EXPECT_TRUE(ScriptHolds("car.position = new Vec3(1, 2, 3); car.setData('fuel', 50); car.setData('quiet', true, false);",
		"car.position.x == 1 && car.position.z == 3 && car.getData('fuel') == 50 && car.getData('quiet') && car.getData('x') === undefined"));
	// The same 1 MiB limit holds for element data as for client data.
	EXPECT_FALSE(m_pEnvironment->DoString("car.setData('huge', 'x'.repeat(1 << 20));", "game.js"));

	// Parents: no cycles; children list; names clear with null.
	EXPECT_TRUE(ScriptHolds("ped.parent = car;", "ped.parent === car && car.children.length == 1 && car.children[0] === ped"));
	// The ped is already the car's child, so making the car its child would close a cycle and is
	// refused.
	EXPECT_FALSE(m_pEnvironment->DoString("car.parent = ped;", "game.js"));
	EXPECT_FALSE(m_pEnvironment->DoString("car.parent = car;", "game.js"));
	// After both refused assignments the vehicle still has no parent.
	EXPECT_EQ(pVehicle->GetParent(), nullptr);
	// Assigning null clears both the parent and the name, so the name lookup finds nothing.
	EXPECT_TRUE(ScriptHolds("ped.parent = null; car.name = null;", "ped.parent === null && getElementFromName('car') === null"));

	// Syncers: a forced syncer ignores the property; setSyncer replaces it.
	EXPECT_TRUE(ScriptHolds("var c = getClients()[0]; car.setSyncer(c, true); car.syncer = null;",
		"car.syncer === c && car.syncerId == 0 && !car.isSyncer && car.netFlags.forcedSyncer"));
	// setSyncer(null) also clears the forced flag.
	EXPECT_TRUE(ScriptHolds("car.setSyncer(null);", "car.syncer === null && !car.netFlags.forcedSyncer"));

	// Flags write the element's flag word; a flags object outliving its element reads false.
	EXPECT_TRUE(ScriptHolds("var flags = car.netFlags; flags.transient = true;", "flags.registered && car.netFlags.transient"));
	// The flag set through the script's flags object is set on the native element.
	EXPECT_TRUE(pVehicle->HasFlag(NETFLAG_TRANSIENT));
	EXPECT_TRUE(ScriptHolds("var destroyed = destroyElement(car); car = null; collectGarbage();", "destroyed && getElementsByType(142).length == 0"));
	// Native-side collection follows the script's own, so the destroyed element is gone before the
	// flags object is read.
	m_pServer->GetScripting()->CollectGarbage();
	// The flags object outlived its element and now reads as unregistered.
	EXPECT_TRUE(ScriptHolds("", "!flags.registered"));
	// Writing through that flags object throws.
	EXPECT_FALSE(m_pEnvironment->DoString("flags.transient = false;", "game.js"));
}

TEST_F(ScriptedServer, ACommandNameMustBeOneThatCanBeTyped)
{
	// Each name is empty or has a space, slash, tab, newline or DEL character, and each is refused
	// with the same message.
	for (const char* szName : {"", "two words", "/slash", "tab\there", "nl\nhere", "x\x7f"})
	{
		std::string strScript = std::string("addCommandHandler('") + szName + "', function() {});";
		EXPECT_FALSE(m_pEnvironment->DoString(strScript.c_str(), "game.js")) << szName;
		EXPECT_NE(std::string(g_szError).find("A command name is 1 to 64 characters"), std::string::npos) << szName << ": " << g_szError;
	}
	// 65 characters is one past the limit.
	EXPECT_FALSE(m_pEnvironment->DoString(("addCommandHandler('" + std::string(65, 'a') + "', function() {});").c_str(), "game.js"));
	// 64 characters, and hyphen, underscore and digits, are accepted; addCommandHandler returns a
	// true value for both.
	EXPECT_TRUE(ScriptHolds("", "addCommandHandler('" + std::string(64, 'a') + "', function() {}) && addCommandHandler('ok-name_1', function() {})"));
}

TEST_F(ScriptedServer, APlayerCommandReachesTheScriptHandlerWithItsArguments)
{
	ASSERT_TRUE(m_pEnvironment->DoString(
		"addCommandHandler('hello', function(command, parameters, client) { messageClient(command + ' from ' + client.name + ': ' + parameters, client); });",
		"game.js"));
	// A Lua environment is made beside the JavaScript one so commands are shown to reach handlers
	// in either engine.
	CLuaScriptEnvironment* pLua = static_cast<CLuaScriptEnvironment*>(EngineOf<CLuaScripting>(m_pServer->GetScripting())->CreateEnvironment("lua"));
	ASSERT_NE(pLua, nullptr);
	EXPECT_TRUE(pLua->DoString("addCommandHandler('luahello', function(command, parameters, client) messageClient('lua ' .. parameters, client) end)", "game.lua"));
	Join();
	// "HELLO" reaches the handler registered as 'hello', so command names match regardless of
	// case; the reply echoes the command as typed and the parameters keep their double space.
	m_Client.Send(TestClient::CommandMessage("HELLO", "a  b"));
	m_Client.Send(TestClient::CommandMessage("luahello", "x"));
	// A player who is not an administrator cannot reach the console's own commands.
	m_Client.Send(TestClient::CommandMessage("say", "through the console"));
	// The chat is a marker: once it comes back, the commands sent before it have been handled.
	m_Client.Send(TestClient::ChatMessage("done"));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("HELLO from Ann: a  b") && ReceivedChat("lua x") && ReceivedChat("Ann: done"); }));
	EXPECT_FALSE(ReceivedChat("through the console"));
	// The Lua environment is not destroyed by TearDown, so it is destroyed here.
	pLua->Destroy();
}

TEST_F(ScriptedServer, TheSettingsViewAndThePassword)
{
	// These are the values of a server started with the fixture's settings text; getCVar gives
	// null for an unknown name.
	EXPECT_TRUE(ScriptHolds("",
		"server.httpServer === false && server.httpPort == 22000 && !server.rcon && server.minClientVersion == '1.0.0' && server.syncInterval == 30"
		" && server.syncMethod == 1 && !server.duplicateNames && server.syncLocalEntities === false && server.getCVar('none') === null"));
	// Setting the pickup distance leaves the general stream-in distance unchanged.
	EXPECT_TRUE(ScriptHolds("var before = server.streamInDistance; server.pickupStreamInDistance = 75;",
		"server.pickupStreamInDistance == 75 && server.streamInDistance == before"));
	// Negative and NaN distances are refused.
	EXPECT_FALSE(m_pEnvironment->DoString("server.streamOutDistance = -1;", "game.js"));
	EXPECT_FALSE(m_pEnvironment->DoString("server.streamOutDistance = NaN;", "game.js"));

	// Hashing the password is slow on purpose; a busy machine with the sanitizers needs more than a second.
	EngineOf<CJSScripting>(m_pServer->GetScripting())->SetTimeLimit(30000);
	EXPECT_TRUE(ScriptHolds("var set = server.setPassword('hunter2');", "set === true"));
	EXPECT_TRUE(m_pServer->GetSettings().m_Password.Verify("hunter2"));
	// The stored record does not contain the plain password.
	EXPECT_EQ(m_pServer->GetSettings().m_Password.GetRecord().find("hunter2"), std::string::npos);
	// An empty password clears the setting.
	EXPECT_TRUE(ScriptHolds("server.setPassword('');", "true"));
	EXPECT_FALSE(m_pServer->GetSettings().m_Password.IsSet());
}

TEST_F(ScriptedServer, XmlDocumentsAndElements)
{
	// Scripts get streams from files once resources exist; here a native makes one from text.
	m_pServer->GetScripting()->GetGlobal()->RegisterFunction("textStream", "s", [](CNativeState* pState, int32_t, void*) {
		size_t length = 0;
		const char* pText = pState->CheckString(0, &length);
		if (!pText)
			return false;
		Strong<CUnlimitedStream> pStream = Adopt(new CUnlimitedStream());
		pStream->Write(pText, length);
		// The stream is rewound after writing so the reader starts at its first byte.
		pStream->Seek(0, SEEK_ORIGIN_BEGIN);
		pState->ReturnStream(pStream);
		return true;
	});
	// Functions registered now reach environments made afterwards.
	m_pEnvironment->Destroy();
	// m_pEnvironment now points at the new environment, which TearDown destroys.
	m_pEnvironment = static_cast<CJSScriptEnvironment*>(EngineOf<CJSScripting>(m_pServer->GetScripting())->CreateEnvironment("xml"));
	ASSERT_NE(m_pEnvironment, nullptr);
	// The parse shows number rules: '1e3' reads as 1000, '12ab' as 12 and 'ab' as 0, while the
	// string and the attributes object keep the raw text.
	EXPECT_TRUE(ScriptHolds(
		"var doc = new XmlDocument();"
		"var empty = doc.rootElement;"
		"var loaded = doc.load(textStream('<map><vehicle model=\"90\" x=\"1e3\" on=\"true\" n=\"12ab\" w=\"ab\" up=\"TRUE\">v</vehicle><pickup/></map>'));"
		"var root = doc.rootElement; var car = root.children[0];",
		"empty === null && loaded && root.name == 'map' && root.childrenCount == 2 && root.parent === null && car.parent === root"
		" && car.name == 'vehicle' && car.text == 'v' && car.getIntegerAttribute('model') == 90 && car.getFloatAttribute('x') == 1000"
		" && car.getBoolAttribute('on') === true && car.getIntegerAttribute('n') == 12 && car.getIntegerAttribute('w') == 0"
		" && car.getStringAttribute('model') === '90' && car.attributes.model === '90'"));
	// Attribute names are case-sensitive, 'TRUE' is not a boolean, and a missing boolean attribute
	// throws instead of giving a default.
	for (const char* szCall : {"car.getStringAttribute('Model')", "car.getBoolAttribute('up')", "car.getBoolAttribute('missing')"})
		EXPECT_FALSE(m_pEnvironment->DoString(szCall, "game.js")) << szCall;

	// A failed load keeps the old root; a second load replaces it and old elements stay readable.
	EXPECT_TRUE(ScriptHolds("var failed = doc.load(textStream(''));", "!failed && doc.rootElement === root"));
	// The old root and its child stay readable after a second load replaces the document's root.
	EXPECT_TRUE(ScriptHolds("doc.load(textStream('<other/>'));", "doc.rootElement.name == 'other' && car.name == 'vehicle' && root.childrenCount == 2"));

	// Clearing empties the element; children taken before become empty free-standing elements.
	EXPECT_TRUE(ScriptHolds("root.clear(); collectGarbage();",
		"root.childrenCount == 0 && root.children.length == 0 && car.name == '' && car.parent === null && car.childrenCount == 0"));
	EXPECT_TRUE(ScriptHolds("var free = new XmlElement();", "free.name == '' && free.childrenCount == 0 && free.parent === null"));
	// A null stream throws instead of failing quietly.
	EXPECT_FALSE(m_pEnvironment->DoString("doc.load(null);", "game.js"));
}

TEST_F(ScriptedServer, AScriptFetchesAPageWithHttpGet)
{
	// The local web server lives only for this test; /echo answers with the method and body, so
	// 'POST:x=1' shows the data was sent as a POST body.
	CTinyHTTPServer web;
	std::string strScript = "var received = 0, result = -1, code = -1;"
		"var queued = httpGet('" + web.URL("/echo") + "', 'x=1', function(data) { received += data.byteLength; },"
		" function(r, c) { result = r; code = c; });";
	ASSERT_TRUE(ScriptHolds(strScript, "queued === true"));
	// The HTTP manager's count reaching zero means the request finished and both callbacks have
	// run.
	ASSERT_TRUE(PumpUntil([&] { return m_pServer->GetHTTPMgr()->GetCount() == 0; }));
	EXPECT_TRUE(ScriptHolds("", "result === 0 && code === 200 && received == 'POST:x=1'.length"));
	// This httpGet call is refused, so the run fails.
	EXPECT_FALSE(m_pEnvironment->DoString("httpGet('http://127.0.0.1/', '', null, null);", "game.js"));
}

TEST_F(ScriptedServer, ElementListsAndCameraFades)
{
	CNetObjectMgr* pManager = m_pServer->GetElementManager();
	// Both the vehicle and the train count in getVehicles, while getTrainCount sees only the
	// train.
	for (int32_t iType : {ELEMENT_VEHICLE, ELEMENT_TRAIN, ELEMENT_PICKUP})
	{
		CNetObject* pObject = pManager->Create(iType);
		pManager->RegisterNetObject(pObject);
		pObject->Release();
	}
	EXPECT_TRUE(ScriptHolds("", "getVehicles().length == 2 && getVehicleCount() == 2 && getTrainCount() == 1 && getElements().length == 3"
		" && getPickups()[0].type == 4098 && getBlipCount() == 0 && getPlayers().length == 0"));
	// A number instead of an element is refused with an error naming the argument.
	EXPECT_FALSE(m_pEnvironment->DoString("getClientFromPlayerElement(5);", "game.js"));
	EXPECT_NE(std::string(g_szError).find("argument 1"), std::string::npos) << g_szError;

	Join();
	// One fade uses only the required arguments and the other gives a duration and colour, so both
	// defaults and given values show in the packets.
	ASSERT_TRUE(m_pEnvironment->DoString("var c = getClients()[0]; gta.fadeCamera(c, true); fadeCamera(c, false, 2.5, 0x112233);", "game.js"));
	std::vector<std::tuple<uint8_t, float, int32_t>> fades;
	// The list is rebuilt on each try because the received packets keep growing.
	ASSERT_TRUE(PumpUntil([&] {
		fades.clear();
		for (const auto& packet : m_Client.GetReceived())
		{
			uint8_t ucFlags;
			float fDuration;
			int32_t iColour;
			if (packet.m_uiId == TestClient::ID_CAMERA_FADE && TestClient::DecodeCameraFade(packet, &ucFlags, &fDuration, &iColour))
				fades.emplace_back(ucFlags, fDuration, iColour);
		}
		return fades.size() == 2;
	}));
	// The fade given only a direction arrives with a 1.0 second duration and colour 0.
	EXPECT_EQ(fades[0], std::make_tuple(uint8_t(1), 1.0f, 0));
	// The second fade carries the 2.5 seconds and colour the script gave.
	EXPECT_EQ(fades[1], std::make_tuple(uint8_t(2), 2.5f, 0x112233));
}

TEST_F(ScriptedServer, SpawnPlayerGivesTheClientAPlayerAndReplacesTheOldOne)
{
	Join();
	// Spawning fires OnPedSpawn once and gives the client a player element it is forced to sync.
	EXPECT_TRUE(ScriptHolds(
		"var spawned = 0; addEventHandler('OnPedSpawn', function(e, ped) { spawned++; });"
		"var c = getClients()[0]; spawnPlayer(c, new Vec3(1, 2, 3), 90, 7); var first = c.player;",
		"spawned == 1 && first !== null && first.isType(94) && first.position.z == 3 && first.syncer === c && first.netFlags.forcedSyncer"
		" && getClientFromPlayerElement(first) === c && getPlayerCount() == 1"));
	CNetObject* pPlayer = m_pServer->GetMachines().MachineAt(0)->GetPlayer();
	ASSERT_NE(pPlayer, nullptr);
	// The wait ends when the element has been created for client index 0.
	EXPECT_TRUE(PumpUntil([&] { return pPlayer->IsCreatedFor(0); })) << "its client gets it";
	// Spawning again replaces the player: the old one becomes local and no longer maps to the
	// client, and the player count stays at 1.
	EXPECT_TRUE(ScriptHolds("spawnPlayer(c, new Vec3(0, 0, 0));",
		"spawned == 2 && c.player !== first && first.isLocal && getPlayerCount() == 1 && getClientFromPlayerElement(first) === null"));
	EXPECT_TRUE(ScriptHolds("c.despawnPlayer();", "c.player === null && getPlayerCount() == 0"));
	// The console cannot be given a player.
	EXPECT_FALSE(m_pEnvironment->DoString("spawnPlayer(getConsole(), new Vec3(0, 0, 0));", "game.js"));
}

TEST_F(ScriptedServer, GameCreateFunctions)
{
	// Both creation namespaces, gta and game, are used; only the ped and the player fire
	// OnPedSpawn, giving spawns == 2, and the seven creations give seven elements.
	EXPECT_TRUE(ScriptHolds(
		"var spawns = 0; addEventHandler('OnPedSpawn', function(e, ped) { spawns++; });"
		"var train = gta.createVehicle(124); var car = game.createVehicle(130, new Vec3(5, 6, 7));"
		"var ped = gta.createPed(7, new Vec3(1, 1, 1)); var player = gta.createPlayer(0); var building = gta.createBuilding(1000);"
		"var object = gta.createObject(1200, new Vec3(0, 0, 2)); var pickup = gta.createPickup(1240, new Vec3(3, 3, 3));",
		"train.type == 2190 && car.type == 142 && car.position.y == 6 && ped.type == 30 && player.type == 94 && building.type == 1030"
		" && object.type == 526 && object.position.z == 2 && pickup.type == 4098 && pickup.position.x == 3 && spawns == 2"
		" && getVehicleCount() == 2 && getElementCount() == 7 && !car.isLocal && getClientFromPlayerElement(player) === null"));
	// Pickup type 0 is refused, and the error names it.
	EXPECT_FALSE(m_pEnvironment->DoString("gta.createPickup(1240, new Vec3(0, 0, 0), 0);", "game.js"));
	EXPECT_NE(std::string(g_szError).find("Pickup type 0 is invalid"), std::string::npos) << g_szError;
	// A string model is refused.
	EXPECT_FALSE(m_pEnvironment->DoString("gta.createVehicle('car');", "game.js"));
}

TEST_F(ScriptedServer, PlacesAndSpeedsThatAreNotFiniteOrOutOfTheWorldAreRefusedWhereScriptsGiveThem)
{
	ASSERT_TRUE(m_pEnvironment->DoString("var car = gta.createVehicle(130, new Vec3(1, 2, 3)); var m = new Matrix4x4();", "game.js"));
	// Each script puts one value out of range: NaN, infinity, or a coordinate past 100000, on
	// creation or through a property or matrix.
	const char* const rgszRefused[] = {
		"gta.createVehicle(90, new Vec3(NaN, 0, 0));",
		"gta.createPed(7, new Vec3(0, 3e38, 0));",
		"gta.createBlip(0, new Vec3(1e6, 0, 0));",
		"gta.createSphere(new Vec3(0, 0, 0), Infinity);",
		"car.position = new Vec3(Infinity, 0, 0);",
		"car.rotation = new Vec3(0, -3e38, 0);",
		"car.heading = NaN;",
		"car.velocity = new Vec3(0, 0, NaN);",
		"car.turnVelocity = new Vec3(1e30, 0, 0);",
		"m.setTranslate(new Vec3(0, 0, 0)); m.m41 = Infinity; car.matrix = m;",
	};
	// Each is refused with the same message naming the limit.
	for (const char* szScript : rgszRefused)
	{
		EXPECT_FALSE(m_pEnvironment->DoString(szScript, "game.js")) << szScript;
		EXPECT_NE(std::string(g_szError).find("must be finite and within 100000 of the world's centre"), std::string::npos)
			<< szScript << ": " << g_szError;
	}
	// Nothing of it stuck, and sound values still go in.
	EXPECT_TRUE(ScriptHolds("car.position = new Vec3(10, 20, 30); car.heading = 1.5; car.velocity = new Vec3(1, 0, 0);",
		"car.position.x == 10 && Math.abs(car.heading - 1.5) < 1e-6 && car.velocity.x == 1 && car.rotation.y == car.rotation.y"));
}

TEST_F(ScriptedServer, BlipsAndSpheres)
{
	// The attached blip becomes a child of the car; the counts show three blips and one marker.
	EXPECT_TRUE(ScriptHolds(
		"var car = gta.createVehicle(130, new Vec3(1, 2, 3));"
		"var plain = gta.createBlip(0, new Vec3(4, 5, 6), 3, 0x336699); var icon = gta.createBlip(12, new Vec3(0, 0, 0));"
		"var attached = gta.createBlipAttachedTo(car, 0, 2, 0xFF0000, false, true); var sphere = gta.createSphere(new Vec3(7, 8, 9));",
		"plain.type == 258 && plain.position.y == 5 && attached.parent === car && car.children[0] === attached"
		" && sphere.type == 8194 && sphere.position.z == 9 && getBlipCount() == 3 && getMarkerCount() == 1"));
	std::vector<CServerBlip*> blips;
	CNetObjectMgr* pManager = m_pServer->GetElementManager();
	// The blips are gathered in slot order, and the checks below take that order to be the order
	// they were made.
	for (size_t slot = 0; slot < CNetObjectMgr::CAPACITY; ++slot)
		if (CNetObject* pObject = pManager->GetObjectInSlot(slot); pObject && pObject->m_iType == ELEMENT_BLIP)
			blips.push_back(static_cast<CServerBlip*>(pObject));
	ASSERT_EQ(blips.size(), 3u);
	// The plain blip keeps the size and colour given; the icon blip has 12 as its icon and bit 4
	// set in its flags.
	EXPECT_EQ(blips[0]->m_iIconOrColour, 0x336699);
	EXPECT_EQ(blips[0]->m_ucSize, 3);
	EXPECT_EQ(blips[0]->m_ucBlipFlags & 4, 0);
	EXPECT_EQ(blips[1]->m_iIconOrColour, 12);
	EXPECT_EQ(blips[1]->m_ucBlipFlags & 4, 4);
	EXPECT_EQ(blips[2]->m_ucBlipFlags & 7, 2) << "flag A off, flag B on, no icon";
	// A null element to attach to is refused.
	EXPECT_FALSE(m_pEnvironment->DoString("gta.createBlipAttachedTo(null, 1);", "game.js"));
}

TEST_F(ScriptedServer, AFullElementTableFailsEveryCreationAndLeavesNoDeadElement)
{
	// 16,384 creations take more than the usual second on a busy machine with the sanitizers.
	EngineOf<CJSScripting>(m_pServer->GetScripting())->SetTimeLimit(30000);
	// The loop creates objects until one throws; the count must land between 16000 and the table's
	// 16384 slots, and the condition throws with the count and message otherwise.
	ASSERT_TRUE(ScriptHolds("var made = 0, message = ''; try { for (;;) { gta.createObject(1000, new Vec3(0, 0, 0)); ++made; } } catch (e) { message = String(e); }",
		"made > 16000 && made <= 16384 || (function() { throw new Error('made ' + made + ': ' + message); })()"));
	EXPECT_TRUE(ScriptHolds("", "message.indexOf('Failed to create') >= 0"));
	// The manager is full after the loop.
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), CNetObjectMgr::CAPACITY);
	// Each kind of creation fails once the table is full.
	for (const char* szMake : {"gta.createVehicle(130, new Vec3(0, 0, 0));", "gta.createPed(1, new Vec3(0, 0, 0));", "gta.createPickup(1000, new Vec3(0, 0, 0));",
			 "gta.createBlip(0, new Vec3(0, 0, 0));", "gta.createSphere(new Vec3(0, 0, 0));"})
		EXPECT_FALSE(m_pEnvironment->DoString(szMake, "game.js")) << szMake;
	// The count is unchanged, so no failed creation left an element in the table.
	EXPECT_EQ(m_pServer->GetElementManager()->GetCount(), CNetObjectMgr::CAPACITY);
}

TEST_F(ScriptedServer, WorldClockAndWeatherFromScripts)
{
	CWorld* pWorld = m_pServer->GetWorld();
	// Hour 26 wraps to 2; a forced weather followed by a plain weather assignment ends with the
	// plain value.
	EXPECT_TRUE(ScriptHolds("gta.time.hour = 26; gta.time.minute = 30; gta.time.day = 3; gta.forceWeather(3); gta.weather = 4;",
		"gta.time.hour == 2 && gta.time.minute == 30 && gta.time.day == 3 && gta.weather == 4"));
	EXPECT_FALSE(pWorld->IsWeatherForced()) << "setting the weather clears the force flag";
	EXPECT_TRUE(ScriptHolds("gta.forceWeather(7);", "gta.weather == 7"));
	EXPECT_TRUE(pWorld->IsWeatherForced());
	// game.time reads the minute duration set through gta.time, so both names reach the same
	// clock.
	EXPECT_TRUE(ScriptHolds("gta.time.minuteDuration = 0.5; gta.ssvBridgeEnabled = true;", "game.time.minuteDuration == 0.5 && gta.ssvBridgeEnabled"));
	EXPECT_FALSE(m_pEnvironment->DoString("gta.time.minuteDuration = 0;", "game.js"));
	EXPECT_FALSE(m_pEnvironment->DoString("gta.time.second = Infinity;", "game.js"));
	// The refused zero and infinity left the earlier 0.5 in place.
	EXPECT_DOUBLE_EQ(pWorld->GetMinuteDuration(), 0.5);
}

TEST_F(ScriptedServer, ElementsAreOfTheirGameClassWithItsMembers)
{
	// Elements are made as their game class: a vehicle is also Physical and Element but not Train,
	// and a ped is not a Vehicle.
	EXPECT_TRUE(ScriptHolds("var v = gta.createVehicle(90, new Vec3(1, 2, 3)); var t = gta.createVehicle(124); var p = gta.createPed(7);",
		"v instanceof gta.Vehicle && v instanceof gta.Physical && v instanceof Element && !(v instanceof gta.Train) && t instanceof gta.Train && "
		"p instanceof gta.Ped && !(p instanceof gta.Vehicle) && v.modelIndex == 90 && p.skin == 7"));
	// Locking gives lockedStatus 2, and a track of 257 reads back as 1, so the value wraps rather
	// than being refused.
	EXPECT_TRUE(ScriptHolds("v.locked = true; v.engine = true; v.colour1 = 5; v.heading = 1.5; v.velocity = new Vec3(1, 2, 3); t.track = 257;",
		"v.lockedStatus == 2 && v.locked && v.engine && v.colour1 == 5 && Math.abs(v.heading - 1.5) < 1e-6 && v.velocity.y == 2 && t.track == 1"));
	EXPECT_TRUE(ScriptHolds("v.setColours(1, 2);", "v.colour1 == 1 && v.colour2 == 2 && v.colour3 == 0 && v.colour4 == 0"));
	// An invalid lock status throws and leaves the earlier status.
	EXPECT_TRUE(ScriptHolds("var error = ''; try { v.lockedStatus = 7; } catch (e) { error = String(e); }",
		"error.indexOf('invalid vehicle lock status') >= 0 && v.lockedStatus == 2"));
	EXPECT_TRUE(ScriptHolds("", "p.vehicle === null && p.seat == -1 && p.health == 100 && v.getOccupants().length == 0"));
	// Warping in sets the ped's vehicle and seat and the vehicle's occupant in that seat; warping
	// to null undoes both.
	EXPECT_TRUE(ScriptHolds("p.warpIntoVehicle(v, 1);", "p.vehicle == v && p.seat == 1 && v.getOccupant(1) == p && v.getOccupants().length == 1"));
	EXPECT_TRUE(ScriptHolds("p.warpIntoVehicle(null, 0);", "p.vehicle === null && v.getOccupant(1) === null"));
	// A member of one class on an element of another is an argument error.
	EXPECT_TRUE(ScriptHolds("var wrong = ''; try { gta.Vehicle.prototype.fix.call(p); } catch (e) { wrong = String(e); }", "wrong.length > 0"));
}

TEST_F(ScriptedServer, ACameraInteriorAndTrainersReachTheClient)
{
	Join();
	// Clearing the received packets lets the waits below find only what these assignments send.
	m_Client.GetReceived().clear();
	// Trainers are set false twice so the count below can show the second assignment sent nothing.
	EXPECT_TRUE(ScriptHolds("var c = getClients()[0]; c.cameraInterior = 3; c.trainers = false; c.trainers = false;",
		"c.cameraInterior == 3 && c.trainers === false"));
	TestClient::tReceived interior, trainers;
	ASSERT_TRUE(PumpUntil([&] { return m_Client.WaitForPacket(151, &interior, 0ms); }));
	ASSERT_TRUE(PumpUntil([&] { return m_Client.WaitForPacket(153, &trainers, 0ms); }));
	// Packet 151 carries the interior as its last byte, and packet 153 carries trainers off as 0.
	EXPECT_EQ(interior.m_Bytes.back(), 3);
	EXPECT_EQ(trainers.m_Bytes.back(), 0);
	// A trainers packet was found by the wait above, and the test expects none left here, so it
	// takes that wait as having removed the packet from the received list.
	int iTrainers = 0;
	for (const auto& packet : m_Client.GetReceived())
		iTrainers += packet.m_uiId == 153;
	EXPECT_EQ(iTrainers, 0) << "a second false changes nothing and sends nothing";
}

TEST_F(ScriptedServer, SessionHelpersAreForGTAIVOnly)
{
	// The server runs a game other than GTA IV, so the session helper throws with this message.
	EXPECT_TRUE(ScriptHolds("var said = ''; try { gta.quickMatch(null, 1, 2); } catch (e) { said = String(e); }",
		"said.indexOf('GTA IV specific function.') >= 0"));
}
