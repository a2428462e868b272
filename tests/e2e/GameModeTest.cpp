// The example game mode, in JavaScript, Lua and Squirrel, played by two test clients against the real
// server binary: every version must behave the same.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

class GameMode : public testing::TestWithParam<const char*>
{
protected:
	void SetUp() override
	{
		std::string strDir = m_Server.GetWorkDir();
		ASSERT_EQ(system(("cp -R '" ASTREL_SOURCE_DIR "/examples/resources' '" + strDir + "/' && cp '" + ServerProcess::DefaultBinary() + "' '" +
							 strDir + "/Server'").c_str()), 0);
		m_Server.WriteFile("server.xml", std::string("<server><resources><resource src='") + GetParam() + "'/></resources></server>");
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		ASSERT_TRUE(m_Server.Start(strDir + "/Server", {"-port", std::to_string(m_usPort)}));
		ASSERT_TRUE(m_Server.WaitForLine("1/1 Resources loaded, 0 failed", 20s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
		// A server that served players says how long its frames took.
		EXPECT_TRUE(m_Server.HasLine("Frame time over")) << m_Server.GetOutput();
	}
	// Returns the client's index.
	int32_t JoinAndReady(GameClient& client, const char* szName)
	{
		tJoinRequest request;
		request.m_strName = szName;
		tReceived accepted;
		tJoinAccepted join;
		EXPECT_TRUE(JoinServer(client, m_usPort, request) && client.WaitForPacket(ID_JOIN_ACCEPTED, &accepted, 1s) &&
			DecodeJoinAccepted(accepted, &join));
		client.Send(MessageWriter(ID_READY));
		EXPECT_TRUE(client.WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 5s));
		return join.m_iIndex;
	}
	// The player element the game mode spawned for the client: message 5 says -1 at the join.
	static int32_t PlayerElement(GameClient& client)
	{
		int32_t iPlayer = -1;
		for (tReceived playerMessage; iPlayer == -1 && client.WaitForPacket(ID_PLAYER_ELEMENT, &playerMessage, 1s);)
			EXPECT_TRUE(playerMessage.Payload().I32(&iPlayer));
		return iPlayer;
	}
	// Waits for the chat line, the other client kept talking meanwhile.
	bool Hears(GameClient& client, const std::string& strLine, GameClient* pOther = nullptr)
	{
		return HearChat(client, [&](const tChatLine& line) { return line.m_strText == strLine; }, 4s, nullptr, [&] {
			if (pOther)
				pOther->Pump(5ms);
		});
	}
	// Models of the vehicles the client was told to create: an entity's create data ends with its
	// model, interior and entity byte.
	static std::vector<int32_t> VehicleModels(GameClient& client)
	{
		std::vector<int32_t> models;
		for (const tCreateRecord& record : CreatedElements(client))
		{
			if (record.m_iType != 142)
				continue;
			for (int32_t iModel : {90, 91, 95})
			{
				for (size_t at = 0; at + 4 <= record.m_Data.size(); ++at)
				{
					if (std::memcmp(record.m_Data.data() + at, &iModel, 4) == 0)
					{
						models.push_back(iModel);
						break;
					}
				}
			}
		}
		return models;
	}

	ServerProcess m_Server;
	uint16_t m_usPort = 0;
};

}

TEST_P(GameMode, SpawnsGivesCarsChangesTheWeatherAndAnnouncesComingsAndGoings)
{
	GameClient ann, bob;
	JoinAndReady(ann, "Ann");
	EXPECT_TRUE(Hears(ann, "Welcome to free roam! /car MODEL for a car, /weather ID for the weather."));
	EXPECT_TRUE(Hears(ann, "Ann joined the server"));
	JoinAndReady(bob, "Bob");
	EXPECT_TRUE(Hears(ann, "Bob joined the server", &bob));

	// Both stand at the airport: the map's two cars, then Ann's, reach Bob.
	ann.Send(CommandMessage("car", "95"));
	EXPECT_TRUE(Hears(ann, "Here is your car (model 95).", &bob));
	std::vector<int32_t> models;
	for (int i = 0; i < 400; ++i)
	{
		bob.Pump(5ms);
		ann.Pump(5ms);
		models = VehicleModels(bob);
		if (std::find(models.begin(), models.end(), 95) != models.end())
			break;
	}
	EXPECT_NE(std::find(models.begin(), models.end(), 95), models.end()) << "Bob sees Ann's car";
	EXPECT_NE(std::find(models.begin(), models.end(), 90), models.end()) << "and the map's";

	for (const char* szBad : {"-1", "car", "1.5"})
	{
		ann.GetReceived().clear();
		ann.Send(CommandMessage("car", szBad));
		EXPECT_TRUE(Hears(ann, "Usage: /car MODEL")) << szBad;
	}
	ann.Send(CommandMessage("weather", "sunny"));
	EXPECT_TRUE(Hears(ann, "Usage: /weather ID"));
	ann.Send(CommandMessage("weather", "5"));
	EXPECT_TRUE(Hears(bob, "Ann set the weather to 5", &ann));

	bob.Disconnect(0);
	EXPECT_TRUE(Hears(ann, "Bob left the server"));
}

