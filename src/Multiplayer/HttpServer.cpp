#include "Multiplayer/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <libwebsockets.h>
#include <openssl/crypto.h>

#include "Engine/Digests.h"
#include "Engine/Threads.h"

namespace Astrel3D {

class CHttpServer::CPollThread : public Thread
{
public:
	explicit CPollThread(CHttpServer* pServer) : Thread("HttpMgr"), m_pServer(pServer) {}
	int Main() override
	{
		// The loop sleeps in the library until there is work; StopServer wakes it.
		while (!m_pServer->m_bStop.load() && lws_service(m_pServer->m_pContext, 0) >= 0)
		{
		}
		return 0;
	}

private:
	CHttpServer* m_pServer;
};

namespace {

struct tSession
{
	bool m_bSignature;
};

int HttpCallback(lws* pWsi, lws_callback_reasons reason, void* pUser, void* pIn, size_t length)
{
	lws_context* pContext = lws_get_context(pWsi);
	CHttpServer* pServer = pContext ? static_cast<CHttpServer*>(lws_context_user(pContext)) : nullptr;
	if (!pServer)
		return lws_callback_http_dummy(pWsi, reason, pUser, pIn, length);
	return pServer->OnCallback(pWsi, static_cast<int>(reason), pUser, pIn, length);
}

const lws_protocols g_rgProtocols[] = {
	{"http", HttpCallback, sizeof(tSession), 0, 0, nullptr, 0},
	{nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The library reports to stderr otherwise; the server's own log says what matters.
void QuietLog(int, const char*)
{
}

bool IsAllowedSegment(const std::string& strSegment)
{
	if (strSegment.empty() || strSegment[0] == '.')
		return false;
	for (unsigned char c : strSegment)
		if (c < 0x20 || c == 0x7F || c == '\\' || c == ':')
			return false;
	return true;
}

}

void CHttpFileCache::SetBudget(uint64_t ullBytes)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	m_ullBudget = ullBytes;
	EvictTo(ullBytes);
}

std::shared_ptr<const CHttpFileCache::tFile> CHttpFileCache::Find(const std::string& strPath)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	auto it = m_Index.find(strPath);
	if (it == m_Index.end())
		return nullptr;
	m_Order.splice(m_Order.begin(), m_Order, it->second);
	++m_ullHits;
	return it->second->m_pFile;
}

void CHttpFileCache::Add(const std::string& strPath, std::shared_ptr<const tFile> pFile, uint64_t ullGeneration)
{
	uint64_t ullSize = pFile->m_strBody.size();
	std::lock_guard<std::mutex> lock(m_Lock);
	uint64_t ullBudget = m_ullBudget.load();
	if (ullGeneration != m_ullGeneration.load() || ullBudget == 0 || ullSize > ullBudget)
		return;
	auto it = m_Index.find(strPath);
	if (it != m_Index.end())
	{
		m_ullBytes -= it->second->m_pFile->m_strBody.size();
		m_Order.erase(it->second);
		m_Index.erase(it);
	}
	EvictTo(ullBudget - ullSize);
	m_Order.push_front(tEntry{strPath, std::move(pFile)});
	m_Index[strPath] = m_Order.begin();
	m_ullBytes += ullSize;
}

void CHttpFileCache::Drop(const std::string& strPath)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	// Counted before the files go: a read begun before this cannot add what it read.
	++m_ullGeneration;
	for (auto it = m_Order.begin(); it != m_Order.end();)
	{
		const std::string& strHeld = it->m_strPath;
		bool bUnder = strHeld.compare(0, strPath.size(), strPath) == 0 && (strHeld.size() == strPath.size() || strHeld[strPath.size()] == '/');
		if (!bUnder)
		{
			++it;
			continue;
		}
		m_ullBytes -= it->m_pFile->m_strBody.size();
		m_Index.erase(strHeld);
		it = m_Order.erase(it);
	}
}

void CHttpFileCache::Clear()
{
	std::lock_guard<std::mutex> lock(m_Lock);
	++m_ullGeneration;
	m_Order.clear();
	m_Index.clear();
	m_ullBytes = 0;
}

