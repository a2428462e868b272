#include "Scripting/HTTPMgr.h"

#include <curl/curl.h>

#include <algorithm>

#include "Engine/AstrelFunction.h"
#include "Engine/Context.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

CHTTPRequest::~CHTTPRequest()
{
	if (m_pEasy)
		curl_easy_cleanup(m_pEasy);
}

CHTTPRequestScript::CHTTPRequestScript(CResource* pResource, CFunction* pOnData, CFunction* pOnCompleted)
	: CHTTPRequest(pResource), m_pOnData(pOnData), m_pOnCompleted(pOnCompleted)
{
}

CHTTPRequestScript::~CHTTPRequestScript() = default;

size_t CHTTPRequestScript::Write(const void* pData, size_t length)
{
	CArgumentArray arguments(1);
	arguments.AddBytes(pData, length);
	CReturnValue result;
	if (!m_pOnData->Call(&arguments, &result))
		return length;
	CArgument* pAccepted = result.GetArrayCount() > 0 ? result.GetAt(0) : nullptr;
	int64_t iAccepted = 0;
	if (!pAccepted || !pAccepted->IsNumber() || !pAccepted->ToNumber(&iAccepted))
		return length;
	return iAccepted < 0 ? 0 : std::min(static_cast<size_t>(iAccepted), length);
}

void CHTTPRequestScript::OnCompleted(int iResult, long lResponseCode)
{
	CArgumentArray arguments(2);
	arguments.AddNumber(static_cast<int32_t>(iResult));
	arguments.AddNumber(static_cast<int32_t>(lResponseCode));
	m_pOnCompleted->Call(&arguments, nullptr);
}

namespace {

size_t WriteCallback(char* pData, size_t size, size_t count, void* pUser)
{
	CHTTPRequest* pRequest = static_cast<CHTTPRequest*>(pUser);
	size_t length = size * count;
	// A request dropped during this pass takes nothing more.
	if (pRequest->m_iSlot < 0)
		return 0;
	pRequest->m_ullReceived += length;
	if (pRequest->m_ullReceived > pRequest->m_pManager->m_Defaults.m_ullMaxResponseBytes)
		return 0;
	return pRequest->Write(pData, length);
}

}

CHTTPMgr::CHTTPMgr(Context* pContext) : m_pContext(pContext), m_ppRequests(new CHTTPRequest*[CAPACITY]())
{
}

CHTTPMgr::~CHTTPMgr()
{
	RemoveRequests(nullptr);
	if (m_pMulti)
		curl_multi_cleanup(m_pMulti);
}

bool CHTTPMgr::AddRequest(std::unique_ptr<CHTTPRequest> pRequest, const char* szURL, const std::string& strPostData, const tHTTPOptions& options)
{
	if (m_Count >= CAPACITY)
		return false;
	size_t slot = 0;
	while (m_ppRequests[slot])
		++slot;
	CURL* pEasy = curl_easy_init();
	if (!pEasy)
		return false;
	if (!m_pMulti && !(m_pMulti = curl_multi_init()))
	{
		curl_easy_cleanup(pEasy);
		return false;
	}
	CHTTPRequest* pRaw = pRequest.release();
	pRaw->m_pManager = this;
	pRaw->m_pEasy = pEasy;
	pRaw->m_iSlot = static_cast<int32_t>(slot);
	m_ppRequests[slot] = pRaw;
	++m_Count;

	curl_easy_setopt(pEasy, CURLOPT_URL, szURL);
	if (!strPostData.empty())
		curl_easy_setopt(pEasy, CURLOPT_COPYPOSTFIELDS, strPostData.c_str());
	curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, WriteCallback);
	curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, pRaw);
	curl_easy_setopt(pEasy, CURLOPT_USERAGENT, m_pContext ? m_pContext->GetUserAgent().c_str() : "");
	curl_easy_setopt(pEasy, CURLOPT_PRIVATE, pRaw);
	curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(pEasy, CURLOPT_MAXREDIRS, 10L);
	// Only the web: no file://, no mail or directory protocols to reach internal services.
	curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYPEER, options.m_bVerifyPeer ? 1L : 0L);
	curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYHOST, options.m_bVerifyPeer ? 2L : 0L);
	curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT, options.m_lConnectTimeoutSeconds);
	curl_easy_setopt(pEasy, CURLOPT_TIMEOUT, options.m_lTotalTimeoutSeconds);
	curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
	curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_TIME, options.m_lLowSpeedSeconds);
	curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
	if (m_bProcessing)
		m_Queued.push_back(pRaw);
	else
		curl_multi_add_handle(m_pMulti, pEasy);
	return true;
}

void CHTTPMgr::FreeSlot(CHTTPRequest* pRequest)
{
	if (pRequest->m_iSlot >= 0)
	{
		m_ppRequests[pRequest->m_iSlot] = nullptr;
		pRequest->m_iSlot = -1;
		--m_Count;
	}
}

