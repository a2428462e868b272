// The remote console of the real server binary, as an operator's own WebSocket client and a
// browser would use it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Network/WebConnection.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/HeadlessBrowser.h"
#include "TestClient/HttpClient.h"
#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace Astrel3D;
using TestClient::ServerProcess;

namespace {

// Long enough for a password check on the slowest build; only a fault waits it out.
constexpr std::chrono::milliseconds CHECK_TIMEOUT = 60s;

// What an operator's tool does: log in, send lines, read what comes back.
class CRConClient : public WebConnection
{
public:
	// One console line as received: the level byte and the text of a packet with id 1.
	struct tLine
	{
		int m_iLevel;
		std::string m_strText;
	};

	// Sorts incoming packets by id: id 1 with a level byte and a string becomes a line, id 2 with
	// one byte a login result, and ids 3 and 4 are only counted; a packet whose header does not
	// read, or whose fields do not, is dropped.
	void OnMessage(WebPeer, const uint8_t* pData, size_t length) override
	{
		Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(pData, length));
		uint32_t uiId = 0;
		if (!ReadPacketHeader(pStream, &uiId))
			return;
		CBinaryReader reader(pStream);
		uint8_t ucValue = 0;
		std::string strText;
		if (uiId == 1 && reader.ReadUInt8(&ucValue) && reader.ReadString(strText))
			m_Lines.push_back({ucValue, strText});
		else if (uiId == 2 && reader.ReadUInt8(&ucValue))
			m_AuthResults.push_back(ucValue);
		else if (uiId == 3 || uiId == 4)
			++m_iLists;
	}
	// Open waits on this flag, and the idle test checks that it is still set at the end.
	void OnPlayerConnect(WebPeer) override { m_bOpen = true; }
	void OnPlayerDisconnect(WebPeer) override { m_bOpen = false; }

	// Builds a packet as the frame marker, magic, id and one string, and sends it to the first
	// peer, so Open must have connected before any Send.
	void Send(uint32_t uiId, const std::string& strText)
	{
		Strong<CUnlimitedStream> pFrame = Adopt(new CUnlimitedStream());
		CBinaryWriter writer(pFrame);
		writer.WriteUInt8(FRAME_MARKER);
		writer.WriteUInt32(PACKET_MAGIC);
		writer.WriteUInt32(uiId);
		writer.WriteString(strText.c_str(), strText.size());
		SendPacket(GetPeers().at(0), pFrame);
	}
	// Updates the network at least once and checks done right after each update, then sleeps 10
	// ms; a reply already queued is seen at once, and false means the timeout passed first. Many
	// callers ignore the result and let the assertions after it report.
	bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		do
		{
			UpdateNetwork();
			if (done())
				return true;
			std::this_thread::sleep_for(10ms);
		} while (std::chrono::steady_clock::now() < deadline);
		return false;
	}
	// Everything that arrives until the wanted lines are there and a moment has passed quietly.
	void Collect(size_t lines)
	{
		PumpUntil([&] { return m_Lines.size() >= lines; });
		// Sixty more rounds of about 10 ms keep receiving after the wanted count, so surplus lines
		// also arrive; Collect(0) is only this quiet wait.
		for (int i = 0; i < 60; ++i)
		{
			UpdateNetwork();
			std::this_thread::sleep_for(10ms);
		}
	}
	// Matches the exact level and any substring of the text.
	bool HasLine(int iLevel, const std::string& strText) const
	{
		for (const tLine& line : m_Lines)
			if (line.m_iLevel == iLevel && line.m_strText.find(strText) != std::string::npos)
				return true;
		return false;
	}

	std::vector<tLine> m_Lines;
	// Login results in arrival order: the tests expect 1 for accepted and 0 for refused.
	std::vector<int> m_AuthResults;
	// Counts packets with id 3 or 4; the tests only compare counts.
	int m_iLists = 0;
	bool m_bOpen = false;
};

