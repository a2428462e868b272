/*
 * Runs script HTTP requests on libcurl's multi interface and reports their results back to
 * scripts. CHTTPMgr holds up to CAPACITY requests in fixed slots. AddRequest configures an easy
 * handle whose write, header and open-socket callbacks reach the request through its pointer, and
 * Process pumps the transfers, completes the finished ones and deletes them. While Process runs
 * (m_bProcessing), new requests wait in m_Queued and removals wait in m_Dropped, and both are
 * applied once the pass ends. A freed slot (m_iSlot of -1) tells every callback to stop the
 * transfer. The script functions httpGet and httpRequest check their arguments and build a
 * CHTTPRequestScript or a CHTTPRequestCallback.
 */
#include "Scripting/HTTPMgr.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Engine/AstrelFunction.h"
#include "Engine/Context.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

// CURLOPT_ERRORBUFFER needs a buffer of at least CURL_ERROR_SIZE bytes.
static_assert(sizeof(CHTTPRequest::m_szCurlError) >= CURL_ERROR_SIZE, "libcurl's error buffer");

// m_pEasy is null once Process has already cleaned the handle up. The header list must outlive the
// easy handle that points at it, so it is freed here.
CHTTPRequest::~CHTTPRequest()
{
	if (m_pEasy)
		curl_easy_cleanup(m_pEasy);
	curl_slist_free_all(m_pHeaders);
}

CHTTPRequestScript::CHTTPRequestScript(CResource* pResource, CFunction* pOnData, CFunction* pOnCompleted)
	: CHTTPRequest(pResource), m_pOnData(pOnData), m_pOnCompleted(pOnCompleted)
{
}

CHTTPRequestScript::~CHTTPRequestScript() = default;

// Hands each body piece to onData, which returns how many bytes it took. A failed call or a
// non-number result counts as taking everything. A negative result gives 0, and a result above
// length is capped at length. Returning less than length makes libcurl abort the transfer: onData
// returning 100 for a 4096-byte piece ends the request.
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

// Passes the libcurl result code (0 on success) and the HTTP status, both narrowed to 32-bit
// numbers.
void CHTTPRequestScript::OnCompleted(int iResult, long lResponseCode)
{
	CArgumentArray arguments(2);
	arguments.AddNumber(static_cast<int32_t>(iResult));
	arguments.AddNumber(static_cast<int32_t>(lResponseCode));
	m_pOnCompleted->Call(&arguments, nullptr);
}

namespace {

// The host part of a URL, without the brackets of an IPv6 address; empty when it has none.
std::string HostOf(const char* szURL)
{
	std::string strHost;
	CURLU* pURL = curl_url();
	char* szHost = nullptr;
	if (pURL && curl_url_set(pURL, CURLUPART_URL, szURL, 0) == CURLUE_OK && curl_url_get(pURL, CURLUPART_HOST, &szHost, 0) == CURLUE_OK)
	{
		strHost = szHost;
		curl_free(szHost);
	}
	curl_url_cleanup(pURL);
	if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
		strHost = strHost.substr(1, strHost.size() - 2);
	return strHost;
}

// Mapped addresses print as dotted IPv4 and others as IPv6. Families ToAddress rejects print as
// "?".
std::string AddressText(const sockaddr* pAddress)
{
	char szText[INET6_ADDRSTRLEN] = {};
	CHTTPHostPolicy::tAddress address;
	if (!CHTTPHostPolicy::ToAddress(pAddress, &address))
		return "?";
	static const uint8_t rgMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
	if (memcmp(address.m_rgBytes, rgMapped, sizeof(rgMapped)) == 0)
		inet_ntop(AF_INET, address.m_rgBytes + 12, szText, sizeof(szText));
	else
		inet_ntop(AF_INET6, address.m_rgBytes, szText, sizeof(szText));
	return szText;
}

}

