// The HTTP file service: players download the client files of resources from the htdocs folder,
// by "/resources/NAME/HASH", on a thread of its own that touches nothing but files.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Network/ConnectionLimiter.h"

struct lws;
struct lws_context;
struct lws_vhost;

namespace Astrel3D {

class Thread;

struct tHttpLimits
{
	// Open connections in all, and from one address.
	int m_iMaxConnections = 1024;
	int m_iMaxPerAddress = 32;
	// A connection idle this long (between requests, or a request that never completes) is closed.
	int m_iIdleSeconds = 30;
	// KiB of small files answered from memory; 0 reads every file from disk.
	int m_iCacheKiB = 16384;
};

// Small files the service answers from memory, by request path, within a byte budget; the one
// served least recently goes first. The poll thread finds and adds; any thread may drop.
class CHttpFileCache
{
public:
	struct tFile
	{
		std::string m_strType;
		std::string m_strBody;
	};
	struct tStats
	{
		uint64_t m_ullHits = 0;
		uint64_t m_ullMisses = 0;
		uint64_t m_ullBytes = 0;
		uint64_t m_ullFiles = 0;
	};

	// Evicts down to the new budget at once.
	void SetBudget(uint64_t ullBytes);
	uint64_t GetBudget() const { return m_ullBudget.load(); }
	// Null when the path is not held; a hit is counted.
	std::shared_ptr<const tFile> Find(const std::string& strPath);
	void CountMiss() { ++m_ullMisses; }
	// Read before the file is: a drop in between means the copy may be older than the disk's.
	uint64_t GetGeneration() const { return m_ullGeneration.load(); }
	// Held unless something was dropped since that generation or it exceeds the budget.
	void Add(const std::string& strPath, std::shared_ptr<const tFile> pFile, uint64_t ullGeneration);
	// The path and everything under it ("/resources/NAME" takes the resource's files).
	void Drop(const std::string& strPath);
	void Clear();
	tStats GetStats() const;

private:
	struct tEntry
	{
		std::string m_strPath;
		std::shared_ptr<const tFile> m_pFile;
	};
	void EvictTo(uint64_t ullBytes);

	// Guards everything below; taken for a lookup's few instructions, never across I/O.
	mutable std::mutex m_Lock;
	// Most recently served first.
	std::list<tEntry> m_Order;
	std::unordered_map<std::string, std::list<tEntry>::iterator> m_Index;
	std::atomic<uint64_t> m_ullBudget{0};
	uint64_t m_ullBytes = 0;
	std::atomic<uint64_t> m_ullGeneration{0};
	std::atomic<uint64_t> m_ullHits{0};
	std::atomic<uint64_t> m_ullMisses{0};
};

class CHttpServer
{
public:
	// The four letters "/sig" answers with, by which clients know this server's file service.
	static constexpr const char* SIGNATURE = "ZRVK";
	// 64 KiB: bigger files go out from disk piece by piece, never held in memory.
	static constexpr uint64_t CACHE_FILE_BYTES = 64 * 1024;
	// Loops serving connections, where the machine has the cores: one alone keeps a fraction of
	// what small files could go out at; more would take cores from the game's frame.
	static constexpr unsigned MAX_LOOPS = 2;

	CHttpServer();
	~CHttpServer();
	CHttpServer(const CHttpServer&) = delete;
	CHttpServer& operator=(const CHttpServer&) = delete;

	// Serves the folder (a host path) on the address (empty for all) and port; false when already
	// started or when it cannot listen.
	bool StartServer(const char* szAddress, uint16_t usPort, const std::string& strRoot, const tHttpLimits& limits = tHttpLimits());
	// Safe to call when not started.
	void StopServer();
	bool IsRunning() const { return !m_Loops.empty(); }
	uint16_t GetPort() const { return m_usPort; }
	size_t GetLoopCount() const { return m_Loops.size(); }

	// The host file a request path names, or false when the path is refused: only plain names,
	// never "..", "." or hidden segments, never a folder.
	static bool ResolvePath(const std::string& strRoot, const char* szUri, std::string& strOut, uint64_t* pullSize = nullptr);

	// Forgets the copies held of the files at and under a request path ("/resources/NAME"), from
	// any thread: the next request reads the disk. Whoever replaces or removes a served file calls it.
	void ForgetFiles(const std::string& strPath) { m_Cache.Drop(strPath); }
	CHttpFileCache::tStats GetCacheStats() const { return m_Cache.GetStats(); }

