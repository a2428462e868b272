// WebSocket for the side services, polled from the main loop without waiting: a listener (the
// remote console) or one outgoing connection (the server listing). Messages from a peer are
// binary frames: the marker 0x86, the packet magic, a message id, then the payload.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/AstrelStream.h"
#include "Engine/TokenBucket.h"
#include "Network/ConnectionLimiter.h"

struct lws;
struct lws_context;

namespace Astrel3D {

typedef lws* WebPeer;

struct tWebLimits
{
	// Open connections in all, and from one address (listeners only).
	int m_iMaxConnections = 64;
	int m_iMaxPerAddress = 8;
	// Seconds a connection may be idle (no complete request or message) before it is closed.
	int m_iIdleSeconds = 30;
	// A message longer than this closes its connection.
	size_t m_MaxMessage = 64 * 1024;
	// A peer that lets more than this wait unread is cut off rather than left to grow.
	size_t m_MaxQueued = 8 * 1024 * 1024;
	// Listeners whose peers must log in: a connection not trusted this many seconds after it was
	// accepted is closed (0: never), and at most this many untrusted ones are kept, the oldest
	// closed for a newcomer (0: no cap of their own), so strangers cannot keep the owner out.
	int m_iLoginSeconds = 0;
	int m_iMaxUntrusted = 0;
	// New connections one address may open a second, with a burst (0: no limit).
	int m_iConnectsPerSecond = 0;
	int m_iConnectBurst = 0;
};

class WebConnection
{
public:
	static constexpr uint8_t FRAME_MARKER = 0x86;

	WebConnection();
	virtual ~WebConnection();
	WebConnection(const WebConnection&) = delete;
	WebConnection& operator=(const WebConnection&) = delete;

	// Listens for HTTP and WebSocket on the port (the address empty for all); false when it cannot.
	// Clients asking for no subprotocol, or for the one named, are taken.
	bool StartServer(uint16_t usPort, const char* szAddress = nullptr, const tWebLimits& limits = tWebLimits(), const char* szProtocol = nullptr);
	// One WebSocket connection to a ws:// or wss:// URL, with the subprotocol and extra header
	// lines ("Name: value" separated by CR LF); false when it cannot even start. A numeric address
	// given is connected to in place of looking the URL's host up (which would wait).
	bool Connect(const char* szUrl, const char* szSubprotocol, const char* szHeaders, const char* szAddress = nullptr);
	// The host named by a ws:// or wss:// URL, or empty when it is not one.
	static std::string GetUrlHost(const char* szUrl);
	// Handles whatever is pending, never waiting.
	void UpdateNetwork();
	// Closes everything; from inside an event it takes effect when the poll ends.
	void StopServer();
	bool IsRunning() const { return m_pContext != nullptr; }
	// The longest message taken before the connection is closed.
	void SetMaxMessage(size_t bytes) { m_Limits.m_MaxMessage = bytes; }

	// One binary frame with the packet's bytes, to every connection or to one.
	void SendPacket(Stream* pPacket);
	void SendPacket(WebPeer pPeer, Stream* pPacket);
	void SendBytes(WebPeer pPeer, const void* pData, size_t length);
	// One text frame (tools that speak JSON over WebSocket).
	void SendText(WebPeer pPeer, const std::string& strText);
	// A WebSocket ping; every client library answers it, and a trusted peer's answer keeps it
	// from going idle.
	void Ping(WebPeer pPeer);
	// Open WebSocket connections, in the order they opened.
	const std::vector<WebPeer>& GetPeers() const { return m_Order; }
	// The peer's address as text.
	std::string GetPeerAddress(WebPeer pPeer) const;
	void ClosePeer(WebPeer pPeer);

	// A whole binary message; by default one with the marker and the packet magic goes on to
	// ProcessPacket with its id, and anything else is dropped.
	virtual void OnMessage(WebPeer pPeer, const uint8_t* pData, size_t length);
	virtual void ProcessPacket(WebPeer pPeer, uint32_t uiId, Stream* pStream) {}
	// A whole text message; ignored unless a subclass wants it.
	virtual void OnTextMessage(WebPeer pPeer, const std::string& strText) {}
	virtual void OnPlayerConnect(WebPeer pPeer) {}
	virtual void OnPlayerDisconnect(WebPeer pPeer) {}
	// A trusted connection (one that logged in, or is being checked) has no login deadline, is
	// never closed for a newcomer, and its messages keep it from going idle.
	virtual bool IsTrusted(WebPeer pPeer) const { return false; }
	// Sets the peer's idle time from now, as its own messages do.
	void RenewIdleTime(WebPeer pPeer);
	// A plain HTTP request on the listener; without an answer here it is "404 Not Found".
	virtual bool OnHttpRequest(WebPeer pPeer, const char* szUri) { return false; }

	// Answers for OnHttpRequest: a file of the host, or a text with its type.
	bool ServeFile(WebPeer pPeer, const char* szHostPath, const char* szType);
	bool ServeText(WebPeer pPeer, const std::string& strBody, const char* szType);

	// The library's events; public for its callback only.
	int OnEvent(lws* pWsi, int iReason, void* pUser, void* pIn, size_t length);

private:
	struct tProtocolList;
	struct tPeer
	{
		// Each message with its frame kind.
		std::deque<std::pair<std::vector<uint8_t>, int>> m_Outgoing;
		size_t m_QueuedBytes = 0;
		std::vector<uint8_t> m_Incoming;
		std::string m_strAddress;
		bool m_bOpen = false;
		bool m_bClosing = false;
		// When the connection was accepted (listeners only), and whether it is being cut off.
		uint64_t m_ullAcceptedMs = 0;
		uint64_t m_ullSerial = 0;
		bool m_bKilled = false;
	};
	void Destroy();
	void Closed(WebPeer pPeer);
	// Queues one frame of the kind (a library write protocol) with the bytes.
	void Queue(WebPeer pPeer, const void* pData, size_t length, int iKind);
	// What a queued frame of the length holds in memory, its room and bookkeeping counted.
	static size_t QueuedCost(size_t length) { return length + 64; }
	// Room for replies to a peer that has not logged in.
	static constexpr size_t MAX_QUEUED_UNTRUSTED = 64 * 1024;
	bool NeedsLogin() const { return m_Limits.m_iLoginSeconds > 0 || m_Limits.m_iMaxUntrusted > 0; }
	// Ends a connection at the library's next turn, whatever it is doing.
	void Kill(WebPeer pPeer);
	// Closes untrusted connections past their login deadline, and the oldest beyond their cap.
	void EnforceLogin();
	// False when there is no untrusted connection left to close. The one closed is the oldest of
	// the address with the most: a crowd of strangers makes room for a newcomer from elsewhere.
	bool KillOldestUntrusted();

	lws_context* m_pContext = nullptr;
	std::unique_ptr<tProtocolList> m_pProtocols;
	bool m_bInPoll = false;
	bool m_bDestroying = false;
	bool m_bStopRequested = false;
	bool m_bClient = false;
	tWebLimits m_Limits;
	std::unordered_map<WebPeer, tPeer> m_Peers;
	std::vector<WebPeer> m_Order;
	CConnectionLimiter m_Limiter;
	std::string m_strHeaders;
	uint64_t m_ullNextSerial = 0;
	std::unordered_map<std::string, CTokenBucket> m_ConnectRates;
};

}
