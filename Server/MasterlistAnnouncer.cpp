/*
 * Keeps this server announced on a server listing over a web socket, using a state machine that
 * Pulse drives and that retries on failure. From idle, Pulse waits for the retry time, then starts
 * connecting: it resolves the listing's host on a detached thread through the shared tLookup and
 * then calls Connect. When the socket opens, its connect callback sends a hello carrying the whole
 * server state and marks the announcer connected; when it closes, its disconnect callback marks it
 * disconnected, so the next Pulse logs, stops and schedules a retry. While connected, player, name
 * and game-mode changes go out as small messages, and the listing may send back log lines, which
 * are rate-limited.
 */
#include "Server/MasterlistAnnouncer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"
#include "Engine/OS.h"
#include "Multiplayer/NetMachine.h"
#include "Server/ServerControl.h"

using namespace Astrel3D;

// A host name lookup on its own thread; the announcer polls it. Shared, so a lookup that
// outlives the announcer has somewhere to write.
struct CMasterlistAnnouncer::tLookup
{
	std::mutex m_Lock;
	// Pulse reads the address only after it sees m_bDone set under m_Lock; an empty address after
	// a finished lookup means nothing was found.
	bool m_bDone = false;
	std::string m_strAddress;
};

namespace {

bool IsNumericAddress(const std::string& strHost)
{
	in_addr address;
	// Only dotted IPv4 text passes, the same family the lookup thread asks for, so such a host
	// needs no lookup at all.
	return inet_pton(AF_INET, strHost.c_str(), &address) == 1;
}

}

CMasterlistAnnouncer::CMasterlistAnnouncer(IServerControl* pControl) : m_pControl(pControl)
{
}

CMasterlistAnnouncer::~CMasterlistAnnouncer()
{
	StopServer();
}

void CMasterlistAnnouncer::ChangeState(eMasterlistState state)
{
	// Setting the same state twice leaves m_PreviousState untouched, and Pulse reads
	// m_PreviousState to tell a failed connection from a lost one.
	if (state == m_State)
		return;
	m_PreviousState = m_State;
	m_State = state;
}

bool CMasterlistAnnouncer::StartMasterlist()
{
	Context* pContext = m_pControl->GetContext();
	pContext->Log("Connecting to the server listing...");
	const std::string& strSetting = m_pControl->GetSettings().m_strServerListingURL;
	// A bare host is reached over ws:// as the listing speaks it; a full wss:// address opts in to TLS.
	m_strUrl = strSetting.find("://") == std::string::npos ? "ws://" + strSetting + "/" : strSetting;
	// An empty host fails at once, and Pulse then waits RETRY_AFTER_FAILURE_MS before trying
	// again.
	std::string strHost = GetUrlHost(m_strUrl.c_str());
	if (strHost.empty())
	{
		pContext->LogError("Failed connecting to the server listing!");
		return false;
	}
	// Each start makes a fresh tLookup, so a thread left over from an earlier attempt writes into
	// its own old object and not into this one.
	m_pLookup = std::make_shared<tLookup>();
	if (IsNumericAddress(strHost))
	{
		m_pLookup->m_bDone = true;
		m_pLookup->m_strAddress = strHost;
		return true;
	}
	// The thread keeps its own reference and is detached, so it may finish after the announcer is
	// gone, and a slow getaddrinfo never stalls Pulse.
	std::shared_ptr<tLookup> pLookup = m_pLookup;
	std::thread([pLookup, strHost] {
		addrinfo hints = {};
		hints.ai_family = AF_INET;
		hints.ai_socktype = SOCK_STREAM;
		addrinfo* pResult = nullptr;
		std::string strAddress;
		if (getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult) == 0 && pResult)
		{
			char szAddress[INET_ADDRSTRLEN] = "";
			// Only the first IPv4 result is used.
			inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr, szAddress, sizeof(szAddress));
			strAddress = szAddress;
		}
		if (pResult)
			freeaddrinfo(pResult);
		std::lock_guard<std::mutex> lock(pLookup->m_Lock);
		pLookup->m_strAddress = strAddress;
		pLookup->m_bDone = true;
	}).detach();
	return true;
}