void CHTTPMgr::RemoveRequests(CResource* pResource)
{
	for (size_t slot = 0; slot < CAPACITY && m_Count > 0; ++slot)
	{
		CHTTPRequest* pRequest = m_ppRequests[slot];
		if (!pRequest || (pResource && pRequest->m_pResource != pResource))
			continue;
		FreeSlot(pRequest);
		if (m_bProcessing)
		{
			m_Dropped.push_back(pRequest);
			continue;
		}
		auto queued = std::find(m_Queued.begin(), m_Queued.end(), pRequest);
		if (queued != m_Queued.end())
			m_Queued.erase(queued);
		else if (m_pMulti && pRequest->m_pEasy)
			curl_multi_remove_handle(m_pMulti, pRequest->m_pEasy);
		delete pRequest;
	}
}

void CHTTPMgr::Process()
{
	if (!m_pMulti)
		return;
	if (m_Count == 0 && m_Queued.empty() && m_Dropped.empty())
	{
		curl_multi_cleanup(m_pMulti);
		m_pMulti = nullptr;
		return;
	}
	m_bProcessing = true;
	int iRunning = 0;
	curl_multi_perform(m_pMulti, &iRunning);
	CURLMsg* pMessage;
	int iLeft = 0;
	std::vector<std::pair<CHTTPRequest*, std::pair<int, long>>> done;
	while ((pMessage = curl_multi_info_read(m_pMulti, &iLeft)))
	{
		if (pMessage->msg != CURLMSG_DONE)
			continue;
		CHTTPRequest* pRequest = nullptr;
		curl_easy_getinfo(pMessage->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&pRequest));
		if (!pRequest || pRequest->m_pEasy != pMessage->easy_handle)
			continue;
		long lResponseCode = 0;
		curl_easy_getinfo(pRequest->m_pEasy, CURLINFO_RESPONSE_CODE, &lResponseCode);
		done.push_back({pRequest, {static_cast<int>(pMessage->data.result), lResponseCode}});
	}
	for (auto& entry : done)
	{
		CHTTPRequest* pRequest = entry.first;
		curl_multi_remove_handle(m_pMulti, pRequest->m_pEasy);
		curl_easy_cleanup(pRequest->m_pEasy);
		pRequest->m_pEasy = nullptr;
		// A request dropped by an earlier completion in this pass is not completed.
		if (pRequest->m_iSlot < 0)
			continue;
		FreeSlot(pRequest);
		pRequest->OnCompleted(entry.second.first, entry.second.second);
		delete pRequest;
	}
	m_bProcessing = false;
	// What the callbacks asked for while libcurl could not be called.
	for (CHTTPRequest* pRequest : m_Dropped)
	{
		auto queued = std::find(m_Queued.begin(), m_Queued.end(), pRequest);
		if (queued != m_Queued.end())
			m_Queued.erase(queued);
		else if (pRequest->m_pEasy)
			curl_multi_remove_handle(m_pMulti, pRequest->m_pEasy);
		delete pRequest;
	}
	m_Dropped.clear();
	for (CHTTPRequest* pRequest : m_Queued)
		curl_multi_add_handle(m_pMulti, pRequest->m_pEasy);
	m_Queued.clear();
}

namespace {

bool FunctionHttpGet(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	const char* szURL = pState->CheckString(0);
	size_t postLength = 0;
	const char* pPost = szURL ? pState->CheckString(1, &postLength) : nullptr;
	CFunction* pOnData = pPost ? pState->CheckFunction(2) : nullptr;
	CFunction* pOnCompleted = pOnData ? pState->CheckFunction(3) : nullptr;
	if (!pOnCompleted)
		return false;
	CHTTPMgr* pManager = static_cast<CHTTPMgr*>(pUser);
	tHTTPOptions options = pManager->m_Defaults;
	if (iArgumentCount > 4 && !pState->CheckBoolean(4, &options.m_bVerifyPeer))
		return false;
	std::unique_ptr<CHTTPRequest> pRequest(new CHTTPRequestScript(pState->GetResource(), pOnData, pOnCompleted));
	pState->ReturnBoolean(pManager->AddRequest(std::move(pRequest), szURL, std::string(pPost, postLength), options));
	return true;
}

}

void CHTTPMgr::RegisterFunctions(ReflectedNamespace* pGlobal)
{
	pGlobal->RegisterFunction("httpGet", "sscc|b", FunctionHttpGet, this)->Doc("url, postData, onData, onCompleted, verifyPeer", "bool", "Fetches a URL (POSTs postData when it is not empty). onData gets each piece of the body and returns how many bytes it took; onCompleted gets the result code (0 on success) and the HTTP status. verifyPeer false accepts self-signed certificates");
}

}