	// Serves "/metrics" from now on: with no token digest to loopback addresses only, with one to
	// any address whose request carries "Authorization: Bearer TOKEN" (the digest is the
	// token's SHA-256, in hexadecimal).
	void EnableMetrics(const std::string& strTokenDigest);
	// The page as it is now; the server's main thread writes it, the loops serve it.
	void SetMetricsText(std::string strText);
	bool IsMetricsEnabled() const { return m_bMetrics; }
	// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
	static bool IsLoopbackAddress(const std::string& strAddress);

	// The library's events, on the thread of the loop whose context they come from.
	static int Callback(lws* pWsi, int iReason, void* pUser, void* pIn, size_t length);

private:
	class CPollThread;
	// One libwebsockets context on its own thread. The first loop also accepts for all: each new
	// connection goes to the loop serving the fewest, which serves it to its close.
	struct tLoop
	{
		CHttpServer* m_pServer = nullptr;
		lws_context* m_pContext = nullptr;
		lws_vhost* m_pVhost = nullptr;
		std::unique_ptr<CPollThread> m_pThread;
		// Under m_ConnectionLock: connections given to the loop and not yet closed, and the
		// accepted sockets (with their addresses) it has still to take up.
		int m_iLoad = 0;
		std::vector<std::pair<int, std::string>> m_Arrivals;
		// The loop's thread only: the address of the socket being taken up and whether the
		// library made a connection of it, answers waiting for their connection to become
		// writable, the request path being looked up, and one answer's headers and body.
		std::string m_strAdopting;
		bool m_bAdopted = false;
		std::unordered_map<lws*, std::string> m_PendingMetrics;
		std::string m_strLookup;
		std::vector<unsigned char> m_Answer;
	};
	struct tConnection
	{
		std::string m_strAddress;
		tLoop* m_pLoop = nullptr;
		// Renewed by each request; a download under way is never closed for a newcomer.
		uint64_t m_ullLastRequest = 0;
		bool m_bServing = false;
		bool m_bClosing = false;
	};

	int OnCallback(tLoop& loop, lws* pWsi, int iReason, void* pUser, void* pIn, size_t length);
	// Whether a "/metrics" request may have the page.
	bool MayReadMetrics(lws* pWsi);
	// Marks the connection that has waited longest without a download under way for closing by
	// its own loop, and gives that loop; null when every connection is downloading. Called with
	// m_ConnectionLock held.
	tLoop* MarkLongestIdle();
	// Marks a connection as serving a file, or done with it (under the connection lock).
	void SetServing(lws* pWsi, bool bServing);
	// Closes this loop's connections marked for closing.
	void CloseMarked(tLoop& loop);
	// Takes every connection waiting on the port: closed at once past a cap, otherwise handed to
	// the loop serving the fewest.
	void AcceptConnections(tLoop& loop);
	// Hands an accepted socket to the library on the loop's own thread.
	void Adopt(tLoop& loop, int iSocket, const std::string& strAddress);
	// Takes up the sockets other loops accepted for this one.
	void AdoptArrivals(tLoop& loop);
	// A small file for a GET, read whole and held when it fits; null when it must go from disk.
	std::shared_ptr<const CHttpFileCache::tFile> ReadSmallFile(const std::string& strFile, const std::string& strKey, uint64_t ullGeneration);
	// Headers and body in one write, as lws_serve_http_file would have sent them.
	int ServeFromMemory(tLoop& loop, lws* pWsi, const CHttpFileCache::tFile& file);

	std::atomic<bool> m_bMetrics{false};
	std::mutex m_MetricsLock;
	std::string m_strMetrics;
	std::string m_strTokenDigest;
	std::vector<std::unique_ptr<tLoop>> m_Loops;
	// The listening socket, owned by the first loop's context (which closes it).
	int m_iListenSocket = -1;
	std::atomic<bool> m_bStop{false};
	std::string m_strRoot;
	tHttpLimits m_Limits;
	uint16_t m_usPort = 0;
	// Guards the caps, the connections and the request count, shared by the loops; never held
	// while calling into the library, which may call back.
	std::mutex m_ConnectionLock;
	CConnectionLimiter m_Limiter;
	std::unordered_map<lws*, tConnection> m_Connections;
	// Connections marked for closing and not yet gone; they still count against the caps.
	int m_iClosing = 0;
	uint64_t m_ullRequests = 0;
	CHttpFileCache m_Cache;
};

}
