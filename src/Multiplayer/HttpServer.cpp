/*
 * Serves static files over HTTP with libwebsockets, spread across several event loops that each
 * run on their own thread. The server opens the listening socket itself and hands it to the first
 * loop. AcceptConnections admits each new socket through the connection limiter and, when every
 * place is taken, evicts the connection that has been idle longest. It then adopts the socket on
 * its own loop, or queues it in another loop's arrivals and wakes that loop. Paths are checked
 * segment by segment under the root; small GET files are answered from an LRU memory cache, and
 * everything else is streamed by the library. m_ConnectionLock guards the connection table,
 * limiter, loop loads and arrivals that the loops share; StopServer joins every thread before it
 * destroys any context.
 */
#include "Multiplayer/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <libwebsockets.h>
#include <openssl/crypto.h>

#include "Engine/Digests.h"
#include "Engine/Threads.h"

namespace Astrel3D {

// One per loop. It services that loop's context until m_bStop is set or lws_service reports an
// error. The loop owns this thread through its m_pThread.
class CHttpServer::CPollThread : public Thread
{
public:
	explicit CPollThread(tLoop* pLoop) : Thread("HttpMgr"), m_pLoop(pLoop) {}
	// Returns 0 either way. StopServer joins the thread after waking the loop with
	// lws_cancel_service.
	int Main() override
	{
		// The loop sleeps in the library until there is work; StopServer wakes it.
		while (!m_pLoop->m_pServer->m_bStop.load() && lws_service(m_pLoop->m_pContext, 0) >= 0)
		{
		}
		return 0;
	}

private:
	tLoop* m_pLoop;
};

namespace {

// Per-connection user data for the "http" protocol. The library allocates it from the size given
// in g_rgProtocols.
struct tSession
{
	// Set when the current request is /sig and read back when the connection becomes writable.
	// Every new HTTP request clears it first.
	bool m_bSignature;
};

// Matches the library's callback signature and forwards to the static CHttpServer::Callback with
// the reason as an int.
int HttpCallback(lws* pWsi, lws_callback_reasons reason, void* pUser, void* pIn, size_t length)
{
	return CHttpServer::Callback(pWsi, static_cast<int>(reason), pUser, pIn, length);
}

// "accept" is the listening socket's, watched by the first loop.
const lws_protocols g_rgProtocols[] = {
	{"http", HttpCallback, sizeof(tSession), 0, 0, nullptr, 0},
	{"accept", HttpCallback, 0, 0, 0, nullptr, 0},
	{nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// A listening socket as the library would open it; -1 when the address cannot be had.
int OpenListener(const char* szAddress, uint16_t usPort)
{
	sockaddr_in address = {};
	// A named interface or address must resolve to a usable IPv4 address, or no socket is opened
	// at all.
	if (szAddress && *szAddress && lws_interface_to_sa(0, szAddress, &address, sizeof(address)) != LWS_ITOSA_USABLE)
		return -1;
	address.sin_family = AF_INET;
	address.sin_port = htons(usPort);
	// A null or empty address binds every interface.
	if (!szAddress || !*szAddress)
		address.sin_addr.s_addr = htonl(INADDR_ANY);
	// Non-blocking, so the accept loop in AcceptConnections ends when accept4 has nothing left,
	// rather than stalling the loop thread.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	// Connections still closing from a previous run do not hold the port.
	int iOn = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
	// On a failed bind or listen the descriptor is closed here, so a -1 result never leaves a
	// socket behind.
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, SOMAXCONN) != 0)
	{
		close(fd);
		return -1;
	}
	return fd;
}

// The library reports to stderr otherwise; the server's own log says what matters.
void QuietLog(int, const char*)
{
}

// Rejects empty segments, which catches "//", a trailing slash and the bare "/" URI. It also
// rejects a leading dot, which covers "." and ".." and hidden files, plus control bytes, backslash
// and colon. For example, "/maps/../x" fails on "..".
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

// Trims the cache at once. A budget of 0 empties it, and Add then refuses everything.
void CHttpFileCache::SetBudget(uint64_t ullBytes)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	m_ullBudget = ullBytes;
	EvictTo(ullBytes);
}

// Moves a hit to the front of m_Order, which keeps the list in most-recently-used order for
// EvictTo. The shared_ptr keeps the body alive for the caller even if the entry is evicted
// meanwhile. Misses are counted by the caller through CountMiss.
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
	// A generation that moved since the caller read it means Drop or Clear ran during the read, so
	// the content may be stale. A file larger than the whole budget is never held.
	if (ullGeneration != m_ullGeneration.load() || ullBudget == 0 || ullSize > ullBudget)
		return;
	auto it = m_Index.find(strPath);
	if (it != m_Index.end())
	{
		// An existing entry for the path is removed first, so its bytes do not count against the
		// room made for the new copy.
		m_ullBytes -= it->second->m_pFile->m_strBody.size();
		m_Order.erase(it->second);
		m_Index.erase(it);
	}
	// This cannot wrap, because ullSize <= ullBudget was checked above. For example, with a budget
	// of 1000, 900 held and a new 300-byte file, entries are evicted until at most 700 remain.
	EvictTo(ullBudget - ullSize);
	m_Order.push_front(tEntry{strPath, std::move(pFile)});
	m_Index[strPath] = m_Order.begin();
	m_ullBytes += ullSize;
}