// A stranger's WebSocket, opened by hand from a chosen loopback address; -1 when refused.
int OpenRawWebSocket(int iPort, const std::string& strSource)
{
	// Binding before connecting fixes the source address, so each 127.0.0.x counts as its own peer
	// for the server's per-address limits.
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	inet_pton(AF_INET, strSource.c_str(), &local.sin_addr);
	sockaddr_in remote = {};
	remote.sin_family = AF_INET;
	remote.sin_port = htons(static_cast<uint16_t>(iPort));
	remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The five-second receive timeout bounds the wait for the handshake reply and stays on the
	// socket for the callers' own blocking reads.
	timeval timeout = {5, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	const std::string strRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
								   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
	char buffer[1024];
	ssize_t n = 0;
	// Any failed step closes the socket and gives -1; the upgrade counts only when the first read
	// already holds a status of 101.
	if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
		connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 ||
		send(fd, strRequest.data(), strRequest.size(), 0) != static_cast<ssize_t>(strRequest.size()) ||
		(n = recv(fd, buffer, sizeof(buffer), 0)) <= 0 || std::string(buffer, static_cast<size_t>(n)).find(" 101 ") == std::string::npos)
	{
		close(fd);
		return -1;
	}
	return fd;
}

// One small masked binary frame, as a browser sends to keep a connection busy.
bool SendRawFrame(int fd)
{
	const uint8_t rgFrame[] = {0x82, 0x81, 0x11, 0x22, 0x33, 0x44, 0x00 ^ 0x11};
	// True only when the whole frame went out in one call; MSG_NOSIGNAL makes a send on a closed
	// connection fail instead of raising SIGPIPE, which the callers use to spot closed
	// connections.
	return send(fd, rgFrame, sizeof(rgFrame), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(rgFrame));
}

class RCon : public testing::Test
{
protected:
	void SetUp() override
	{
		m_iRConPort = ServerProcess::FindFreeTcpPort();
		m_iGamePort = ServerProcess::FindFreeUdpPort();
		Prepare();
		// The password holds a space, so it must travel as one string; ExtraSettings goes inside
		// the server element.
		m_Server.WriteFile("server.xml", "<server><rcon>true</rcon><rconpassword>s3cret pass</rconpassword>" + ExtraSettings() + "</server>");
		// An empty m_strBinary, the default, runs the build's own binary; RConOperator sets a copy
		// in Prepare.
		ASSERT_TRUE(m_Server.Start(m_strBinary.empty() ? ServerProcess::DefaultBinary() : m_strBinary,
			{"-port", std::to_string(m_iGamePort), "-rconport", std::to_string(m_iRConPort)}));
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded", 20s)) << m_Server.GetOutput();
	}
	// Hooks for subclasses, called during SetUp: ExtraSettings adds settings, and Prepare runs
	// before the config is written and the server started.
	virtual std::string ExtraSettings() const { return ""; }
	virtual void Prepare() {}
	void TearDown() override
	{
		m_Server.Signal(SIGINT);
		EXPECT_EQ(m_Server.WaitForExit(20s), 0) << m_Server.GetOutput();
	}
	void Open(CRConClient& client)
	{
		ASSERT_TRUE(client.Connect(("ws://127.0.0.1:" + std::to_string(m_iRConPort) + "/").c_str(), "", ""));
		// Waits for OnPlayerConnect, so tests start only on an open connection.
		ASSERT_TRUE(client.PumpUntil([&] { return client.m_bOpen; }));
	}

	ServerProcess m_Server;
	// A copy beside its resources, when a test has some.
	std::string m_strBinary;
	int m_iRConPort = 0;
	int m_iGamePort = 0;
};

}

