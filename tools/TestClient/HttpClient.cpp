/*
 * Sends plain-HTTP GETs to a local port through libcurl and copies each answer into a
 * tHttpResponse. Prepare builds the URL from host, port and the raw path, points the body at the
 * response and sets a 20 s limit; Finish reads status, content type, length and connection count
 * once a transfer ends. Both Get overloads reuse the one easy handle the object owns, so a
 * kept-alive connection carries over to the next call. GetAll instead gives each path a fresh
 * handle on a multi handle and runs them together, matching each finished transfer to its slot by
 * the index stored in CURLOPT_PRIVATE.
 */
#include "TestClient/HttpClient.h"

#include <curl/curl.h>

namespace TestClient {

namespace {

// libcurl write callback: returning anything other than size*count makes curl abort the transfer,
// so every chunk is appended and fully claimed.
size_t Append(char* pData, size_t size, size_t count, void* pUser)
{
	static_cast<std::string*>(pUser)->append(pData, size * count);
	return size * count;
}

void Prepare(CURL* pCurl, uint16_t usPort, const std::string& strPath, const char* szHost, tHttpResponse* pResponse)
{
	std::string strUrl = "http://" + std::string(szHost) + ":" + std::to_string(usPort) + strPath;
	curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
	// Without this curl folds "/./" and "/../" before sending, and the server would never see the
	// path the test wrote.
	curl_easy_setopt(pCurl, CURLOPT_PATH_AS_IS, 1L);
	curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, Append);
	curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &pResponse->m_strBody);
	curl_easy_setopt(pCurl, CURLOPT_TIMEOUT, 20L);
	// Lets timeouts work without SIGALRM, which libcurl needs when other threads are running.
	curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
}

void Finish(CURL* pCurl, CURLcode result, tHttpResponse* pResponse)
{
	// Set before the early return, so a timed-out request keeps status 0 but is told apart from a
	// refusal.
	pResponse->m_bTimedOut = result == CURLE_OPERATION_TIMEDOUT;
	// PARTIAL_FILE means the connection closed before the announced length arrived; the headers
	// already received are still read.
	if (result != CURLE_OK && result != CURLE_PARTIAL_FILE)
		return;
	curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &pResponse->m_lStatus);
	char* szType = nullptr;
	if (curl_easy_getinfo(pCurl, CURLINFO_CONTENT_TYPE, &szType) == CURLE_OK && szType)
		pResponse->m_strContentType = szType;
	curl_off_t length = -1;
	// curl reports -1 here when the answer carried no Content-Length, matching the field's
	// default.
	if (curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
		pResponse->m_llContentLength = static_cast<long long>(length);
	// 0 when the handle reused an open connection, 1 when it had to open one.
	curl_easy_getinfo(pCurl, CURLINFO_NUM_CONNECTS, &pResponse->m_lNewConnections);
}

}

HttpClient::HttpClient() : m_pCurl(curl_easy_init())
{
}

HttpClient::~HttpClient()
{
	curl_easy_cleanup(static_cast<CURL*>(m_pCurl));
}

tHttpResponse HttpClient::Get(uint16_t usPort, const std::string& strPath, const char* szHost)
{
	tHttpResponse response;
	CURL* pCurl = static_cast<CURL*>(m_pCurl);
	Prepare(pCurl, usPort, strPath, szHost, &response);
	Finish(pCurl, curl_easy_perform(pCurl), &response);
	return response;
}

tHttpResponse HttpClient::Get(uint16_t usPort, const std::string& strPath, const char* szHost, const std::vector<std::string>& headers)
{
	tHttpResponse response;
	CURL* pCurl = static_cast<CURL*>(m_pCurl);
	Prepare(pCurl, usPort, strPath, szHost, &response);
	curl_slist* pHeaders = nullptr;
	for (const std::string& strHeader : headers)
		pHeaders = curl_slist_append(pHeaders, strHeader.c_str());
	// The list must live until the transfer ends, so it is freed only after perform.
	curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
	Finish(pCurl, curl_easy_perform(pCurl), &response);
	// The shared handle keeps the header pointer, so it is cleared before the list is freed;
	// otherwise the next Get would send freed memory.
	curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, nullptr);
	curl_slist_free_all(pHeaders);
	return response;
}

std::vector<tHttpResponse> HttpClient::GetAll(uint16_t usPort, const std::vector<std::string>& paths)
{
	std::vector<tHttpResponse> responses(paths.size());
	std::vector<CURL*> handles;
	CURLM* pMulti = curl_multi_init();
	for (size_t i = 0; i < paths.size(); ++i)
	{
		CURL* pCurl = curl_easy_init();
		Prepare(pCurl, usPort, paths[i], "127.0.0.1", &responses[i]);
		// Each request gets its own connection, even where curl could share one between them.
		curl_easy_setopt(pCurl, CURLOPT_FRESH_CONNECT, 1L);
		// The slot index travels in the pointer itself, so no per-request allocation is needed.
		curl_easy_setopt(pCurl, CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
		curl_multi_add_handle(pMulti, pCurl);
		handles.push_back(pCurl);
	}
	int iRunning = 1;
	while (iRunning > 0)
	{
		if (curl_multi_perform(pMulti, &iRunning) != CURLM_OK)
			break;
		int iMessages = 0;
		while (CURLMsg* pMessage = curl_multi_info_read(pMulti, &iMessages))
		{
			if (pMessage->msg != CURLMSG_DONE)
				continue;
			char* pIndex = nullptr;
			curl_easy_getinfo(pMessage->easy_handle, CURLINFO_PRIVATE, &pIndex);
			// data.result is this transfer's own outcome, so one time-out does not mark the
			// others.
			Finish(pMessage->easy_handle, pMessage->data.result, &responses[reinterpret_cast<size_t>(pIndex)]);
		}
		// Waits up to 100 ms for socket activity instead of spinning while transfers are still
		// running.
		if (iRunning > 0)
			curl_multi_poll(pMulti, nullptr, 0, 100, nullptr);
	}
	for (CURL* pCurl : handles)
	{
		curl_multi_remove_handle(pMulti, pCurl);
		curl_easy_cleanup(pCurl);
	}
	curl_multi_cleanup(pMulti);
	return responses;
}

}