CHTTPRequestCallback::CHTTPRequestCallback(CResource* pResource, CFunction* pCallback, bool bBinary, double dTimeoutSeconds)
	: CHTTPRequest(pResource), m_pCallback(pCallback), m_bBinary(bBinary), m_dTimeoutSeconds(dTimeoutSeconds)
{
}

CHTTPRequestCallback::~CHTTPRequestCallback() = default;

size_t CHTTPRequestCallback::Write(const void* pData, size_t length)
{
	m_strBody.append(static_cast<const char*>(pData), length);
	return length;
}

// Header names are lowercased and values trimmed of spaces and tabs. A repeated name is joined
// with ", ": "Vary: A" then "vary: B" gives "vary" = "A, B".
void CHTTPRequestCallback::WriteHeader(const char* pLine, size_t length)
{
	std::string strLine(pLine, length);
	while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
		strLine.pop_back();
	// Each response (a redirect's, a 100 Continue) starts over: the result has the last one's.
	if (strLine.compare(0, 5, "HTTP/") == 0)
	{
		m_Headers.clear();
		return;
	}
	size_t colon = strLine.find(':');
	// Empty lines end the headers; lines folded onto the one before are obsolete and dropped.
	if (colon == std::string::npos || colon == 0 || strLine[0] == ' ' || strLine[0] == '\t')
		return;
	std::string strName = strLine.substr(0, colon);
	std::transform(strName.begin(), strName.end(), strName.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
	size_t first = strLine.find_first_not_of(" \t", colon + 1);
	std::string strValue = first == std::string::npos ? "" : strLine.substr(first, strLine.find_last_not_of(" \t") + 1 - first);
	auto it = m_Headers.find(strName);
	if (it == m_Headers.end())
		m_Headers.emplace(std::move(strName), std::move(strValue));
	else
		it->second += ", " + strValue;
}

// A refused host is checked first, because the refused socket would otherwise surface as a connect
// failure. The size bound comes next, because TakeBytes returning 0 would otherwise surface as a
// write error. m_lOSErrno and m_strEffectiveURL are filled in by Process before OnCompleted runs.
std::string CHTTPRequestCallback::DescribeFailure(int iResult) const
{
	std::string strHost = HostOf(m_strEffectiveURL.c_str());
	char szText[512];
	if (!m_strRefusedHost.empty())
	{
		std::string strWho = m_strRefusedHost == m_strRefusedAddress ? m_strRefusedHost : m_strRefusedHost + " (" + m_strRefusedAddress + ")";
		return "host " + strWho + " is not allowed (add it to <httpallowhosts> in server.xml)";
	}
	if (m_bTooLarge)
	{
		snprintf(szText, sizeof(szText), "response larger than %llu bytes", static_cast<unsigned long long>(m_ullMaxBytes));
		return szText;
	}
	switch (iResult)
	{
	case CURLE_OPERATION_TIMEDOUT:
		snprintf(szText, sizeof(szText), "timed out after %g s", m_dTimeoutSeconds);
		return szText;
	case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve host " + strHost;
	case CURLE_COULDNT_CONNECT:
		return "could not connect to " + strHost + ": " + (m_lOSErrno ? strerror(static_cast<int>(m_lOSErrno)) : curl_easy_strerror(CURLE_COULDNT_CONNECT));
	case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
	case CURLE_UNSUPPORTED_PROTOCOL: return "redirected to a URL that is not http or https";
	default: return *m_szCurlError ? m_szCurlError : curl_easy_strerror(static_cast<CURLcode>(iResult));
	}
}

// The callback gets (result, null) on success or (null, reason) on failure. The result map holds
// status, headers and body, with the body as bytes or a string depending on m_bBinary.
void CHTTPRequestCallback::OnCompleted(int iResult, long lResponseCode)
{
	CArgumentArray arguments(2);
	if (iResult != CURLE_OK)
	{
		std::string strError = DescribeFailure(iResult);
		arguments.AddNull();
		arguments.AddString(strError.data(), strError.size());
	}
	else
	{
		CArgumentMap* pResult = new CArgumentMap(3);
		pResult->SetAndOwn("status", new CArgumentInteger(static_cast<int32_t>(lResponseCode)));
		CArgumentMap* pHeaders = new CArgumentMap(m_Headers.size());
		for (const auto& header : m_Headers)
			pHeaders->SetAndOwn(header.first, new CArgumentString(header.second.data(), header.second.size()));
		pResult->SetAndOwn("headers", pHeaders);
		if (m_bBinary)
			pResult->SetAndOwn("body", new CArgumentBytes(m_strBody.data(), m_strBody.size()));
		else
			pResult->SetAndOwn("body", new CArgumentString(m_strBody.data(), m_strBody.size()));
		// Swapping with an empty string releases the body's memory once it has been copied into
		// the result.
		std::string().swap(m_strBody);
		arguments.AddAndOwn(pResult);
		arguments.AddNull();
	}
	m_pCallback->Call(&arguments, nullptr);
}

namespace {

// Counts the bytes against the response's bound; false when the request takes no more of them
// (dropped during this pass, or past the bound).
bool TakeBytes(CHTTPRequest* pRequest, size_t length)
{
	if (pRequest->m_iSlot < 0)
		return false;
	pRequest->m_ullReceived += length;
	if (pRequest->m_ullReceived > pRequest->m_ullMaxBytes)
	{
		pRequest->m_bTooLarge = true;
		return false;
	}
	return true;
}

size_t WriteCallback(char* pData, size_t size, size_t count, void* pUser)
{
	CHTTPRequest* pRequest = static_cast<CHTTPRequest*>(pUser);
	// Returning 0, less than the length offered, makes libcurl abort the transfer.
	size_t length = size * count;
	return TakeBytes(pRequest, length) ? pRequest->Write(pData, length) : 0;
}

size_t HeaderCallback(char* pData, size_t size, size_t count, void* pUser)
{
	CHTTPRequest* pRequest = static_cast<CHTTPRequest*>(pUser);
	size_t length = size * count;
	if (!TakeBytes(pRequest, length))
		return 0;
	pRequest->WriteHeader(pData, length);
	return length;
}

// Every connection, redirects' too, is checked against the host policy by the address it is about
// to reach, after the name was resolved: a name that leads to loopback is refused like loopback.
curl_socket_t OpenSocketCallback(void* pUser, curlsocktype purpose, curl_sockaddr* pAddress)
{
	CHTTPRequest* pRequest = static_cast<CHTTPRequest*>(pUser);
	// Only the sockets for ordinary connections are opened, and every other purpose is refused.
	// The effective URL gives the host name of the current hop, so after a redirect the new host's
	// name is the one checked.
	if (pRequest->m_iSlot < 0 || purpose != CURLSOCKTYPE_IPCXN)
		return CURL_SOCKET_BAD;
	char* szURL = nullptr;
	curl_easy_getinfo(pRequest->m_pEasy, CURLINFO_EFFECTIVE_URL, &szURL);
	std::string strHost = HostOf(szURL ? szURL : "");
	if (!pRequest->m_pManager->GetHostPolicy().Allows(strHost, &pAddress->addr))
	{
		// Only the first refusal is kept, so the reason names the connection that failed first
		// even when libcurl tries other resolved addresses.
		if (pRequest->m_strRefusedHost.empty())
		{
			pRequest->m_strRefusedAddress = AddressText(&pAddress->addr);
			pRequest->m_strRefusedHost = strHost.empty() ? pRequest->m_strRefusedAddress : strHost;
		}
		return CURL_SOCKET_BAD;
	}
	// SOCK_CLOEXEC keeps the socket out of any process the server starts.
	return socket(pAddress->family, pAddress->socktype | SOCK_CLOEXEC, pAddress->protocol);
}

}

// The trailing () value-initialises the array, so every slot starts as null.
CHTTPMgr::CHTTPMgr(Context* pContext) : m_pContext(pContext), m_ppRequests(new CHTTPRequest*[CAPACITY]())
{
}

CHTTPMgr::~CHTTPMgr()
{
	RemoveRequests(nullptr);
	if (m_pMulti)
		curl_multi_cleanup(m_pMulti);
}

// Returns false without taking ownership only before pRequest.release(). The request is then
// destroyed with the unique_ptr, and from release() on the call always returns true. m_Count below
// CAPACITY means a null slot exists, because FreeSlot keeps the count equal to the number of
// filled slots.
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
	// The multi handle is created on first use, and Process cleans it up again once nothing is
	// pending.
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

	pRaw->m_ullMaxBytes = options.m_ullMaxResponseBytes;
	curl_easy_setopt(pEasy, CURLOPT_URL, szURL);
	const std::string& strMethod = options.m_strMethod;
	// The size first: the body may hold NUL bytes.
	if (!strPostData.empty() || strMethod == "POST")
	{
		curl_easy_setopt(pEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(strPostData.size()));
		curl_easy_setopt(pEasy, CURLOPT_COPYPOSTFIELDS, strPostData.c_str());
	}
	if (strMethod == "HEAD")
		curl_easy_setopt(pEasy, CURLOPT_NOBODY, 1L);
	else if (!strMethod.empty() && strMethod != "POST" && (strMethod != "GET" || !strPostData.empty()))
		curl_easy_setopt(pEasy, CURLOPT_CUSTOMREQUEST, strMethod.c_str());
	for (const std::string& strHeader : options.m_Headers)
	{
		// When an append fails, the list built so far is kept and that header is simply left out.
		curl_slist* pList = curl_slist_append(pRaw->m_pHeaders, strHeader.c_str());
		if (pList)
			pRaw->m_pHeaders = pList;
	}
	if (pRaw->m_pHeaders)
		curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, pRaw->m_pHeaders);
	curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, WriteCallback);
	curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, pRaw);
	curl_easy_setopt(pEasy, CURLOPT_HEADERFUNCTION, HeaderCallback);
	curl_easy_setopt(pEasy, CURLOPT_HEADERDATA, pRaw);
	curl_easy_setopt(pEasy, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
	curl_easy_setopt(pEasy, CURLOPT_OPENSOCKETDATA, pRaw);
	curl_easy_setopt(pEasy, CURLOPT_ERRORBUFFER, pRaw->m_szCurlError);
	// No proxy from the environment: the connection checked must be the one to the host.
	curl_easy_setopt(pEasy, CURLOPT_PROXY, "");
	curl_easy_setopt(pEasy, CURLOPT_USERAGENT, m_pContext ? m_pContext->GetUserAgent().c_str() : "");
	curl_easy_setopt(pEasy, CURLOPT_PRIVATE, pRaw);
	curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(pEasy, CURLOPT_MAXREDIRS, 10L);
	// Only the web: no file://, no mail or directory protocols to reach internal services.
	curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYPEER, options.m_bVerifyPeer ? 1L : 0L);
	curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYHOST, options.m_bVerifyPeer ? 2L : 0L);
	// A millisecond timeout bounds both the connection and the whole transfer. Otherwise the
	// separate second-based defaults apply.
	if (options.m_lTimeoutMilliseconds > 0)
	{
		curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT_MS, options.m_lTimeoutMilliseconds);
		curl_easy_setopt(pEasy, CURLOPT_TIMEOUT_MS, options.m_lTimeoutMilliseconds);
	}
	else
	{
		curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT, options.m_lConnectTimeoutSeconds);
		curl_easy_setopt(pEasy, CURLOPT_TIMEOUT, options.m_lTotalTimeoutSeconds);
	}
	// Less than 1 byte per second for m_lLowSpeedSeconds aborts a stalled transfer with a timeout.
	curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
	curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_TIME, options.m_lLowSpeedSeconds);
	// NOSIGNAL keeps libcurl from using signals for its timeouts.
	curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
	// A request given up on (timed out, or its resource stopped) leaves a name lookup that is still
	// under way to end on its own thread: waiting for it would freeze the server for as long as a
	// script's name server cares to take.
	curl_easy_setopt(pEasy, CURLOPT_QUICK_EXIT, 1L);
	// Adding to the multi handle waits until Process finishes its pass, which then adds every
	// queued handle.
	if (m_bProcessing)
		m_Queued.push_back(pRaw);
	else
		curl_multi_add_handle(m_pMulti, pEasy);
	return true;
}

