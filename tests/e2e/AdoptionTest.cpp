// Vehicles and peds a client made in its own game, adopted by the real server binary.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// Each test gets a fresh copy of the server binary in its work folder. The fixture starts it on a
// free UDP port with the spawner resource, which spawns each joining player at (0, 0, 3), and
// waits until that resource has loaded.
class Adoption : public testing::Test
{
protected:
	void SetUp() override
	{
		std::string strDir = m_Server.GetWorkDir();
		ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'").c_str()), 0);
		// maxadoptedelements of 2 sets the per-client limit that the third adoption in the first
		// test runs into.
		m_Server.WriteFile("server.xml", "<server><synclocalentities>true</synclocalentities><maxadoptedelements>2</maxadoptedelements>"
										 "<resources><resource src='spawner'/></resources></server>");
		m_Server.WriteFile("resources/spawner/meta.xml", "<meta><script src='s.js' type='server' language='javascript'/></meta>");
		m_Server.WriteFile("resources/spawner/s.js", "addEventHandler('OnPlayerJoined', function(e, c) { spawnPlayer(c, new Vec3(0, 0, 3)); });");
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		ASSERT_TRUE(m_Server.Start(strDir + "/Server", {"-port", std::to_string(m_usPort)}));
		ASSERT_TRUE(m_Server.WaitForLine("1/1 Resources loaded", 20s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		// The server must shut down cleanly on SIGINT and exit with code 0, or the test fails
		// after its body.
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}
	bool Join(GameClient& client, const char* szName)
	{
		tJoinRequest request;
		request.m_strName = szName;
		return JoinServer(client, m_usPort, request);
	}
	// The server answers ID_READY with an acknowledgement. Adoptions sent before this are ignored.
	bool Ready(GameClient& client)
	{
		client.Send(MessageWriter(ID_READY));
		return client.WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 5s);
	}
	// The token is derived from the reference so the reply can be matched to it; reference 7 must
	// come back as 0x1122334455667788 + 7. If no reply comes within 3 seconds, m_iType stays 0, so
	// any check on the type fails.
	tAdoptionResult Adopt(GameClient& client, bool bVehicle, int32_t iReference)
	{
		client.Send(AdoptMessage(bVehicle, iReference, 0x1122334455667788ull + static_cast<uint64_t>(iReference), 90));
		tReceived packet;
		tAdoptionResult result;
		result.m_iType = 0;
		if (client.WaitForPacket(112, &packet, 3s))
		{
			EXPECT_TRUE(DecodeAdoptionResult(packet, &result));
		}
		return result;
	}
	// Looks through the records the client has received so far for one with type 142, the type
	// adopted cars are answered with, and the given id.
	static bool Created(GameClient& client, int32_t iId)
	{
		for (const tCreateRecord& record : CreatedElements(client))
			if (record.m_iType == 142 && record.m_iId == iId)
				return true;
		return false;
	}

	ServerProcess m_Server;
	uint16_t m_usPort = 0;
};

}

TEST_F(Adoption, AfterReadyWithinItsLimitAndSeenByTheOthers)
{
	GameClient ann, bob;
	ASSERT_TRUE(Join(ann, "Ann"));
	// Before "ready" nothing is adopted and nothing is answered.
	ann.Send(AdoptMessage(true, 1, 1, 90));
	ann.Pump(300ms);
	// A 0 ms wait only looks at packets that have already arrived during the 300 ms pump.
	EXPECT_FALSE(ann.WaitForPacket(112, nullptr, 0ms));
	ASSERT_TRUE(Ready(ann));
	ASSERT_TRUE(Join(bob, "Bob"));
	ASSERT_TRUE(Ready(bob));

	tAdoptionResult first = Adopt(ann, true, 7);
	EXPECT_EQ(first.m_iType, 142);
	EXPECT_EQ(first.m_iReference, 7);
	EXPECT_EQ(first.m_ullToken, 0x1122334455667788ull + 7);
	ASSERT_GE(first.m_iId, 0);
	// Bob, beside Ann, is sent Ann's car.
	bool bSeen = false;
	// Polls for up to about 3 seconds, 300 rounds of 10 ms. Ann's connection is pumped with no
	// wait so it keeps being serviced while Bob waits.
	for (int i = 0; i < 300 && !bSeen; ++i)
	{
		bob.Pump(10ms);
		ann.Pump(0ms);
		bSeen = Created(bob, first.m_iId);
	}
	EXPECT_TRUE(bSeen);

	tAdoptionResult ped = Adopt(ann, false, 8);
	EXPECT_EQ(ped.m_iType, 30);
	EXPECT_GE(ped.m_iId, 0);
	// Two at a time: the third is refused.
	tAdoptionResult third = Adopt(ann, true, 9);
	// A refusal still reports the type that was asked for; only the id is -1.
	EXPECT_EQ(third.m_iType, 142);
	EXPECT_EQ(third.m_iId, -1);
	// Another client has its own allowance.
	EXPECT_GE(Adopt(bob, true, 10).m_iId, 0);
}

