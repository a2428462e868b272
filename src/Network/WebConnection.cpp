/*
 * Wraps one libwebsockets context that serves either as a server (StartServer) or as a single
 * client (Connect), never both at once. The library calls WebCallback, which finds this object
 * through the context's user pointer and hands each event to OnEvent. OnEvent admits sockets
 * through connect-rate buckets and m_Limiter, tracks each connection in m_Peers and open ones in
 * m_Order, reassembles fragments and dispatches binary and text messages. Outgoing frames wait in
 * per-peer queues that are drained on writable callbacks. UpdateNetwork drives the service loop
 * and then enforces login deadlines and caps on peers that are not trusted.
 */
#include "Network/WebConnection.h"


#include <algorithm>
#include <cstring>

#include <libwebsockets.h>

#include "Engine/BinaryReader.h"
#include "Engine/OS.h"

namespace Astrel3D {

namespace {


// Any event raised before the context's user pointer is set, or without one, gets the library's
// default HTTP handling.
int WebCallback(lws* pWsi, lws_callback_reasons reason, void* pUser, void* pIn, size_t length)
{
	lws_context* pContext = lws_get_context(pWsi);
	WebConnection* pConnection = pContext ? static_cast<WebConnection*>(lws_context_user(pContext)) : nullptr;
	if (!pConnection)
		return lws_callback_http_dummy(pWsi, reason, pUser, pIn, length);
	return pConnection->OnEvent(pWsi, static_cast<int>(reason), pUser, pIn, length);
}

// Discards the library's log lines at the error level set before each context is created.
void QuietLog(int, const char*)
{
}


}

// The library keeps a pointer to the protocol list for the context's life.
struct WebConnection::tProtocolList
{
	// Owns the text that the protocol entry's name pointer refers to, so it must live as long as
	// the list does.
	std::string m_strName;
	// The second entry stays zeroed and ends the list for the library.
	lws_protocols m_rgProtocols[2];