// Calling it twice is harmless: the first call sets m_iSlot to -1, and the second then does
// nothing.
void CHTTPMgr::FreeSlot(CHTTPRequest* pRequest)
{
	if (pRequest->m_iSlot >= 0)
	{
		m_ppRequests[pRequest->m_iSlot] = nullptr;
		pRequest->m_iSlot = -1;
		--m_Count;
	}
}

// Scans every slot, so the cost is CAPACITY checks whether or not the slots are in use.
size_t CHTTPMgr::GetCount(CResource* pResource) const
{
	size_t count = 0;
	for (size_t slot = 0; slot < CAPACITY; ++slot)
	{
		if (m_ppRequests[slot] && m_ppRequests[slot]->m_pResource == pResource)
			++count;
	}
	return count;
}

// A null pResource removes every request. During a pass the slot is freed at once, so the
// callbacks stop the transfer, but deletion waits in m_Dropped until Process can touch the multi
// handle.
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
		// The destructor cleans up the easy handle, which has already been taken out of the queue
		// or the multi handle.
		delete pRequest;
	}
}

void CHTTPMgr::Process()
{
	if (!m_pMulti)
		return;
	// With nothing in flight, the multi handle is released, and the next AddRequest creates a new
	// one.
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
	// Finished requests are gathered first and completed afterwards, so a completion callback that
	// adds or removes requests cannot disturb the reading of libcurl's messages.
	std::vector<std::pair<CHTTPRequest*, std::pair<int, long>>> done;
	while ((pMessage = curl_multi_info_read(m_pMulti, &iLeft)))
	{
		if (pMessage->msg != CURLMSG_DONE)
			continue;
		CHTTPRequest* pRequest = nullptr;
		curl_easy_getinfo(pMessage->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&pRequest));
		// CURLINFO_PRIVATE was set to the request in AddRequest. A handle that no longer matches
		// its request is skipped.
		if (!pRequest || pRequest->m_pEasy != pMessage->easy_handle)
			continue;
		long lResponseCode = 0;
		curl_easy_getinfo(pRequest->m_pEasy, CURLINFO_RESPONSE_CODE, &lResponseCode);
		curl_easy_getinfo(pRequest->m_pEasy, CURLINFO_OS_ERRNO, &pRequest->m_lOSErrno);
		char* szURL = nullptr;
		curl_easy_getinfo(pRequest->m_pEasy, CURLINFO_EFFECTIVE_URL, &szURL);
		pRequest->m_strEffectiveURL = szURL ? szURL : "";
		done.push_back({pRequest, {static_cast<int>(pMessage->data.result), lResponseCode}});
	}
	for (auto& entry : done)
	{
		CHTTPRequest* pRequest = entry.first;
		// The handle is removed and freed before the callback, so a later drop of this request
		// finds m_pEasy null and only deletes it.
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

// Each argument is read only if the one before it was read. Any failure returns false, and the
// script then gets no boolean.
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
	// The optional fifth argument overrides the default peer and host verification.
	if (iArgumentCount > 4 && !pState->CheckBoolean(4, &options.m_bVerifyPeer))
		return false;
	// Like httpRequest, so that one resource cannot take the slots every other one needs.
	if (pManager->GetCount(pState->GetResource()) >= CHTTPMgr::MAX_PER_RESOURCE)
	{
		pState->ReturnBoolean(false);
		return true;
	}
	std::unique_ptr<CHTTPRequest> pRequest(new CHTTPRequestScript(pState->GetResource(), pOnData, pOnCompleted));
	// The post data may hold NUL bytes, so it is copied with its length. false means every server
	// slot is taken or libcurl could not be set up.
	pState->ReturnBoolean(pManager->AddRequest(std::move(pRequest), szURL, std::string(pPost, postLength), options));
	return true;
}