TEST_P(GameMode, APlayersMoneyComesFromTheDatabase)
{
	GameClient client;
	JoinAndReady(client, "Ann");
	EXPECT_TRUE(Hears(client, "You have $500.")) << m_Server.GetOutput();
	EXPECT_NE(PlayerElement(client), -1);
}

// A car costs $100 of the player's money, which is still spent after the server restarts; with
// none left there is no car.
TEST_P(GameMode, APlayersMoneyOutlivesARestart)
{
	{
		GameClient client;
		JoinAndReady(client, "Ann");
		EXPECT_TRUE(Hears(client, "You have $500.")) << m_Server.GetOutput();
		for (int i = 0; i < 5; ++i)
		{
			client.Send(CommandMessage("car", "90"));
			EXPECT_TRUE(Hears(client, "Here is your car (model 90).")) << i << m_Server.GetOutput();
		}
		client.Send(CommandMessage("car", "90"));
		EXPECT_TRUE(Hears(client, "A car costs $100.")) << m_Server.GetOutput();
		client.Disconnect(0);
	}
	m_Server.Signal(SIGINT);
	ASSERT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	size_t mark = m_Server.Mark();
	pid_t first = m_Server.GetPid();
	ASSERT_TRUE(m_Server.Start(m_Server.GetWorkDir() + "/Server", {"-port", std::to_string(m_usPort)}));
	ASSERT_TRUE(m_Server.WaitForLine("1/1 Resources loaded, 0 failed", 20s, nullptr, mark)) << m_Server.GetOutput();
	// The restarted server is the one the fixture stops: none is left running after the test.
	EXPECT_NE(m_Server.GetPid(), first);
	EXPECT_TRUE(m_Server.Signal(0)) << "the restarted server can be signalled";
	GameClient client;
	JoinAndReady(client, "Ann");
	EXPECT_TRUE(Hears(client, "You have $0.")) << m_Server.GetOutput();
	// Where it left: its place was saved as it quit, and it spawns there.
	EXPECT_NE(PlayerElement(client), -1);
}

