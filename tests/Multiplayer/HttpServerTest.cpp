/*
 * Runs CHttpServer end to end over loopback. The fixture builds a fresh temporary htdocs tree
 * holding a binary file, an HTML page and a dot-file, with a server.xml one level above the served
 * root, and picks a free TCP port; each test then starts the server with tHttpLimits of its own
 * choosing. Ordinary requests go through TestClient::HttpClient, while raw sockets
 * (OpenConnection, Exchange, Answering) are used where a test must hold a connection open, send
 * exact bytes or leave a download unread. The tests cover the in-memory file cache with its budget
 * and least-recent dropping, folder forgetting, path refusal, connection limits, idle closing,
 * upgrade refusal, restarts, metrics and the loopback check.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Multiplayer/HttpServer.h"
#include "TestClient/HttpClient.h"
#include "TestClient/ServerProcess.h"

using namespace Astrel3D;
using TestClient::HttpClient;

namespace {

// Each test gets its own folder and port; m_Server only runs once a test calls Start, so every
// test can pick its own limits first.
class HttpServer : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; if it
		// fails, the fatal assertion ends SetUp and gtest skips the test body.
		char szTemplate[] = "/tmp/astrel-htdocs-XXXXXX";
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_strParent = szTemplate;
		m_strRoot = m_strParent + "/htdocs";
		// The std::string length argument keeps all nine bytes, including the leading zero and
		// control bytes that a C string would cut short.
		Write("resources/race/ABCDEF", std::string("\0\1\2binary", 9));
		Write("page.html", "<p>hello</p>");
		// A dot-file inside the served tree; the refusal test checks that its content never
		// appears in any body.
		Write("resources/.hidden", "secret");
		// Beside the served folder: what a path escape would reach.
		std::ofstream(m_strParent + "/server.xml") << "<server/>";
		// The port is only found free here; Start binds it later.
		m_usPort = static_cast<uint16_t>(TestClient::ServerProcess::FindFreeTcpPort());
	}
	void TearDown() override
	{
		// Stops the server before its folder is removed; StartsOnceAndNotOnAPortInUse shows that
		// stopping an already stopped server is accepted.
		m_Server.StopServer();
		// Single quotes keep the whole path as one shell argument for rm.
		EXPECT_EQ(system(("rm -rf '" + m_strParent + "'").c_str()), 0);
	}
	void Write(const std::string& strPath, const std::string& strContent)
	{
		std::string strFull = m_strRoot + "/" + strPath;
		// Creates every parent directory by cutting the full path at each slash after the first
		// character. Existing ones such as /tmp just make mkdir fail, which is ignored, so the
		// htdocs root itself is created by the first file written under it.
		for (size_t i = 1; i < strFull.size(); ++i)
			if (strFull[i] == '/')
				mkdir(strFull.substr(0, i).c_str(), 0755);
		// Binary mode, so the bytes reach the disk unchanged.
		std::ofstream(strFull, std::ios::binary) << strContent;
	}
	bool Start(const tHttpLimits& limits = tHttpLimits()) { return m_Server.StartServer("127.0.0.1", m_usPort, m_strRoot, limits); }
	// A bare TCP connection to the server, -1 when it cannot be made.
	int OpenConnection() const
	{
		int fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = htons(m_usPort);
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// A blocking connect returns once the kernel has queued the connection, before the server
		// accepts it, which is what lets tests fill the server's places with idle sockets.
		if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
		{
			close(fd);
			return -1;
		}
		return fd;
	}
	// Whether the server has begun to answer on the connection: its download is under way.
	static bool Answering(int fd)
	{
		// Waits up to ten seconds for the socket to become readable; only a result of 1 counts as
		// an answer, while 0 (time-out) and -1 (error) both give false.
		pollfd wait = {fd, POLLIN, 0};
		return poll(&wait, 1, 10000) == 1;
	}

	// One request on a fresh connection and the whole answer: to the close, or to the end of the
	// body its Content-Length announces when the connection stays open.
	std::string Exchange(const std::string& strRequest) const
	{
		// Each exchange opens a new connection, so earlier requests leave it no kept-alive state.
		int fd = OpenConnection();
		if (fd < 0)
			return "";
		// The five-second receive time-out stops a server that neither answers nor closes from
		// hanging the test: recv then fails and the loop returns whatever arrived.
		timeval timeout = {5, 0};
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
		std::string strAnswer;
		// A short send returns an empty answer without reading anything.
		if (send(fd, strRequest.data(), strRequest.size(), 0) == static_cast<ssize_t>(strRequest.size()))
		{
			char buffer[4096];
			ssize_t n;
			while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
			{
				strAnswer.append(buffer, static_cast<size_t>(n));
				// After each chunk, checks whether a full answer has arrived: the header block
				// must have ended, a lowercase "content-length: " must appear before that end, and
				// the bytes after the blank line must reach that length. For example, with headers
				// ending at offset 100 and a length of 9, reading stops once 113 bytes (100 + 4 +
				// 9) are held. std::stoul reads the digits and stops at the CR. Without the
				// header, reading goes on until the close or the time-out.
				size_t headerEnd = strAnswer.find("\r\n\r\n");
				size_t length = strAnswer.find("content-length: ");
				if (headerEnd != std::string::npos && length != std::string::npos && length < headerEnd &&
					strAnswer.size() >= headerEnd + 4 + std::stoul(strAnswer.substr(length + 16)))
					break;
			}
		}
		close(fd);
		return strAnswer;
	}
	// A new HttpClient per call, so every Get starts from a fresh connection.
	TestClient::tHttpResponse Get(const std::string& strPath) const
	{
		HttpClient client;
		return client.Get(m_usPort, strPath);
	}

	std::string m_strParent, m_strRoot;
	uint16_t m_usPort = 0;
	CHttpServer m_Server;
};

// One client makes both requests, so the second can run over the connection the first one kept
// open.
TEST_F(HttpServer, ServesFilesWithTheirLengthOverOneKeptConnection)
{
	ASSERT_TRUE(Start());
	HttpClient client;
	TestClient::tHttpResponse file = client.Get(m_usPort, "/resources/race/ABCDEF");
	EXPECT_EQ(file.m_lStatus, 200);
	EXPECT_EQ(file.m_strBody, std::string("\0\1\2binary", 9));
	EXPECT_EQ(file.m_llContentLength, 9);
	// A file whose name has no extension is sent with the generic binary type.
	EXPECT_EQ(file.m_strContentType, "application/octet-stream");
	TestClient::tHttpResponse page = client.Get(m_usPort, "/page.html");
	EXPECT_EQ(page.m_lStatus, 200);
	EXPECT_EQ(page.m_strBody, "<p>hello</p>");
	// A prefix test: rfind at position 0 accepts text/html followed by a charset parameter.
	EXPECT_EQ(page.m_strContentType.rfind("text/html", 0), 0u) << page.m_strContentType;
	EXPECT_EQ(page.m_lNewConnections, 0) << "the second request reuses the first connection";
}

TEST_F(HttpServer, AFileFromMemoryIsTheFileFromDiskByteForByte)
{
	// Covers a kept-alive 1.1 GET, a 1.0 GET, a GET with Connection: close and a HEAD, so each
	// answer form is compared between disk and memory.
	const std::string rgRequests[] = {
		"GET /resources/race/ABCDEF HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
		"GET /resources/race/ABCDEF HTTP/1.0\r\n\r\n",
		"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
		"HEAD /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
	};
	tHttpLimits limits;
	// With a zero cache budget every answer is read from disk; the zero hit count confirms it,
	// which makes these answers the reference.
	limits.m_iCacheKiB = 0;
	ASSERT_TRUE(Start(limits));
	std::vector<std::string> fromDisk;
	for (const std::string& strRequest : rgRequests)
		fromDisk.push_back(Exchange(strRequest));
	EXPECT_EQ(m_Server.GetCacheStats().m_ullHits, 0u);
	// Restarted with default limits, so the cache is switched on for the comparison rounds.
	m_Server.StopServer();
	ASSERT_TRUE(Start());
	// Read into memory the first time, answered from it the second.
	for (int iRound = 0; iRound < 2; ++iRound)
		for (size_t i = 0; i < fromDisk.size(); ++i)
			EXPECT_EQ(Exchange(rgRequests[i]), fromDisk[i]) << rgRequests[i] << " round " << iRound;
	EXPECT_EQ(m_Server.GetCacheStats().m_ullHits, 4u);
	// The 1.1 keep-alive answer ends exactly at the nine body bytes because Exchange stops reading
	// at the announced length.
	EXPECT_EQ(fromDisk[0].substr(fromDisk[0].size() - 9), std::string("\0\1\2binary", 9));
}

TEST_F(HttpServer, TheCacheHoldsOnlySmallFilesWithinItsBudgetAndDropsTheLeastRecent)
{
	// One byte over the cache's per-file limit: the file is served, but it is never held.
	std::string strOver(CHttpServer::CACHE_FILE_BYTES + 1, 'o');
	Write("resources/race/OVER", strOver);
	for (const char* szName : {"A", "B", "C"})
		Write(std::string("resources/race/") + szName, std::string(50 * 1024, *szName));
	tHttpLimits limits;
	limits.m_iCacheKiB = 128;
	ASSERT_TRUE(Start(limits));
	EXPECT_EQ(Get("/resources/race/OVER").m_strBody, strOver);
	// Had the first fetch been cached, this second one would count as a hit.
	EXPECT_EQ(Get("/resources/race/OVER").m_strBody, strOver);
	EXPECT_EQ(m_Server.GetCacheStats().m_ullBytes, 0u) << "a file over the limit is never held";
	EXPECT_EQ(m_Server.GetCacheStats().m_ullHits, 0u);
	// A, B, A again (now the most recent), then C needs B's room.
	for (const char* szName : {"A", "B", "A", "C"})
		EXPECT_EQ(Get(std::string("/resources/race/") + szName).m_strBody, std::string(50 * 1024, *szName));
	// Counts: OVER twice, then A, B and C once each are misses (5), and the second A is the one
	// hit. Adding C would make 150 KiB, over 128, so B, the least recently used, is dropped,
	// leaving A and C: 100 KiB in 2 files.
	CHttpFileCache::tStats stats = m_Server.GetCacheStats();
	EXPECT_EQ(stats.m_ullBytes, 100u * 1024);
	EXPECT_EQ(stats.m_ullFiles, 2u);
	EXPECT_EQ(stats.m_ullHits, 1u);
	EXPECT_EQ(stats.m_ullMisses, 5u);
	// A is still held and counts the second hit; B was dropped, so it misses and the hit count
	// stays at 2.
	Get("/resources/race/A");
	Get("/resources/race/B");
	EXPECT_EQ(m_Server.GetCacheStats().m_ullHits, 2u) << "A stayed, B was dropped";
}

TEST_F(HttpServer, AForgottenFolderIsReadFromDiskAgainAndNothingBeside)
{
	// A sibling folder whose name starts with the one that is forgotten, so forgetting must stop
	// at the folder boundary instead of matching on a bare prefix.
	Write("resources/racetrack/ABCDEF", "beside");
	ASSERT_TRUE(Start());
	EXPECT_EQ(Get("/resources/race/ABCDEF").m_strBody, std::string("\0\1\2binary", 9));
	EXPECT_EQ(Get("/resources/racetrack/ABCDEF").m_strBody, "beside");
	// Replaced as the resource manager does it: a new file renamed over the old.
	Write("resources/race/ABCDEF.part", "new content");
	ASSERT_EQ(rename((m_strRoot + "/resources/race/ABCDEF.part").c_str(), (m_strRoot + "/resources/race/ABCDEF").c_str()), 0);
	// Without this, the old bytes held in memory would still be served after the rename.
	m_Server.ForgetFiles("/resources/race");
	EXPECT_EQ(Get("/resources/race/ABCDEF").m_strBody, "new content");
	EXPECT_EQ(Get("/resources/racetrack/ABCDEF").m_strBody, "beside");
	// Of the two fetches after ForgetFiles, only racetrack/ABCDEF is answered from memory;
	// race/ABCDEF is read from disk again.
	EXPECT_EQ(m_Server.GetCacheStats().m_ullHits, 1u) << "only the other folder's file was still held";
}

// A reader notes the generation before it loads a file. A Drop that happens before the matching
// Add makes that Add hold nothing, while an Add that carries the current generation is kept.
TEST(HttpFileCache, WhatWasReadBeforeADropIsNotHeld)
{
	CHttpFileCache cache;
	cache.SetBudget(1024);
	auto file = std::make_shared<CHttpFileCache::tFile>();
	file->m_strBody = "old";
	uint64_t ullGeneration = cache.GetGeneration();
	// The file is replaced and its folder dropped while the old bytes were being read.
	cache.Drop("/resources/race");
	cache.Add("/resources/race/ABCDEF", file, ullGeneration);
	EXPECT_EQ(cache.Find("/resources/race/ABCDEF"), nullptr);
	cache.Add("/resources/race/ABCDEF", file, cache.GetGeneration());
	EXPECT_NE(cache.Find("/resources/race/ABCDEF"), nullptr);
}

TEST_F(HttpServer, TheSignatureAnswersInAnyCase)
{
	ASSERT_TRUE(Start());
	// The signature path is matched without regard to case, unlike file paths: the lowercase
	// abcdef in the refusal test is not found.
	for (const char* szPath : {"/sig", "/SIG", "/Sig"})
	{
		HttpClient client;
		TestClient::tHttpResponse response = client.Get(m_usPort, szPath);
		EXPECT_EQ(response.m_lStatus, 200) << szPath;
		// README: "/sig answers ZRVK".
		EXPECT_EQ(response.m_strBody, "ZRVK") << szPath;
		// The content type must be exactly text/html, with no parameter after it.
		EXPECT_EQ(response.m_strContentType, "text/html") << szPath;
	}
}

TEST_F(HttpServer, EscapesFoldersAndHiddenFilesAreNotFound)
{
	ASSERT_TRUE(Start());
	// A wrong-case name of a real file, a missing file, plain and percent-encoded dot-dot in both
	// letter cases, encoded slashes, a doubled leading slash, folders themselves, the dot-file and
	// an encoded NUL before a suffix.
	for (const char* szPath : {"/resources/race/abcdef", "/resources/race/missing", "/../server.xml", "/%2e%2e/server.xml",
			 "/resources/../../server.xml", "/resources/%2E%2E/%2E%2E/server.xml", "//server.xml", "/resources/race", "/resources/",
			 "/", "/resources/.hidden", "/resources/race/..%2f..%2f..%2fserver.xml", "/page.html%00.txt"})
	{
		HttpClient client;
		TestClient::tHttpResponse response = client.Get(m_usPort, szPath);
		// Refused: an error status, or the connection closed without an answer (a time-out is neither).
		EXPECT_TRUE((response.m_lStatus == 404 || response.m_lStatus == 400 || response.m_lStatus == 403 || response.m_lStatus == 0) &&
			response.IsRefused())
			<< szPath << " gave " << response.m_lStatus << (response.m_bTimedOut ? " after a time-out" : "");
		// Whatever the status, neither the file beside the root nor the dot-file may show up in a
		// body.
		EXPECT_EQ(response.m_strBody.find("<server/>"), std::string::npos) << szPath;
		EXPECT_EQ(response.m_strBody.find("secret"), std::string::npos) << szPath;
	}
}

TEST_F(HttpServer, ManyDownloadsAtOnceAllArrive)
{
	// A MiB of 'b' with a byte changed every 997 positions, so a block that arrives out of place
	// or twice shows up as a mismatch.
	std::string strBig(1 << 20, 'b');
	for (size_t i = 0; i < strBig.size(); i += 997)
		strBig[i] = static_cast<char>(i);
	Write("resources/race/BIG", strBig);
	ASSERT_TRUE(Start());
	std::vector<std::string> paths(24, "/resources/race/BIG");
	// Twenty-four requests for the same MiB made through GetAll, so the server has many downloads
	// under way together.
	std::vector<TestClient::tHttpResponse> responses = HttpClient::GetAll(m_usPort, paths);
	for (const TestClient::tHttpResponse& response : responses)
	{
		EXPECT_EQ(response.m_lStatus, 200);
		// EXPECT_TRUE instead of EXPECT_EQ, so a mismatch does not print two 1 MiB strings.
		EXPECT_TRUE(response.m_strBody == strBig);
	}
}

TEST_F(HttpServer, OneAddressCannotTakeEveryConnection)
{
	tHttpLimits limits;
	// Four connections per address; the loop below takes them all from the loopback address.
	limits.m_iMaxPerAddress = 4;
	ASSERT_TRUE(Start(limits));
	std::vector<int> sockets;
	for (int i = 0; i < 4; ++i)
	{
		int fd = OpenConnection();
		ASSERT_GE(fd, 0);
		sockets.push_back(fd);
	}
	// A fifth connection from the same address is hung up on (connections are accepted in the
	// order they were made).
	HttpClient refused;
	TestClient::tHttpResponse hungUp = refused.Get(m_usPort, "/page.html");
	// Status 0 means no HTTP answer came back at all.
	EXPECT_EQ(hungUp.m_lStatus, 0);
	EXPECT_FALSE(hungUp.m_bTimedOut) << "hung up on at once, not left waiting";
	for (int fd : sockets)
		close(fd);
	// Admitted once the server has seen the others close.
	long lStatus = 0;
	// The server notices the four closes on its own time, so a request is retried every 20 ms for
	// up to five seconds until one gets 200.
	for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5); lStatus != 200 && std::chrono::steady_clock::now() < deadline;)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		HttpClient admitted;
		lStatus = admitted.Get(m_usPort, "/page.html").m_lStatus;
	}
	EXPECT_EQ(lStatus, 200);
}

TEST_F(HttpServer, IdleConnectionsAreClosedAndEveryClosedOneIsCountedBack)
{
	tHttpLimits limits;
	limits.m_iMaxPerAddress = 2;
	// A one-second idle limit, so the silent connection at the end must be closed within the
	// eight-second wait.
	limits.m_iIdleSeconds = 1;
	ASSERT_TRUE(Start(limits));
	// Many connections one after another never exhaust the per-address count. The next may come
	// before the server has seen the last one close (a busy machine): it is refused then, and let
	// in once the close is counted; a close never counted back would refuse it for good.
	for (int i = 0; i < 20; ++i)
	{
		long lStatus = 0;
		// Up to 100 attempts 20 ms apart, about two seconds, for the server to count the previous
		// connection's close.
		for (int attempt = 0; attempt < 100 && lStatus != 200; ++attempt)
		{
			if (attempt > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			HttpClient client;
			lStatus = client.Get(m_usPort, "/page.html").m_lStatus;
		}
		ASSERT_EQ(lStatus, 200) << i;
	}
	int fd = OpenConnection();
	ASSERT_GE(fd, 0);
	// A connection that never asks for anything is dropped.
	timeval timeout = {8, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	char byte;
	EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed by the server, not by the wait running out";
	close(fd);
}

TEST_F(HttpServer, SilentConnectionsGiveWayToADownloadButADownloadUnderWayStays)
{
	// A file of 32 MiB, so the server cannot finish sending it while the client reads nothing.
	Write("big.bin", std::string(32 * 1024 * 1024, 'x'));
	tHttpLimits limits;
	// Four places in all: the download and three silent connections fill them, and the player's
	// request is the fifth.
	limits.m_iMaxConnections = 4;
	ASSERT_TRUE(Start(limits));
	auto open = [&] {
		int fd = OpenConnection();
		EXPECT_GE(fd, 0);
		return fd;
	};
	// One download that reads nothing for now, so it stays under way; three that never ask.
	int downloading = open();
	const std::string strRequest = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	ASSERT_EQ(send(downloading, strRequest.data(), strRequest.size(), 0), static_cast<ssize_t>(strRequest.size()));
	// Confirms the server has started the download before the silent connections arrive.
	ASSERT_TRUE(Answering(downloading));
	std::vector<int> silent;
	for (int i = 0; i < 3; ++i)
		silent.push_back(open());
	// Every place is taken, yet a player's request is served.
	HttpClient player;
	// Passes only if the server frees a place by dropping a silent connection, since the download
	// keeps its place.
	EXPECT_EQ(player.Get(m_usPort, "/page.html").m_lStatus, 200);
	// The download goes on to its last byte.
	timeval timeout = {10, 0};
	setsockopt(downloading, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	size_t received = 0;
	std::vector<char> buffer(1 << 16);
	ssize_t n;
	// Reads until 32 MiB have arrived, header bytes included; a close or the ten-second time-out
	// ends the loop early.
	while (received < 32u * 1024 * 1024 && (n = recv(downloading, buffer.data(), buffer.size(), 0)) > 0)
		received += static_cast<size_t>(n);
	// The header comes before the body, so more than 32 MiB means the body arrived without a cut.
	EXPECT_GT(received, 32u * 1024 * 1024) << "the whole file and its header";
	close(downloading);
	for (int fd : silent)
		close(fd);
}

TEST_F(HttpServer, WhenEveryPlaceHoldsADownloadNewcomersAreRefusedUntilOneCloses)
{
	Write("big.bin", std::string(32 * 1024 * 1024, 'x'));
	tHttpLimits limits;
	// Two places, both taken by the unread downloads below.
	limits.m_iMaxConnections = 2;
	ASSERT_TRUE(Start(limits));
	// Two downloads under way that read nothing for now: neither gives its place away.
	const std::string strRequest = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	std::vector<int> downloads;
	for (int i = 0; i < 2; ++i)
	{
		int fd = OpenConnection();
		ASSERT_GE(fd, 0);
		ASSERT_EQ(send(fd, strRequest.data(), strRequest.size(), 0), static_cast<ssize_t>(strRequest.size()));
		downloads.push_back(fd);
	}
	for (int fd : downloads)
		ASSERT_TRUE(Answering(fd));
	HttpClient refused;
	TestClient::tHttpResponse full = refused.Get(m_usPort, "/page.html");
	// Refused outright, as status 0 together with IsRefused, not left waiting until a time-out.
	EXPECT_TRUE(full.m_lStatus == 0 && full.IsRefused()) << full.m_lStatus << (full.m_bTimedOut ? " timed out" : "");
	// The places come back when the downloads end.
	for (int fd : downloads)
		close(fd);
	TestClient::tHttpResponse served;
	// Up to 50 tries 100 ms apart while the server counts the two closes.
	for (int i = 0; i < 50 && served.m_lStatus != 200; ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		HttpClient player;
		served = player.Get(m_usPort, "/page.html");
	}
	EXPECT_EQ(served.m_lStatus, 200);
}

TEST_F(HttpServer, AnUpgradeToWebSocketIsRefused)
{
	tHttpLimits limits;
	// Idle closing at 30 seconds, beyond the 10-second wait below, so a close within that wait
	// comes from refusing the upgrade.
	limits.m_iIdleSeconds = 30;
	ASSERT_TRUE(Start(limits));
	int fd = OpenConnection();
	ASSERT_GE(fd, 0);
	const std::string strRequest =
		"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
		"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
	ASSERT_EQ(send(fd, strRequest.data(), strRequest.size(), 0), static_cast<ssize_t>(strRequest.size()));
	// Closed at once (well before the idle time), never switched to another protocol.
	timeval timeout = {10, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	std::string strAnswer;
	char buffer[512];
	ssize_t n;
	while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
		strAnswer.append(buffer, static_cast<size_t>(n));
	// n is 0 only for an orderly close; a time-out would leave it at -1.
	EXPECT_EQ(n, 0) << "closed by the server, not by the wait running out";
	// No 101 status line, so the protocol was never switched.
	EXPECT_EQ(strAnswer.find(" 101 "), std::string::npos) << strAnswer;
	close(fd);
	HttpClient client;
	// The refusal leaves the server serving others.
	EXPECT_EQ(client.Get(m_usPort, "/page.html").m_lStatus, 200);
}

TEST_F(HttpServer, StartsOnceAndNotOnAPortInUse)
{
	ASSERT_TRUE(Start());
	// A second Start while running fails and leaves the first server in place.
	EXPECT_FALSE(Start());
	CHttpServer second;
	// Another server instance cannot bind the port that is in use.
	EXPECT_FALSE(second.StartServer("127.0.0.1", m_usPort, m_strRoot));
	m_Server.StopServer();
	// Stopping twice is accepted.
	m_Server.StopServer();
	// After stopping, the same port can be taken again.
	EXPECT_TRUE(Start());
}

}

TEST_F(HttpServer, MetricsAreServedOnlyOnceSwitchedOnAndWithTheLatestText)
{
	ASSERT_TRUE(Start());
	HttpClient before;
	// Before EnableMetrics, /metrics is treated like any missing path.
	EXPECT_EQ(before.Get(m_usPort, "/metrics").m_lStatus, 404);
	m_Server.EnableMetrics("");
	m_Server.SetMetricsText("first 1\n");
	// Each SetMetricsText replaces the text before it; only the latest is served.
	m_Server.SetMetricsText("second 2\n");
	HttpClient after;
	TestClient::tHttpResponse response = after.Get(m_usPort, "/metrics");
	EXPECT_EQ(response.m_lStatus, 200);
	EXPECT_EQ(response.m_strBody, "second 2\n");
	// Files are still served beside it.
	EXPECT_EQ(after.Get(m_usPort, "/page.html").m_strBody, "<p>hello</p>");
}

TEST(HttpServerAddresses, OnlyLoopbackAddressesAreLoopback)
{
	// Every 127.x.y.z address, ::1 and the IPv4-mapped loopback form count. Near misses such as a
	// longer first number, a trailing label, a mapped private address, link-local and the empty
	// string do not.
	const std::pair<const char*, bool> cases[] = {
		{"127.0.0.1", true},
		{"127.255.0.9", true},
		{"::1", true},
		{"::ffff:127.0.0.1", true},
		{"10.0.0.1", false},
		{"128.0.0.1", false},
		{"1270.0.0.1", false},
		{"127.0.0.1.evil", false},
		{"::ffff:10.0.0.1", false},
		{"fe80::1", false},
		{"", false},
	};
	for (const auto& test : cases)
		EXPECT_EQ(CHttpServer::IsLoopbackAddress(test.first), test.second) << test.first;
}
