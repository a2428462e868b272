// Announces the server to the public server listing over one WebSocket connection and keeps it
// told of joins, departures, the name and the game mode; retries and reconnects on its own,
// never waiting: host names are looked up on a thread of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Network/WebConnection.h"

class IServerControl;
namespace Astrel3D { class CNetMachine; }

class CMasterlistAnnouncer : public Astrel3D::WebConnection
{
public:
	enum eMasterlistState
	{
		STATE_IDLE = 0,
		STATE_CONNECTING = 1,
		STATE_CONNECTED = 2,
		STATE_DISCONNECTED = 3,
	};
	enum eMessage : uint32_t
	{
		MESSAGE_HELLO = 0,
		MESSAGE_PLAYER_ADDED = 1,
		MESSAGE_PLAYER_REMOVED = 2,
		MESSAGE_GAME_MODE = 3,
		MESSAGE_SERVER_NAME = 4,
		MESSAGE_LOG = 5,
	};
	static constexpr const char* SUBPROTOCOL = "ws_serverlisting3";
	// Lines the listing may put into the log: at most this many a minute, this long each.
	static constexpr int LOG_LINES_PER_MINUTE = 10;
	static constexpr size_t LOG_LINE_LENGTH = 200;

	explicit CMasterlistAnnouncer(IServerControl* pControl);
	~CMasterlistAnnouncer() override;

	// The hello message's flags: bits 0 and 3 are always set.
	enum eHelloFlags : uint32_t
	{
		HELLO_ALWAYS = 1,
		HELLO_PASSWORD = 2,
		HELLO_CONSOLE = 4,
		HELLO_ALSO_ALWAYS = 8,
	};

	// Waits before trying again after a connection that failed, and after one that was lost.
	static constexpr uint64_t RETRY_AFTER_FAILURE_MS = 30000;
	static constexpr uint64_t RETRY_AFTER_LOSS_MS = 5000;

	// Once a frame while the listing is on, with the monotonic clock in milliseconds: the waits are
	// kept by the clock, however often frames come.
	void Pulse(uint64_t ullNowMs);
	void PlayerAdd(Astrel3D::CNetMachine* pClient);
	void PlayerRemove(int iIndex);
	void SetGameMode(const std::string& strGameMode);
	void SetName(const std::string& strName);
	eMasterlistState GetState() const { return m_State; }

	void OnMessage(Astrel3D::WebPeer pPeer, const uint8_t* pData, size_t length) override;
	void ProcessPacket(Astrel3D::WebPeer pPeer, uint32_t uiId, Astrel3D::Stream* pStream) override;
	void OnPlayerConnect(Astrel3D::WebPeer pPeer) override;
	void OnPlayerDisconnect(Astrel3D::WebPeer pPeer) override;

private:
	struct tLookup;
	bool StartMasterlist();
	void ChangeState(eMasterlistState state);
	void SendMessage(Astrel3D::Stream* pMessage);
	bool IsConnected() const { return IsRunning() && m_State == STATE_CONNECTED; }

	IServerControl* m_pControl;
	// No try before this time; the first is at once.
	uint64_t m_ullRetryAt = 0;
	eMasterlistState m_PreviousState = STATE_IDLE;
	eMasterlistState m_State = STATE_IDLE;
	std::shared_ptr<tLookup> m_pLookup;
	std::string m_strUrl;
	uint64_t m_ullLogWindowStart = 0;
	int m_iLogLines = 0;
};