TEST_P(GameMode, TheDriverOfACarSyncsItToThePlayerBesideIt)
{
	GameClient ann, bob;
	int32_t rgiIndex[2] = {JoinAndReady(ann, "Ann"), JoinAndReady(bob, "Bob")};
	GameClient* rgpClients[2] = {&ann, &bob};
	ASSERT_NE(rgiIndex[0], rgiIndex[1]);
	ann.Send(CommandMessage("car", "95"));
	ASSERT_TRUE(Hears(ann, "Here is your car (model 95).", &bob));

	// The car reaches both; its create data, or a later change, names the one that syncs it.
	int32_t iCar = -1, iSyncer = -1;
	for (int i = 0; i < 600 && iSyncer == -1; ++i)
	{
		ann.Pump(5ms);
		bob.Pump(5ms);
		for (const tCreateRecord& record : CreatedElements(bob))
		{
			int32_t iModel = 95;
			if (record.m_iType == 142 && record.m_Data.size() >= 4 &&
				std::search(record.m_Data.begin(), record.m_Data.end(), reinterpret_cast<uint8_t*>(&iModel), reinterpret_cast<uint8_t*>(&iModel) + 4) !=
					record.m_Data.end())
			{
				iCar = record.m_iId;
				std::memcpy(&iSyncer, record.m_Data.data(), 4);
			}
		}
		for (GameClient* pClient : rgpClients)
			for (const tReceived& packet : pClient->GetReceived())
			{
				int32_t iId, iIndex;
				if (DecodeSyncerChanged(packet, &iId, &iIndex) && iId == iCar)
					iSyncer = iIndex;
			}
	}
	ASSERT_NE(iCar, -1);
	ASSERT_TRUE(iSyncer == rgiIndex[0] || iSyncer == rgiIndex[1]) << iSyncer;
	GameClient& driver = *rgpClients[iSyncer == rgiIndex[0] ? 0 : 1];
	GameClient& watcher = *rgpClients[iSyncer == rgiIndex[0] ? 1 : 0];
	int32_t iPlayer = PlayerElement(driver);
	ASSERT_NE(iPlayer, -1);

	// The driver takes the wheel and drives a little; the car's sync, not just the player's, reaches the other.
	watcher.GetReceived().clear();
	const float x = -1203.25f, y = -139.5f, z = 14.5f;
	bool bSeen = false;
	for (int i = 0; i < 400 && !bSeen; ++i)
	{
		if (i % 6 == 0)
		{
			driver.Send(SyncMessage({{94, iPlayer, PlayerSyncData(x, y, z, 0.0f, iCar, 0)}}), false, 1);
			driver.Send(SyncMessage({{142, iCar, VehicleSyncData(x, y, z)}}), false, 1);
		}
		driver.Pump(5ms);
		watcher.Pump(5ms);
		for (const tReceived& packet : watcher.GetReceived())
		{
			std::vector<tSyncRecord> records;
			if (packet.m_uiId != 4 || !DecodeSyncRecords(packet, &records))
				continue;
			for (const tSyncRecord& record : records)
			{
				float rgfPosition[3] = {};
				if (record.m_iId == iCar && record.m_Data.size() >= 64)
				{
					std::memcpy(rgfPosition, record.m_Data.data() + 48, sizeof(rgfPosition));
					if (rgfPosition[0] == x && rgfPosition[1] == y && rgfPosition[2] == z)
					{
						bSeen = true;
						EXPECT_EQ(record.m_Data, VehicleSyncData(x, y, z));
					}
				}
			}
		}
		watcher.GetReceived().clear();
	}
	EXPECT_TRUE(bSeen) << "the car's sync reached the other client";
}

TEST_P(GameMode, ADriversSeatIsNotTakenFromAfarNorFromItsDriver)
{
	GameClient ann, bob;
	int32_t rgiIndex[2] = {JoinAndReady(ann, "Ann"), JoinAndReady(bob, "Bob")};
	int32_t rgiPlayer[2] = {PlayerElement(ann), PlayerElement(bob)};
	ASSERT_NE(rgiPlayer[0], -1);
	ASSERT_NE(rgiPlayer[1], -1);
	ann.Send(CommandMessage("car", "95"));
	ASSERT_TRUE(Hears(ann, "Here is your car (model 95).", &bob));
	// The car reaches both; the client that got it first syncs it.
	int32_t iCar = -1, iSyncer = -1;
	GameClient* rgpClients[2] = {&ann, &bob};
	auto pump = [&](int iTimes) {
		for (int i = 0; i < iTimes; ++i)
			for (GameClient* pClient : rgpClients)
			{
				pClient->Pump(5ms);
				for (const tReceived& packet : pClient->GetReceived())
				{
					int32_t iId, iIndex;
					if (DecodeSyncerChanged(packet, &iId, &iIndex) && iId == iCar)
						iSyncer = iIndex;
				}
				if (iCar == -1)
					for (const tCreateRecord& record : CreatedElements(*pClient))
					{
						int32_t iModel = 95;
						if (record.m_iType == 142 && std::search(record.m_Data.begin(), record.m_Data.end(), reinterpret_cast<uint8_t*>(&iModel),
								reinterpret_cast<uint8_t*>(&iModel) + 4) != record.m_Data.end())
						{
							iCar = record.m_iId;
							std::memcpy(&iSyncer, record.m_Data.data(), 4);
						}
					}
				pClient->GetReceived().clear();
			}
	};
	for (int i = 0; i < 300 && (iCar == -1 || iSyncer == -1); ++i)
		pump(1);
	ASSERT_NE(iCar, -1);
	int iDriver = iSyncer == rgiIndex[0] ? 0 : 1, iOther = 1 - iDriver;
	ASSERT_EQ(iSyncer, rgiIndex[iDriver]);
	GameClient& driver = *rgpClients[iDriver];
	GameClient& other = *rgpClients[iOther];
	const float x = -1206.0f, y = -140.0f, z = 14.2f;
	// Once each and reliably: a second copy of a claim would start from the place the first gave.
	auto send = [&](GameClient& client, int32_t iPlayer, float fX, int32_t iVehicle, uint8_t ucState) {
		client.Send(SyncMessage({{94, iPlayer, PlayerSyncData(fX, y, z, 0.0f, iVehicle, 0, ucState)}}), true, 1);
		pump(10);
	};
	// The driver takes the wheel; the other cannot push it out, from beside the car or from afar.
	send(driver, rgiPlayer[iDriver], x, iCar, 3);
	send(other, rgiPlayer[iOther], x, iCar, 3);
	send(driver, rgiPlayer[iDriver], x, -1, 0);
	send(other, rgiPlayer[iOther], x - 90.0f, -1, 0);
	send(other, rgiPlayer[iOther], x, iCar, 3);
	pump(40);
	EXPECT_EQ(iSyncer, rgiIndex[iDriver]) << "the car went to a player who sat in it from 90 units away";
	// Walking up to the free car and getting in is how it changes hands.
	send(other, rgiPlayer[iOther], x, -1, 0);
	send(other, rgiPlayer[iOther], x, iCar, 3);
	for (int i = 0; i < 100 && iSyncer != rgiIndex[iOther]; ++i)
		pump(1);
	EXPECT_EQ(iSyncer, rgiIndex[iOther]);
}