void CMasterlistAnnouncer::Pulse(uint64_t ullNowMs)
{
	Context* pContext = m_pControl->GetContext();
	if (m_State == STATE_DISCONNECTED)
	{
		StopServer();
		// A drop while still connecting counts as a failure and a drop after the hello counts as a
		// loss, each with its own delay; the state becomes idle in this same call, and the idle
		// branch below then returns until the retry time.
		if (m_PreviousState == STATE_CONNECTING)
		{
			pContext->LogError("Failed to connect to the server listing");
			m_ullRetryAt = ullNowMs + RETRY_AFTER_FAILURE_MS;
		}
		else
		{
			pContext->Log("Disconnected from server listing");
			m_ullRetryAt = ullNowMs + RETRY_AFTER_LOSS_MS;
		}
		ChangeState(STATE_IDLE);
	}
	if (m_State == STATE_IDLE)
	{
		if (ullNowMs < m_ullRetryAt)
			return;
		StopServer();
		if (StartMasterlist())
			ChangeState(STATE_CONNECTING);
		else
		{
			m_ullRetryAt = ullNowMs + RETRY_AFTER_FAILURE_MS;
			return;
		}
	}
	// Connect runs at most once per attempt, because m_pLookup is reset just before it and this
	// branch needs a lookup and no running connection.
	if (m_State == STATE_CONNECTING && m_pLookup && !IsRunning())
	{
		std::string strAddress;
		{
			std::lock_guard<std::mutex> lock(m_pLookup->m_Lock);
			// While the lookup is still resolving, Pulse returns without calling UpdateNetwork and
			// polls again on the next call.
			if (!m_pLookup->m_bDone)
				return;
			strAddress = m_pLookup->m_strAddress;
		}
		m_pLookup.reset();
		std::string strHeaders = "User-Agent: " + pContext->GetUserAgent() + "\r\n";
		// An empty address (nothing was found) and a failed Connect both lead back to idle with
		// the failure delay; the header is one HTTP line ended by CRLF.
		if (strAddress.empty() || !Connect(m_strUrl.c_str(), SUBPROTOCOL, strHeaders.c_str(), strAddress.c_str()))
		{
			pContext->LogError("Failed connecting to the server listing!");
			m_State = STATE_IDLE;
			m_ullRetryAt = ullNowMs + RETRY_AFTER_FAILURE_MS;
			return;
		}
	}
	// The connection moves forward only through UpdateNetwork, so a connecting socket needs it as
	// much as a connected one; an idle announcer does not call it.
	if (m_State == STATE_CONNECTING || m_State == STATE_CONNECTED)
		UpdateNetwork();
}

void CMasterlistAnnouncer::SendMessage(Stream* pMessage)
{
	// Messages sent while not connected are dropped rather than queued; the hello sent on each
	// connect carries the full current state instead.
	if (IsConnected())
		SendPacket(pMessage);
}

void CMasterlistAnnouncer::OnPlayerConnect(WebPeer)
{
	const tServerSettings& settings = m_pControl->GetSettings();
	tServerSnapshot snapshot = m_pControl->TakeSnapshot();
	Strong<CUnlimitedStream> pHello = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pHello);
	// The password and console bits are added only when they apply, on top of the two bits that
	// are always sent.
	uint32_t uiFlags = HELLO_ALWAYS | HELLO_ALSO_ALWAYS | (settings.m_Password.IsSet() ? HELLO_PASSWORD : 0u) |
		(snapshot.m_bHasConsole ? HELLO_CONSOLE : 0u);
	writer.Write7BitEncodedInt(MESSAGE_HELLO);
	writer.Write7BitEncodedInt(uiFlags);
	writer.Write7BitEncodedInt(1);
	writer.WriteString(settings.m_strGame.c_str());
	writer.Write7BitEncodedInt(snapshot.m_uiProtocolNumber);
	writer.Write7BitEncodedInt(settings.m_usPort);
	writer.Write7BitEncodedInt(static_cast<uint32_t>(settings.m_iMaxPlayers));
	// The player count comes first, then one entry per listed player: its index, name and game
	// name.
	writer.Write7BitEncodedInt(static_cast<uint32_t>(snapshot.m_iPlayerCount));
	for (const tServerSnapshot::tPlayer& player : snapshot.m_Players)
	{
		writer.Write7BitEncodedInt(static_cast<uint32_t>(player.m_iIndex));
		writer.WriteString(player.m_strName.c_str());
		writer.WriteString(player.m_strGameName.c_str());
	}
	writer.WriteString(settings.m_strServerName.c_str());
	writer.WriteString(settings.m_strGameMode.c_str());
	for (int i = 0; i < 3; ++i)
		writer.Write7BitEncodedInt(static_cast<uint32_t>(settings.m_rgiMinClientVersion[i]));
	SendPacket(pHello);
	// Reaching the connected state here is what later makes OnPlayerDisconnect count a drop as a
	// loss rather than a failed connect.
	ChangeState(STATE_CONNECTED);
	m_pControl->GetContext()->Log("Connected to the server listing");
}

