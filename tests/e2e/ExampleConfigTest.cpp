#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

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
	server.WriteFile("server.xml", content.str());
	ASSERT_TRUE(server.Start(ServerProcess::DefaultBinary(),
		{"-port", std::to_string(ServerProcess::FindFreeUdpPort()), "-noinput"}));
	ASSERT_TRUE(server.WaitForLine("Resources loaded, 0 failed", 20s)) << server.GetOutput();
	EXPECT_FALSE(server.HasLine("[WARN]"));
	for (const std::string& strLine : server.GetLines())
		EXPECT_EQ(strLine.find("rror"), std::string::npos) << strLine;
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}
