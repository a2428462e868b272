// Outgoing HTTP for scripts (httpGet, httpRequest): libcurl's multi interface, driven by the main
// loop, with every callback on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/AstrelReference.h"
#include "Scripting/HTTPHostPolicy.h"

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace Astrel3D {

class CFunction;
class CHTTPMgr;
class CResource;
class Context;
class ReflectedNamespace;

class CHTTPRequest
{
public:
	explicit CHTTPRequest(CResource* pResource) : m_pResource(pResource) {}
	virtual ~CHTTPRequest();
	// Bytes accepted; fewer than given stops the transfer with a write error.
	virtual size_t Write(const void* pData, size_t length) { return length; }
	// One header line of a response, with its line end; the status line starts each response.
	virtual void WriteHeader(const char* pLine, size_t length) {}
	virtual void OnCompleted(int iResult, long lResponseCode) {}

	CHTTPMgr* m_pManager = nullptr;
	CURL* m_pEasy = nullptr;
	int32_t m_iSlot = -1;
	CResource* m_pResource;
	// Headers and body so far, against m_ullMaxBytes.
	uint64_t m_ullReceived = 0;
	uint64_t m_ullMaxBytes = 0;
	bool m_bTooLarge = false;
	// Set when a connection was refused by the host policy: the host and the address.
	std::string m_strRefusedHost;
	std::string m_strRefusedAddress;
	// What libcurl said of a failure, and the system's error number of the last connection.
	char m_szCurlError[256] = {};
	long m_lOSErrno = 0;
	// The last URL asked for (after redirects).
	std::string m_strEffectiveURL;
	curl_slist* m_pHeaders = nullptr;
};

class CHTTPRequestScript : public CHTTPRequest
{
public:
	CHTTPRequestScript(CResource* pResource, CFunction* pOnData, CFunction* pOnCompleted);
	~CHTTPRequestScript() override;
	size_t Write(const void* pData, size_t length) override;
	void OnCompleted(int iResult, long lResponseCode) override;

	Strong<CFunction> m_pOnData;
	Strong<CFunction> m_pOnCompleted;
};

// Calls one function with (result, error) once the request is over: on success the result is a
// map {status, headers (lower-case names), body (text, or bytes when binary)} and the error null;
// on failure the result is null and the error a text. Non-2xx statuses are results.
class CHTTPRequestCallback : public CHTTPRequest
{
public:
	CHTTPRequestCallback(CResource* pResource, CFunction* pCallback, bool bBinary, double dTimeoutSeconds);
	~CHTTPRequestCallback() override;
	size_t Write(const void* pData, size_t length) override;
	void WriteHeader(const char* pLine, size_t length) override;
	void OnCompleted(int iResult, long lResponseCode) override;
	// The error text of a failed transfer.
	std::string DescribeFailure(int iResult) const;

	Strong<CFunction> m_pCallback;
	bool m_bBinary;
	double m_dTimeoutSeconds;
	std::string m_strBody;
	// The last response's headers; a name given twice has its values joined by ", ".
	std::map<std::string, std::string> m_Headers;
};

struct tHTTPOptions
{
	bool m_bVerifyPeer = true;
	long m_lConnectTimeoutSeconds = 10;
	long m_lTotalTimeoutSeconds = 120;
	// A transfer slower than one byte a second for this long is given up.
	long m_lLowSpeedSeconds = 30;
	uint64_t m_ullMaxResponseBytes = 64ull << 20;
	// Empty: GET, or POST when there is post data. Otherwise the method, with the post data (if
	// any) as its body; a POST sends an empty body too.
	std::string m_strMethod;
	// "Name: value" lines, checked by the caller.
	std::vector<std::string> m_Headers;
	// When above 0, the time the whole request may take, connecting included, instead of the
	// two second counts above.
	long m_lTimeoutMilliseconds = 0;
};

class CHTTPMgr
{
public:
	static constexpr size_t CAPACITY = 1024;
	// Requests one resource may have under way, of both kinds; httpRequest fails past it and
	// httpGet returns false.
	static constexpr size_t MAX_PER_RESOURCE = 64;

	explicit CHTTPMgr(Context* pContext);
	~CHTTPMgr();
	CHTTPMgr(const CHTTPMgr&) = delete;
	CHTTPMgr& operator=(const CHTTPMgr&) = delete;

	// Registers httpGet and httpRequest into the namespace.
	void RegisterFunctions(ReflectedNamespace* pGlobal);
	// Queues a GET (a POST when there is post data); false when every slot is busy or libcurl refuses.
	bool AddRequest(std::unique_ptr<CHTTPRequest> pRequest, const char* szURL, const std::string& strPostData, const tHTTPOptions& options);
	// Runs the transfers once and completes those that finished.
	void Process();
	// Drops the resource's requests (every request for null) without completing them.
	void RemoveRequests(CResource* pResource);
	size_t GetCount() const { return m_Count; }
	size_t GetCount(CResource* pResource) const;
	CHTTPHostPolicy& GetHostPolicy() { return m_HostPolicy; }

	tHTTPOptions m_Defaults;
	// The largest response (headers and body) httpRequest takes.
	uint64_t m_ullMaxRequestResponseBytes = 16ull << 20;

private:
	void FreeSlot(CHTTPRequest* pRequest);

	Context* m_pContext;
	CHTTPHostPolicy m_HostPolicy;
	CURLM* m_pMulti = nullptr;
	size_t m_Count = 0;
	std::unique_ptr<CHTTPRequest*[]> m_ppRequests;
	// While libcurl runs callbacks it may not be called again: requests that go meanwhile are
	// parked here and freed after the pass.
	bool m_bProcessing = false;
	std::vector<CHTTPRequest*> m_Dropped;
	std::vector<CHTTPRequest*> m_Queued;
};

}
