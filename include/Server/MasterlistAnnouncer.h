// Announces the server to the public server listing over one WebSocket connection and keeps it
// told of joins, departures, the name and the game mode; retries and reconnects on its own,
// never waiting: host names are looked up on a thread of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Network/WebConnection.h"

class CBaseServer;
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

	explicit CMasterlistAnnouncer(CBaseServer* pServer);
	~CMasterlistAnnouncer() override;

	// Once a frame while the listing is on.
	void Pulse(float fDeltaSeconds);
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

	CBaseServer* m_pServer;
	float m_fRetryTimer = 0.0f;
	eMasterlistState m_PreviousState = STATE_IDLE;
	eMasterlistState m_State = STATE_IDLE;
	std::shared_ptr<tLookup> m_pLookup;
	std::string m_strUrl;
	uint64_t m_ullLogWindowStart = 0;
	int m_iLogLines = 0;
};
