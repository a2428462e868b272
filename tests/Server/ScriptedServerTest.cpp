// A real server in this process running a JavaScript environment, with game clients over ENet.
// (Scripts come from resources once those exist; here the test makes the environment itself.)
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "../../src/JSScripting/JSEngine.h"
#include "../../src/LuaScripting/LuaEngine.h"
#include "Server/GTAServer.h"
#include "ServerTestContext.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace Astrel3D;
using namespace std::chrono_literals;

namespace {

class ScriptedServer : public testing::Test
{
protected:
	void SetUp() override
	{
		m_pServer.reset(new CGTAServer(&m_Env.m_Context));
		// Until the chat functions of the server API exist, a stand-in a script can call.
		m_pServer->GetScripting()->GetGlobal()->RegisterFunction("testChat", "xs", [](CNativeState* pState, int32_t, void* pUser) {
			CNetMachine* pClient = nullptr;
			const char* szText = pState->CheckClass(static_cast<CGTAServer*>(pUser)->GetClientClass(), 0, false, &pClient)
				? pState->CheckString(1) : nullptr;
			if (!szText)
				return false;
			static_cast<CGTAServer*>(pUser)->SendChat(pClient, szText, strlen(szText), 0xFFFFFFFF);
			return true;
		}, m_pServer.get());
		m_usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeUdpPort());
		ASSERT_EQ(m_pServer->LoadConfig(m_Env.WriteTemp("<server/>").c_str()), CBaseServer::LOADCONFIG_OK);
		tCommandLine commandLine;
		commandLine.m_Port.Set(m_usPort);
		ASSERT_TRUE(m_pServer->ApplyCommandLine(commandLine));
		ASSERT_TRUE(m_pServer->StartServer());
		m_pServer->GetJSScripting()->SetTimeLimit(1000);
		m_pEnvironment = static_cast<CJSScriptEnvironment*>(m_pServer->GetJSScripting()->CreateEnvironment("game"));
		ASSERT_NE(m_pEnvironment, nullptr);
	}
	void TearDown() override
	{
		if (m_pEnvironment)
			m_pEnvironment->Destroy();
		m_pServer.reset();
	}

	bool PumpUntil(std::function<bool()> done, std::chrono::milliseconds timeout = 8000ms)
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < deadline)
		{
			m_pServer->RunFrame();
			m_Client.Pump(1ms);
			if (done())
				return true;
		}
		return false;
	}
	bool ReceivedChat(const std::string& strText)
	{
		for (const auto& packet : m_Client.GetReceived())
		{
			std::string strChat;
			uint32_t uiColour;
			if (packet.m_uiId == TestClient::ID_CHAT && TestClient::DecodeChat(packet, &strChat, &uiColour) && strChat.find(strText) != std::string::npos)
				return true;
		}
		return false;
	}
	void Join()
	{
		m_Client.StartConnect(m_usPort);
		ASSERT_TRUE(PumpUntil([&] { return m_Client.IsConnected(); }));
		TestClient::tJoinRequest request;
		request.m_strName = "Ann";
		m_Client.Send(TestClient::JoinMessage(request));
		ASSERT_TRUE(PumpUntil([&] { return m_Client.WaitForPacket(TestClient::ID_FILE_CHECK, nullptr, 0ms); }));
		m_Client.Send(TestClient::FileCheckAnswer({}));
		m_Client.Send(TestClient::MessageWriter(TestClient::ID_READY));
	}

	ServerTestContext m_Env;
	std::unique_ptr<CGTAServer> m_pServer;
	CJSScriptEnvironment* m_pEnvironment = nullptr;
	uint16_t m_usPort = 0;
	TestClient::GameClient m_Client;
};

}

TEST_F(ScriptedServer, AJoinedHandlerGreetsTheNewPlayer)
{
	ASSERT_TRUE(m_pEnvironment->DoString("addEventHandler('OnPlayerJoined', function(event, client) { testChat(client, 'Welcome!'); });", "game.js"));
	Join();
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Welcome!"); }));
}

TEST_F(ScriptedServer, ARunawayHandlerIsStoppedAndPlayersAreStillServed)
{
	ASSERT_TRUE(m_pEnvironment->DoString(
		"addEventHandler('OnPlayerChat', function(event, client, text) { if (text == 'loop') { while (true) {} } });", "game.js"));
	Join();
	ASSERT_TRUE(PumpUntil([&] { return m_Client.WaitForPacket(TestClient::ID_READY_ACKNOWLEDGED, nullptr, 0ms); }));
	auto start = std::chrono::steady_clock::now();
	m_Client.Send(TestClient::ChatMessage("loop"));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Ann: loop"); }));
	EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
	m_Client.Send(TestClient::ChatMessage("after"));
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("Ann: after"); }));
	EXPECT_TRUE(m_Client.IsConnected());
}

TEST_F(ScriptedServer, AScriptKeepingAClientAfterItLeftGetsNoCrash)
{
	ASSERT_TRUE(m_pEnvironment->DoString("var kept = null; addEventHandler('OnPlayerJoined', function(e, c) { kept = c; });", "game.js"));
	Join();
	ASSERT_TRUE(PumpUntil([&] { return m_Client.WaitForPacket(TestClient::ID_READY_ACKNOWLEDGED, nullptr, 0ms); }));
	m_Client.Disconnect(0);
	ASSERT_TRUE(PumpUntil([&] { return m_pServer->GetPlayerCount() == 0; }));
	m_pServer->GetScripting()->CollectGarbage();
	// The departed client's object is still a valid object; sending to it goes nowhere.
	EXPECT_TRUE(m_pEnvironment->DoString("testChat(kept, 'anyone there?'); kept = null; collectGarbage();", "game.js"));
}

TEST_F(ScriptedServer, ALuaJoinedHandlerGreetsTheNewPlayer)
{
	CLuaScriptEnvironment* pLua = static_cast<CLuaScriptEnvironment*>(m_pServer->GetLuaScripting()->CreateEnvironment("game"));
	ASSERT_NE(pLua, nullptr);
	EXPECT_TRUE(pLua->DoString("addEventHandler('OnPlayerJoined', function(event, client) testChat(client, 'Hello from Lua!') end)", "game.lua"));
	Join();
	EXPECT_TRUE(PumpUntil([&] { return ReceivedChat("Hello from Lua!"); }));
	pLua->Destroy();
}

TEST_F(ScriptedServer, TimersRunInTheMainLoop)
{
	ASSERT_TRUE(m_pEnvironment->DoString(
		"addEventHandler('OnPlayerJoined', function(event, client) {"
		"  var count = 0;"
		"  var timer = setInterval(function(c) { if (++count == 3) { clearInterval(timer); testChat(c, 'three ticks'); } }, 50, client);"
		"});",
		"game.js"));
	Join();
	ASSERT_TRUE(PumpUntil([&] { return ReceivedChat("three ticks"); }));
	EXPECT_EQ(m_pServer->GetTimerHandlers()->GetCount(), 0u);
}