TEST_F(RCon, EachLineIsAnsweredWithItsOwnRepliesOnlyUntilTheClientSubscribes)
{
	// The tail of every reply to an unknown command, after the quoted command.
	const std::string strUnknown = "' is not recognized as an internal or external command, operable program or batch file.";
	struct tStep
	{
		uint32_t m_uiId;
		std::string m_strText;
		std::vector<std::pair<int, std::string>> m_Replies;
		std::vector<int> m_Auth;
	};
	// Each step: the packet id and text sent, the console lines expected as level and text, and
	// the login results expected. Before the login both a line and a subscribe (id 3) are refused;
	// a 256-byte line is one over the limit; a line works with or without a leading slash, and a
	// doubled slash keeps the second one as part of the name.
	const tStep steps[] = {
		{1, "/start race", {{5, "Not authenticated"}}, {}},
		{3, "", {{5, "Not authenticated"}}, {}},
		{2, "s3cret pass", {}, {1}},
		{1, "/stop nothing", {{5, "Unable to find the resource nothing!"}}, {}},
		{1, "/nonsense", {{5, "'nonsense" + strUnknown}}, {}},
		{1, "//kick", {{5, "'/kick" + strUnknown}}, {}},
		{1, std::string(256, 'x'), {{4, "A console line is at most 255 bytes"}}, {}},
		{1, "stop nothing", {{5, "Unable to find the resource nothing!"}}, {}},
		// Chat goes to the server's log and the players, not back to the console that said it.
		{1, "say hi", {}, {}},
		{1, "", {{4, "'" + strUnknown}}, {}},
	};
	CRConClient client;
	Open(client);
	// Replies come in the order of the lines they answer, so a line sent after each step marks the
	// end of its replies: one reply too many or too few shifts every later one.
	using tReplies = std::vector<std::pair<int, std::string>>;
	size_t seen = 0;
	bool bLoggedIn = false;
	for (const tStep& step : steps)
	{
		// Cleared each step, so results are compared per step.
		client.m_AuthResults.clear();
		client.Send(step.m_uiId, step.m_strText);
		// Waits only as long as needed for the step's expected login results; with none expected
		// it returns after one update.
		client.PumpUntil([&] { return client.m_AuthResults.size() >= step.m_Auth.size(); }, CHECK_TIMEOUT);
		for (int iResult : client.m_AuthResults)
			bLoggedIn = bLoggedIn || iResult == 1;
		client.Send(1, "/stop marker");
		tReplies expected = step.m_Replies;
		expected.emplace_back(5, bLoggedIn ? "Unable to find the resource marker!" : "Not authenticated");
		client.PumpUntil([&] { return client.m_Lines.size() >= seen + expected.size(); });
		tReplies replies;
		// At most as many lines as expected are taken from the window starting at seen; if too few
		// arrived, replies is shorter and the comparison fails.
		for (size_t i = seen; i < client.m_Lines.size() && i < seen + expected.size(); ++i)
			replies.emplace_back(client.m_Lines[i].m_iLevel, client.m_Lines[i].m_strText);
		seen += expected.size();
		EXPECT_EQ(replies, expected) << step.m_uiId << " " << step.m_strText;
		EXPECT_EQ(client.m_AuthResults, step.m_Auth) << step.m_strText;
		// No list packet may arrive before the client subscribes.
		EXPECT_EQ(client.m_iLists, 0) << "lists unasked after " << step.m_strText;
	}
	// The chat from the say step reached the server's own output.
	EXPECT_TRUE(m_Server.WaitForLine("Console: hi", 5s));

	// Subscribed: what was logged before comes first, then the lists, then the live log.
	client.m_Lines.clear();
	client.Send(3, "");
	// Logged lines come back at level 3; the wait needs at least two list packets and the chat
	// line from before the subscribe.
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_iLists >= 2 && client.HasLine(3, "Console: hi"); })) << client.m_Lines.size();
	EXPECT_TRUE(client.HasLine(3, "Resources loaded")) << "the start-up lines are in the backlog";
	client.m_Lines.clear();
	client.Send(1, "say there");
	EXPECT_TRUE(client.PumpUntil([&] { return client.HasLine(3, "Console: there"); }));
	// A second subscribe replays nothing.
	client.m_Lines.clear();
	int iLists = client.m_iLists;
	client.Send(3, "");
	// With a count of 0 this only waits quietly, catching anything a second subscribe would
	// replay.
	client.Collect(0);
	EXPECT_TRUE(client.m_Lines.empty());
	EXPECT_EQ(client.m_iLists, iLists);
}

TEST_F(RCon, AWrongPasswordIsRefusedAndTheNextTryMustWait)
{
	CRConClient client;
	Open(client);
	// The right password while the wrong one is still being checked is refused unchecked.
	client.Send(2, "guess");
	client.Send(2, "s3cret pass");
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_AuthResults.size() == 2; }, CHECK_TIMEOUT));
	// The failure was stamped no later than its answer arrived here.
	auto failedBy = std::chrono::steady_clock::now();
	EXPECT_EQ(client.m_AuthResults, (std::vector<int>{0, 0})) << "the right password too soon after a wrong one";
	client.Send(2, "s3cret pass");
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_AuthResults.size() == 3; }, CHECK_TIMEOUT));
	// Time from the failure's answer to the third try's answer.
	auto soon = std::chrono::steady_clock::now() - failedBy;
	// Only a machine that stalled for the whole second could see the right password checked.
	EXPECT_TRUE(client.m_AuthResults[2] == 0 || soon >= 1s)
		<< "accepted " << std::chrono::duration_cast<std::chrono::milliseconds>(soon).count() << " ms after a wrong password";
	// A wait of just over a second after the failure, with 50 ms to spare, after which the right
	// password must be accepted.
	std::this_thread::sleep_until(failedBy + 1050ms);
	client.Send(2, "s3cret pass");
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_AuthResults.size() == 4; }, CHECK_TIMEOUT));
	EXPECT_EQ(client.m_AuthResults[3], 1);
	// The tries refused unchecked were not failures of their own.
	EXPECT_TRUE(m_Server.WaitForLine("Remote console: wrong password from 127.0.0.1", 5s)) << m_Server.GetOutput();
	// Exactly one wrong password is logged for the whole test.
	EXPECT_EQ(m_Server.CountLines("Remote console: wrong password from"), 1u) << m_Server.GetOutput();
}