// Removes the path and everything beneath it, so a changed directory can be dropped in one call.
void CHttpFileCache::Drop(const std::string& strPath)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	// Counted before the files go: a read begun before this cannot add what it read.
	++m_ullGeneration;
	for (auto it = m_Order.begin(); it != m_Order.end();)
	{
		const std::string& strHeld = it->m_strPath;
		// A prefix match only counts at a segment boundary. Dropping "/a/b" removes "/a/b" and
		// "/a/b/c" but keeps "/a/bc".
		bool bUnder = strHeld.compare(0, strPath.size(), strPath) == 0 && (strHeld.size() == strPath.size() || strHeld[strPath.size()] == '/');
		if (!bUnder)
		{
			++it;
			continue;
		}
		m_ullBytes -= it->m_pFile->m_strBody.size();
		// The index is erased while strHeld still refers to the list node, before that node is
		// erased.
		m_Index.erase(strHeld);
		it = m_Order.erase(it);
	}
}

void CHttpFileCache::Clear()
{
	std::lock_guard<std::mutex> lock(m_Lock);
	// Bumps the generation like Drop does, so reads already in flight cannot refill the emptied
	// cache.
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

// Evicts from the back, the least recently used end, until the held bytes are at most ullBytes.
// The caller must hold m_Lock.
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

// Stopping here joins the loop threads before any member they use is destroyed.
CHttpServer::~CHttpServer()
{
	StopServer();
}

// Builds the disk path from strRoot plus each checked URI segment. For example, "/maps/a.map"
// becomes root + "/maps" + "/a.map". Only an existing regular file succeeds, so directories and
// missing files give false, which the caller answers with 404. pullSize receives the file size for
// the cache decision.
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

// Reads a file of at most CACHE_FILE_BYTES whole into memory and offers it to the cache under
// strKey, the request URI. It returns nullptr when the open fails, the file is not regular or too
// large, or the size changed during the read. A file that Add refuses is still returned, so this
// request is served from memory.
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
		// Stops when the buffer is full, at end of file (0) or on an error (-1).
		while (got < pFile->m_strBody.size() && (n = read(fd, &pFile->m_strBody[got], pFile->m_strBody.size() - got)) > 0)
			got += static_cast<size_t>(n);
		// Only an exact match is kept. A file that grew reads size + 1 bytes; one that shrank
		// reads fewer.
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

// Sends the whole response in one final write. The headers and body are built in the loop's
// m_Answer buffer, which only ever grows. The LWS_PRE bytes in front are left free, as lws_write
// requires.
int CHttpServer::ServeFromMemory(tLoop& loop, lws* pWsi, const CHttpFileCache::tFile& file)
{
	// 512 bytes: the few headers below, whatever the type's length.
	const size_t headerRoom = 512;
	// For example, a 10000-byte body needs LWS_PRE + 512 + 10000 bytes.
	size_t needed = LWS_PRE + headerRoom + file.m_strBody.size();
	if (loop.m_Answer.size() < needed)
		loop.m_Answer.resize(needed);
	unsigned char* pStart = loop.m_Answer.data() + LWS_PRE;
	unsigned char* p = pStart;
	unsigned char* pEnd = pStart + headerRoom;
	if (lws_add_http_common_headers(pWsi, HTTP_STATUS_OK, file.m_strType.c_str(), file.m_strBody.size(), &p, pEnd) ||
		lws_add_http_header_by_token(pWsi, WSI_TOKEN_HTTP_CACHE_CONTROL, reinterpret_cast<const unsigned char*>("no-store"), 8, &p, pEnd) ||
		lws_finalize_http_header(pWsi, &p, pEnd))
		return -1;
	// The body starts where the headers ended, not at pEnd, so the two go out contiguously.
	std::memcpy(p, file.m_strBody.data(), file.m_strBody.size());
	p += file.m_strBody.size();
	if (lws_write(pWsi, pStart, static_cast<size_t>(p - pStart), LWS_WRITE_HTTP_FINAL) < 0)
		return -1;
	// A nonzero result from lws_http_transaction_completed means the connection must close, which
	// -1 tells the library.
	return lws_http_transaction_completed(pWsi) ? -1 : 0;
}

// Returns false when already running or when any step fails. Each failure after the listener opens
// goes through StopServer, which tears down the loops built so far.
bool CHttpServer::StartServer(const char* szAddress, uint16_t usPort, const std::string& strRoot, const tHttpLimits& limits)
{
	if (!m_Loops.empty())
		return false;
	lws_set_log_level(LLL_ERR, QuietLog);
	m_strRoot = strRoot;
	m_Limits = limits;
	m_Limiter.Reset(limits.m_iMaxConnections, limits.m_iMaxPerAddress);
	m_Connections.clear();
	m_iClosing = 0;
	m_Cache.Clear();
	// Negative KiB counts as 0, which disables the cache. For example, 4096 KiB gives a budget of
	// 4194304 bytes.
	m_Cache.SetBudget(static_cast<uint64_t>(limits.m_iCacheKiB > 0 ? limits.m_iCacheKiB : 0) * 1024);
	// hardware_concurrency may report 0, hence the floor of one loop. The count is capped at
	// MAX_LOOPS.
	unsigned uiLoops = std::max(1u, std::min(MAX_LOOPS, std::thread::hardware_concurrency()));
	// The server listens itself, so new connections can be handed to any loop.
	m_iListenSocket = OpenListener(szAddress, usPort);
	if (m_iListenSocket < 0)
		return false;
	m_bStop = false;
	for (unsigned i = 0; i < uiLoops; ++i)
	{
		std::unique_ptr<tLoop> pLoop(new tLoop());
		pLoop->m_pServer = this;
		lws_context_creation_info info;
		std::memset(&info, 0, sizeof(info));
		info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
		info.protocols = g_rgProtocols;
		// Callback recovers this loop from the context through lws_context_user.
		info.user = pLoop.get();
		info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
		info.timeout_secs = static_cast<unsigned>(limits.m_iIdleSeconds);
		info.timeout_secs_ah_idle = static_cast<unsigned>(limits.m_iIdleSeconds);
		info.keepalive_timeout = limits.m_iIdleSeconds;
		// Leaves room for every admitted connection to land on this one loop, plus 16 more
		// descriptors.
		info.fd_limit_per_thread = static_cast<unsigned>(limits.m_iMaxConnections + 16);
		info.server_string = "Zorvik";
		// Files go out in pieces of this size: big pieces mean few system calls per download.
		info.pt_serv_buf_size = 256 * 1024;
		pLoop->m_pContext = lws_create_context(&info);
		pLoop->m_pVhost = pLoop->m_pContext ? lws_get_vhost_by_name(pLoop->m_pContext, "default") : nullptr;
		if (pLoop->m_pContext)
			m_Loops.push_back(std::move(pLoop));
		// Continues only if this context was created and has its "default" vhost. A context that
		// was never created is freed with pLoop.
		if (m_Loops.size() == i + 1 && m_Loops.back()->m_pVhost)
			continue;
		close(m_iListenSocket);
		m_iListenSocket = -1;
		StopServer();
		return false;
	}
	// Handed over: the first loop's context closes it.
	lws_sock_file_fd_type listener;
	listener.filefd = m_iListenSocket;
	if (!lws_adopt_descriptor_vhost(m_Loops[0]->m_pVhost, LWS_ADOPT_RAW_FILE_DESC, listener, "accept", nullptr))
	{
		m_iListenSocket = -1;
		StopServer();
		return false;
	}
	// Threads start only after m_Loops is complete and the listener is adopted. AcceptConnections,
	// running on loop 0's thread, walks m_Loops without a lock.
	m_usPort = usPort;
	for (std::unique_ptr<tLoop>& pLoop : m_Loops)
	{
		pLoop->m_pThread.reset(new CPollThread(pLoop.get()));
		if (!pLoop->m_pThread->Start())
		{
			pLoop->m_pThread.reset();
			StopServer();
			return false;
		}
	}
	return true;
}

// With no loops it only resets the listener field, so repeated calls and the call from the
// destructor do nothing more.
void CHttpServer::StopServer()
{
	m_bStop = true;
	for (std::unique_ptr<tLoop>& pLoop : m_Loops)
	{
		if (!pLoop->m_pThread)
			continue;
		// Wakes the loop from lws_service so it sees m_bStop and returns, before the join.
		lws_cancel_service(pLoop->m_pContext);
		pLoop->m_pThread->Join();
		pLoop->m_pThread.reset();
	}
	for (std::unique_ptr<tLoop>& pLoop : m_Loops)
	{
		// Sockets queued for this loop but never adopted belong to no context, so they are closed
		// by hand.
		for (const auto& arrival : pLoop->m_Arrivals)
			close(arrival.first);
		lws_context_destroy(pLoop->m_pContext);
	}
	m_Loops.clear();
	m_iListenSocket = -1;
}

// Falls back to the library's default handler for a context without a tLoop.
int CHttpServer::Callback(lws* pWsi, int iReason, void* pUser, void* pIn, size_t length)
{
	lws_context* pContext = lws_get_context(pWsi);
	tLoop* pLoop = pContext ? static_cast<tLoop*>(lws_context_user(pContext)) : nullptr;
	if (!pLoop)
		return lws_callback_http_dummy(pWsi, static_cast<lws_callback_reasons>(iReason), pUser, pIn, length);
	return pLoop->m_pServer->OnCallback(*pLoop, pWsi, iReason, pUser, pIn, length);
}

int CHttpServer::OnCallback(tLoop& loop, lws* pWsi, int iReason, void* pUser, void* pIn, size_t length)
{
	tSession* pSession = static_cast<tSession*>(pUser);
	switch (iReason)
	{
	case LWS_CALLBACK_RAW_RX_FILE:
		// Only the first loop holds the listener. A readable event there means connections wait to
		// be accepted.
		if (&loop == m_Loops[0].get())
			AcceptConnections(loop);
		return 0;
	case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
		// Another loop accepted sockets for this one, or gave one of its connections' places away.
		AdoptArrivals(loop);
		CloseMarked(loop);
		return 0;
	// A nonzero result refuses the connection upgrade.
	case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
		// Files only: an upgraded connection would sit outside every request time-out.
		return 1;
	case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
	{
		// Only sockets this server accepted, during Adopt on this thread.
		loop.m_bAdopted = true;
		std::lock_guard<std::mutex> lock(m_ConnectionLock);
		tConnection& connection = m_Connections[pWsi];
		connection.m_pLoop = &loop;
		connection.m_strAddress = loop.m_strAdopting;
		// A new connection counts as the newest request, so it is not the first picked by
		// MarkLongestIdle.
		connection.m_ullLastRequest = ++m_ullRequests;
		return 0;
	}
	// Only connections in the table hold a limiter place and a load count, so only those are
	// released.
	case LWS_CALLBACK_WSI_DESTROY:
	{
		loop.m_PendingMetrics.erase(pWsi);
		std::lock_guard<std::mutex> lock(m_ConnectionLock);
		auto it = m_Connections.find(pWsi);
		if (it != m_Connections.end())
		{
			m_Limiter.Release(it->second.m_strAddress);
			--loop.m_iLoad;
			m_iClosing -= it->second.m_bClosing ? 1 : 0;
			m_Connections.erase(it);
		}
		return 0;
	}
	// pIn carries the request URI.
	case LWS_CALLBACK_HTTP:
	{
		const char* szUri = static_cast<const char*>(pIn);
		pSession->m_bSignature = false;
		{
			std::lock_guard<std::mutex> lock(m_ConnectionLock);
			auto connection = m_Connections.find(pWsi);
			if (connection != m_Connections.end())
				connection->second.m_ullLastRequest = ++m_ullRequests;
		}
		if (m_bMetrics && szUri && std::strcmp(szUri, "/metrics") == 0)
		{
			if (!MayReadMetrics(pWsi))
			{
				// With no token configured, only loopback may read metrics, so others get 403.
				// With a token, a missing or wrong one gets 401.
				int iStatus = m_strTokenDigest.empty() ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_UNAUTHORIZED;
				if (lws_return_http_status(pWsi, static_cast<unsigned int>(iStatus), nullptr))
					return -1;
				return lws_http_transaction_completed(pWsi) ? -1 : 0;
			}
			std::lock_guard<std::mutex> lock(m_MetricsLock);
			// The text is copied now, so a later SetMetricsText does not change this answer. It is
			// written when the connection becomes writable.
			loop.m_PendingMetrics[pWsi] = m_strMetrics;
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
		// Read before the path is resolved and the file read, so a Drop in between keeps this copy
		// out of the cache.
		uint64_t ullGeneration = m_Cache.GetGeneration();
		if (bGet)
		{
			// Held paths passed every check below when they were read.
			loop.m_strLookup.assign(szUri);
			if (std::shared_ptr<const CHttpFileCache::tFile> pFile = m_Cache.Find(loop.m_strLookup))
				return ServeFromMemory(loop, pWsi, *pFile);
		}
		std::string strFile;
		uint64_t ullSize = 0;
		if (!ResolvePath(m_strRoot, szUri, strFile, &ullSize))
		{
			if (lws_return_http_status(pWsi, HTTP_STATUS_NOT_FOUND, nullptr))
				return -1;
			return lws_http_transaction_completed(pWsi) ? -1 : 0;
		}
		// Counted only for requests that resolved to a real file.
		m_Cache.CountMiss();
		// Files that fit both the per-file limit and the budget are read into memory. Larger ones,
		// and any non-GET, are left to the library.
		if (bGet && ullSize <= CACHE_FILE_BYTES && m_Cache.GetBudget() > 0 && ullSize <= m_Cache.GetBudget())
		{
			if (std::shared_ptr<const CHttpFileCache::tFile> pFile = ReadSmallFile(strFile, loop.m_strLookup, ullGeneration))
				return ServeFromMemory(loop, pWsi, *pFile);
		}
		const char* szType = lws_get_mimetype(strFile.c_str(), nullptr);
		// Serving before the first byte goes out: a newcomer on another thread that finds every
		// place taken must not pick this download as the idlest connection in between.
		SetServing(pWsi, true);
		int iResult = lws_serve_http_file(pWsi, strFile.c_str(), szType ? szType : "application/octet-stream", nullptr, 0);
		// A nonzero result means the library is not streaming: below 0 it failed, above 0 it
		// already finished. Either way the connection is no longer serving.
		if (iResult != 0)
			SetServing(pWsi, false);
		if (iResult < 0)
			return -1;
		if (iResult > 0 && lws_http_transaction_completed(pWsi))
			return -1;
		return 0;
	}
	// The library finished streaming a file: the connection becomes idle again and the transaction
	// ends.
	case LWS_CALLBACK_HTTP_FILE_COMPLETION:
		SetServing(pWsi, false);
		return lws_http_transaction_completed(pWsi) ? -1 : 0;
	// Pending metrics are answered first. Otherwise only a /sig request writes here.
	case LWS_CALLBACK_HTTP_WRITEABLE:
	{
		auto pending = loop.m_PendingMetrics.find(pWsi);
		if (pending != loop.m_PendingMetrics.end())
		{
			std::string strBody = std::move(pending->second);
			loop.m_PendingMetrics.erase(pending);
			std::vector<unsigned char> buffer(LWS_PRE + 1024 + strBody.size());
			unsigned char* pStart = buffer.data() + LWS_PRE;
			unsigned char* p = pStart;
			unsigned char* pEnd = pStart + 1024;
			if (lws_add_http_common_headers(pWsi, HTTP_STATUS_OK, "text/plain; version=0.0.4; charset=utf-8", strBody.size(), &p, pEnd) ||
				lws_add_http_header_by_token(pWsi, WSI_TOKEN_CONNECTION, reinterpret_cast<const unsigned char*>("close"), 5, &p, pEnd) ||
				lws_finalize_write_http_header(pWsi, pStart, &p, pEnd))
				return -1;
			// The headers were already written by lws_finalize_write_http_header, so the body
			// reuses the buffer from LWS_PRE.
			std::memcpy(buffer.data() + LWS_PRE, strBody.data(), strBody.size());
			lws_write(pWsi, buffer.data() + LWS_PRE, strBody.size(), LWS_WRITE_HTTP_FINAL);
			// Closing matches the "Connection: close" header and ends the answer.
			return -1;
		}
		if (!pSession || !pSession->m_bSignature)
			return 0;
		unsigned char buffer[LWS_PRE + 512];
		unsigned char* pStart = buffer + LWS_PRE;
		unsigned char* p = pStart;
		unsigned char* pEnd = buffer + sizeof(buffer) - 1;
		// No length is announced, so the body's end is the closed connection.
		if (lws_add_http_common_headers(pWsi, HTTP_STATUS_OK, "text/html", LWS_ILLEGAL_HTTP_CONTENT_LEN, &p, pEnd) ||
			lws_add_http_header_by_token(pWsi, WSI_TOKEN_CONNECTION, reinterpret_cast<const unsigned char*>("close"), 5, &p, pEnd) ||
			lws_finalize_write_http_header(pWsi, pStart, &p, pEnd))
			return -1;
		unsigned char body[LWS_PRE + 4];
		// The body is the four bytes of SIGNATURE, placed after LWS_PRE bytes of headroom.
		std::memcpy(body + LWS_PRE, SIGNATURE, 4);
		lws_write(pWsi, body + LWS_PRE, 4, LWS_WRITE_HTTP_FINAL);
		// The answer ends with the connection.
		return -1;
	}
	default:
		return lws_callback_http_dummy(pWsi, static_cast<lws_callback_reasons>(iReason), pUser, pIn, length);
	}
}

// Connections marked serving are skipped by MarkLongestIdle. Unknown connections are ignored.
void CHttpServer::SetServing(lws* pWsi, bool bServing)
{
	std::lock_guard<std::mutex> lock(m_ConnectionLock);
	auto connection = m_Connections.find(pWsi);
	if (connection == m_Connections.end())
		return;
	connection->second.m_bServing = bServing;
	// Idle from now: a finished download is the newest request, not the oldest.
	if (!bServing)
		connection->second.m_ullLastRequest = ++m_ullRequests;
}

// Picks the lowest m_ullLastRequest among connections neither serving nor already closing, marks
// it and counts it in m_iClosing. For example, with counters 5 (serving), 9 and 12, the one at 9
// is chosen. It returns that connection's loop, or nullptr when none qualifies. The caller holds
// m_ConnectionLock.
CHttpServer::tLoop* CHttpServer::MarkLongestIdle()
{
	tConnection* pOldest = nullptr;
	for (auto& entry : m_Connections)
	{
		tConnection& connection = entry.second;
		if (connection.m_bServing || connection.m_bClosing)
			continue;
		if (!pOldest || connection.m_ullLastRequest < pOldest->m_ullLastRequest)
			pOldest = &connection;
	}
	if (!pOldest)
		return nullptr;
	pOldest->m_bClosing = true;
	++m_iClosing;
	return pOldest->m_pLoop;
}

// Drains the listener until accept4 fails, which on this non-blocking socket happens once the
// queue is empty.
void CHttpServer::AcceptConnections(tLoop& loop)
{
	sockaddr_storage address;
	socklen_t addressLength = sizeof(address);
	int fd;
	while ((fd = accept4(m_iListenSocket, reinterpret_cast<sockaddr*>(&address), &addressLength, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
	{
		// accept4 overwrote the length, so it is reset before the next call.
		addressLength = sizeof(address);
		// As the library sets the sockets it accepts: answers go out without waiting.
		int iOn = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
		std::string strAddress = CConnectionLimiter::AddressText(address);
		tLoop* pTarget = nullptr;
		tLoop* pClosing = nullptr;
		{
			std::lock_guard<std::mutex> lock(m_ConnectionLock);
			bool bAdmitted = m_Limiter.Admit(fd, strAddress);
			// Every place taken: the connection idle the longest gives its place, so connections held
			// open and silent cannot keep players from their downloads.
			if (!bAdmitted && !m_Limiter.IsAddressFull(strAddress) && (pClosing = MarkLongestIdle()) != nullptr)
				bAdmitted = m_Limiter.Admit(fd, strAddress, m_iClosing);
			if (bAdmitted)
			{
				// The address travels with the socket; the limiter's record by number is not needed.
				m_Limiter.Claim(fd);
				// The least-loaded loop wins, and ties go to the earlier loop. For example, loads
				// 3, 2, 2 pick the second loop.
				for (std::unique_ptr<tLoop>& pLoop : m_Loops)
					if (!pTarget || pLoop->m_iLoad < pTarget->m_iLoad)
						pTarget = pLoop.get();
				// Load is counted here under the lock, so the next accept sees it even before the
				// target loop adopts the socket.
				++pTarget->m_iLoad;
				if (pTarget != &loop)
					pTarget->m_Arrivals.emplace_back(fd, strAddress);
			}
		}
		// A connection marked on this loop is closed directly, since this is its thread. Another
		// loop is woken to run CloseMarked itself.
		if (pClosing == &loop)
			CloseMarked(loop);
		else if (pClosing)
			lws_cancel_service(pClosing->m_pContext);
		// Hung up before a byte is read: one address cannot take every connection.
		if (!pTarget)
			close(fd);
		else if (pTarget == &loop)
			Adopt(loop, fd, strAddress);
		else
			lws_cancel_service(pTarget->m_pContext);
	}
}

// The fields are set before the call because the library runs SERVER_NEW_CLIENT_INSTANTIATED
// synchronously inside lws_adopt_socket_vhost on this thread. That callback reports success
// through m_bAdopted.
void CHttpServer::Adopt(tLoop& loop, int iSocket, const std::string& strAddress)
{
	loop.m_strAdopting = strAddress;
	loop.m_bAdopted = false;
	lws_adopt_socket_vhost(loop.m_pVhost, iSocket);
	if (loop.m_bAdopted)
		return;
	// Refused by the library, which closed the socket: its place is free again.
	std::lock_guard<std::mutex> lock(m_ConnectionLock);
	m_Limiter.Release(strAddress);
	--loop.m_iLoad;
}

// The queue is taken under the lock, but sockets are adopted outside it. Adoption calls back into
// OnCallback, which takes m_ConnectionLock again.
void CHttpServer::AdoptArrivals(tLoop& loop)
{
	std::vector<std::pair<int, std::string>> arrivals;
	{
		std::lock_guard<std::mutex> lock(m_ConnectionLock);
		arrivals.swap(loop.m_Arrivals);
	}
	for (const auto& arrival : arrivals)
		Adopt(loop, arrival.first, arrival.second);
}

// The scan stops early while m_iClosing is 0. Marked connections are killed asynchronously, and
// their WSI_DESTROY callback then releases their places.
void CHttpServer::CloseMarked(tLoop& loop)
{
	std::vector<lws*> closing;
	{
		std::lock_guard<std::mutex> lock(m_ConnectionLock);
		for (auto it = m_Connections.begin(); m_iClosing > 0 && it != m_Connections.end(); ++it)
			if (it->second.m_bClosing && it->second.m_pLoop == &loop)
				closing.push_back(it->first);
	}
	// Only this loop's thread destroys its connections, so each is still there.
	for (lws* pWsi : closing)
		lws_set_timeout(pWsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

// An empty digest means no token is accepted and only loopback addresses may read metrics.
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

// The digest is copied and m_MetricsLock released before m_ConnectionLock is taken, so the two
// locks never nest here. A token is accepted when the SHA-256 hex of the text after "Bearer "
// equals the stored digest.
bool CHttpServer::MayReadMetrics(lws* pWsi)
{
	std::string strDigest;
	{
		std::lock_guard<std::mutex> lock(m_MetricsLock);
		strDigest = m_strTokenDigest;
	}
	if (strDigest.empty())
	{
		std::lock_guard<std::mutex> lock(m_ConnectionLock);
		auto it = m_Connections.find(pWsi);
		return it != m_Connections.end() && IsLoopbackAddress(it->second.m_strAddress);
	}
	char szHeader[512] = {};
	int iLength = lws_hdr_copy(pWsi, szHeader, sizeof(szHeader), WSI_TOKEN_HTTP_AUTHORIZATION);
	const char* szPrefix = "Bearer ";
	// A missing or oversized header yields a negative length, and a bare "Bearer " has no token.
	// Both fail here.
	if (iLength <= static_cast<int>(std::strlen(szPrefix)) || std::strncmp(szHeader, szPrefix, std::strlen(szPrefix)) != 0)
		return false;
	CSHA256 digest;
	digest.Update(szHeader + std::strlen(szPrefix), static_cast<size_t>(iLength) - std::strlen(szPrefix));
	std::string strGiven = digest.FinalHex();
	// The same time whatever the token: a byte-by-byte guess learns nothing from the answer.
	return strGiven.size() == strDigest.size() && CRYPTO_memcmp(strGiven.data(), strDigest.data(), strDigest.size()) == 0;
}

}
