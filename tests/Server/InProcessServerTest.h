// A real server in this process, its frames stepped by the test, with game clients over ENet: the
// fixture the in-process server tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Server/CommandLine.h"
#include "Server/GTAServer.h"
#include "ServerTestContext.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

template<class TServer = CGTAServer>
class InProcessServerTest : public testing::Test
{
protected:
	// A new context (with its root folder as the server's folder, when one is given) and a server
	// in it; the old ones go first. What is registered before StartServer reaches every environment.
	TServer* MakeServer(const char* szRootFolder = nullptr)
	{
		m_pServer.reset();
		m_pEnv.reset(new ServerTestContext(szRootFolder));
		m_pServer.reset(new TServer(&m_pEnv->m_Context));
		return m_pServer.get();
	}
	// Loads the settings (what goes inside <server>) and starts the server on a free game port; what
	// start-up printed goes to pOutput when asked for.
	testing::AssertionResult StartServer(const std::string& strSettings, std::string* pOutput = nullptr)
	{
		m_usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeUdpPort());
		if (m_pServer->LoadConfig(m_pEnv->WriteTemp("<server>" + strSettings + "</server>").c_str()) != CBaseServer::LOADCONFIG_OK)
			return testing::AssertionFailure() << "the settings were refused: " << strSettings;
		tCommandLine commandLine;
		commandLine.m_Port.Set(m_usPort);
		if (!m_pServer->ApplyCommandLine(commandLine))
			return testing::AssertionFailure() << "the port was refused";
		if (pOutput)
			testing::internal::CaptureStdout();
		bool bStarted = m_pServer->StartServer();
		if (pOutput)
			*pOutput = testing::internal::GetCapturedStdout();
		if (!bStarted)
			return testing::AssertionFailure() << "the server did not start";
		return testing::AssertionSuccess();
	}
	// Runs frames, pumping the clients in m_Pumped, until done holds or the time is up.
	bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(8))
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		while (std::chrono::steady_clock::now() < deadline)
		{
			m_pServer->RunFrame();
			for (TestClient::GameClient* pClient : m_Pumped)
				pClient->Pump(std::chrono::milliseconds(1));
			if (done())
				return true;
		}
		return false;
	}
	// Connects, joins as the name and answers the file check, running frames meanwhile; with
	// bReady the client gets ready too.
	testing::AssertionResult JoinClient(TestClient::GameClient& client, const std::string& strName = "Ann", bool bReady = true)
	{
		using namespace TestClient;
		auto has = [&](uint32_t uiId) {
			client.Pump(std::chrono::milliseconds(0));
			for (const tReceived& packet : client.GetReceived())
				if (packet.m_uiId == uiId)
					return true;
			return false;
		};
		client.StartConnect(m_usPort);
		if (!PumpUntil([&] { client.Pump(std::chrono::milliseconds(0)); return client.IsConnected(); }))
			return testing::AssertionFailure() << strName << " could not connect";
		tJoinRequest request;
		request.m_strName = strName;
		client.Send(JoinMessage(request));
		if (!PumpUntil([&] { return has(ID_FILE_CHECK); }))
			return testing::AssertionFailure() << strName << " was not asked for the file check";
		client.WaitForPacket(ID_FILE_CHECK, nullptr, std::chrono::milliseconds(0));
		client.Send(FileCheckAnswer({}));
		if (!PumpUntil([&] { return has(ID_CLIENT_LIST); }))
			return testing::AssertionFailure() << strName << " was not admitted";
		if (!bReady)
			return testing::AssertionSuccess();
		client.Send(MessageWriter(ID_READY));
		if (!PumpUntil([&] { return has(ID_READY_ACKNOWLEDGED); }))
			return testing::AssertionFailure() << strName << " was not acknowledged ready";
		client.WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, std::chrono::milliseconds(0));
		return testing::AssertionSuccess();
	}

	// Declared first, so the server goes before its context.
	std::unique_ptr<ServerTestContext> m_pEnv;
	std::unique_ptr<TServer> m_pServer;
	uint16_t m_usPort = 0;
	// The clients every frame of PumpUntil pumps.
	std::vector<TestClient::GameClient*> m_Pumped;
};