TEST_F(RCon, ThePortServesTheAdminPageAndNothingOfTheServersFolder)
{
	TestClient::HttpClient http;
	TestClient::tHttpResponse page = http.Get(static_cast<uint16_t>(m_iRConPort), "/");
	EXPECT_EQ(page.m_lStatus, 200);
	EXPECT_NE(page.m_strBody.find("<title>Server console</title>"), std::string::npos);
	// rfind at position 0 is a prefix test, so a charset after text/html is allowed.
	EXPECT_EQ(page.m_strContentType.rfind("text/html", 0), 0u);
	TestClient::HttpClient signature;
	TestClient::tHttpResponse sig = signature.Get(static_cast<uint16_t>(m_iRConPort), "/SIG");
	EXPECT_EQ(sig.m_lStatus, 200);
	EXPECT_EQ(sig.m_strBody, "ZRVK");
	// The plain name, a parent-directory step, its percent-encoded form and the log file; each is
	// fetched on a fresh HttpClient.
	for (const char* szPath : {"/server.xml", "/../server.xml", "/%2e%2e/server.xml", "/ServerLog.log"})
	{
		TestClient::HttpClient other;
		TestClient::tHttpResponse refused = other.Get(static_cast<uint16_t>(m_iRConPort), szPath);
		EXPECT_NE(refused.m_lStatus, 200) << szPath;
		// Whatever the status, the body must not carry the password from server.xml.
		EXPECT_EQ(refused.m_strBody.find("s3cret"), std::string::npos) << szPath;
	}
}

TEST_F(RCon, TheAdminPageInABrowserLogsInListsPlayersAndRunsACommand)
{
	TestClient::GameClient player;
	TestClient::tJoinRequest request;
	request.m_strName = "Ann";
	// A joined player gives the page's player list a name to show.
	ASSERT_TRUE(TestClient::JoinServer(player, static_cast<uint16_t>(m_iGamePort), request));

	TestClient::HeadlessBrowser browser;
	std::string strError;
	ASSERT_TRUE(browser.Launch(&strError)) << strError;
	// A link carrying a password and a command does neither: nothing is read from the address.
	ASSERT_TRUE(browser.Navigate("http://127.0.0.1:" + std::to_string(m_iRConPort) + "/#password=s3cret%20pass&command=/stop%20linked"));
	std::string strPage;
	// Up to 40 rounds of 50 ms, with the player pumped the while.
	for (int i = 0; i < 40 && strPage != "connected"; ++i)
	{
		player.Pump(50ms);
		strPage = browser.Evaluate("document.getElementById('status').textContent");
	}
	ASSERT_EQ(strPage, "connected");
	// Half a second later the status is still connected and not logged in, so the password in the
	// link was not used.
	player.Pump(500ms);
	EXPECT_EQ(browser.Evaluate("document.getElementById('status').textContent"), "connected");
	// The operator types the password and the command.
	browser.Evaluate("document.getElementById('password').value = 's3cret pass'; document.getElementById('login').requestSubmit(); 'ok'");
	// Waits up to CHECK_TIMEOUT for the page to report the login, pumping the player the while.
	for (auto deadline = std::chrono::steady_clock::now() + CHECK_TIMEOUT;
		 browser.Evaluate("document.getElementById('status').textContent") != "logged in" && std::chrono::steady_clock::now() < deadline;)
		player.Pump(50ms);
	browser.Evaluate("document.getElementById('line').value = '/stop nothing'; document.getElementById('command').requestSubmit(); 'ok'");
	for (int i = 0; i < 100; ++i)
	{
		player.Pump(50ms);
		// The four texts joined with '|' are checked as one string; status comes first, so a
		// prefix of "logged in|" means the status is exactly that.
		strPage = browser.Evaluate("[document.getElementById('status').textContent, document.getElementById('players').textContent, "
								   "document.getElementById('resources').textContent, document.getElementById('log').textContent].join('|')");
		if (strPage.find("logged in|") == 0 && strPage.find("Ann") != std::string::npos &&
			strPage.find("Unable to find the resource nothing!") != std::string::npos)
			break;
	}
	EXPECT_EQ(strPage.find("logged in|"), 0u) << strPage;
	EXPECT_NE(strPage.find("Ann"), std::string::npos) << strPage;
	EXPECT_NE(strPage.find("Unable to find the resource nothing!"), std::string::npos) << strPage;
	EXPECT_NE(strPage.find("Resources loaded"), std::string::npos) << "the log before the page opened is shown\n" << strPage;
	// Neither the page nor the server's output may hold the word from the linked command.
	EXPECT_EQ(strPage.find("linked"), std::string::npos) << "the linked command never ran\n" << strPage;
	EXPECT_FALSE(m_Server.HasLine("linked")) << m_Server.GetOutput();
	// Keeps a picture of the final page in the artefact folder.
	EXPECT_TRUE(browser.Screenshot(ASTREL_ARTEFACT_DIR "/admin-page.png"));
}