// 16 MiB: a request body as large as the largest default response.
constexpr size_t MAX_REQUEST_BODY = 16u << 20;
// 8 KiB of URL and 64 KiB of header lines: more than any real service asks for.
constexpr size_t MAX_URL_LENGTH = 8192;
constexpr size_t MAX_HEADER_BYTES = 65536;
constexpr double MIN_TIMEOUT_SECONDS = 0.1, MAX_TIMEOUT_SECONDS = 300, DEFAULT_TIMEOUT_SECONDS = 10;

// The characters allowed in an HTTP header name. An empty name is rejected.
bool IsToken(const std::string& strText)
{
	return !strText.empty() && std::all_of(strText.begin(), strText.end(), [](unsigned char c) { return isalnum(c) || strchr("!#$%&'*+-.^_`|~", c); });
}

bool HasLineBreakOrNul(const char* pText, size_t length)
{
	for (size_t i = 0; i < length; ++i)
	{
		if (pText[i] == '\r' || pText[i] == '\n' || pText[i] == '\0')
			return true;
	}
	return false;
}

// Lua cannot tell an empty table from an empty list: an empty array is an empty map too.
bool IsMapLike(const CArgument* pValue)
{
	return pValue->IsMap() || (pValue->IsArray() && static_cast<const CArgumentArray*>(pValue)->GetArrayCount() == 0);
}