TEST_P(GameMode, NumbersFromOutsideNeverReachScriptsOrOtherPlayers)
{
	GameClient ann, bob;
	JoinAndReady(ann, "Ann");
	JoinAndReady(bob, "Bob");
	int32_t iAnn = PlayerElement(ann), iBob = PlayerElement(bob);
	ASSERT_NE(iAnn, -1);
	ASSERT_NE(iBob, -1);
	// A NaN whose spare bits the sender chose, the two ends of the float range, infinity: none is a place.
	uint32_t uiNaNBits = 0xFFDA0A0Au;
	float fChosenNaN;
	std::memcpy(&fChosenNaN, &uiNaNBits, sizeof(fChosenNaN));
	for (float fBad : {fChosenNaN, 3e38f, -3e38f, std::numeric_limits<float>::infinity()})
	{
		ann.Send(SyncMessage({{94, iAnn, PlayerSyncData(fBad, -140.0f, 14.2f, 0.0f)}}), false, 1);
		bob.Send(SyncMessage({{94, iBob, PlayerSyncData(-fBad, -140.0f, 14.2f, 0.0f)}}), false, 1);
	}
	// The game mode reads the player's place to put the car beside it.
	ann.Send(CommandMessage("car", "90"));
	EXPECT_TRUE(Hears(ann, "Here is your car (model 90).", &bob));

	// An ordinary place still goes through, and Bob never hears of Ann outside the world.
	const float fGoodX = -1205.5f;
	bool bSeen = false;
	for (int i = 0; i < 400 && !bSeen; ++i)
	{
		if (i % 6 == 0)
			ann.Send(SyncMessage({{94, iAnn, PlayerSyncData(fGoodX, -140.0f, 14.2f, 0.0f)}}), false, 1);
		ann.Pump(5ms);
		bob.Pump(5ms);
		for (const tReceived& packet : bob.GetReceived())
		{
			std::vector<tSyncRecord> records;
			if (packet.m_uiId != ID_ELEMENT_SYNC || !DecodeSyncRecords(packet, &records))
				continue;
			for (const tSyncRecord& record : records)
			{
				float fX = 0;
				if (record.m_iId != iAnn || record.m_Data.size() < 8)
					continue;
				std::memcpy(&fX, record.m_Data.data() + 4, sizeof(fX));
				EXPECT_TRUE(std::fabs(fX) <= 1e5f) << fX;
				bSeen = bSeen || fX == fGoodX;
			}
		}
		bob.GetReceived().clear();
	}
	EXPECT_TRUE(bSeen) << "Ann's place reached Bob";
}

INSTANTIATE_TEST_SUITE_P(Languages, GameMode, testing::Values("freeroam", "freeroam_lua", "freeroam_squirrel"),
	[](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
