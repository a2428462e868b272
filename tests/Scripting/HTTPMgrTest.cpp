#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Scripting/HTTPMgr.h"
#include "TinyHTTPServer.h"

using namespace Astrel3D;

namespace {

// Names under "stalled.test" are looked up like at a name server that never answers: the lookup
// waits until the test lets it go (10 s at most). Every other name goes to the system.
std::mutex g_StallMutex;
// Shared by stalled lookups and the test: g_bStallReleased lets waiting lookups go, g_iStallsEnded
// counts those that have returned, and the condition variable signals both changes in either
// direction.
std::condition_variable g_StallChanged;
bool g_bStallReleased = false;
int g_iStallsEnded = 0;

}

// Defined in the test binary, this getaddrinfo is found before the C library's, so lookups in this
// process go through it; the real one, fetched once with dlsym(RTLD_NEXT), handles a null node and
// every name without stalled.test.
extern "C" int getaddrinfo(const char* szNode, const char* szService, const addrinfo* pHints, addrinfo** ppResult) noexcept
{
	using tGetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
	static const tGetAddrInfo pSystem = reinterpret_cast<tGetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
	if (!szNode || !strstr(szNode, "stalled.test"))
		return pSystem(szNode, szService, pHints, ppResult);
	std::unique_lock<std::mutex> lock(g_StallMutex);
	// Waits for release or 10 s, then counts itself and wakes the test, which may be waiting for
	// both stalled lookups to end; EAI_AGAIN reports a temporary lookup failure.
	g_StallChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_bStallReleased; });
	++g_iStallsEnded;
	g_StallChanged.notify_all();
	return EAI_AGAIN;
}

namespace {

// Writes everything it receives into outcome fields the caller owns, so the test can read results
// after handing the request object to the manager.
class CRecordingRequest : public CHTTPRequest
{
public:
	CRecordingRequest(std::string* pData, int* piResult, long* plCode, size_t accept = SIZE_MAX, std::string* pRefused = nullptr)
		: CHTTPRequest(nullptr), m_pData(pData), m_piResult(piResult), m_plCode(plCode), m_Accept(accept), m_pRefused(pRefused)
	{
	}
	// Keeps every byte but reports only up to m_Accept as taken; libcurl treats a short count as a
	// failure, so an m_Accept of 0 ends the transfer with CURLE_WRITE_ERROR.
	size_t Write(const void* pData, size_t length) override
	{
		m_pData->append(static_cast<const char*>(pData), length);
		return std::min(length, m_Accept);
	}
	void OnCompleted(int iResult, long lCode) override
	{
		*m_piResult = iResult;
		*m_plCode = lCode;
		// m_strRefusedAddress comes from CHTTPRequest and is copied out only when the caller asked
		// for it.
		if (m_pRefused)
			*m_pRefused = m_strRefusedAddress;
	}
	std::string* m_pData;
	int* m_piResult;
	long* m_plCode;
	size_t m_Accept;
	std::string* m_pRefused;
};

class HTTPMgrTest : public testing::Test
{
protected:
	HTTPMgrTest() : m_Manager(nullptr)
	{
		std::string strError;
		EXPECT_TRUE(m_Manager.GetHostPolicy().Set("127.0.0.1", &strError)) << strError;
	}

	struct tOutcome
	{
		std::string m_strData;
		// -1 means OnCompleted has not run yet; Fetch polls on this field.
		int m_iResult = -1;
		long m_lCode = -1;
		// The address the host list refused, if any.
		std::string m_strRefused;
	};
	// Adds one request and calls Process about every millisecond until it completes or 10 s pass;
	// if time runs out, m_iResult stays -1. The defaults give a GET with no byte limit.
	tOutcome Fetch(const std::string& strURL, const std::string& strPost = "", size_t accept = SIZE_MAX)
	{
		tOutcome outcome;
		EXPECT_TRUE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(&outcome.m_strData, &outcome.m_iResult, &outcome.m_lCode, accept, &outcome.m_strRefused),
			strURL.c_str(), strPost, m_Manager.m_Defaults));
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (outcome.m_iResult == -1 && std::chrono::steady_clock::now() < deadline)
		{
			m_Manager.Process();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return outcome;
	}

	// Declared before m_Manager, so the server is built first and destroyed last.
	CTinyHTTPServer m_Server;
	CHTTPMgr m_Manager;
};

}

TEST_F(HTTPMgrTest, GetPostAndRedirects)
{
	tOutcome get = Fetch(m_Server.URL("/echo"));
	EXPECT_EQ(get.m_strData, "GET:");
	EXPECT_EQ(get.m_iResult, CURLE_OK);
	EXPECT_EQ(get.m_lCode, 200);
	EXPECT_EQ(Fetch(m_Server.URL("/echo"), "a=1&b=2").m_strData, "POST:a=1&b=2");
	tOutcome redirected = Fetch(m_Server.URL("/redirect"));
	EXPECT_EQ(redirected.m_strData, "hello world");
	EXPECT_EQ(redirected.m_lCode, 200) << "the last response's code";
	EXPECT_EQ(Fetch(m_Server.URL("/missing")).m_lCode, 404);
	// Completed requests leave the manager's table.
	EXPECT_EQ(m_Manager.GetCount(), 0u);
}

