// Outgoing HTTP for scripts (httpGet): libcurl's multi interface, driven by the main loop, with
// every callback on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/AstrelReference.h"

typedef void CURL;
typedef void CURLM;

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
	virtual void OnCompleted(int iResult, long lResponseCode) {}

	CHTTPMgr* m_pManager = nullptr;
	CURL* m_pEasy = nullptr;
	int32_t m_iSlot = -1;
	CResource* m_pResource;
	uint64_t m_ullReceived = 0;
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

struct tHTTPOptions
{
	bool m_bVerifyPeer = true;
	long m_lConnectTimeoutSeconds = 10;
	long m_lTotalTimeoutSeconds = 120;
	// A transfer slower than one byte a second for this long is given up.
	long m_lLowSpeedSeconds = 30;
	uint64_t m_ullMaxResponseBytes = 64ull << 20;
};

class CHTTPMgr
{
public:
	static constexpr size_t CAPACITY = 1024;

	explicit CHTTPMgr(Context* pContext);
	~CHTTPMgr();
	CHTTPMgr(const CHTTPMgr&) = delete;
	CHTTPMgr& operator=(const CHTTPMgr&) = delete;

	// Registers httpGet into the namespace.
	void RegisterFunctions(ReflectedNamespace* pGlobal);
	// Queues a GET (a POST when there is post data); false when every slot is busy or libcurl refuses.
	bool AddRequest(std::unique_ptr<CHTTPRequest> pRequest, const char* szURL, const std::string& strPostData, const tHTTPOptions& options);
	// Runs the transfers once and completes those that finished.
	void Process();
	// Drops the resource's requests (every request for null) without completing them.
	void RemoveRequests(CResource* pResource);
	size_t GetCount() const { return m_Count; }

	tHTTPOptions m_Defaults;

private:
	void FreeSlot(CHTTPRequest* pRequest);

	Context* m_pContext;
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