// An empty array means no headers. Each line counts name, value and 2 against MAX_HEADER_BYTES:
// "Accept: x" counts 6 + 1 + 2 = 9.
bool ReadHeaders(CNativeState* pState, const CArgument* pValue, std::vector<std::string>* pLines)
{
	if (!IsMapLike(pValue))
		return pState->Error("httpRequest: option 'headers' must be a map of names to strings");
	if (!pValue->IsMap())
		return true;
	size_t total = 0;
	for (const auto& entry : static_cast<const CArgumentMap*>(pValue)->GetMap())
	{
		const std::string& strName = entry.first;
		// Named only once it is known to be safe to print.
		if (HasLineBreakOrNul(strName.data(), strName.size()))
			return pState->Error("httpRequest: a header name holds a line break or NUL");
		if (!IsToken(strName))
			return pState->Error("httpRequest: a header name is not a token (letters, digits and !#$%%&'*+-.^_`|~)");
		if (!entry.second->IsString())
			return pState->Error("httpRequest: header '%.64s' must be a string, not %s", strName.c_str(), entry.second->GetTypeName());
		size_t length = 0;
		const char* pText = entry.second->ToString(&length);
		if (HasLineBreakOrNul(pText, length))
			return pState->Error("httpRequest: header '%.64s' holds a line break or NUL in its value", strName.c_str());
		total += strName.size() + length + 2;
		if (total > MAX_HEADER_BYTES)
			return pState->Error("httpRequest: headers longer than %zu bytes", MAX_HEADER_BYTES);
		// libcurl sends "Name;" as a header with an empty value ("Name:" would remove it).
		pLines->push_back(length ? strName + ": " + std::string(pText, length) : strName + ";");
	}
	return true;
}