TEST_F(HTTPMgrTest, RefusalsAndLimits)
{
	// A data function taking nothing stops the transfer with a write error.
	EXPECT_EQ(Fetch(m_Server.URL("/hello"), "", 0).m_iResult, CURLE_WRITE_ERROR);
	// Only http and https: no host files, no other protocols.
	EXPECT_EQ(Fetch("file:///etc/passwd").m_iResult, CURLE_UNSUPPORTED_PROTOCOL);
	EXPECT_EQ(Fetch("dict://127.0.0.1:1/").m_iResult, CURLE_UNSUPPORTED_PROTOCOL);
	// Past the response size limit the transfer stops.
	m_Manager.m_Defaults.m_ullMaxResponseBytes = 1000;
	tOutcome big = Fetch(m_Server.URL("/big"));
	EXPECT_EQ(big.m_iResult, CURLE_WRITE_ERROR);
	EXPECT_LE(big.m_strData.size(), 1000u);
}

TEST_F(HTTPMgrTest, TheTableHoldsOneThousandAndTwentyFourRequests)
{
	std::string strData;
	int iResult = -1;
	long lCode = -1;
	std::string strURL = m_Server.URL("/hello");
	// Fills every slot with pending requests; the one after is refused.
	for (size_t i = 0; i < CHTTPMgr::CAPACITY; ++i)
		ASSERT_TRUE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(&strData, &iResult, &lCode), strURL.c_str(), "", m_Manager.m_Defaults));
	EXPECT_FALSE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(&strData, &iResult, &lCode), strURL.c_str(), "", m_Manager.m_Defaults));
	// Dropped requests are not completed.
	m_Manager.RemoveRequests(nullptr);
	EXPECT_EQ(m_Manager.GetCount(), 0u);
	EXPECT_EQ(iResult, -1);
	EXPECT_EQ(Fetch(strURL).m_strData, "hello world");
}

TEST_F(HTTPMgrTest, AddressesTheHostListDoesNotNameAreNeverConnectedTo)
{
	std::string strError;
	std::string strPort = std::to_string(m_Server.GetPort());
	// Redirects are followed, and checked like the first request.
	EXPECT_EQ(Fetch(m_Server.URL("/redirect-out")).m_iResult, CURLE_COULDNT_CONNECT);
	ASSERT_TRUE(m_Manager.GetHostPolicy().Set("", &strError));
	for (const std::string& strURL : {m_Server.URL("/hello"), "http://localhost:" + strPort + "/hello", "http://127.1:" + strPort + "/hello",
			 "http://[::ffff:127.0.0.1]:" + strPort + "/hello", "http://0.0.0.0:" + strPort + "/hello"})
	{
		tOutcome outcome = Fetch(strURL);
		EXPECT_EQ(outcome.m_iResult, CURLE_COULDNT_CONNECT) << strURL;
		EXPECT_EQ(outcome.m_strData, "") << strURL;
	}
	ASSERT_TRUE(m_Manager.GetHostPolicy().Set("localhost", &strError));
	EXPECT_EQ(Fetch("http://localhost:" + strPort + "/hello").m_strData, "hello world") << "a listed name may lead to loopback";
	EXPECT_EQ(Fetch(m_Server.URL("/hello")).m_iResult, CURLE_COULDNT_CONNECT) << "but the address is not listed itself";
	EXPECT_EQ(Fetch("http://localhost:" + strPort + "/redirect-out").m_strRefused, "127.0.0.2") << "nor is where it redirects to";
}

TEST_F(HTTPMgrTest, ALookupThatNeverEndsHoldsNothingUp)
{
	// A script's name server may never answer; dropping the request (its resource stopped) or
	// giving up on it must not wait for the answer.
	tOutcome dropped;
	// Dropped after one Process call, while its lookup is stuck in getaddrinfo.
	ASSERT_TRUE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(&dropped.m_strData, &dropped.m_iResult, &dropped.m_lCode),
		"http://dropped.stalled.test/", "", m_Manager.m_Defaults));
	m_Manager.Process();
	m_Manager.RemoveRequests(nullptr);
	// A short timeout so the second stalled request gives up quickly.
	m_Manager.m_Defaults.m_lTimeoutMilliseconds = 100;
	tOutcome outcome = Fetch("http://never.stalled.test/");
	int iEndedBefore = 0;
	{
		std::unique_lock<std::mutex> lock(g_StallMutex);
		// Read before the release: a count still at 0 shows that neither RemoveRequests nor the
		// timed-out Fetch waited for its lookup to return.
		iEndedBefore = g_iStallsEnded;
		g_bStallReleased = true;
		g_StallChanged.notify_all();
		// The lookup's thread ends before the test does.
		g_StallChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_iStallsEnded == 2; });
	}
	EXPECT_EQ(outcome.m_iResult, CURLE_OPERATION_TIMEDOUT);
	EXPECT_EQ(iEndedBefore, 0) << "a request waited for its lookup";
	EXPECT_EQ(dropped.m_iResult, -1);
	EXPECT_EQ(m_Manager.GetCount(), 0u);
}
