// HTTP requests as a game client makes them to fetch resource files: the path is sent exactly
// as given (no "." or ".." folding), so tests can try what a hostile client would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestClient {

struct tHttpResponse
{
	// 0 when no answer came (refused, closed, timed out).
	long m_lStatus = 0;
	std::string m_strBody;
	std::string m_strContentType;
	// -1 when the answer had no Content-Length.
	long long m_llContentLength = -1;
	// Connections curl opened for the request: 0 when it reused one.
	long m_lNewConnections = 0;
	// No answer because the client gave up waiting: not the same as a refusal.
	bool m_bTimedOut = false;
	// Refused: an error status, or the connection closed without an answer (never a time-out).
	bool IsRefused() const { return m_lStatus >= 400 || (m_lStatus == 0 && !m_bTimedOut); }
};

class HttpClient
{
public:
	HttpClient();
	~HttpClient();
	HttpClient(const HttpClient&) = delete;
	HttpClient& operator=(const HttpClient&) = delete;

	// A GET of "http://HOST:PORT" followed by the raw path; the connection is kept for the next.
	tHttpResponse Get(uint16_t usPort, const std::string& strPath, const char* szHost = "127.0.0.1");
	// The same with extra request headers ("Name: value").
	tHttpResponse Get(uint16_t usPort, const std::string& strPath, const char* szHost, const std::vector<std::string>& headers);

	// Many GETs at once, each on its own connection; answers in the order given.
	static std::vector<tHttpResponse> GetAll(uint16_t usPort, const std::vector<std::string>& paths);

private:
	void* m_pCurl;
};

}
