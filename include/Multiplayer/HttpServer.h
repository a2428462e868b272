// The HTTP file service: players download the client files of resources from the htdocs folder,
// by "/resources/NAME/HASH", on a thread of its own that touches nothing but files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Network/ConnectionLimiter.h"

struct lws;
struct lws_context;

namespace Astrel3D {

class Thread;

struct tHttpLimits
{
	// Open connections in all, and from one address.
	int m_iMaxConnections = 1024;
	int m_iMaxPerAddress = 32;
	// A connection idle this long (between requests, or a request that never completes) is closed.
	int m_iIdleSeconds = 30;
};

class CHttpServer
{
public:
	// The four letters "/sig" answers with, by which clients know this server's file service.
	static constexpr const char* SIGNATURE = "ZRVK";

	CHttpServer();
	~CHttpServer();
	CHttpServer(const CHttpServer&) = delete;
	CHttpServer& operator=(const CHttpServer&) = delete;

	// Serves the folder (a host path) on the address (empty for all) and port; false when already
	// started or when it cannot listen.
	bool StartServer(const char* szAddress, uint16_t usPort, const std::string& strRoot, const tHttpLimits& limits = tHttpLimits());
	// Safe to call when not started.
	void StopServer();
	bool IsRunning() const { return m_pContext != nullptr; }
	uint16_t GetPort() const { return m_usPort; }

	// The host file a request path names, or false when the path is refused: only plain names,
	// never "..", "." or hidden segments, never a folder.
	static bool ResolvePath(const std::string& strRoot, const char* szUri, std::string& strOut);

	// The library's events, on the poll thread.
	int OnCallback(lws* pWsi, int iReason, void* pUser, void* pIn, size_t length);

	// Serves "/metrics" from now on: with no token digest to loopback addresses only, with one to
	// any address whose request carries "Authorization: Bearer TOKEN" (the digest is the
	// token's SHA-256, in hexadecimal).
	void EnableMetrics(const std::string& strTokenDigest);
	// The page as it is now; the server's main thread writes it, the poll thread serves it.
	void SetMetricsText(std::string strText);
	bool IsMetricsEnabled() const { return m_bMetrics; }
	// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
	static bool IsLoopbackAddress(const std::string& strAddress);

private:
	class CPollThread;

	// Whether a "/metrics" request may have the page.
	bool MayReadMetrics(lws* pWsi);
	// Closes the connection that has waited longest without a download under way; false when
	// every connection is downloading.
	bool CloseLongestIdle();

	std::atomic<bool> m_bMetrics{false};
	std::mutex m_MetricsLock;
	std::string m_strMetrics;
	std::string m_strTokenDigest;
	// Answers waiting for their connection to become writable (poll thread only).
	std::unordered_map<lws*, std::string> m_PendingMetrics;
	lws_context* m_pContext = nullptr;
	std::unique_ptr<CPollThread> m_pThread;
	std::atomic<bool> m_bStop{false};
	std::string m_strRoot;
	tHttpLimits m_Limits;
	uint16_t m_usPort = 0;
	// Touched by the poll thread only: the caps, and each connection's address.
	CConnectionLimiter m_Limiter;
	struct tConnection
	{
		std::string m_strAddress;
		// Renewed by each request; a download under way is never closed for a newcomer.
		uint64_t m_ullLastRequest = 0;
		bool m_bServing = false;
		bool m_bClosing = false;
	};
	std::unordered_map<lws*, tConnection> m_Connections;
	uint64_t m_ullRequests = 0;
};

}