TEST_F(RCon, StrangersHoldingConnectionsCannotKeepTheOperatorOut)
{
	// Eight addresses, each with as many connections as one address may have, none logging in.
	std::vector<int> strangers;
	for (int a = 0; a < 8; ++a)
		for (int c = 0; c < 8; ++c)
		{
			int fd = OpenRawWebSocket(m_iRConPort, "127.0.0." + std::to_string(100 + a));
			if (fd >= 0)
				strangers.push_back(fd);
		}
	EXPECT_GE(strangers.size(), 16u);
	// Each stranger sends a frame, so none is idle when the operator arrives.
	for (int fd : strangers)
		SendRawFrame(fd);
	// The operator comes in all the same and logs in.
	CRConClient client;
	Open(client);
	client.Send(2, "s3cret pass");
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_AuthResults.size() == 1; }, CHECK_TIMEOUT)) << m_Server.GetOutput();
	EXPECT_EQ(client.m_AuthResults[0], 1);
	// Chatter before a login keeps nothing open: every stranger is gone after the login time.
	auto deadline = std::chrono::steady_clock::now() + 15s;
	size_t open = strangers.size();
	// Fifteen seconds are allowed for the server to close them all; open is recounted every round.
	while (open > 0 && std::chrono::steady_clock::now() < deadline)
	{
		open = 0;
		for (int& fd : strangers)
		{
			// Connections already found closed are marked -1 and skipped.
			if (fd < 0)
				continue;
			char byte;
			// A nonblocking read: 0 means the server closed the connection, an error other than
			// EAGAIN or EWOULDBLOCK means it is gone, and a failed send counts the same; a live
			// one gets another frame each round.
			ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
			if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || !SendRawFrame(fd))
			{
				close(fd);
				fd = -1;
				continue;
			}
			++open;
		}
		// Keeps the operator's connection served while the strangers are polled every 200 ms.
		client.UpdateNetwork();
		std::this_thread::sleep_for(200ms);
	}
	EXPECT_EQ(open, 0u);
	// Any still open after the deadline are closed here.
	for (int fd : strangers)
		if (fd >= 0)
			close(fd);
	// The operator, logged in, is still there.
	client.Send(1, "/stop nothing");
	EXPECT_TRUE(client.PumpUntil([&] { return client.HasLine(5, "Unable to find the resource nothing!"); }));
}

