/*
 * Tests the server's world clock, weather and the state it sends, through a server subclass that
 * records each packet instead of sending it. SendPacket reads the packet id from bytes 4 to 7 of
 * the stream and keeps bytes from 8 on as payload, tagged with the peer. Fake clients get peer
 * handle slot + 1, so Ids(1) lists what slot 0 received, in order. Each test loads a config from a
 * temporary file and then drives the world with Process or a join.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Server/GTAServer.h"
#include "ServerTestContext.h"

using namespace Astrel3D;

namespace {

class CCapturingServer : public CGTAServer
{
public:
	using CGTAServer::CGTAServer;
	bool SendPacket(NetPeer pPeer, Stream* pPacket, uint32_t, uint32_t, uint8_t) override
	{
		CUnlimitedStream* pBuffer = dynamic_cast<CUnlimitedStream*>(pPacket);
		uint32_t uiId = 0;
		std::memcpy(&uiId, pBuffer->GetData() + 4, 4);
		// The peer handle is cast back to an int, giving the slot plus one.
		m_Sent.push_back({static_cast<int>(reinterpret_cast<intptr_t>(pPeer)), uiId,
			std::vector<uint8_t>(pBuffer->GetData() + 8, pBuffer->GetData() + pBuffer->GetLength())});
		return true;
	}
	struct tSent
	{
		int m_iPeer;
		uint32_t m_uiId;
		std::vector<uint8_t> m_Payload;
	};
	std::vector<uint32_t> Ids(int iPeer) const
	{
		std::vector<uint32_t> ids;
		for (const tSent& sent : m_Sent)
			if (sent.m_iPeer == iPeer)
				ids.push_back(sent.m_uiId);
		return ids;
	}
	std::vector<tSent> m_Sent;
};

class WorldTest : public testing::Test
{
protected:
	void Load(const std::string& strBody)
	{
		m_pServer.reset(new CCapturingServer(&m_Env.m_Context));
		// A new server is built each time, so a second Load starts from a fresh config.
		ASSERT_EQ(m_pServer->LoadConfig(m_Env.WriteTemp("<server>" + strBody + "</server>").c_str()), CBaseServer::LOADCONFIG_OK);
	}
	// A client of the given game in a slot, as admission and its "ready" would leave it.
	CNetMachine* AddClient(int iSlot, int iGame, bool bReady = true)
	{
		Strong<CNetMachine> pClient;
		pClient.New(m_pServer->NewMachine());
		pClient->m_iIndex = iSlot;
		pClient->m_GameId = iGame;
		pClient->m_bJoined = bReady;
		// Slot + 1 gives slot 0 handle 1 rather than a null handle.
		pClient->m_pPeer = reinterpret_cast<NetPeer>(static_cast<intptr_t>(iSlot + 1));
		m_pServer->GetMachines().SetSlot(iSlot, pClient);
		return pClient;
	}

	ServerTestContext m_Env;
	std::unique_ptr<CCapturingServer> m_pServer;
};

}

TEST_F(WorldTest, ClockAdvancesWithFrames)
{
	Load("");
	CWorld* pWorld = m_pServer->GetWorld();
	// 960 frames of 1/16 s: sixty seconds, with no rounding in the sum.
	for (int i = 0; i < 960; ++i)
		pWorld->Process(1.0 / 16.0);
	// 960 × 1/16 = 60 seconds at the default of one second per game minute is 60 minutes, so hour
	// 1.
	EXPECT_EQ(pWorld->GetHour(), 1);
	EXPECT_EQ(pWorld->GetMinute(), 0);
	// 1440 more seconds are 24 game hours: day 1, still hour 1.
	for (int i = 0; i < 24 * 60; ++i)
		pWorld->Process(1.0);
	EXPECT_EQ(pWorld->GetDay(), 1);
	EXPECT_EQ(pWorld->GetHour(), 1);
}

TEST_F(WorldTest, SettingTheClock)
{
	Load("");
	CWorld* pWorld = m_pServer->GetWorld();
	pWorld->SetHour(10);
	pWorld->SetMinute(75);
	// Minute 75 carries an hour: 10:75 becomes 11:15.
	EXPECT_EQ(pWorld->GetHour(), 11);
	EXPECT_EQ(pWorld->GetMinute(), 15);
	pWorld->SetHour(0);
	pWorld->SetMinute(0);
	pWorld->SetDay(5);
	pWorld->SetMinute(-1);
	// Minute -1 on day 5 at 00:00 borrows back to day 4, 23:59.
	EXPECT_EQ(pWorld->GetDay(), 4);
	EXPECT_EQ(pWorld->GetHour(), 23);
	EXPECT_EQ(pWorld->GetMinute(), 59);
	pWorld->SetDay(0);
	pWorld->SetHour(25);
	// Hour 25 on day 0 carries to day 1, hour 1.
	EXPECT_EQ(pWorld->GetHour(), 1);
	EXPECT_EQ(pWorld->GetDay(), 1);
	pWorld->SetMinute(0);
	pWorld->SetSecond(90);
	// 90 seconds carry one minute and leave 30 seconds.
	EXPECT_EQ(pWorld->GetMinute(), 1);
	EXPECT_DOUBLE_EQ(pWorld->GetMinuteFraction(), 500.0);
	EXPECT_DOUBLE_EQ(pWorld->GetSecond(), 30.0);
	// Extreme values clamp the day instead of overflowing.
	pWorld->SetHour(INT64_MAX);
	pWorld->SetMinute(INT64_MIN);
	pWorld->SetSecond(1e300);
	EXPECT_LT(pWorld->GetHour(), 24);
	EXPECT_LT(pWorld->GetMinute(), 60);
}

TEST_F(WorldTest, MinuteDurationMustBeSane)
{
	Load("");
	CWorld* pWorld = m_pServer->GetWorld();
	for (double dBad : {0.0, -1.0, 1e-9, 1e9, std::nan(""), HUGE_VAL})
		EXPECT_FALSE(pWorld->SetMinuteDuration(dBad)) << dBad;
	// Every rejected value leaves the default of 1.0 in place.
	EXPECT_DOUBLE_EQ(pWorld->GetMinuteDuration(), 1.0);
	Load("<minuteduration>0</minuteduration>");
	// A configured 0 falls back to 1.0, while gta:iv defaults to 2.0.
	EXPECT_DOUBLE_EQ(m_pServer->GetWorld()->GetMinuteDuration(), 1.0);
	Load("<game>gta:iv</game>");
	EXPECT_DOUBLE_EQ(m_pServer->GetWorld()->GetMinuteDuration(), 2.0);
}

TEST_F(WorldTest, JoinedClientsGetTheWholeStateInOrder)
{
	Load("");
	CNetMachine* pIII = AddClient(0, 1);
	m_pServer->OnPlayerJoined(pIII);
	// Joining sends exactly these five packets to that client, in this order.
	EXPECT_EQ(m_pServer->Ids(1), (std::vector<uint32_t>{130, 103, 104, 109, 110}));
	ASSERT_EQ(m_pServer->m_Sent[2].m_Payload, (std::vector<uint8_t>{1, 0})) << "weather is forced on join";
	int32_t iDuration = 0;
	std::memcpy(&iDuration, m_pServer->m_Sent[0].m_Payload.data(), 4);
	// The first packet's first four bytes, read as an int32, are 1000.
	EXPECT_EQ(iDuration, 1000);
}

TEST_F(WorldTest, PeriodicSyncOnlyForTheServersGame)
{
	Load("<game>gta:sa</game><timesync>false</timesync>");
	// Two ready clients of game 3 and 1, and one game-3 client not yet ready.
	AddClient(0, 3);
	AddClient(1, 1);
	AddClient(2, 3, false);
	CWorld* pWorld = m_pServer->GetWorld();
	m_pServer->m_Sent.clear();
	// 170 × 1/16 = 10.625 seconds, just past ten.
	for (int i = 0; i < 170; ++i)
		pWorld->Process(1.0 / 16.0);
	// Past ten seconds: timer and weather to the San Andreas client; no clock (time sync off).
	EXPECT_EQ(m_pServer->Ids(1), (std::vector<uint32_t>{109, 104}));
	EXPECT_TRUE(m_pServer->Ids(2).empty()) << "other games hear nothing";
	EXPECT_TRUE(m_pServer->Ids(3).empty()) << "nor does a client that is not ready yet";
	pWorld->SetBridgeEnabled(false);
	EXPECT_TRUE(m_pServer->Ids(1).size() == 2) << "no bridge for San Andreas";
	// Disabling the bridge sends 110 to the game-1 client only.
	EXPECT_EQ(m_pServer->Ids(2), (std::vector<uint32_t>{110}));

	m_pServer->m_Sent.clear();
	pWorld->ForceWeather(3);
	pWorld->SetWeather(4);
	pWorld->Process(0.01);
	// After forcing 3 then setting 4, the next frame sends one weather packet only.
	ASSERT_EQ(m_pServer->Ids(1), (std::vector<uint32_t>{104}));
	EXPECT_EQ(m_pServer->m_Sent[0].m_Payload, (std::vector<uint8_t>{0, 4}));
}