	explicit tProtocolList(const char* szName) : m_strName(szName ? szName : "")
	{
		std::memset(m_rgProtocols, 0, sizeof(m_rgProtocols));
		m_rgProtocols[0].name = m_strName.c_str();
		m_rgProtocols[0].callback = WebCallback;
		m_rgProtocols[0].rx_buffer_size = 16 * 1024;
	}
};

WebConnection::WebConnection() = default;

WebConnection::~WebConnection()
{
	Destroy();
}

// Fails if any context, server or client, already exists. A null or empty address listens on all
// interfaces. The options make a failed bind fail the creation and restrict the socket to IPv4.
// The idle limit feeds the library's own timeouts as well.
bool WebConnection::StartServer(uint16_t usPort, const char* szAddress, const tWebLimits& limits, const char* szProtocol)
{
	if (m_pContext)
		return false;
	lws_set_log_level(LLL_ERR, QuietLog);
	m_Limits = limits;
	// The limiter starts empty under the new limits before any socket can arrive.
	m_Limiter.Reset(limits.m_iMaxConnections, limits.m_iMaxPerAddress);
	m_bClient = false;
	m_pProtocols.reset(new tProtocolList(szProtocol && *szProtocol ? szProtocol : "astrel"));
	lws_context_creation_info info;
	std::memset(&info, 0, sizeof(info));
	info.port = usPort;
	info.iface = szAddress && *szAddress ? szAddress : nullptr;
	info.protocols = m_pProtocols->m_rgProtocols;
	info.user = this;
	info.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND | LWS_SERVER_OPTION_DISABLE_IPV6;
	info.timeout_secs = static_cast<unsigned>(limits.m_iIdleSeconds);
	info.timeout_secs_ah_idle = static_cast<unsigned>(limits.m_iIdleSeconds);
	info.keepalive_timeout = limits.m_iIdleSeconds;
	info.server_string = "Zorvik";
	m_pContext = lws_create_context(&info);
	return m_pContext != nullptr;
}

std::string WebConnection::GetUrlHost(const char* szUrl)
{
	std::string strUrl = szUrl ? szUrl : "";
	size_t start = strUrl.compare(0, 6, "wss://") == 0 ? 6 : strUrl.compare(0, 5, "ws://") == 0 ? 5 : std::string::npos;
	if (start == std::string::npos)
		return std::string();
	std::string strHostPort = strUrl.substr(start, strUrl.find('/', start) - start);
	return strHostPort.substr(0, strHostPort.rfind(':'));
}

bool WebConnection::Connect(const char* szUrl, const char* szSubprotocol, const char* szHeaders, const char* szAddress)
{
	if (m_pContext || !szUrl)
		return false;
	std::string strUrl = szUrl;
	bool bSecure = strUrl.compare(0, 6, "wss://") == 0;
	if (!bSecure && strUrl.compare(0, 5, "ws://") != 0)
		return false;
	std::string strRest = strUrl.substr(bSecure ? 6 : 5);
	size_t slash = strRest.find('/');
	std::string strHostPort = strRest.substr(0, slash);
	std::string strPath = slash == std::string::npos ? "/" : strRest.substr(slash);
	std::string strHost = strHostPort;
	int iPort = bSecure ? 443 : 80;
	size_t colon = strHostPort.rfind(':');
	if (colon != std::string::npos)
	{
		strHost = strHostPort.substr(0, colon);
		iPort = std::atoi(strHostPort.c_str() + colon + 1);
	}
	if (strHost.empty() || iPort <= 0 || iPort > 65535)
		return false;
	lws_set_log_level(LLL_ERR, QuietLog);
	m_bClient = true;
	// Kept for the append-handshake callback, which writes these lines into the upgrade request.
	m_strHeaders = szHeaders ? szHeaders : "";
	m_pProtocols.reset(new tProtocolList(szSubprotocol));
	lws_context_creation_info info;
	std::memset(&info, 0, sizeof(info));
	info.port = CONTEXT_PORT_NO_LISTEN;
	info.protocols = m_pProtocols->m_rgProtocols;
	info.user = this;
	info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_DISABLE_IPV6;
	m_pContext = lws_create_context(&info);
	if (!m_pContext)
		return false;
	lws_client_connect_info connect;
	std::memset(&connect, 0, sizeof(connect));
	connect.context = m_pContext;
	// An explicit address only changes where the socket connects; the Host and Origin headers
	// still carry the URL's host.
	connect.address = szAddress && *szAddress ? szAddress : strHost.c_str();
	connect.port = iPort;
	connect.path = strPath.c_str();
	connect.host = strHost.c_str();
	connect.origin = strHost.c_str();
	connect.protocol = szSubprotocol && *szSubprotocol ? szSubprotocol : nullptr;
	// Certificates and host names are checked for wss.
	connect.ssl_connection = bSecure ? LCCSCF_USE_SSL : 0;
	if (!lws_client_connect_via_info(&connect))
	{
		// Destroying the context clears m_pContext, so a later Connect can try again.
		Destroy();
		return false;
	}
	return true;
}

void WebConnection::UpdateNetwork()
{
	// m_bInPoll stops a nested call from inside a callback from re-entering the service loop.
	if (!m_pContext || m_bInPoll)
		return;
	m_bInPoll = true;
	lws_service(m_pContext, -1);
	m_bInPoll = false;
	// A stop asked for during the service is carried out here, once the library has returned.
	if (m_bStopRequested)
		Destroy();
	else
		EnforceLogin();
}

// The peer is marked once and closed asynchronously through an immediate timeout. Its entry stays
// in m_Peers until the destroy event.
void WebConnection::Kill(WebPeer pPeer)
{
	auto it = m_Peers.find(pPeer);
	if (it == m_Peers.end() || it->second.m_bKilled)
		return;
	it->second.m_bKilled = true;
	lws_set_timeout(pPeer, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

// Groups live, untrusted peers by address and picks the address with the most of them, breaking
// ties by whose oldest peer is older, then kills that address's oldest peer. For example, if A has
// 3 and B has 1, A's oldest goes. Returns false when there is no untrusted peer.
bool WebConnection::KillOldestUntrusted()
{
	// Per address: how many untrusted connections, and the oldest of them.
	struct tAddress
	{
		int m_iCount = 0;
		WebPeer m_pOldest = nullptr;
		uint64_t m_ullOldest = 0;
	};
	std::unordered_map<std::string, tAddress> addresses;
	for (const auto& entry : m_Peers)
	{
		if (entry.second.m_bKilled || IsTrusted(entry.first))
			continue;
		tAddress& address = addresses[entry.second.m_strAddress];
		++address.m_iCount;
		if (!address.m_pOldest || entry.second.m_ullSerial < address.m_ullOldest)
		{
			address.m_pOldest = entry.first;
			address.m_ullOldest = entry.second.m_ullSerial;
		}
	}
	const tAddress* pVictim = nullptr;
	for (const auto& entry : addresses)
	{
		const tAddress& address = entry.second;
		if (!pVictim || address.m_iCount > pVictim->m_iCount ||
			(address.m_iCount == pVictim->m_iCount && address.m_ullOldest < pVictim->m_ullOldest))
			pVictim = &address;
	}
	if (!pVictim)
		return false;
	Kill(pVictim->m_pOldest);
	return true;
}

// Runs only on a server that needs login. A login limit of 30 seconds gives a deadline of 30000
// ms, and a limit of zero or below disables deadlines. Late peers are killed, and the rest are
// counted against the untrusted cap.
void WebConnection::EnforceLogin()
{
	if (!m_pContext || m_bClient || !NeedsLogin())
		return;
	uint64_t ullNow = OS::GetTicks64();
	uint64_t ullDeadline = static_cast<uint64_t>(std::max(m_Limits.m_iLoginSeconds, 0)) * 1000;
	std::vector<WebPeer> late;
	size_t untrusted = 0;
	for (const auto& entry : m_Peers)
	{
		const tPeer& peer = entry.second;
		if (peer.m_bKilled || IsTrusted(entry.first))
			continue;
		if (ullDeadline && ullNow - peer.m_ullAcceptedMs >= ullDeadline)
			late.push_back(entry.first);
		else
			++untrusted;
	}
	for (WebPeer pPeer : late)
		Kill(pPeer);
	// Over the cap, room is made where strangers crowd most: whoever connects from elsewhere can
	// always get in to log in.
	size_t max = static_cast<size_t>(std::max(m_Limits.m_iMaxUntrusted, 0));
	// A cap of 0 means no cap. Each kill lowers the count, and the loop stops when no untrusted
	// peer is left to kill.
	while (max && untrusted > max && KillOldestUntrusted())
		--untrusted;
}

void WebConnection::RenewIdleTime(WebPeer pPeer)
{
	auto it = m_Peers.find(pPeer);
	// A connection being cut off stays cut off: a new idle time would cancel its end.
	if (m_pContext && !m_bClient && it != m_Peers.end() && !it->second.m_bKilled)
		lws_set_timeout(pPeer, PENDING_TIMEOUT_USER_OK, m_Limits.m_iIdleSeconds);
}

void WebConnection::StopServer()
{
	// Destroying the context inside the library's service call is deferred to the end of
	// UpdateNetwork.
	if (m_bInPoll)
	{
		m_bStopRequested = true;
		return;
	}
	Destroy();
}

void WebConnection::Destroy()
{
	// m_bDestroying blocks re-entry, and blocks Queue, while the library tears down connections
	// and raises callbacks. The tables and limiter are then reset so that a new start begins from
	// zero.
	if (m_pContext && !m_bDestroying)
	{
		m_bDestroying = true;
		lws_context_destroy(m_pContext);
		m_bDestroying = false;
	}
	m_pContext = nullptr;
	m_bStopRequested = false;
	m_Peers.clear();
	m_Order.clear();
	m_Limiter.Reset(m_Limits.m_iMaxConnections, m_Limits.m_iMaxPerAddress);
}

void WebConnection::SendPacket(Stream* pPacket)
{
	// Sends to open peers in connection order, iterating a copy so that changes to m_Order during
	// sending leave the loop intact.
	for (WebPeer pPeer : std::vector<WebPeer>(m_Order))
		SendPacket(pPeer, pPacket);
}

void WebConnection::SendPacket(WebPeer pPeer, Stream* pPacket)
{
	if (!pPacket)
		return;
	// A CUnlimitedStream sends its whole buffer regardless of read position. Other streams are
	// read from the start, and their position is then restored.
	CUnlimitedStream* pBuffer = dynamic_cast<CUnlimitedStream*>(pPacket);
	if (pBuffer)
	{
		SendBytes(pPeer, pBuffer->GetData(), static_cast<size_t>(pBuffer->GetLength()));
		return;
	}
	std::vector<uint8_t> bytes(static_cast<size_t>(pPacket->GetLength()));
	uint64_t position = pPacket->Tell();
	pPacket->Rewind();
	size_t read = bytes.empty() ? 0 : pPacket->Read(bytes.data(), bytes.size());
	pPacket->Seek(static_cast<int64_t>(position), SEEK_ORIGIN_BEGIN);
	// Only the bytes actually read are sent, which may be fewer than the stream's length.
	SendBytes(pPeer, bytes.data(), read);
}

void WebConnection::SendBytes(WebPeer pPeer, const void* pData, size_t length)
{
	Queue(pPeer, pData, length, LWS_WRITE_BINARY);
}

void WebConnection::SendText(WebPeer pPeer, const std::string& strText)
{
	Queue(pPeer, strText.data(), strText.size(), LWS_WRITE_TEXT);
}

void WebConnection::Ping(WebPeer pPeer)
{
	// The library sends no empty ping: a few bytes the answer echoes.
	Queue(pPeer, "ping", 4, LWS_WRITE_PING);
}

void WebConnection::Queue(WebPeer pPeer, const void* pData, size_t length, int iKind)
{
	// Silently drops data when there is no context, during teardown, or for a peer that is
	// unknown, not yet open, closing or killed.
	if (!m_pContext || m_bDestroying)
		return;
	auto it = m_Peers.find(pPeer);
	if (it == m_Peers.end() || !it->second.m_bOpen || it->second.m_bClosing || it->second.m_bKilled)
		return;
	tPeer& peer = it->second;
	// A stranger who has not logged in gets little room: its replies cannot pile up memory.
	size_t limit = !m_bClient && NeedsLogin() && !IsTrusted(pPeer) ? std::min<size_t>(m_Limits.m_MaxQueued, MAX_QUEUED_UNTRUSTED) : m_Limits.m_MaxQueued;
	// Going over the limit discards everything waiting and cuts the peer off rather than dropping
	// just this frame.
	if (peer.m_QueuedBytes + QueuedCost(length) > limit)
	{
		peer.m_Outgoing.clear();
		peer.m_QueuedBytes = 0;
		Kill(pPeer);
		return;
	}
	// The library writes its frame header into the room in front.
	std::vector<uint8_t> message(LWS_PRE + length);
	if (length)
		std::memcpy(message.data() + LWS_PRE, pData, length);
	peer.m_QueuedBytes += QueuedCost(length);
	// A ping goes ahead of what waits: it asks whether the peer is there, not whether it has read.
	if (iKind == LWS_WRITE_PING)
		peer.m_Outgoing.emplace_front(std::move(message), iKind);
	else
		peer.m_Outgoing.emplace_back(std::move(message), iKind);
	// The writable callback drains the queue.
	lws_callback_on_writable(pPeer);
}

std::string WebConnection::GetPeerAddress(WebPeer pPeer) const
{
	auto it = m_Peers.find(pPeer);
	return it == m_Peers.end() ? std::string() : it->second.m_strAddress;
}

// Marks the peer as closing; the writable callback closes it once its queue is empty.
void WebConnection::ClosePeer(WebPeer pPeer)
{
	auto it = m_Peers.find(pPeer);
	if (it == m_Peers.end() || !m_pContext)
		return;
	it->second.m_bClosing = true;
	lws_callback_on_writable(pPeer);
}

bool WebConnection::ServeFile(WebPeer pPeer, const char* szHostPath, const char* szType)
{
	// A positive result means the transaction ended at once. Completing it may ask to close the
	// connection, which is reported as failure.
	int iResult = lws_serve_http_file(pPeer, szHostPath, szType, nullptr, 0);
	if (iResult < 0)
		return false;
	if (iResult > 0 && lws_http_transaction_completed(pPeer))
		return false;
	return true;
}

// Reserves 1024 bytes after the LWS_PRE room for headers. Once the headers are sent, the same
// region is reused for the body, which follows them in the buffer.
bool WebConnection::ServeText(WebPeer pPeer, const std::string& strBody, const char* szType)
{
	std::vector<uint8_t> buffer(LWS_PRE + 1024 + strBody.size());
	unsigned char* pStart = buffer.data() + LWS_PRE;
	unsigned char* p = pStart;
	unsigned char* pEnd = buffer.data() + LWS_PRE + 1024;
	if (lws_add_http_common_headers(pPeer, HTTP_STATUS_OK, szType, strBody.size(), &p, pEnd) ||
		lws_add_http_header_by_name(pPeer, reinterpret_cast<const unsigned char*>("cache-control:"),
			reinterpret_cast<const unsigned char*>("no-store"), 8, &p, pEnd) ||
		lws_finalize_write_http_header(pPeer, pStart, &p, pEnd))
		return false;
	std::memcpy(pStart, strBody.data(), strBody.size());
	if (lws_write(pPeer, pStart, strBody.size(), LWS_WRITE_HTTP_FINAL) != static_cast<int>(strBody.size()))
		return false;
	return lws_http_transaction_completed(pPeer) == 0;
}

void WebConnection::OnMessage(WebPeer pPeer, const uint8_t* pData, size_t length)
{
	// Marker, magic and a whole id, or nothing.
	if (length < 9)
		return;
	Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(pData, length));
	CBinaryReader reader(pStream);
	uint8_t ucMarker = 0;
	uint32_t uiMagic = 0, uiId = 0;
	if (!reader.ReadUInt8(&ucMarker) || ucMarker != FRAME_MARKER || !reader.ReadUInt32(&uiMagic) || uiMagic != PACKET_MAGIC ||
		!reader.ReadUInt32(&uiId))
		return;
	// The stream is handed on positioned just after the 9 bytes of marker, magic and id.
	ProcessPacket(pPeer, uiId, pStream);
}

// Only a server peer that had opened raises a disconnect, so HTTP requests and refused sockets
// raise none; the client side always does. The entry itself stays until the destroy event.
void WebConnection::Closed(WebPeer pPeer)
{
	auto it = m_Peers.find(pPeer);
	bool bOpen = it != m_Peers.end() && it->second.m_bOpen;
	if (it != m_Peers.end())
		it->second.m_bOpen = false;
	m_Order.erase(std::remove(m_Order.begin(), m_Order.end(), pPeer), m_Order.end());
	if (bOpen || m_bClient)
		OnPlayerDisconnect(pPeer);
}

int WebConnection::OnEvent(lws* pWsi, int iReason, void* pUser, void* pIn, size_t length)
{
	switch (iReason)
	{
	// A non-zero return refuses the socket before the library takes it on.
	case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
	{
		const lws_filter_network_conn_args* pArgs = static_cast<const lws_filter_network_conn_args*>(pUser);
		if (!pArgs)
			return 1;
		int iSocket = static_cast<int>(pArgs->accept_fd);
		std::string strAddress = CConnectionLimiter::AddressText(pArgs->cli_addr);
		if (m_Limits.m_iConnectsPerSecond > 0)
		{
			// Forgotten wholesale when too many: a limit that lapses now and then, never a leak.
			if (m_ConnectRates.size() > 4096)
				m_ConnectRates.clear();
			// Each address draws from its own entry at the configured rate, with a burst of at
			// least 1; an empty entry refuses the socket.
			if (!m_ConnectRates[strAddress].Take(static_cast<uint32_t>(m_Limits.m_iConnectsPerSecond),
					static_cast<uint32_t>(std::max(m_Limits.m_iConnectBurst, 1)), OS::GetTicks64()))
				return 1;
		}
		if (m_Limiter.Admit(iSocket, strAddress))
			return 0;
		// Full, and strangers among them: the oldest of those makes room, so whoever comes can
		// still log in. Connections being closed count until they are gone.
		if (!NeedsLogin() || m_Limiter.IsAddressFull(strAddress) || !KillOldestUntrusted())
			return 1;
		// The retry passes the number of peers already being closed, which still hold slots.
		int iKilled = 0;
		for (const auto& entry : m_Peers)
			iKilled += entry.second.m_bKilled ? 1 : 0;
		return m_Limiter.Admit(iSocket, strAddress, iKilled) ? 0 : 1;
	}
	case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
	{
		tPeer& peer = m_Peers[pWsi];
		// Claim picks up the address recorded for this socket when it was admitted.
		peer.m_strAddress = m_Limiter.Claim(static_cast<int>(lws_get_socket_fd(pWsi)));
		peer.m_ullAcceptedMs = OS::GetTicks64();
		// Serials only grow, so a lower serial means an older connection when KillOldestUntrusted
		// picks one.
		peer.m_ullSerial = ++m_ullNextSerial;
		return 0;
	}
	// The last event for a connection: on the server it frees the limiter slot, and it drops the
	// peer from every table.
	case LWS_CALLBACK_WSI_DESTROY:
	{
		auto it = m_Peers.find(pWsi);
		if (it == m_Peers.end())
			return 0;
		if (!m_bClient)
			m_Limiter.Release(it->second.m_strAddress);
		m_Order.erase(std::remove(m_Order.begin(), m_Order.end(), pWsi), m_Order.end());
		m_Peers.erase(it);
		return 0;
	}
	case LWS_CALLBACK_HTTP:
		if (OnHttpRequest(pWsi, static_cast<const char*>(pIn)))
			return 0;
		// Anything OnHttpRequest does not take gets a 404; a -1 return closes the connection.
		if (lws_return_http_status(pWsi, HTTP_STATUS_NOT_FOUND, nullptr))
			return -1;
		return lws_http_transaction_completed(pWsi) ? -1 : 0;
	case LWS_CALLBACK_HTTP_FILE_COMPLETION:
		return lws_http_transaction_completed(pWsi) ? -1 : 0;
	case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
	{
		// Each CRLF-separated line of m_strHeaders is split at its first colon, and lines without
		// a colon are skipped. The name keeps its colon, as the library expects, and leading
		// spaces are trimmed from the value: "X-Key: v" gives "X-Key:" and "v". *pp is advanced
		// past what was written.
		char** pp = static_cast<char**>(pIn);
		unsigned char* p = reinterpret_cast<unsigned char*>(*pp);
		unsigned char* pEnd = p + length;
		size_t start = 0;
		while (start < m_strHeaders.size())
		{
			size_t end = m_strHeaders.find("\r\n", start);
			std::string strLine = m_strHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
			start = end == std::string::npos ? m_strHeaders.size() : end + 2;
			size_t colon = strLine.find(':');
			if (colon == std::string::npos)
				continue;
			std::string strName = strLine.substr(0, colon + 1);
			std::string strValue = strLine.substr(colon + 1);
			strValue.erase(0, strValue.find_first_not_of(' '));
			if (lws_add_http_header_by_name(pWsi, reinterpret_cast<const unsigned char*>(strName.c_str()),
					reinterpret_cast<const unsigned char*>(strValue.data()), static_cast<int>(strValue.size()), &p, pEnd))
				return -1;
		}
		*pp = reinterpret_cast<char*>(p);
		return 0;
	}
	case LWS_CALLBACK_ESTABLISHED:
	case LWS_CALLBACK_CLIENT_ESTABLISHED:
	{
		tPeer& peer = m_Peers[pWsi];
		peer.m_bOpen = true;
		m_Order.push_back(pWsi);
		// Only the server arms an idle timeout.
		if (!m_bClient)
			lws_set_timeout(pWsi, PENDING_TIMEOUT_USER_OK, m_Limits.m_iIdleSeconds);
		OnPlayerConnect(pWsi);
		return 0;
	}
	case LWS_CALLBACK_RECEIVE:
	case LWS_CALLBACK_CLIENT_RECEIVE:
	{
		auto it = m_Peers.find(pWsi);
		// Nothing from a connection being cut off is heard, and nothing it sends keeps it.
		if (it == m_Peers.end() || !it->second.m_bOpen || it->second.m_bKilled)
			return 0;
		std::vector<uint8_t>& incoming = it->second.m_Incoming;
		// A peer that sends more than a message may hold is cut off.
		if (incoming.size() + length > m_Limits.m_MaxMessage)
			return -1;
		incoming.insert(incoming.end(), static_cast<const uint8_t*>(pIn), static_cast<const uint8_t*>(pIn) + length);
		// Fragments keep accumulating until the final one arrives with no payload remaining.
		if (!lws_is_final_fragment(pWsi) || lws_remaining_packet_payload(pWsi) > 0)
			return 0;
		std::vector<uint8_t> message;
		message.swap(incoming);
		// Where peers must log in, a stranger's chatter keeps nothing open.
		if (!m_bClient && (!NeedsLogin() || IsTrusted(pWsi)))
			lws_set_timeout(pWsi, PENDING_TIMEOUT_USER_OK, m_Limits.m_iIdleSeconds);
		if (lws_frame_is_binary(pWsi))
			OnMessage(pWsi, message.data(), message.size());
		else
			OnTextMessage(pWsi, std::string(message.begin(), message.end()));
		return 0;
	}
	case LWS_CALLBACK_RECEIVE_PONG:
		// An answer to our ping: the peer is there, though it has nothing to say.
		if (!NeedsLogin() || IsTrusted(pWsi))
			RenewIdleTime(pWsi);
		return 0;
	case LWS_CALLBACK_SERVER_WRITEABLE:
	case LWS_CALLBACK_CLIENT_WRITEABLE:
	{
		auto it = m_Peers.find(pWsi);
		if (it == m_Peers.end())
			return 0;
		tPeer& peer = it->second;
		// As much as the socket takes now: one frame a poll would let a busy log outrun the reader.
		while (!peer.m_Outgoing.empty() && !lws_send_pipe_choked(pWsi))
		{
			std::pair<std::vector<uint8_t>, int> message = std::move(peer.m_Outgoing.front());
			peer.m_Outgoing.pop_front();
			size_t length = message.first.size() - LWS_PRE;
			// The cost leaves the count as the frame leaves the queue, keeping m_QueuedBytes equal
			// to the cost of what still waits.
			peer.m_QueuedBytes -= QueuedCost(length);
			// A write shorter than the frame closes the connection.
			if (lws_write(pWsi, message.first.data() + LWS_PRE, length, static_cast<lws_write_protocol>(message.second)) < static_cast<int>(length))
				return -1;
			// A partial write is finished by the library before the next writable callback.
			if (lws_partial_buffered(pWsi))
				break;
		}
		// If frames are still waiting, another callback is requested. An empty queue on a closing
		// peer returns -1, which closes it.
		if (!peer.m_Outgoing.empty())
			lws_callback_on_writable(pWsi);
		else if (peer.m_bClosing)
			return -1;
		return 0;
	}
	case LWS_CALLBACK_CLOSED:
	case LWS_CALLBACK_CLIENT_CLOSED:
		Closed(pWsi);
		return 0;
	case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
		// The outgoing connection never opened.
		m_Peers[pWsi].m_bOpen = false;
		OnPlayerDisconnect(pWsi);
		return 0;
	default:
		// Every other event gets the library's default HTTP handling.
		return lws_callback_http_dummy(pWsi, static_cast<lws_callback_reasons>(iReason), pUser, pIn, length);
	}
}

}