TEST_F(RCon, RoomIsMadeWhereStrangersCrowdNotForTheOneWhoJustCame)
{
	// The operator's connection is open but has not logged in yet when a crowd arrives.
	int owner = OpenRawWebSocket(m_iRConPort, "127.0.0.50");
	ASSERT_GE(owner, 0);
	std::vector<int> strangers;
	for (int a = 0; a < 5; ++a)
		for (int c = 0; c < 8; ++c)
		{
			int fd = OpenRawWebSocket(m_iRConPort, "127.0.0." + std::to_string(150 + a));
			if (fd >= 0)
				strangers.push_back(fd);
		}
	EXPECT_GT(strangers.size(), 32u) << "more strangers than the console keeps";
	// One login frame: 0x86, the magic, id 2, the password as a length-prefixed string; masked.
	std::string strPassword = "s3cret pass";
	std::vector<uint8_t> payload = {0x86, 0x02, 0x34, 0x52, 0x54, 0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(strPassword.size())};
	payload.insert(payload.end(), strPassword.begin(), strPassword.end());
	// The payload size is ORed into the second byte, where a WebSocket frame holds lengths up to
	// 125 directly; this one is 10 + 11 = 21 bytes.
	std::vector<uint8_t> frame = {0x82, static_cast<uint8_t>(0x80 | payload.size()), 0, 0, 0, 0};
	frame.insert(frame.end(), payload.begin(), payload.end());
	// Room is made among the crowd: at most 32 connections that have not logged in are kept (README).
	const size_t excess = strangers.size() + 1 - 32;
	size_t closed = 0;
	for (auto deadline = std::chrono::steady_clock::now() + 5s; closed < excess && std::chrono::steady_clock::now() < deadline;)
	{
		std::this_thread::sleep_for(10ms);
		closed = 0;
		for (int fd : strangers)
		{
			char byte;
			// MSG_PEEK leaves any data unread; the count starts over each round, so it reflects
			// the current state.
			ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
			closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
		}
	}
	// Exactly the excess is closed among the strangers, and the owner's connection must still take
	// the login below.
	EXPECT_EQ(closed, excess);
	ASSERT_EQ(send(owner, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size())) << "still open";
	// The answer: a binary frame holding the magic, id 2 and 1 for accepted.
	uint8_t answer[64];
	// A blocking read, bounded by the five-second timeout set in OpenRawWebSocket.
	ssize_t n = recv(owner, answer, sizeof(answer), 0);
	// Eleven bytes or more, so index 10 can be read.
	ASSERT_GE(n, 11) << "the owner's connection was closed";
	EXPECT_EQ(answer[0], 0x82);
	EXPECT_EQ(answer[6], 0x02);
	EXPECT_EQ(answer[10], 1) << "accepted";
	close(owner);
	for (int fd : strangers)
		close(fd);
}

namespace {

class RConIdle : public RCon
{
protected:
	// An idle time of 2; the test below runs for 7 seconds, more than three such times.
	std::string ExtraSettings() const override { return "<rconidletimeout>2</rconidletimeout>"; }
};

}

TEST_F(RConIdle, ALoggedInClientThatAnswersPingsStaysOneThatDoesNotIsClosed)
{
	// A raw client logs in and then reads nothing and answers nothing.
	int silent = OpenRawWebSocket(m_iRConPort, "127.0.0.60");
	ASSERT_GE(silent, 0);
	std::string strPassword = "s3cret pass";
	std::vector<uint8_t> payload = {0x86, 0x02, 0x34, 0x52, 0x54, 0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(strPassword.size())};
	payload.insert(payload.end(), strPassword.begin(), strPassword.end());
	std::vector<uint8_t> frame = {0x82, static_cast<uint8_t>(0x80 | payload.size()), 0, 0, 0, 0};
	frame.insert(frame.end(), payload.begin(), payload.end());
	// After this the raw client never writes again.
	ASSERT_EQ(send(silent, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));

	// A WebSocket library answers pings by itself; this client sends nothing after its login.
	CRConClient client;
	Open(client);
	client.Send(2, "s3cret pass");
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_AuthResults.size() == 1; }, CHECK_TIMEOUT)) << m_Server.GetOutput();
	ASSERT_EQ(client.m_AuthResults[0], 1);
	// Polls both clients every 20 ms for seven seconds.
	auto until = std::chrono::steady_clock::now() + 7s;
	bool bSilentClosed = false;
	while (std::chrono::steady_clock::now() < until)
	{
		client.UpdateNetwork();
		uint8_t buffer[256];
		// Drains whatever the server sends without answering; a return of 0 or a hard error
		// latches the closed flag.
		ssize_t n = recv(silent, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
			bSilentClosed = true;
		std::this_thread::sleep_for(20ms);
	}
	close(silent);
	EXPECT_TRUE(bSilentClosed) << "a logged-in client that never answers is closed after the idle time";
	EXPECT_TRUE(client.m_bOpen) << "a client answering pings stays past three idle times";
	client.Send(1, "/stop nothing");
	EXPECT_TRUE(client.PumpUntil([&] { return client.HasLine(5, "Unable to find the resource nothing!"); }));
}

