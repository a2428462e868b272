// The remote console: operators log in over WebSocket with the remote console password and run
// console commands, each answered with its own output only. A client that subscribes also gets
// the server log (the last lines first) and the player and resource lists; "/" of the port is an
// admin page that does.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Engine/Context.h"
#include "Engine/SecurePassword.h"
#include "Network/WebConnection.h"
#include "Server/LoginBackoff.h"

class IServerControl;

class CRConServer : public Astrel3D::WebConnection, public Astrel3D::Logger
{
public:
	static const char* const ADMIN_PAGE;

	// A connection must log in this soon after it opens, strangers are kept to this many
	// connections at once (room is made where they crowd most), and one address opens only so
	// many a second, so the operator can always get in.
	static constexpr int LOGIN_SECONDS = 10;
	static constexpr int MAX_UNTRUSTED = 32;
	static constexpr int CONNECTS_PER_SECOND = 4;
	static constexpr int CONNECT_BURST = 8;
	// Log lines replayed to a client when it subscribes.
	static constexpr size_t BACKLOG_LINES = 300;

	enum eMessage : uint32_t
	{
		MESSAGE_COMMAND = 1,
		MESSAGE_AUTHENTICATE = 2,
		MESSAGE_SUBSCRIBE = 3,
		MESSAGE_LOG = 1,
		MESSAGE_AUTH_RESULT = 2,
		MESSAGE_PLAYERS = 3,
		MESSAGE_RESOURCES = 4,
	};

	explicit CRConServer(IServerControl* pControl);
	~CRConServer() override;

	// Listens and starts taking the server log; the htdocs folder is served when given.
	bool Start(uint16_t usPort, const char* szAddress, const Astrel3D::CSecurePassword& password, const std::string& strHtDocs,
		const Astrel3D::tWebLimits& limits);
	void Stop();
	// Once a frame: the network, the log lines waiting, and the player and resource lists.
	void Pulse();

	void SendLog(Astrel3D::WebPeer pPeer, int32_t iLevel, const char* szText);
	void SendAuth(Astrel3D::WebPeer pPeer, bool bAccepted);
	bool IsAuthenticated(Astrel3D::WebPeer pPeer) const { return m_Authenticated.count(pPeer) != 0; }
	bool IsSubscribed(Astrel3D::WebPeer pPeer) const { return m_Subscribed.count(pPeer) != 0; }
	// Logged in, or its password is being checked.
	bool IsTrusted(Astrel3D::WebPeer pPeer) const override { return IsAuthenticated(pPeer) || m_Checks.count(pPeer) != 0; }
	CLoginBackoff& GetBackoff() { return m_Backoff; }

	void ProcessPacket(Astrel3D::WebPeer pPeer, uint32_t uiId, Astrel3D::Stream* pStream) override;
	void OnPlayerConnect(Astrel3D::WebPeer pPeer) override;
	void OnPlayerDisconnect(Astrel3D::WebPeer pPeer) override;
	bool OnHttpRequest(Astrel3D::WebPeer pPeer, const char* szUri) override;
	// Every server log line, from any thread: queued for the next pulse.
	void Log(Astrel3D::eLogType eType, const char* szText) override;

private:
	void Authenticate(Astrel3D::WebPeer pPeer, Astrel3D::Stream* pStream);
	void Checked(Astrel3D::WebPeer pPeer, const std::string& strAddress, int iResult);
	void RunCommand(Astrel3D::WebPeer pPeer, Astrel3D::Stream* pStream);
	void Subscribe(Astrel3D::WebPeer pPeer);
	// The lists to every subscriber when they changed, or to one peer whatever they are.
	void SendLists(Astrel3D::WebPeer pOnly);

	IServerControl* m_pControl;
	Astrel3D::CSecurePassword m_Password;
	std::string m_strHtDocs;
	std::unordered_set<Astrel3D::WebPeer> m_Authenticated;
	std::unordered_set<Astrel3D::WebPeer> m_Subscribed;
	std::deque<std::pair<int32_t, std::string>> m_Backlog;
	// Logins whose password is on the password thread, by connection.
	std::unordered_map<Astrel3D::WebPeer, uint64_t> m_Checks;
	CLoginBackoff m_Backoff;
	std::mutex m_QueueLock;
	std::vector<std::pair<int32_t, std::string>> m_QueuedLines;
	std::string m_strLastPlayers, m_strLastResources;
	uint64_t m_ullNextLists = 0;
	uint64_t m_ullNextPing = 0;
	uint64_t m_ullPingInterval = 10000;
};