void CMasterlistAnnouncer::OnPlayerDisconnect(WebPeer)
{
	// A disconnect while idle or already disconnected changes nothing, so a late callback cannot
	// schedule a second retry.
	if (m_State != STATE_IDLE && m_State != STATE_DISCONNECTED)
		ChangeState(STATE_DISCONNECTED);
}

void CMasterlistAnnouncer::PlayerAdd(CNetMachine* pClient)
{
	// PlayerAdd checks the connection itself before building its message, while PlayerRemove,
	// SetGameMode and SetName build theirs and leave that check to SendMessage.
	if (!IsConnected() || !pClient)
		return;
	Strong<CUnlimitedStream> pMessage = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pMessage);
	writer.Write7BitEncodedInt(MESSAGE_PLAYER_ADDED);
	writer.Write7BitEncodedInt(static_cast<uint32_t>(pClient->m_iIndex));
	writer.WriteString(pClient->m_strName.c_str());
	writer.WriteString(pClient->m_strGameName.c_str());
	SendMessage(pMessage);
}

void CMasterlistAnnouncer::PlayerRemove(int iIndex)
{
	Strong<CUnlimitedStream> pMessage = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pMessage);
	writer.Write7BitEncodedInt(MESSAGE_PLAYER_REMOVED);
	writer.Write7BitEncodedInt(static_cast<uint32_t>(iIndex));
	SendMessage(pMessage);
}

void CMasterlistAnnouncer::SetGameMode(const std::string& strGameMode)
{
	Strong<CUnlimitedStream> pMessage = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pMessage);
	writer.Write7BitEncodedInt(MESSAGE_GAME_MODE);
	writer.WriteString(strGameMode.c_str(), strGameMode.size());
	SendMessage(pMessage);
}

void CMasterlistAnnouncer::SetName(const std::string& strName)
{
	Strong<CUnlimitedStream> pMessage = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pMessage);
	writer.Write7BitEncodedInt(MESSAGE_SERVER_NAME);
	writer.WriteString(strName.c_str(), strName.size());
	SendMessage(pMessage);
}

void CMasterlistAnnouncer::OnMessage(WebPeer pPeer, const uint8_t* pData, size_t length)
{
	// A message whose id cannot be read is dropped.
	Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(pData, length));
	uint32_t uiId = 0;
	if (!CBinaryReader(pStream).Read7BitEncodedInt(&uiId))
		return;
	ProcessPacket(pPeer, uiId, pStream);
}

void CMasterlistAnnouncer::ProcessPacket(WebPeer, uint32_t uiId, Stream* pStream)
{
	if (uiId != MESSAGE_LOG)
		return;
	CBinaryReader reader(pStream);
	uint32_t uiLevel = 0;
	std::string strText;
	// Only the log's own levels, a short line, a few a minute: the listing is not trusted.
	if (!reader.Read7BitEncodedInt(&uiLevel) || !reader.ReadString(strText, 64 * 1024) || uiLevel > LOGTYPE_CRITICAL)
		return;
	uint64_t ullNow = OS::GetTicks64();
	// The window is a fixed minute that resets once 60000 ms have passed since it began; with a
	// limit of 10, for example, the eleventh line and every later one in that minute are dropped
	// until the reset.
	if (ullNow - m_ullLogWindowStart >= 60 * 1000)
	{
		m_ullLogWindowStart = ullNow;
		m_iLogLines = 0;
	}
	if (++m_iLogLines > LOG_LINES_PER_MINUTE)
		return;
	if (strText.size() > LOG_LINE_LENGTH)
		strText.resize(LOG_LINE_LENGTH);
	// The text goes through CleanLogText and is passed as a "%s" argument, so the listing's text
	// is never read as a format string.
	m_pControl->GetContext()->LogMessage(static_cast<eLogType>(uiLevel), "[listing] %s", CleanLogText(strText.c_str()).c_str());
}