CHttpFileCache::tStats CHttpFileCache::GetStats() const
{
	std::lock_guard<std::mutex> lock(m_Lock);
	tStats stats;
	stats.m_ullHits = m_ullHits.load();
	stats.m_ullMisses = m_ullMisses.load();
	stats.m_ullBytes = m_ullBytes;
	stats.m_ullFiles = m_Order.size();
	return stats;
}

void CHttpFileCache::EvictTo(uint64_t ullBytes)
{
	while (m_ullBytes > ullBytes && !m_Order.empty())
	{
		m_ullBytes -= m_Order.back().m_pFile->m_strBody.size();
		m_Index.erase(m_Order.back().m_strPath);
		m_Order.pop_back();
	}
}

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer()
{
	StopServer();
}

bool CHttpServer::ResolvePath(const std::string& strRoot, const char* szUri, std::string& strOut, uint64_t* pullSize)
{
	if (!szUri || szUri[0] != '/' || strRoot.empty())
		return false;
	std::string strPath = strRoot;
	const char* p = szUri + 1;
	while (true)
	{
		const char* pEnd = std::strchr(p, '/');
		std::string strSegment = pEnd ? std::string(p, static_cast<size_t>(pEnd - p)) : std::string(p);
		if (!IsAllowedSegment(strSegment))
			return false;
		strPath += "/" + strSegment;
		if (!pEnd)
			break;
		p = pEnd + 1;
	}
	struct stat st;
	if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	strOut = strPath;
	if (pullSize)
		*pullSize = static_cast<uint64_t>(st.st_size);
	return true;
}

std::shared_ptr<const CHttpFileCache::tFile> CHttpServer::ReadSmallFile(const std::string& strFile, const std::string& strKey, uint64_t ullGeneration)
{
	int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	std::shared_ptr<CHttpFileCache::tFile> pFile;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= CACHE_FILE_BYTES)
	{
		pFile = std::make_shared<CHttpFileCache::tFile>();
		// One byte more than the size: a file that grew meanwhile is left to the disk path.
		pFile->m_strBody.resize(static_cast<size_t>(st.st_size) + 1);
		size_t got = 0;
		ssize_t n;
		while (got < pFile->m_strBody.size() && (n = read(fd, &pFile->m_strBody[got], pFile->m_strBody.size() - got)) > 0)
			got += static_cast<size_t>(n);
		if (got == static_cast<size_t>(st.st_size))
			pFile->m_strBody.resize(got);
		else
			pFile.reset();
	}
	close(fd);
	if (!pFile)
		return nullptr;
	const char* szType = lws_get_mimetype(strFile.c_str(), nullptr);
	pFile->m_strType = szType ? szType : "application/octet-stream";
	m_Cache.Add(strKey, pFile, ullGeneration);
	return pFile;
}

int CHttpServer::ServeFromMemory(lws* pWsi, const CHttpFileCache::tFile& file)
{
	// 512 bytes: the few headers below, whatever the type's length.
	const size_t headerRoom = 512;
	size_t needed = LWS_PRE + headerRoom + file.m_strBody.size();
	if (m_Answer.size() < needed)
		m_Answer.resize(needed);
	unsigned char* pStart = m_Answer.data() + LWS_PRE;
	unsigned char* p = pStart;
	unsigned char* pEnd = pStart + headerRoom;
	if (lws_add_http_common_headers(pWsi, HTTP_STATUS_OK, file.m_strType.c_str(), file.m_strBody.size(), &p, pEnd) ||
		lws_add_http_header_by_token(pWsi, WSI_TOKEN_HTTP_CACHE_CONTROL, reinterpret_cast<const unsigned char*>("no-store"), 8, &p, pEnd) ||
		lws_finalize_http_header(pWsi, &p, pEnd))
		return -1;
	std::memcpy(p, file.m_strBody.data(), file.m_strBody.size());
	p += file.m_strBody.size();
	if (lws_write(pWsi, pStart, static_cast<size_t>(p - pStart), LWS_WRITE_HTTP_FINAL) < 0)
		return -1;
	return lws_http_transaction_completed(pWsi) ? -1 : 0;
}

