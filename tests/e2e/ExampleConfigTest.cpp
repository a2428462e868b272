#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using TestClient::ServerProcess;

TEST(ExampleConfiguration, StartsCleanly)
{
	std::ifstream file(ASTREL_SOURCE_DIR "/examples/server.xml");
	ASSERT_TRUE(file.good());
	std::stringstream content;
	content << file.rdbuf();
	ServerProcess server;
	// As run.sh lays it out: the examples and a copy of the program in one folder.
	ASSERT_EQ(system(("cp -R '" ASTREL_SOURCE_DIR "/examples/.' '" + server.GetWorkDir() + "/' && cp '" + ServerProcess::DefaultBinary() + "' '" +
						 server.GetWorkDir() + "/Server'").c_str()), 0);
	int iPort = ServerProcess::FindFreeUdpPort();
	ASSERT_TRUE(server.Start(server.GetWorkDir() + "/Server", {"-port", std::to_string(iPort), "-noinput"}));
	ASSERT_TRUE(server.WaitForLine("1/1 Resources loaded, 0 failed", 20s)) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("freeroam: running in freeroam on Linux")) << server.GetOutput();

	// The example game mode greets a joining player.
	TestClient::GameClient client;
	TestClient::tJoinRequest request;
	request.m_strName = "Ann";
	ASSERT_TRUE(TestClient::JoinServer(client, static_cast<uint16_t>(iPort), request));
	client.Send(TestClient::MessageWriter(TestClient::ID_READY));
	auto welcome = [](const TestClient::tChatLine& line) {
		return line.m_strText == "Welcome to free roam! /car MODEL for a car, /weather ID for the weather." && line.m_uiColour == 0xFF66CCFF;
	};
	bool bWelcomed = TestClient::HearChat(client, welcome, 3s);
	bool bCounted = TestClient::HearChat(client, [](const TestClient::tChatLine& line) { return line.m_strText == "Ann joined the server"; }, 3s);
	EXPECT_TRUE(bWelcomed && bCounted) << server.GetOutput();
	EXPECT_FALSE(server.HasLine("[WARN]"));
	for (const std::string& strLine : server.GetLines())
		EXPECT_EQ(strLine.find("rror"), std::string::npos) << strLine;
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}
