// Per-client limits on what the server passes on to other clients.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// The limits count whole milliseconds: a span they see may be this much longer than one measured here.
constexpr long long TICK_ROUNDING_MS = 2;


int CountJumps(GameClient& client, int32_t iPed)
{
	int iJumps = 0;
	for (const tReceived& packet : client.GetReceived())
	{
		int32_t iId = -1;
		if (packet.m_uiId == 124 && packet.Payload().I32(&iId) && iId == iPed)
			++iJumps;
	}
	return iJumps;
}

}

TEST(Limits, ARelayFloodIsCutWhileAnotherClientsRelaysFlow)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	ASSERT_EQ(system(("cp -R '" ASTREL_SOURCE_DIR "/examples/resources' '" + strDir + "/' && cp '" + ServerProcess::DefaultBinary() + "' '" +
						 strDir + "/Server'")
						 .c_str()),
		0);
	server.WriteFile("server.xml", "<server><relayrate>10</relayrate><relayburst>10</relayburst>"
								   "<resources><resource src='freeroam'/></resources></server>");
	uint16_t usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
	ASSERT_TRUE(server.Start(strDir + "/Server", {"-port", std::to_string(usPort)}));
	ASSERT_TRUE(server.WaitForLine("1/1 Resources loaded, 0 failed", 20s)) << server.GetOutput();
	GameClient ann, bob;
	int32_t iAnn = JoinAsPlayer(ann, usPort, "Ann"), iBob = JoinAsPlayer(bob, usPort, "Bob");
	ASSERT_NE(iAnn, -1);
	ASSERT_NE(iBob, -1);
	ann.GetReceived().clear();
	bob.GetReceived().clear();

	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 60; ++i)
		ann.Send(MessageWriter(124).I32(iAnn));
	for (int i = 0; i < 3; ++i)
		bob.Send(MessageWriter(124).I32(iBob));
	// Until the flood is cut and Bob's three are through, then a moment for the flood's stragglers;
	// the last of Ann's to arrive was relayed no later than it arrived.
	int iAnnsJumps = 0;
	auto lastRelayed = start;
	auto pump = [&] {
		ann.Pump(10ms);
		bob.Pump(10ms);
		if (CountJumps(bob, iAnn) > iAnnsJumps)
		{
			iAnnsJumps = CountJumps(bob, iAnn);
			lastRelayed = std::chrono::steady_clock::now();
		}
	};
	for (auto deadline = start + 10s; std::chrono::steady_clock::now() < deadline &&
		 !(server.HasLine("Too many relayed messages from Ann") && CountJumps(ann, iBob) >= 3 && iAnnsJumps >= 10);)
		pump();
	for (int i = 0; i < 20; ++i)
		pump();
	auto relaying = std::chrono::duration_cast<std::chrono::milliseconds>(lastRelayed - start).count();
	// The burst of 10, and what the rate of 10 a second refilled while the flood was relayed; the
	// bucket starts full.
	EXPECT_GE(iAnnsJumps, 10);
	EXPECT_LE(iAnnsJumps, 10 + static_cast<int>((relaying + TICK_ROUNDING_MS) * 10 / 1000)) << relaying << " ms";
	EXPECT_EQ(CountJumps(ann, iBob), 3);
	EXPECT_TRUE(server.HasLine("Too many relayed messages from Ann")) << server.GetOutput();
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(Limits, AMessageAboveItsLargestSoundSizeNeverReachesTheParser)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	ASSERT_EQ(system(("cp -R '" ASTREL_SOURCE_DIR "/examples/resources' '" + strDir + "/' && cp '" + ServerProcess::DefaultBinary() + "' '" +
						 strDir + "/Server'")
						 .c_str()),
		0);
	server.WriteFile("server.xml", "<server><resources><resource src='freeroam'/></resources></server>");
	uint16_t usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
	ASSERT_TRUE(server.Start(strDir + "/Server", {"-port", std::to_string(usPort)}));
	ASSERT_TRUE(server.WaitForLine("1/1 Resources loaded, 0 failed", 20s)) << server.GetOutput();
	GameClient ann;
	ASSERT_NE(JoinAsPlayer(ann, usPort, "Ann"), -1) << server.GetOutput();
	ann.GetReceived().clear();

	// A sound command with trailing bytes its reader would skip: only its size gives it away.
	const std::string strTrailing(20000, 'x');
	ann.Send(CommandMessage("weather", "7").Raw(strTrailing.data(), strTrailing.size()));
	EXPECT_TRUE(server.WaitForLine("Dropped an oversized message 7 of", 5s)) << server.GetOutput();
	tReceived weather;
	EXPECT_FALSE(ann.WaitForPacket(104, &weather, 500ms));
	// Within its size the same command runs.
	ann.Send(CommandMessage("weather", "7").Raw(strTrailing.data(), 100));
	ASSERT_TRUE(ann.WaitForPacket(104, &weather, 5s)) << server.GetOutput();
	// An oversized sync batch from the same client is dropped too, and the client stays (its
	// warnings are a second apart).
	for (auto until = std::chrono::steady_clock::now() + 1100ms; std::chrono::steady_clock::now() < until;)
		ann.Pump(10ms);
	// Bigger than a send window: the client pumps while the server puts it together.
	ann.Send(MessageWriter(ID_ELEMENT_SYNC).U16(0).Raw(std::string(70000, '\0').data(), 70000));
	bool bDropped = false;
	for (auto until = std::chrono::steady_clock::now() + 5s; !bDropped && std::chrono::steady_clock::now() < until;)
	{
		ann.Pump(10ms);
		bDropped = server.HasLine("Dropped an oversized message 4 of 70002 bytes from Ann");
	}
	EXPECT_TRUE(bDropped) << server.GetOutput();
	ann.GetReceived().clear();
	ann.Send(ChatMessage("still here"));
	tReceived chat;
	EXPECT_TRUE(ann.WaitForPacket(ID_CHAT, &chat, 5s));
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}
