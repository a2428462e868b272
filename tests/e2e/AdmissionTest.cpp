/*
 * Starts the server program as a child process and drives it over UDP to test admission and what
 * follows it. Start writes server.xml from the test's XML body, picks a free UDP port, optionally
 * runs a copy of the program from the working folder, and waits for "Resources loaded"; TearDown
 * interrupts the process and expects exit code 0. Join admits a named client fully and clears what
 * it received; TryJoin sends one join request and reports how it ended. The tests check message
 * order and fields, refusals and their log lines, password throttling, chat relay, file checks,
 * leave notices, malformed input, browser queries and packets after ready.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <functional>
#include <random>
#include <thread>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// Each test calls Start once with its configuration; the fields hold the running process and the
// port it listens on.
class AdmissionTest : public testing::Test
{
protected:
	// strBody goes inside <server>; extra arguments follow -port and its number on the command
	// line.
	void Start(const std::string& strBody = "", bool bCopyBinary = false, std::vector<std::string> extra = {})
	{
		m_Server.WriteFile("server.xml", "<server>" + strBody + "</server>");
		// The port is chosen per test, so no test depends on a fixed port being free.
		m_usPort = static_cast<uint16_t>(ServerProcess::FindFreeUdpPort());
		std::string strBinary = ServerProcess::DefaultBinary();
		if (bCopyBinary)
		{
			// Run a copy from the working folder, so files there are beside the program.
			ASSERT_EQ(system(("cp '" + strBinary + "' '" + m_Server.GetWorkDir() + "/Server'").c_str()), 0);
			strBinary = m_Server.GetWorkDir() + "/Server";
		}
		std::vector<std::string> args = {"-port", std::to_string(m_usPort)};
		args.insert(args.end(), extra.begin(), extra.end());
		ASSERT_TRUE(m_Server.Start(strBinary, args));
		// Up to 20 seconds for start-up; on failure the process output so far is printed.
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	}
	void TearDown() override
	{
		// SIGINT asks for an orderly shutdown; exit code 0 shows the server ended cleanly after
		// everything the test sent.
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}
	std::unique_ptr<GameClient> Join(const std::string& strName)
	{
		// JoinServer completes the join with default request fields apart from the name. EXPECT
		// rather than ASSERT lets the client be returned even when joining failed.
		std::unique_ptr<GameClient> pClient(new GameClient());
		tJoinRequest request;
		request.m_strName = strName;
		EXPECT_TRUE(JoinServer(*pClient, m_usPort, request)) << strName;
		// Cleared so the caller sees only packets that arrive after admission.
		pClient->GetReceived().clear();
		return pClient;
	}
	// Sends a join request and returns the disconnect reason, or -1 when the client was admitted.
	// With a password set the answer waits for a bcrypt check, slow on purpose and slower still
	// under a sanitizer: the answer is waited for, not a fixed time.
	int64_t TryJoin(const tJoinRequest& request)
	{
		// Returns -2 when the connection itself failed, and -3 when neither a disconnect nor a
		// file check request came before CHECK_TIMEOUT.
		GameClient client;
		if (!client.Connect(m_usPort))
			return -2;
		client.Send(JoinMessage(request));
		for (auto deadline = std::chrono::steady_clock::now() + CHECK_TIMEOUT; std::chrono::steady_clock::now() < deadline;)
		{
			client.Pump(10ms);
			if (client.WasDisconnected())
				return client.GetDisconnectReason();
			// A file check request is the first step after acceptance, so it counts as admitted.
			for (const tReceived& packet : client.GetReceived())
				if (packet.m_uiId == ID_FILE_CHECK)
					return -1;
		}
		return -3;
	}

	// Long enough for a password check on the slowest build; only a fault waits it out.
	static constexpr std::chrono::milliseconds CHECK_TIMEOUT = 60s;
	ServerProcess m_Server;
	uint16_t m_usPort = 0;
};

}

TEST_F(AdmissionTest, JoinMessagesInOrderWithTheirFields)
{
	// The port is only announced here: the file service stays off, so nothing needs 8080 free.
	Start("<servername>Srv</servername><gamemode>Race</gamemode><httpserver>false</httpserver><httpport>8080</httpport><httpurl>http://dl/</httpurl>"
		  "<syncinterval>40</syncinterval><syncmethod>replay</syncmethod><maxplayers>20</maxplayers><cvar name=\"g\" value=\"9.8\"/>",
		false, {"-httpport", "8080"});
	GameClient client;
	ASSERT_TRUE(client.Connect(m_usPort));
	tJoinRequest request;
	request.m_strName = "Ann";
	client.Send(JoinMessage(request));
	// The file check request comes first; no anticheat files are configured, so an empty answer
	// passes.
	ASSERT_TRUE(client.WaitForPacket(ID_FILE_CHECK, nullptr, 5s));
	// Nothing but the file check request arrives before the answer.
	client.Pump(300ms);
	// The cvars message is allowed to be queued already; anything else here would mean a message
	// came before the answer.
	EXPECT_TRUE(client.GetReceived().empty() || client.GetReceived().front().m_uiId == ID_CVARS);
	client.Send(FileCheckAnswer({}));
	auto listed = [&] {
		for (const tReceived& packet : client.GetReceived())
			if (packet.m_uiId == ID_CLIENT_LIST)
				return true;
		return false;
	};
	// Pump until the client list arrives or five seconds pass.
	for (auto deadline = std::chrono::steady_clock::now() + 5s; !listed() && std::chrono::steady_clock::now() < deadline;)
		client.Pump(10ms);
	// A moment more, for anything that should not follow.
	client.Pump(300ms);
	std::vector<uint32_t> ids;
	for (const tReceived& packet : client.GetReceived())
		ids.push_back(packet.m_uiId);
	// The exact order after the answer is cvars, acceptance, game mode, server name, then the
	// client list, and nothing else.
	ASSERT_EQ(ids, (std::vector<uint32_t>{ID_CVARS, ID_JOIN_ACCEPTED, ID_GAME_MODE, ID_SERVER_NAME, ID_CLIENT_LIST}));
	auto& received = client.GetReceived();

	std::vector<std::pair<std::string, std::string>> cvars;
	ASSERT_TRUE(DecodeCVars(received[0], &cvars));
	EXPECT_EQ(cvars, (std::vector<std::pair<std::string, std::string>>{{"g", "9.8"}}));
	tJoinAccepted accepted;
	ASSERT_TRUE(DecodeJoinAccepted(received[1], &accepted));
	// Ann is the first client, so index 0.
	EXPECT_EQ(accepted.m_iIndex, 0);
	EXPECT_EQ(accepted.m_usHTTPPort, 8080);
	EXPECT_EQ(accepted.m_strHTTPURL, "http://dl/");
	EXPECT_EQ(accepted.m_usSyncInterval, 40);
	EXPECT_EQ(accepted.m_ucZero, 0);
	EXPECT_EQ(accepted.m_ucSyncMethod, 2);
	std::string strText;
	ASSERT_TRUE(DecodeString(received[2], &strText));
	EXPECT_EQ(strText, "Race");
	ASSERT_TRUE(DecodeString(received[3], &strText));
	EXPECT_EQ(strText, "Srv");
	uint16_t usMax = 0;
	std::vector<tClientRecord> records;
	ASSERT_TRUE(DecodeClientList(received[4], &usMax, &records));
	EXPECT_EQ(usMax, 20);
	// The list holds Ann and the console, which sits at index 255 with flags 3.
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].m_uiIndex, 0u);
	EXPECT_EQ(records[0].m_strName, "Ann");
	EXPECT_EQ(records[0].m_ucFlags, 0);
	EXPECT_EQ(records[0].m_ucGame, 1);
	EXPECT_EQ(records[0].m_iPlayer, -1);
	EXPECT_EQ(records[1].m_uiIndex, 255u);
	EXPECT_EQ(records[1].m_strName, "Console");
	EXPECT_EQ(records[1].m_ucFlags, 3);

	// A second client is announced to the first; ready is answered with 8 and 14.
	std::unique_ptr<GameClient> pBob = Join("Bob");
	tReceived joined;
	ASSERT_TRUE(client.WaitForPacket(ID_CLIENT_JOINED, &joined, 3s));
	tClientRecord bob;
	ASSERT_TRUE(DecodeClientJoined(joined, &bob));
	EXPECT_EQ(bob.m_uiIndex, 1u);
	EXPECT_EQ(bob.m_strName, "Bob");
	// The resource list is expected to be 12 bytes long and the ready acknowledgement 8.
	pBob->Send(MessageWriter(ID_READY));
	tReceived resources, player, ack;
	ASSERT_TRUE(pBob->WaitForPacket(ID_RESOURCE_LIST, &resources, 3s));
	EXPECT_EQ(resources.m_Bytes.size(), 12u);
	ASSERT_TRUE(pBob->WaitForPacket(ID_PLAYER_ELEMENT, &player, 3s));
	ASSERT_TRUE(pBob->WaitForPacket(ID_READY_ACKNOWLEDGED, &ack, 3s));
	EXPECT_EQ(ack.m_Bytes.size(), 8u);
}

TEST_F(AdmissionTest, RefusalsCarryTheirReasons)
{
	Start("<minclientversion>1.2.0.0</minclientversion><password>pw</password><maxplayers>2</maxplayers>");
	struct Case
	{
		const char* m_szWhat;
		std::function<void(tJoinRequest&)> m_Change;
		int64_t m_iReason;
		const char* m_szLog;
	};
	// Each row gives the change, the disconnect reason (2 unsupported client, 9 invalid nickname,
	// 12 name in use, 3 wrong game) and the log line. The bad names are empty, 32 bytes, led by
	// NUL, holding an escape, ending in an incomplete UTF-8 sequence, or declared 20 bytes with 3
	// sent. cOnSoLe matches the console's name regardless of case.
	const Case cases[] = {
		{"protocol", [](tJoinRequest& r) { r.m_uiProtocol = 28; }, 2, "CONNECT: 127.0.0.1 (28) revoked connection [UNSUPPORTED CLIENT]"},
		{"old version", [](tJoinRequest& r) { r.m_rguiVersion[1] = 1; r.m_rguiVersion[2] = 9; r.m_rguiVersion[3] = 9; }, 2,
			"CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
		{"empty name", [](tJoinRequest& r) { r.m_strName = ""; }, 9, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
		{"long name", [](tJoinRequest& r) { r.m_strName = std::string(32, 'n'); }, 9, "[INVALID NICKNAME]"},
		{"leading nul", [](tJoinRequest& r) { r.m_strName = std::string("\0abc", 4); }, 9, "[INVALID NICKNAME]"},
		{"escape in name", [](tJoinRequest& r) { r.m_strName = "a\x1b[31mb"; }, 9, "[INVALID NICKNAME]"},
		{"bad utf8", [](tJoinRequest& r) { r.m_strName = "ab\xC3"; }, 9, "[INVALID NICKNAME]"},
		{"console", [](tJoinRequest& r) { r.m_strName = "cOnSoLe"; }, 12, "CONNECT: cOnSoLe revoked connection [NICKNAME IN USE]"},
		{"wrong game", [](tJoinRequest& r) { r.m_ucGame = 3; r.m_strName = "Gamer"; }, 3, "CONNECT: Gamer revoked connection [WRONG GAME]"},
		{"truncated", [](tJoinRequest& r) { r.m_iNameLengthOverride = 20; r.m_strName = "abc"; }, 9, "[INVALID NICKNAME]"},
	};
	for (const Case& c : cases)
	{
		tJoinRequest request;
		request.m_strPassword = "pw";
		request.m_rguiVersion[1] = 2;
		c.m_Change(request);
		// Mark records how much output exists, so WaitForLine searches only lines logged after
		// this attempt.
		size_t mark = m_Server.Mark();
		EXPECT_EQ(TryJoin(request), c.m_iReason) << c.m_szWhat;
		EXPECT_TRUE(m_Server.WaitForLine(c.m_szLog, 2s, nullptr, mark)) << c.m_szWhat;
	}
	// A wrong password, and then the address waits a second before its next check.
	tJoinRequest guess;
	guess.m_rguiVersion[1] = 2;
	guess.m_strPassword = "nope";
	size_t mark = m_Server.Mark();
	// A wrong password is refused with reason 4.
	EXPECT_EQ(TryJoin(guess), 4);
	// The failure was stamped no later than its answer arrived here.
	auto failedBy = std::chrono::steady_clock::now();
	guess.m_strPassword = "pw";
	// Retried at once with the right password: within the one-second wait it is refused with 4
	// again and logged as WAITING.
	int64_t iSoon = TryJoin(guess);
	auto soon = std::chrono::steady_clock::now() - failedBy;
	EXPECT_TRUE(m_Server.WaitForLine("CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]", 2s, nullptr, mark));
	// Only a machine that stalled for the whole second could see the right password checked.
	EXPECT_TRUE(iSoon == 4 || soon >= 1s) << "answered " << iSoon << " after "
										   << std::chrono::duration_cast<std::chrono::milliseconds>(soon).count() << " ms";
	if (iSoon == 4)
	{
		EXPECT_TRUE(m_Server.WaitForLine("[WRONG PASSWORD, WAITING]", 2s, nullptr, mark));
	}
	// Wait until 1.05 s after the failure so the next attempt falls past the one-second wait.
	std::this_thread::sleep_until(failedBy + 1050ms);
	// Versions at or above the minimum pass; a name cut at its first NUL byte is admitted.
	tJoinRequest good;
	good.m_strPassword = "pw";
	good.m_rguiVersion[0] = 2;
	// The name is abc, NUL, xyz, and the client list shows abc; version 2 in the first element is
	// above the minimum.
	good.m_strName = std::string("abc\0xyz", 7);
	GameClient first;
	ASSERT_TRUE(JoinServer(first, m_usPort, good, {}, CHECK_TIMEOUT));
	uint16_t usMax;
	std::vector<tClientRecord> records;
	ASSERT_TRUE(DecodeClientList(first.GetReceived().front(), &usMax, &records));
	EXPECT_EQ(records[0].m_strName, "abc");
	// Version 1.2 in the first two elements meets the minimum exactly.
	good.m_rguiVersion[0] = 1;
	good.m_rguiVersion[1] = 2;
	good.m_strName = "second";
	GameClient second;
	ASSERT_TRUE(JoinServer(second, m_usPort, good, {}, CHECK_TIMEOUT));
	good.m_strName = "third";
	// With both slots taken the third is refused with reason 1.
	EXPECT_EQ(TryJoin(good), 1);
	EXPECT_TRUE(m_Server.WaitForLine("CONNECT: third revoked connection [SERVER FULL]", 2s));
	// The same name as an admitted player is refused, in any case.
	good.m_strName = "ABC";
	EXPECT_EQ(TryJoin(good), 12);
}

TEST_F(AdmissionTest, PasswordChecksNeverHoldUpTheGame)
{
	Start("<password>pw</password>");
	// Guesses from many addresses at once: each check costs a bcrypt.
	std::vector<std::unique_ptr<GameClient>> guessers;
	for (int i = 0; i < 12; ++i)
	{
		std::string strAddress = "127.0.0." + std::to_string(20 + i);
		guessers.emplace_back(new GameClient(strAddress.c_str()));
		ASSERT_TRUE(guessers.back()->Connect(m_usPort)) << strAddress;
	}
	tJoinRequest guess;
	guess.m_strPassword = "nope";
	for (auto& pGuesser : guessers)
	{
		pGuesser->Send(JoinMessage(guess));
		pGuesser->Flush();
	}
	// A server browser asks right behind them; it is answered before the checks are all done.
	DatagramClient browser;
	// The query is sent only after all twelve guesses were flushed.
	browser.Send(m_usPort, {0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00, 0x01, 0x01, 0x01, 0x20, 0x01});
	bool bAnswered = false;
	size_t refusedBeforeAnswer = 0;
	// Up to half a minute: the checks are slow on purpose, and slower on a busy machine.
	for (int i = 0; i < 5000; ++i)
	{
		// Each round pumps every guesser and counts those already disconnected, then polls the
		// browser socket for 1 ms; the count at the moment of the answer is kept.
		size_t refused = 0;
		for (auto& pGuesser : guessers)
		{
			pGuesser->Pump(0ms);
			refused += pGuesser->WasDisconnected() ? 1 : 0;
		}
		std::vector<uint8_t> reply;
		if (!bAnswered && browser.Receive(&reply, 1ms))
		{
			bAnswered = true;
			refusedBeforeAnswer = refused;
		}
		// Stop once the query was answered and every guess refused.
		if (bAnswered && refused == guessers.size())
			break;
		std::this_thread::sleep_for(5ms);
	}
	EXPECT_TRUE(bAnswered);
	// At least one password check was still pending when the browser got its reply.
	EXPECT_LT(refusedBeforeAnswer, guessers.size()) << "the query waited for every password check";
	for (auto& pGuesser : guessers)
		EXPECT_EQ(pGuesser->GetDisconnectReason(), 4u) << "each guess is refused for its password";
	// The right password still gets in from an address that did not guess.
	tJoinRequest right;
	right.m_strPassword = "pw";
	right.m_strName = "Owner";
	GameClient owner("127.0.0.60");
	EXPECT_TRUE(JoinServer(owner, m_usPort, right, {}, CHECK_TIMEOUT));
}

TEST_F(AdmissionTest, JoinsAndQuitsAreLoggedWithNameAddressAndReason)
{
	Start();
	std::unique_ptr<GameClient> pAnn = Join("Ann");
	EXPECT_TRUE(m_Server.WaitForLine("JOIN: Ann (127.0.0.1) joined", 5s)) << m_Server.GetOutput();
	// A quit message with reason 6 is logged as (quit), while a plain disconnect with 77 is logged
	// with its number.
	pAnn->Send(QuitMessage(true, 6));
	EXPECT_TRUE(m_Server.WaitForLine("QUIT: Ann left (quit)", 5s)) << m_Server.GetOutput();
	std::unique_ptr<GameClient> pBob = Join("Bob");
	pBob->Disconnect(77);
	EXPECT_TRUE(m_Server.WaitForLine("QUIT: Bob left (reason 77)", 5s)) << m_Server.GetOutput();
}

TEST_F(AdmissionTest, WithoutPasswordAnyPasswordIsAccepted)
{
	Start();
	tJoinRequest request;
	// With no password configured, a request with some password and one with none are both
	// admitted; the second uses another name.
	request.m_strPassword = "anything";
	EXPECT_EQ(TryJoin(request), -1);
	request.m_strPassword = "";
	request.m_strName = "Other";
	EXPECT_EQ(TryJoin(request), -1);
}

TEST_F(AdmissionTest, ChatIsRelayedToEveryone)
{
	Start();
	std::unique_ptr<GameClient> pAnn = Join("Ann");
	std::unique_ptr<GameClient> pBob = Join("Bob");
	pAnn->Send(ChatMessage("hello there"));
	// The sender hears its own chat too; both clients get Ann's name prefixed and colour 1.
	for (GameClient* pClient : {pAnn.get(), pBob.get()})
	{
		tReceived chat;
		ASSERT_TRUE(pClient->WaitForPacket(ID_CHAT, &chat, 3s));
		std::string strText;
		uint32_t uiColour = 0;
		ASSERT_TRUE(DecodeChat(chat, &strText, &uiColour));
		EXPECT_EQ(strText, "Ann: hello there");
		EXPECT_EQ(uiColour, 1u);
	}
	EXPECT_TRUE(m_Server.WaitForLine("Ann: hello there", 2s));

	// Four messages: 4097 bytes, a leading NUL, a declared length of 50 with only 5 bytes sent,
	// and exactly 4096 bytes. The first chat Bob receives must be the last of them, so the other
	// three were dropped.
	pAnn->Send(ChatMessage(std::string(4097, 'x')));
	pAnn->Send(ChatMessage(std::string(1, '\0') + "zero first"));
	pAnn->Send(MessageWriter(ID_CHAT).U32(50).Raw("short", 5));
	pAnn->Send(ChatMessage(std::string(4096, 'y')));
	tReceived chat;
	ASSERT_TRUE(pBob->WaitForPacket(ID_CHAT, &chat, 3s));
	std::string strText;
	uint32_t uiColour;
	ASSERT_TRUE(DecodeChat(chat, &strText, &uiColour));
	EXPECT_EQ(strText, "Ann: " + std::string(4096, 'y')) << "only the 4,096-byte chat is relayed";

	// Control characters reach the other players untouched but never the console.
	pAnn->Send(ChatMessage("red\x1b[31m!"));
	ASSERT_TRUE(pBob->WaitForPacket(ID_CHAT, &chat, 3s));
	ASSERT_TRUE(DecodeChat(chat, &strText, &uiColour));
	EXPECT_EQ(strText, "Ann: red\x1b[31m!");
	// The console shows the escape character as a question mark.
	EXPECT_TRUE(m_Server.WaitForLine("Ann: red?[31m!", 2s));

	// The console's "say" speaks as Console.
	m_Server.SendLine("say all quiet");
	ASSERT_TRUE(pBob->WaitForPacket(ID_CHAT, &chat, 3s));
	ASSERT_TRUE(DecodeChat(chat, &strText, &uiColour));
	EXPECT_EQ(strText, "Console: all quiet");
}

TEST_F(AdmissionTest, UnverifiedClientsAreIgnored)
{
	Start();
	GameClient sneaky;
	ASSERT_TRUE(sneaky.Connect(m_usPort));
	tJoinRequest request;
	request.m_strName = "Sneaky";
	// Sneaky receives the file check request but never answers it, so it stays unverified.
	sneaky.Send(JoinMessage(request));
	ASSERT_TRUE(sneaky.WaitForPacket(ID_FILE_CHECK, nullptr, 3s));
	std::unique_ptr<GameClient> pWatcher = Join("Watcher");
	// Its chat must not reach the admitted watcher.
	sneaky.Send(ChatMessage("before the check"));
	pWatcher->Pump(300ms);
	EXPECT_FALSE(pWatcher->WaitForPacket(ID_CHAT, nullptr, 300ms));
	// A second file check answer after passing is ignored, not a failure.
	pWatcher->Send(FileCheckAnswer({{1, 2, 3, 4}}));
	pWatcher->Send(ChatMessage("still here"));
	EXPECT_TRUE(HearChat(*pWatcher, "Watcher: still here", 3s));
	// Neither the first chat nor anything later from Sneaky appears.
	EXPECT_EQ(CountChat(*pWatcher, "Sneaky"), 0u) << "nor later";
	EXPECT_FALSE(pWatcher->WasDisconnected());
}

TEST_F(AdmissionTest, FileCheckCompareDigests)
{
	// The checked file sits in the working folder, which is why Start is asked to run a copy of
	// the program there.
	m_Server.WriteFile("data/handling.cfg", "abc");
	// MD5("abc") = 900150983cd24fb0d6963f7d28e17f72, as four little-endian words.
	const std::array<uint32_t, 4> digest = {0x98500190u, 0xb04fd23cu, 0x7d3f96d6u, 0x727fe128u};
	// The second file entry names a source that does not exist; the log reports it, and the
	// request lists only data/handling.cfg.
	Start("<anticheat><file path=\"data/handling.cfg\" src=\"data/handling.cfg\"/><file path=\"x\" src=\"missing.cfg\"/></anticheat>", true);
	EXPECT_TRUE(m_Server.HasLine("Failed to read anticheat file missing.cfg."));
	EXPECT_TRUE(m_Server.HasLine("Adding anticheat file"));

	GameClient good;
	tJoinRequest request;
	request.m_strName = "Good";
	ASSERT_TRUE(good.Connect(m_usPort));
	good.Send(JoinMessage(request));
	tReceived check;
	ASSERT_TRUE(good.WaitForPacket(ID_FILE_CHECK, &check, 3s));
	std::vector<std::string> paths;
	ASSERT_TRUE(DecodeFileCheckRequest(check, &paths));
	EXPECT_EQ(paths, std::vector<std::string>{"data/handling.cfg"});
	good.Send(FileCheckAnswer({digest}));
	EXPECT_TRUE(good.WaitForPacket(ID_CLIENT_LIST, nullptr, 3s));

	struct Case
	{
		std::vector<std::array<uint32_t, 4>> m_Answer;
		const char* m_szLog;
	};
	// An empty answer and one with the last word's lowest bit flipped are both refused with reason
	// 14; only the second log line names the file.
	for (const Case& c : {Case{{}, "revoked connection [CRC CHECK FAILED]"},
			 Case{{{digest[0], digest[1], digest[2], digest[3] ^ 1}}, "revoked connection [CRC CHECK FAILED - data/handling.cfg]"}})
	{
		GameClient bad;
		request.m_strName = "Bad";
		ASSERT_TRUE(bad.Connect(m_usPort));
		bad.Send(JoinMessage(request));
		ASSERT_TRUE(bad.WaitForPacket(ID_FILE_CHECK, nullptr, 3s));
		bad.Send(FileCheckAnswer(c.m_Answer));
		ASSERT_TRUE(bad.WaitForDisconnect(3s));
		EXPECT_EQ(bad.GetDisconnectReason(), 14u);
		EXPECT_TRUE(m_Server.WaitForLine(c.m_szLog, 2s)) << c.m_szLog;
	}
	// The admitted client is untouched by the refusals.
	EXPECT_TRUE(good.IsConnected());
}

TEST_F(AdmissionTest, LeavingTellsTheOthers)
{
	Start();
	std::unique_ptr<GameClient> pStay = Join("Stay");
	struct Case
	{
		bool m_bWithReason;
		uint32_t m_uiReason;
		uint32_t m_uiExpected;
	};
	// A quit without a reason is expected to end with reason 6, and with reason 9 the client gets
	// 9 back. Either way Stay is told the leaver's index, 1, since Stay holds 0 and each Leave
	// gets the slot freed by the one before.
	for (const Case& c : {Case{false, 0, 6}, Case{true, 9, 9}})
	{
		std::unique_ptr<GameClient> pLeave = Join("Leave");
		pLeave->Send(QuitMessage(c.m_bWithReason, c.m_uiReason));
		ASSERT_TRUE(pLeave->WaitForDisconnect(3s));
		EXPECT_EQ(pLeave->GetDisconnectReason(), c.m_uiExpected);
		tReceived left;
		ASSERT_TRUE(pStay->WaitForPacket(ID_CLIENT_LEFT, &left, 3s));
		// The left message starts with a 16-bit field, followed by the 32-bit index.
		MessageReader reader = left.Payload();
		uint16_t usOne = 0;
		uint32_t uiIndex = 99;
		ASSERT_TRUE(reader.U16(&usOne) && reader.U32(&uiIndex));
		EXPECT_EQ(uiIndex, 1u);
	}
	// A client that ends its connection with the "name in use" reason still frees its slot.
	std::unique_ptr<GameClient> pTrick = Join("Trick");
	pTrick->Disconnect(12);
	ASSERT_TRUE(pStay->WaitForPacket(ID_CLIENT_LEFT, nullptr, 3s));
	// A second Trick joins, so the first one's slot and name were freed.
	EXPECT_EQ(Join("Trick")->IsConnected(), true);
}

TEST_F(AdmissionTest, GarbageNeverStopsAdmission)
{
	Start("<maxplayers>2</maxplayers>");
	DatagramClient datagrams;
	// Fixed seed 7, so every run sends the same 1000 datagrams of 1 to 600 random bytes.
	std::mt19937 random(7);
	for (int i = 0; i < 1000; ++i)
	{
		std::vector<uint8_t> bytes(1 + random() % 600);
		for (uint8_t& b : bytes)
			b = static_cast<uint8_t>(random());
		datagrams.Send(m_usPort, bytes);
	}
	tJoinRequest request;
	request.m_strPassword = "password";
	request.m_strName = "Truncated";
	// A full join request, whose prefixes are sent below.
	std::vector<uint8_t> full = JoinMessage(request).Bytes();
	std::vector<std::unique_ptr<GameClient>> clients;
	int sent = 0;
	for (int c = 0; c < 20; ++c)
	{
		clients.emplace_back(new GameClient());
		// Every one of them gets in (the earlier ones are sent away for their bad joins); when one
		// cannot, stop here with what the server said rather than wait out the others.
		if (!clients.back()->Connect(m_usPort))
		{
			bool bSanitizer = m_Server.HasLine("Sanitizer");
			ADD_FAILURE() << "client " << c << " could not connect" << (bSanitizer ? " after a sanitizer report" : "") << ":\n"
						  << m_Server.GetOutput();
			break;
		}
		for (int k = 0; k < 50; ++k, ++sent)
			clients.back()->SendRaw(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(1 + (sent % (full.size() - 1)))));
		clients.back()->Pump(5ms);
	}
	// 20 clients times 50 prefixes, provided every client connected.
	EXPECT_EQ(sent, 1000);
	for (auto& pClient : clients)
		pClient->Pump(20ms);
	// With only two slots, After still gets in, so none of the truncated joins kept a slot.
	std::unique_ptr<GameClient> pAfter = Join("After");
	EXPECT_TRUE(pAfter->IsConnected());
}

TEST_F(AdmissionTest, BrowsersSeeThePlayers)
{
	Start();
	std::unique_ptr<GameClient> pAnn = Join("Ann");
	DatagramClient browser;
	browser.Send(m_usPort, {0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00, 0x01, 0x01, 0x03, 0x20, 0x03});
	std::vector<uint8_t> reply;
	ASSERT_TRUE(browser.Receive(&reply, 2s));
	// Header, 81, game, sections, mask, player count, list count, player mask, index, name.
	std::vector<uint8_t> tail(reply.begin() + 8, reply.end());
	EXPECT_EQ(tail, (std::vector<uint8_t>{0x01, 0x03, 0x20, 0x01, 0x01, 0x03, 0x00, 0x04, 'A', 'n', 'n', 0x00}));
}

TEST_F(AdmissionTest, CommandsEventsAndKeys)
{
	Start();
	std::unique_ptr<GameClient> pAnn = Join("Ann");
	// A player who is not an administrator cannot reach console commands.
	pAnn->Send(CommandMessage("exit", ""));
	pAnn->Send(CommandMessage("quit", std::string(256, 'p')));
	pAnn->Send(MessageWriter(ID_COMMAND).U32(0));
	pAnn->Send(MessageWriter(ID_COMMAND).U32(4).Raw("ex", 2));
	// A client's bad network events are logged at most once a second: it chooses how many it sends.
	pAnn->Send(NetworkEventMessage("myEvent", {0x01, 0x04, 0x05, 0x00, 0x00, 0x00}));
	// Sent right after myEvent, inside the same second, so its line must not appear.
	pAnn->Send(NetworkEventMessage("flood", {0x00}));
	EXPECT_TRUE(m_Server.WaitForLine("Network event myEvent not bound serverside", 3s));
	// Waits past the one-second window, since the next failure is expected in the log.
	pAnn->Pump(1100ms);
	EXPECT_FALSE(m_Server.HasLine("Network event flood not bound serverside"));
	pAnn->Send(NetworkEventMessage("broken", {0x02, 0x04}));
	EXPECT_TRUE(m_Server.WaitForLine("Failed to read network arguments for network event broken.", 3s));
	pAnn->Pump(1100ms);
	std::vector<uint8_t> deep;
	// 5000 repeated two-byte pairs; reading them as arguments fails and is logged.
	for (int i = 0; i < 5000; ++i)
		deep.insert(deep.end(), {0x01, 17});
	pAnn->Send(NetworkEventMessage("deep", deep));
	EXPECT_TRUE(m_Server.WaitForLine("Failed to read network arguments for network event deep.", 3s));
	// A full key event, one cut to a single byte, a stream-ready message, and eight ids each
	// carrying one 0xFFFFFFFF word; afterwards the server must still run and relay chat.
	pAnn->Send(KeyEventMessage(true, 30, 65, 0, 0));
	pAnn->Send(MessageWriter(ID_KEY_EVENT).U8(1));
	pAnn->Send(MessageWriter(ID_STREAM_READY));
	for (uint32_t uiId : {4u, 12u, 31u, 34u, 99u, 106u, 154u, 180u})
		pAnn->Send(MessageWriter(uiId).U32(0xFFFFFFFF));
	pAnn->Pump(300ms);
	EXPECT_FALSE(m_Server.HasLine("Server shutting down"));
	EXPECT_TRUE(pAnn->IsConnected());
	pAnn->Send(ChatMessage("alive"));
	EXPECT_TRUE(pAnn->WaitForPacket(ID_CHAT, nullptr, 3s));
}

TEST_F(AdmissionTest, ReadyBringsTheWorldThenThePlayer)
{
	// After ready the client gets the resource list first and the player element last, with the
	// other messages between them in this fixed order.
	Start("<game>gta:iii</game>");
	std::unique_ptr<GameClient> pAnn = Join("Ann");
	pAnn->Send(MessageWriter(ID_READY));
	ASSERT_TRUE(pAnn->WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 3s));
	std::vector<uint32_t> ids;
	for (const tReceived& packet : pAnn->GetReceived())
		ids.push_back(packet.m_uiId);
	EXPECT_EQ(ids, (std::vector<uint32_t>{ID_RESOURCE_LIST, 130, 103, 104, 109, 110, ID_PLAYER_ELEMENT}));
}

TEST_F(AdmissionTest, WorldIsSentAgainEveryTenSeconds)
{
	// The server's ten seconds cannot begin before it was started.
	auto started = std::chrono::steady_clock::now();
	Start("<weathersync>true</weathersync>");
	std::unique_ptr<GameClient> pAnn = Join("Ann");
	pAnn->Send(MessageWriter(ID_READY));
	ASSERT_TRUE(pAnn->WaitForPacket(ID_READY_ACKNOWLEDGED, nullptr, 3s));
	pAnn->GetReceived().clear();
	// Within about ten seconds of start-up the timer, clock and weather come again, not sooner.
	EXPECT_TRUE(pAnn->WaitForPacket(109, nullptr, 13s));
	EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(), 9900);
	EXPECT_TRUE(pAnn->WaitForPacket(103, nullptr, 1s));
	EXPECT_TRUE(pAnn->WaitForPacket(104, nullptr, 1s));
}

TEST_F(AdmissionTest, MultithreadedServerAdmitsRelaysAndLetsGo)
{
	// -multithreaded is passed after the port, and the start-up log must confirm it.
	Start("", false, {"-multithreaded"});
	ASSERT_TRUE(m_Server.HasLine("Multithreading: enabled"));
	std::vector<std::unique_ptr<GameClient>> clients;
	for (int i = 0; i < 3; ++i)
		clients.push_back(Join("mt" + std::to_string(i)));
	DatagramClient browser;
	// A browser query must be answered within two seconds while clients are connected.
	browser.Send(m_usPort, {0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00, 0x01, 0x01, 0x00});
	std::vector<uint8_t> reply;
	EXPECT_TRUE(browser.Receive(&reply, 2s)) << "queries are answered from the network thread";
	// The chat reaches all three, including its sender.
	clients[0]->Send(ChatMessage("threads"));
	for (auto& pClient : clients)
	{
		tReceived chat;
		ASSERT_TRUE(pClient->WaitForPacket(ID_CHAT, &chat, 3s));
		std::string strText;
		uint32_t uiColour;
		ASSERT_TRUE(DecodeChat(chat, &strText, &uiColour));
		EXPECT_EQ(strText, "mt0: threads");
	}
	// One client quits and another is told it left; the third calls Vanish and the first
	// disconnects before TearDown expects a clean exit.
	clients[1]->Send(QuitMessage(false));
	EXPECT_TRUE(clients[1]->WaitForDisconnect(3s));
	EXPECT_TRUE(clients[2]->WaitForPacket(ID_CLIENT_LEFT, nullptr, 3s));
	clients[2]->Vanish();
	clients[0]->Disconnect();
}