bool CHttpServer::StartServer(const char* szAddress, uint16_t usPort, const std::string& strRoot, const tHttpLimits& limits)
{
	if (m_pContext)
		return false;
	lws_set_log_level(LLL_ERR, QuietLog);
	m_strRoot = strRoot;
	m_Limits = limits;
	m_Limiter.Reset(limits.m_iMaxConnections, limits.m_iMaxPerAddress);
	m_Connections.clear();
	m_Cache.Clear();
	m_Cache.SetBudget(static_cast<uint64_t>(limits.m_iCacheKiB > 0 ? limits.m_iCacheKiB : 0) * 1024);
	lws_context_creation_info info;
	std::memset(&info, 0, sizeof(info));
	info.port = usPort;
	info.iface = szAddress && *szAddress ? szAddress : nullptr;
	info.protocols = g_rgProtocols;
	info.user = this;
	info.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND | LWS_SERVER_OPTION_DISABLE_IPV6;
	info.timeout_secs = static_cast<unsigned>(limits.m_iIdleSeconds);
	info.timeout_secs_ah_idle = static_cast<unsigned>(limits.m_iIdleSeconds);
	info.keepalive_timeout = limits.m_iIdleSeconds;
	info.fd_limit_per_thread = static_cast<unsigned>(limits.m_iMaxConnections + 16);
	info.server_string = "Zorvik";
	// Files go out in pieces of this size: big pieces mean few system calls per download.
	info.pt_serv_buf_size = 256 * 1024;
	m_pContext = lws_create_context(&info);
	if (!m_pContext)
		return false;
	m_usPort = usPort;
	m_bStop = false;
	m_pThread.reset(new CPollThread(this));
	if (!m_pThread->Start())
	{
		m_pThread.reset();
		lws_context_destroy(m_pContext);
		m_pContext = nullptr;
		return false;
	}
	return true;
}

void CHttpServer::StopServer()
{
	if (m_pThread)
	{
		m_bStop = true;
		lws_cancel_service(m_pContext);
		m_pThread->Join();
		m_pThread.reset();
	}
	if (m_pContext)
	{
		lws_context_destroy(m_pContext);
		m_pContext = nullptr;
	}
}