namespace {

// A resource gives players commands of the operator's names, which stay theirs.
class RConOperator : public RCon
{
protected:
	// Loads one resource, cmds, whose script is written in Prepare.
	std::string ExtraSettings() const override { return "<resources><resource src='cmds'/></resources>"; }
	void Prepare() override
	{
		// Prepare runs before the config is written and the server started in SetUp, so the copied
		// binary and resource files are in place when the server loads.
		m_strBinary = m_Server.GetWorkDir() + "/Server";
		ASSERT_EQ(system(("cp '" + ServerProcess::DefaultBinary() + "' '" + m_strBinary + "'").c_str()), 0);
		m_Server.WriteFile("resources/cmds/meta.xml", "<meta><script src='c.js' type='server' language='javascript'/></meta>");
		// The script logs whether taking the kick name succeeded, which the test waits for as
		// "kick taken true", and both handlers answer with a chat message.
		m_Server.WriteFile("resources/cmds/c.js",
			"console.log('kick taken ' + addCommandHandler('kick', function(cmd, text, client) { message('resource kick ' + text, 0xFFFFFFFF); }));"
			"addCommandHandler('players', function(cmd, text, client) { message('resource players', 0xFFFFFFFF); });");
	}
	// The replies to one line, once they have stopped coming.
	std::vector<std::pair<int, std::string>> Run(CRConClient& client, const std::string& strLine, size_t lines)
	{
		client.m_Lines.clear();
		client.Send(1, strLine);
		// The player is kept talking meanwhile, or the server would let it time out.
		int iQuiet = 0;
		// Up to 500 rounds of about 10 ms, stopping after 30 rounds in a row with at least the
		// wanted count; every line received is returned, so a surplus line makes an exact
		// comparison fail.
		for (int i = 0; i < 500 && iQuiet < 30; ++i)
		{
			client.UpdateNetwork();
			// Pumping the player doubles as the 10 ms wait.
			if (m_pPlayer)
				m_pPlayer->Pump(10ms);
			else
				std::this_thread::sleep_for(10ms);
			iQuiet = client.m_Lines.size() >= lines ? iQuiet + 1 : 0;
		}
		std::vector<std::pair<int, std::string>> replies;
		for (const auto& line : client.m_Lines)
			replies.emplace_back(line.m_iLevel, line.m_strText);
		return replies;
	}
	TestClient::GameClient* m_pPlayer = nullptr;

	// One "level text" line per reply, so a search can include the level, as in "3 ID   NAME".
	static std::string Joined(const std::vector<std::pair<int, std::string>>& replies)
	{
		std::string strText;
		for (const auto& reply : replies)
			strText += std::to_string(reply.first) + " " + reply.second + "\n";
		return strText;
	}
};

}

