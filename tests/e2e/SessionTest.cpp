// GTA IV sessions on the real server binary: a session request is matched, and scripts steer
// clients into sessions.
#include <gtest/gtest.h>

#include <csignal>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

TEST(Sessions, ARequestIsMatchedAndScriptsSteerClients)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	// The server runs from a copy in its working folder, beside the resources written below.
	ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'").c_str()), 0);
	// The game is gta:iv with episode 2. The one resource has two commands that steer the caller:
	// host opens a session with the script's values 4 and 5, and follow puts the caller into the
	// session of the first client from getClients().
	server.WriteFile("server.xml", "<server><game>gta:iv</game><iv_episode>2</iv_episode><resources><resource src='lobby'/></resources></server>");
	server.WriteFile("resources/lobby/meta.xml", "<meta><script src='s.js' type='server' language='javascript'/></meta>");
	server.WriteFile("resources/lobby/s.js",
		"addCommandHandler('host', function(c, p, client) { gta.hostSession(client, 4, 5); });"
		"addCommandHandler('follow', function(c, p, client) { gta.joinSession(client, getClients()[0]); });");
	uint16_t usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
	ASSERT_TRUE(server.Start(strDir + "/Server", {"-port", std::to_string(usPort)}));
	ASSERT_TRUE(server.WaitForLine("1/1 Resources loaded", 20s)) << server.GetOutput();

	GameClient ann, bob;
	// The two clients join in turn with game byte 5, and each must be acknowledged as ready before
	// the next step.
	for (auto* pClient : {&ann, &bob})
	{
		tJoinRequest request;
		request.m_strName = pClient == &ann ? "Ann" : "Bob";
		request.m_ucGame = 5;
		ASSERT_TRUE(JoinServer(*pClient, usPort, request)) << server.GetOutput();
		pClient->Send(MessageWriter(ID_READY));
		ASSERT_TRUE(pClient->WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 5s));
	}
	// A request with the server's game mode (8) and episode (2) set finds a match.
	tReceived answer;
	// Packet 139 carries the single byte 7; the answer, packet 135, starts with two 32-bit values.
	ann.Send(MessageWriter(139).U8(7));
	ASSERT_TRUE(ann.WaitForPacket(135, &answer, 5s));
	int32_t iA = 0, iB = 0, iIndex = -1;
	{
		MessageReader reader = answer.Payload();
		ASSERT_TRUE(reader.Raw(&iA, 4) && reader.Raw(&iB, 4));
	}
	EXPECT_EQ(iA, 8);
	EXPECT_EQ(iB, 2);

	ann.Send(CommandMessage("host", ""));
	// Packet 136 must carry the two numbers the script passed to hostSession.
	ASSERT_TRUE(ann.WaitForPacket(136, &answer, 5s));
	{
		MessageReader reader = answer.Payload();
		ASSERT_TRUE(reader.Raw(&iA, 4) && reader.Raw(&iB, 4));
	}
	EXPECT_EQ(iA, 4);
	EXPECT_EQ(iB, 5);
	bob.Send(CommandMessage("follow", ""));
	// The follower's packet 137 repeats those two numbers and adds a third value, the index.
	ASSERT_TRUE(bob.WaitForPacket(137, &answer, 5s));
	{
		MessageReader reader = answer.Payload();
		ASSERT_TRUE(reader.Raw(&iA, 4) && reader.Raw(&iB, 4) && reader.Raw(&iIndex, 4));
	}
	EXPECT_EQ(iA, 4);
	EXPECT_EQ(iB, 5);
	EXPECT_EQ(iIndex, 0) << "Ann's slot";
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0);
}