// The options of one httpRequest call. The timeout defaults to 10 seconds and the body to a text
// string.
struct tScriptRequest
{
	tHTTPOptions m_Options;
	std::string m_strBody;
	double m_dTimeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
	bool m_bBinary = false;
};

// Null options, and null values for single keys, leave the defaults. Any other type or unknown key
// is an error, and the call makes no request.
bool ReadOptions(CNativeState* pState, const CArgument* pValue, tScriptRequest* pRequest)
{
	if (!pValue || pValue->IsNull())
		return true;
	if (!IsMapLike(pValue))
		return pState->Error("httpRequest: options must be a map (method, headers, body, timeout, binary) or null, not %s", pValue->GetTypeName());
	if (!pValue->IsMap())
		return true;
	for (const auto& entry : static_cast<const CArgumentMap*>(pValue)->GetMap())
	{
		const std::string& strKey = entry.first;
		const CArgument* pOption = entry.second;
		if (pOption->IsNull())
			continue;
		if (strKey == "method")
		{
			size_t length = 0;
			const char* pText = pOption->IsString() ? pOption->ToString(&length) : nullptr;
			std::string strMethod = pText ? std::string(pText, length) : "";
			if (strMethod.empty() || strMethod.size() > 32 || !std::all_of(strMethod.begin(), strMethod.end(), [](unsigned char c) { return isalpha(c); }))
				return pState->Error("httpRequest: option 'method' must be a word of 1 to 32 letters");
			// The method is uppercased, so "post" becomes "POST" and AddRequest's comparisons with
			// "POST", "GET" and "HEAD" match it.
			std::transform(strMethod.begin(), strMethod.end(), strMethod.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
			pRequest->m_Options.m_strMethod = strMethod;
		}
		else if (strKey == "headers")
		{
			if (!ReadHeaders(pState, pOption, &pRequest->m_Options.m_Headers))
				return false;
		}
		else if (strKey == "body")
		{
			size_t length = 0;
			const char* pData = nullptr;
			if (pOption->IsString())
				pData = pOption->ToString(&length);
			else if (pOption->IsBytes())
			{
				pData = reinterpret_cast<const char*>(static_cast<const CArgumentBytes*>(pOption)->GetData());
				length = static_cast<const CArgumentBytes*>(pOption)->GetLength();
			}
			else
				return pState->Error("httpRequest: option 'body' must be a string or bytes, not %s", pOption->GetTypeName());
			if (length > MAX_REQUEST_BODY)
				return pState->Error("httpRequest: body longer than %zu bytes", MAX_REQUEST_BODY);
			pRequest->m_strBody.assign(pData ? pData : "", length);
		}
		else if (strKey == "timeout")
		{
			double dSeconds = 0;
			// isfinite rejects NaN and infinities before the range check, whose limits are 0.1 and
			// 300 seconds.
			if (!pOption->IsNumber() || !pOption->ToNumber(&dSeconds) || !std::isfinite(dSeconds) || dSeconds < MIN_TIMEOUT_SECONDS ||
				dSeconds > MAX_TIMEOUT_SECONDS)
				return pState->Error("httpRequest: option 'timeout' must be a number of seconds from %g to %g", MIN_TIMEOUT_SECONDS, MAX_TIMEOUT_SECONDS);
			pRequest->m_dTimeoutSeconds = dSeconds;
		}
		else if (strKey == "binary")
		{
			if (!pOption->IsBoolean())
				return pState->Error("httpRequest: option 'binary' must be true or false");
			pRequest->m_bBinary = pOption->ToBoolean();
		}
		else
			return pState->Error("httpRequest: unknown option '%.64s' (method, headers, body, timeout, binary)", strKey.c_str());
	}
	return true;
}

// The length check runs before any parsing. strlen(pURL) == length rejects a URL with an embedded
// NUL, which libcurl would otherwise cut short. The scheme is compared without regard to case.
bool CheckURL(CNativeState* pState, const char* pURL, size_t length)
{
	if (length > MAX_URL_LENGTH)
		return pState->Error("httpRequest: URL longer than %zu bytes", MAX_URL_LENGTH);
	CURLU* pParsed = curl_url();
	char* szScheme = nullptr;
	bool bParsed = pParsed && strlen(pURL) == length && curl_url_set(pParsed, CURLUPART_URL, pURL, 0) == CURLUE_OK &&
		curl_url_get(pParsed, CURLUPART_SCHEME, &szScheme, 0) == CURLUE_OK;
	bool bWeb = bParsed && (!strcasecmp(szScheme, "http") || !strcasecmp(szScheme, "https"));
	curl_free(szScheme);
	curl_url_cleanup(pParsed);
	if (!bParsed)
		return pState->Error("httpRequest: '%.200s' is not a URL", pURL);
	if (!bWeb)
		return pState->Error("httpRequest: only http and https URLs are allowed");
	return true;
}

// httpRequest(url, options, callback), or httpRequest(url, callback).
bool FunctionHttpRequest(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CHTTPMgr* pManager = static_cast<CHTTPMgr*>(pUser);
	size_t urlLength = 0;
	const char* pURL = pState->CheckString(0, &urlLength);
	if (!pURL || !CheckURL(pState, pURL, urlLength))
		return false;
	// With three or more arguments the callback is the third, otherwise the second.
	CArgument* pCallbackArgument = pState->GetArgument(iArgumentCount >= 3 ? 2 : 1);
	if (!pCallbackArgument || !pCallbackArgument->IsFunction())
		return pState->Error("httpRequest: expected a function (result, error) as the last argument");
	CFunction* pCallback = static_cast<CArgumentFunction*>(pCallbackArgument)->m_pFunction.GetPointer();
	tScriptRequest request;
	request.m_Options = pManager->m_Defaults;
	// httpRequest responses use their own bound in place of the default one.
	request.m_Options.m_ullMaxResponseBytes = pManager->m_ullMaxRequestResponseBytes;
	if (iArgumentCount >= 3 && !ReadOptions(pState, pState->GetArgument(1), &request))
		return false;
	// The timeout is always at least 0.1 s, giving 100 ms, so AddRequest always takes its
	// millisecond branch. Example: 2.5 s becomes 2500 ms.
	request.m_Options.m_lTimeoutMilliseconds = std::lround(request.m_dTimeoutSeconds * 1000);
	if (pManager->GetCount(pState->GetResource()) >= CHTTPMgr::MAX_PER_RESOURCE)
		return pState->Error("httpRequest: this resource already has %zu requests under way", CHTTPMgr::MAX_PER_RESOURCE);
	std::unique_ptr<CHTTPRequest> pRequest(new CHTTPRequestCallback(pState->GetResource(), pCallback, request.m_bBinary, request.m_dTimeoutSeconds));
	// Copies exactly urlLength bytes into a NUL-terminated string for libcurl.
	std::string strURL(pURL, urlLength);
	if (!pManager->AddRequest(std::move(pRequest), strURL.c_str(), request.m_strBody, request.m_Options))
		return pState->Error("httpRequest: all %zu request slots of the server are busy", CHTTPMgr::CAPACITY);
	return true;
}
}

// Both functions get this manager as their user pointer and cast it back to reach the defaults,
// the response bound and AddRequest.
void CHTTPMgr::RegisterFunctions(ReflectedNamespace* pGlobal)
{
	pGlobal->RegisterFunction("httpGet", "sscc|b", FunctionHttpGet, this)->Doc("url, postData, onData, onCompleted, verifyPeer", "bool", "Fetches a URL (POSTs postData when it is not empty). onData gets each piece of the body and returns how many bytes it took; onCompleted gets the result code (0 on success) and the HTTP status. verifyPeer false accepts self-signed certificates");
	pGlobal->RegisterFunction("httpRequest", "s.|c", FunctionHttpRequest, this)->Doc("url, options: map?, callback", "",
		"Makes an HTTP or HTTPS request (options: method, headers, body, timeout in seconds, binary) and later calls callback(result, error): "
		"result {status, headers, body} or null, error null or the reason",
		"httpRequest(\"https://example.org/\", {method: \"POST\", body: \"x=1\"}, function(result, error) { if (result !== null) console.log(result.status); });");
}

}