TEST_F(RConOperator, ConsoleCommandsListKickBanAndReportWhileResourcesKeepTheNamesForPlayers)
{
	// The resource must hold the kick name before the player tries it.
	ASSERT_TRUE(m_Server.WaitForLine("kick taken true", 5s)) << m_Server.GetOutput();
	TestClient::GameClient ann;
	TestClient::tJoinRequest request;
	request.m_strName = "Ann";
	ASSERT_TRUE(TestClient::JoinServer(ann, static_cast<uint16_t>(m_iGamePort), request));
	// From now on Run keeps Ann pumped.
	m_pPlayer = &ann;
	// A player's /kick and /players are the resource's.
	ann.Send(TestClient::CommandMessage("kick", "Bob"));
	EXPECT_TRUE(TestClient::HearChat(ann, "resource kick Bob", 5s));
	ann.Send(TestClient::CommandMessage("players", ""));
	EXPECT_TRUE(TestClient::HearChat(ann, "resource players", 5s));

	CRConClient client;
	Open(client);
	client.Send(2, "s3cret pass");
	ASSERT_TRUE(client.PumpUntil([&] { return client.m_AuthResults.size() == 1; }, CHECK_TIMEOUT)) << m_Server.GetOutput();

	// The minimum counts only decide when Run may stop waiting; the searches check the content.
	std::string strPlayers = Joined(Run(client, "players", 3));
	EXPECT_NE(strPlayers.find("3 ID   NAME"), std::string::npos) << strPlayers;
	EXPECT_NE(strPlayers.find("Ann"), std::string::npos) << strPlayers;
	EXPECT_NE(strPlayers.find("127.0.0.1"), std::string::npos) << strPlayers;
	EXPECT_NE(strPlayers.find("3 1/32 players"), std::string::npos) << strPlayers;
	std::string strResources = Joined(Run(client, "/resources", 2));
	EXPECT_NE(strResources.find("running"), std::string::npos) << strResources;
	EXPECT_NE(strResources.find("3 1 of 1 running"), std::string::npos) << strResources;
	std::string strStatus = Joined(Run(client, "status", 5));
	EXPECT_NE(strStatus.find("3 Version 1.7.0, game gta:iii"), std::string::npos) << strStatus;
	EXPECT_NE(strStatus.find("3 Ports: game " + std::to_string(m_iGamePort) + " (UDP), HTTP "), std::string::npos) << strStatus;
	EXPECT_NE(strStatus.find(" (TCP), remote console " + std::to_string(m_iRConPort) + " (TCP)"), std::string::npos) << strStatus;
	EXPECT_NE(strStatus.find("3 Players 1/32"), std::string::npos) << strStatus;
	EXPECT_NE(strStatus.find("3 Uptime 0d 00:0"), std::string::npos) << strStatus;
	EXPECT_NE(strStatus.find("Frame time p50"), std::string::npos) << strStatus;
	std::string strHelp = Joined(Run(client, "help", 10));
	for (const char* szEntry : {"kick ID|NAME [REASON]", "ban ID|NAME|ADDRESS [MINUTES] [REASON]", "unban ADDRESS", "start NAME", "say TEXT",
			 "Resources' commands: kick (cmds), players (cmds)"})
		EXPECT_NE(strHelp.find(szEntry), std::string::npos) << szEntry << "\n" << strHelp;

	using tReplies = std::vector<std::pair<int, std::string>>;
	EXPECT_EQ(Run(client, "help kick", 1), (tReplies{{3, "kick ID|NAME [REASON]: disconnects a player"}}));
	EXPECT_EQ(Run(client, "help nothing", 1), (tReplies{{5, "No command 'nothing'; 'help' lists them"}}));
	EXPECT_EQ(Run(client, "kick", 1), (tReplies{{5, "Usage: kick ID|NAME [REASON]"}}));
	EXPECT_EQ(Run(client, "kick Nobody", 1), (tReplies{{5, "No player with the id or name 'Nobody'"}}));
	EXPECT_EQ(Run(client, "unban 10.1.2.3", 1), (tReplies{{4, "10.1.2.3 was not banned"}}));
	// The lower-case name still finds Ann, and the two spaces before the reason do not reach it.
	EXPECT_EQ(Run(client, "kick ann  spamming chat", 1), (tReplies{{3, "Kicked Ann (id 0): spamming chat"}}));
	EXPECT_TRUE(ann.WaitForDisconnect(5s));
	// Cleared once Ann is gone, so Run no longer pumps a closed client.
	m_pPlayer = nullptr;
	EXPECT_TRUE(m_Server.WaitForLine("QUIT: Ann left (kicked)", 5s)) << m_Server.GetOutput();
	// What the console did to players is in the server's log as well.
	EXPECT_TRUE(m_Server.HasLine("Remote console: 127.0.0.1 logged in")) << m_Server.GetOutput();
	EXPECT_TRUE(m_Server.HasLine("Remote console: Kicked Ann (id 0): spamming chat")) << m_Server.GetOutput();
	const std::string strMinutes = "Minutes must be a whole number from 0 (until the server stops) to 525600 (a year)";
	// A negative number, one too large for any integer, one over the year, and one with trailing
	// letters all give the same refusal.
	for (const char* szLine : {"ban 127.0.0.1 -5", "ban 127.0.0.1 99999999999999999999 forever", "ban 127.0.0.1 525601", "ban 127.0.0.1 5x"})
		EXPECT_EQ(Run(client, szLine, 1), (tReplies{{5, strMinutes}})) << szLine;
	// The reply is the one for an unknown player, since no player has that id or name.
	EXPECT_EQ(Run(client, "ban ::1", 1), (tReplies{{5, "No player with the id or name '::1'"}}));

	// A banned address cannot join until it is unbanned.
	EXPECT_EQ(Run(client, "ban 127.0.0.1 5 cheating", 1), (tReplies{{3, "Banned 127.0.0.1 for 5 minutes, 0 players disconnected: cheating"}}));
	TestClient::GameClient again;
	EXPECT_FALSE(TestClient::JoinServer(again, static_cast<uint16_t>(m_iGamePort), request));
	EXPECT_EQ(Run(client, "unban 127.0.0.1", 1), (tReplies{{3, "Unbanned 127.0.0.1"}}));
	TestClient::GameClient third;
	EXPECT_TRUE(TestClient::JoinServer(third, static_cast<uint16_t>(m_iGamePort), request));
	m_pPlayer = &third;
	// Banning by name uses the player's address, and without minutes the ban lasts until the
	// server stops.
	EXPECT_EQ(Run(client, "ban Ann", 1), (tReplies{{3, "Banned 127.0.0.1 until the server stops, 1 player disconnected"}}));
	m_pPlayer = nullptr;
	EXPECT_TRUE(third.WaitForDisconnect(5s));
}