int CHttpServer::OnCallback(lws* pWsi, int iReason, void* pUser, void* pIn, size_t length)
{
	tSession* pSession = static_cast<tSession*>(pUser);
	switch (iReason)
	{
	case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
	{
		// Hung up before a byte is read: one address cannot take every connection.
		const lws_filter_network_conn_args* pArgs = static_cast<const lws_filter_network_conn_args*>(pUser);
		if (!pArgs)
			return 1;
		int iSocket = static_cast<int>(pArgs->accept_fd);
		std::string strAddress = CConnectionLimiter::AddressText(pArgs->cli_addr);
		if (m_Limiter.Admit(iSocket, strAddress))
			return 0;
		// Every place taken: the connection idle the longest gives its place, so connections held
		// open and silent cannot keep players from their downloads.
		if (m_Limiter.IsAddressFull(strAddress) || !CloseLongestIdle())
			return 1;
		int iClosing = 0;
		for (const auto& entry : m_Connections)
			iClosing += entry.second.m_bClosing ? 1 : 0;
		return m_Limiter.Admit(iSocket, strAddress, iClosing) ? 0 : 1;
	}
	case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
		// Files only: an upgraded connection would sit outside every request time-out.
		return 1;
	case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
	{
		// The connection outlives the socket's number.
		tConnection& connection = m_Connections[pWsi];
		connection.m_strAddress = m_Limiter.Claim(static_cast<int>(lws_get_socket_fd(pWsi)));
		connection.m_ullLastRequest = ++m_ullRequests;
		return 0;
	}
	case LWS_CALLBACK_WSI_DESTROY:
	{
		m_PendingMetrics.erase(pWsi);
		auto it = m_Connections.find(pWsi);
		if (it != m_Connections.end())
		{
			m_Limiter.Release(it->second.m_strAddress);
			m_Connections.erase(it);
		}
		return 0;
	}
	case LWS_CALLBACK_HTTP:
	{
		const char* szUri = static_cast<const char*>(pIn);
		pSession->m_bSignature = false;
		auto connection = m_Connections.find(pWsi);
		if (connection != m_Connections.end())
			connection->second.m_ullLastRequest = ++m_ullRequests;
		if (m_bMetrics && szUri && std::strcmp(szUri, "/metrics") == 0)
		{
			if (!MayReadMetrics(pWsi))
			{
				int iStatus = m_strTokenDigest.empty() ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_UNAUTHORIZED;
				if (lws_return_http_status(pWsi, static_cast<unsigned int>(iStatus), nullptr))
					return -1;
				return lws_http_transaction_completed(pWsi) ? -1 : 0;
			}
			std::lock_guard<std::mutex> lock(m_MetricsLock);
			m_PendingMetrics[pWsi] = m_strMetrics;
			lws_callback_on_writable(pWsi);
			return 0;
		}
		if (szUri && strcasecmp(szUri, "/sig") == 0)
		{
			pSession->m_bSignature = true;
			lws_callback_on_writable(pWsi);
			return 0;
		}
		// Only a GET is answered from memory; HEAD and the rest keep the library's handling.
		bool bGet = szUri && lws_hdr_total_length(pWsi, WSI_TOKEN_GET_URI) > 0;
		uint64_t ullGeneration = m_Cache.GetGeneration();
		if (bGet)
		{
			// Held paths passed every check below when they were read.
			m_strLookup.assign(szUri);
			if (std::shared_ptr<const CHttpFileCache::tFile> pFile = m_Cache.Find(m_strLookup))
				return ServeFromMemory(pWsi, *pFile);
		}
		std::string strFile;
		uint64_t ullSize = 0;
		if (!ResolvePath(m_strRoot, szUri, strFile, &ullSize))
		{
			if (lws_return_http_status(pWsi, HTTP_STATUS_NOT_FOUND, nullptr))
				return -1;
			return lws_http_transaction_completed(pWsi) ? -1 : 0;
		}
		m_Cache.CountMiss();
		if (bGet && ullSize <= CACHE_FILE_BYTES && m_Cache.GetBudget() > 0 && ullSize <= m_Cache.GetBudget())
		{
			if (std::shared_ptr<const CHttpFileCache::tFile> pFile = ReadSmallFile(strFile, m_strLookup, ullGeneration))
				return ServeFromMemory(pWsi, *pFile);
		}
		const char* szType = lws_get_mimetype(strFile.c_str(), nullptr);
		int iResult = lws_serve_http_file(pWsi, strFile.c_str(), szType ? szType : "application/octet-stream", nullptr, 0);
		if (iResult < 0)
			return -1;
		if (iResult > 0 && lws_http_transaction_completed(pWsi))
			return -1;
		if (iResult == 0 && connection != m_Connections.end())
			connection->second.m_bServing = true;
		return 0;
	}
	case LWS_CALLBACK_HTTP_FILE_COMPLETION:
	{
		auto connection = m_Connections.find(pWsi);
		if (connection != m_Connections.end())
		{
			connection->second.m_bServing = false;
			connection->second.m_ullLastRequest = ++m_ullRequests;
		}
		return lws_http_transaction_completed(pWsi) ? -1 : 0;
	}
	case LWS_CALLBACK_HTTP_WRITEABLE:
	{
		auto pending = m_PendingMetrics.find(pWsi);
		if (pending != m_PendingMetrics.end())
		{
			std::string strBody = std::move(pending->second);
			m_PendingMetrics.erase(pending);
			std::vector<unsigned char> buffer(LWS_PRE + 1024 + strBody.size());
			unsigned char* pStart = buffer.data() + LWS_PRE;
			unsigned char* p = pStart;
			unsigned char* pEnd = pStart + 1024;
			if (lws_add_http_common_headers(pWsi, HTTP_STATUS_OK, "text/plain; version=0.0.4; charset=utf-8", strBody.size(), &p, pEnd) ||
				lws_add_http_header_by_token(pWsi, WSI_TOKEN_CONNECTION, reinterpret_cast<const unsigned char*>("close"), 5, &p, pEnd) ||
				lws_finalize_write_http_header(pWsi, pStart, &p, pEnd))
				return -1;
			std::memcpy(buffer.data() + LWS_PRE, strBody.data(), strBody.size());
			lws_write(pWsi, buffer.data() + LWS_PRE, strBody.size(), LWS_WRITE_HTTP_FINAL);
			return -1;
		}
		if (!pSession || !pSession->m_bSignature)
			return 0;
		unsigned char buffer[LWS_PRE + 512];
		unsigned char* pStart = buffer + LWS_PRE;
		unsigned char* p = pStart;
		unsigned char* pEnd = buffer + sizeof(buffer) - 1;
		if (lws_add_http_common_headers(pWsi, HTTP_STATUS_OK, "text/html", LWS_ILLEGAL_HTTP_CONTENT_LEN, &p, pEnd) ||
			lws_add_http_header_by_token(pWsi, WSI_TOKEN_CONNECTION, reinterpret_cast<const unsigned char*>("close"), 5, &p, pEnd) ||
			lws_finalize_write_http_header(pWsi, pStart, &p, pEnd))
			return -1;
		unsigned char body[LWS_PRE + 4];
		std::memcpy(body + LWS_PRE, SIGNATURE, 4);
		lws_write(pWsi, body + LWS_PRE, 4, LWS_WRITE_HTTP_FINAL);
		// The answer ends with the connection.
		return -1;
	}
	default:
		return lws_callback_http_dummy(pWsi, static_cast<lws_callback_reasons>(iReason), pUser, pIn, length);
	}
}