TEST_F(Adoption, TheSendersWorldAndNoneOfItsElementData)
{
	GameClient ann, bob;
	ASSERT_TRUE(Join(ann, "Ann"));
	ASSERT_TRUE(Ready(ann));
	ASSERT_TRUE(Join(bob, "Bob"));
	ASSERT_TRUE(Ready(bob));
	// Ann's car names dimension 5 and carries an "admin" key a script might trust.
	MessageWriter message(111);
	message.I32(3).U64(3).I32(-1).I32(-1).I32(5).U8(0).U16(1).String("admin").U8(1).U8(1);
	message.I32(90).U8(0).U8(0).I32(0).U8(1).U8(0).U8(0).U8(0).U8(0);
	ann.Send(message);
	tReceived packet;
	tAdoptionResult result;
	ASSERT_TRUE(ann.WaitForPacket(112, &packet, 3s) && DecodeAdoptionResult(packet, &result));
	ASSERT_GE(result.m_iId, 0);
	// Bob, in Ann's dimension 0, is sent the car: dimension 0, no data.
	std::vector<uint8_t> create;
	for (int i = 0; i < 300 && create.empty(); ++i)
	{
		bob.Pump(10ms);
		ann.Pump(0ms);
		for (const tCreateRecord& record : CreatedElements(bob))
			if (record.m_iType == 142 && record.m_iId == result.m_iId)
				create = record.m_Data;
	}
	// The reads below use bytes 8 to 14: the dimension at 8 to 11, the name length at 12, and the
	// data count at 13 to 14. So at least 15 bytes are needed.
	ASSERT_GE(create.size(), 15u) << "Bob was not sent the car";
	int32_t iDimension;
	uint16_t usDataCount;
	// The memcpy reads the value in host byte order.
	std::memcpy(&iDimension, &create[8], 4);
	EXPECT_EQ(create[12], 0) << "no name";
	std::memcpy(&usDataCount, &create[13], 2);
	EXPECT_EQ(iDimension, 0);
	EXPECT_EQ(usDataCount, 0);
}

TEST_F(Adoption, AnElementWithAPlaceOutOfTheWorldIsRefused)
{
	GameClient ann;
	ASSERT_TRUE(Join(ann, "Ann"));
	ASSERT_TRUE(Ready(ann));
	uint32_t uiNaNBits = 0xFFDA0A0Au;
	float fChosenNaN;
	std::memcpy(&fChosenNaN, &uiNaNBits, sizeof(fChosenNaN));
	// The element's id, -1 when refused, -2 when no answer came.
	auto adopt = [&](float x) {
		MessageWriter message = AdoptMessage(true, 9, 9, 90);
		// The sync block is added after the adoption message. Its first coordinate is the one
		// under test.
		std::vector<uint8_t> sync = VehicleSyncData(x, 0, 3);
		message.Raw(sync.data(), sync.size());
		ann.Send(message);
		tReceived packet;
		tAdoptionResult result;
		return ann.WaitForPacket(112, &packet, 3s) && DecodeAdoptionResult(packet, &result) ? result.m_iId : -2;
	};
	// A NaN and a huge finite value must both get an answer of -1. A -2 would mean the server sent
	// no reply at all.
	for (float fBad : {fChosenNaN, 3e38f})
		EXPECT_EQ(adopt(fBad), -1) << fBad;
	// The same car in the world is taken.
	EXPECT_GE(adopt(5), 0);
}