bool CHttpServer::CloseLongestIdle()
{
	lws* pOldest = nullptr;
	uint64_t ullOldest = 0;
	for (const auto& entry : m_Connections)
	{
		const tConnection& connection = entry.second;
		if (connection.m_bServing || connection.m_bClosing)
			continue;
		if (!pOldest || connection.m_ullLastRequest < ullOldest)
		{
			pOldest = entry.first;
			ullOldest = connection.m_ullLastRequest;
		}
	}
	if (!pOldest)
		return false;
	m_Connections[pOldest].m_bClosing = true;
	lws_set_timeout(pOldest, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
	return true;
}

void CHttpServer::EnableMetrics(const std::string& strTokenDigest)
{
	std::lock_guard<std::mutex> lock(m_MetricsLock);
	m_strTokenDigest = strTokenDigest;
	m_bMetrics = true;
}

void CHttpServer::SetMetricsText(std::string strText)
{
	std::lock_guard<std::mutex> lock(m_MetricsLock);
	m_strMetrics = std::move(strText);
}

bool CHttpServer::IsLoopbackAddress(const std::string& strAddress)
{
	in6_addr address6 = {};
	in_addr address4 = {};
	if (inet_pton(AF_INET, strAddress.c_str(), &address4) == 1)
		return (ntohl(address4.s_addr) >> 24) == 127;
	if (inet_pton(AF_INET6, strAddress.c_str(), &address6) != 1)
		return false;
	if (IN6_IS_ADDR_LOOPBACK(&address6))
		return true;
	return IN6_IS_ADDR_V4MAPPED(&address6) && address6.s6_addr[12] == 127;
}

bool CHttpServer::MayReadMetrics(lws* pWsi)
{
	std::string strDigest;
	{
		std::lock_guard<std::mutex> lock(m_MetricsLock);
		strDigest = m_strTokenDigest;
	}
	if (strDigest.empty())
	{
		auto it = m_Connections.find(pWsi);
		return it != m_Connections.end() && IsLoopbackAddress(it->second.m_strAddress);
	}
	char szHeader[512] = {};
	int iLength = lws_hdr_copy(pWsi, szHeader, sizeof(szHeader), WSI_TOKEN_HTTP_AUTHORIZATION);
	const char* szPrefix = "Bearer ";
	if (iLength <= static_cast<int>(std::strlen(szPrefix)) || std::strncmp(szHeader, szPrefix, std::strlen(szPrefix)) != 0)
		return false;
	CSHA256 digest;
	digest.Update(szHeader + std::strlen(szPrefix), static_cast<size_t>(iLength) - std::strlen(szPrefix));
	std::string strGiven = digest.FinalHex();
	// The same time whatever the token: a byte-by-byte guess learns nothing from the answer.
	return strGiven.size() == strDigest.size() && CRYPTO_memcmp(strGiven.data(), strDigest.data(), strDigest.size()) == 0;
}

}
