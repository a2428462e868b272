#include "Server/RConServer.h"

#include <strings.h>

#include <algorithm>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/OS.h"
#include "Multiplayer/HttpServer.h"
#include "Scripting/CommandHandlers.h"
#include "Server/PasswordChecker.h"
#include "Server/ServerControl.h"

using namespace Astrel3D;

namespace {

// Command output while one remote console line runs goes to the client that sent it.
class CRConLogger : public Logger
{
public:
	CRConLogger(CRConServer* pServer, WebPeer pPeer) : m_pServer(pServer), m_pPeer(pPeer) {}
	void Log(eLogType eType, const char* szText) override { m_pServer->SendLog(m_pPeer, eType, szText); }

private:
	CRConServer* m_pServer;
	WebPeer m_pPeer;
};

}

CRConServer::CRConServer(IServerControl* pControl) : m_pControl(pControl)
{
}

CRConServer::~CRConServer()
{
	Stop();
}

bool CRConServer::Start(uint16_t usPort, const char* szAddress, const CSecurePassword& password, const std::string& strHtDocs,
	const tWebLimits& limits)
{
	m_Password = password;
	m_strHtDocs = strHtDocs;
	// A few pings within the idle time, so one lost answer does not cost the connection.
	m_ullPingInterval = std::max<uint64_t>(static_cast<uint64_t>(std::max(limits.m_iIdleSeconds, 1)) * 1000 / 3, 250);
	if (!StartServer(usPort, szAddress, limits))
		return false;
	m_pControl->GetContext()->SetLogListener(this);
	return true;
}

void CRConServer::Stop()
{
	if (m_pControl->GetContext())
		m_pControl->GetContext()->SetLogListener(nullptr);
	StopServer();
	m_Authenticated.clear();
	m_Subscribed.clear();
	for (const auto& check : m_Checks)
		m_pControl->GetPasswordChecker().Cancel(check.second);
	m_Checks.clear();
}

void CRConServer::Log(eLogType eType, const char* szText)
{
	std::lock_guard<std::mutex> lock(m_QueueLock);
	// A console nobody reads keeps only the latest lines.
	if (m_QueuedLines.size() >= 1000)
		m_QueuedLines.erase(m_QueuedLines.begin());
	m_QueuedLines.emplace_back(eType, szText);
}

void CRConServer::Pulse()
{
	if (!IsRunning())
		return;
	UpdateNetwork();
	std::vector<std::pair<int32_t, std::string>> lines;
	{
		std::lock_guard<std::mutex> lock(m_QueueLock);
		lines.swap(m_QueuedLines);
	}
	for (auto& line : lines)
	{
		for (WebPeer pPeer : GetPeers())
			if (IsSubscribed(pPeer))
				SendLog(pPeer, line.first, line.second.c_str());
		if (m_Backlog.size() >= BACKLOG_LINES)
			m_Backlog.pop_front();
		m_Backlog.push_back(std::move(line));
	}
	uint64_t ullNow = OS::GetTicks64();
	if (ullNow >= m_ullNextLists)
	{
		m_ullNextLists = ullNow + 1000;
		SendLists(nullptr);
	}
	if (ullNow >= m_ullNextPing)
	{
		m_ullNextPing = ullNow + m_ullPingInterval;
		for (WebPeer pPeer : GetPeers())
			if (IsAuthenticated(pPeer))
				Ping(pPeer);
	}
}

void CRConServer::SendLog(WebPeer pPeer, int32_t iLevel, const char* szText)
{
	if (!IsRunning())
		return;
	Strong<Packet> pPacket = Adopt(new Packet(MESSAGE_LOG));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt8(static_cast<uint8_t>(iLevel));
	writer.WriteString(szText);
	SendPacket(pPeer, pPacket);
}

void CRConServer::SendAuth(WebPeer pPeer, bool bAccepted)
{
	if (!IsRunning())
		return;
	Strong<Packet> pPacket = Adopt(new Packet(MESSAGE_AUTH_RESULT));
	CBinaryWriter(pPacket).WriteUInt8(bAccepted ? 1 : 0);
	SendPacket(pPeer, pPacket);
}

void CRConServer::SendLists(WebPeer pOnly)
{
	const tServerSnapshot& snapshot = m_pControl->GetSnapshot();
	Strong<Packet> pPlayers = Adopt(new Packet(MESSAGE_PLAYERS));
	{
		CBinaryWriter writer(pPlayers);
		writer.Write7BitEncodedInt(static_cast<uint32_t>(snapshot.CountPlaying()));
		for (const tServerSnapshot::tPlayer& player : snapshot.m_Players)
		{
			if (!player.IsPlaying())
				continue;
			writer.Write7BitEncodedInt(static_cast<uint32_t>(player.m_iIndex));
			writer.WriteString(player.m_strName.c_str());
			writer.Write7BitEncodedInt(player.m_uiPing);
		}
	}
	Strong<Packet> pResources = Adopt(new Packet(MESSAGE_RESOURCES));
	{
		CBinaryWriter writer(pResources);
		writer.Write7BitEncodedInt(static_cast<uint32_t>(snapshot.m_Resources.size()));
		for (const tServerSnapshot::tResource& resource : snapshot.m_Resources)
		{
			writer.WriteString(resource.m_strName.c_str());
			writer.WriteUInt8(resource.m_State);
		}
	}
	std::string strPlayers(reinterpret_cast<const char*>(pPlayers->GetData()), static_cast<size_t>(pPlayers->GetLength()));
	std::string strResources(reinterpret_cast<const char*>(pResources->GetData()), static_cast<size_t>(pResources->GetLength()));
	if (pOnly)
	{
		SendPacket(pOnly, pPlayers);
		SendPacket(pOnly, pResources);
		return;
	}
	bool bPlayers = strPlayers != m_strLastPlayers, bResources = strResources != m_strLastResources;
	m_strLastPlayers = strPlayers;
	m_strLastResources = strResources;
	for (WebPeer pPeer : GetPeers())
	{
		if (!IsSubscribed(pPeer))
			continue;
		if (bPlayers)
			SendPacket(pPeer, pPlayers);
		if (bResources)
			SendPacket(pPeer, pResources);
	}
}

void CRConServer::OnPlayerConnect(WebPeer pPeer)
{
	if (m_Backoff.IsBanned(GetPeerAddress(pPeer), OS::GetTicks64()))
		ClosePeer(pPeer);
}

void CRConServer::OnPlayerDisconnect(WebPeer pPeer)
{
	m_Authenticated.erase(pPeer);
	m_Subscribed.erase(pPeer);
	// The connection's record may be reused: the answer is for nobody.
	auto check = m_Checks.find(pPeer);
	if (check != m_Checks.end())
	{
		m_pControl->GetPasswordChecker().Cancel(check->second);
		m_Checks.erase(check);
	}
}

void CRConServer::ProcessPacket(WebPeer pPeer, uint32_t uiId, Stream* pStream)
{
	if (uiId == MESSAGE_AUTHENTICATE)
		Authenticate(pPeer, pStream);
	else if (uiId == MESSAGE_COMMAND)
		RunCommand(pPeer, pStream);
	else if (uiId == MESSAGE_SUBSCRIBE)
		Subscribe(pPeer);
}

void CRConServer::Subscribe(WebPeer pPeer)
{
	if (!IsAuthenticated(pPeer))
	{
		SendLog(pPeer, LOGTYPE_ERROR, "Not authenticated");
		return;
	}
	if (!m_Subscribed.insert(pPeer).second)
		return;
	// What happened before the client came, then the lists as they are; the live log follows.
	for (const auto& line : m_Backlog)
		SendLog(pPeer, line.first, line.second.c_str());
	SendLists(pPeer);
}

void CRConServer::Authenticate(WebPeer pPeer, Stream* pStream)
{
	std::string strPassword;
	if (!CBinaryReader(pStream).ReadString(strPassword))
		return;
	std::string strAddress = GetPeerAddress(pPeer);
	uint64_t ullNow = OS::GetTicks64();
	m_Backoff.Attempted(strAddress, ullNow);
	// A try before the wait is over, one while the last is still being checked, one without a
	// password to match and one over the checks' budget are refused without a check.
	if (IsAuthenticated(pPeer) || m_Checks.count(pPeer) || !m_Backoff.MayTry(strAddress, ullNow) || !m_Password.IsSet())
	{
		SendAuth(pPeer, IsAuthenticated(pPeer));
		return;
	}
	CPasswordChecker::Ticket ticket = m_pControl->GetPasswordChecker().Check(m_Password, strPassword, m_Backoff.GetPriority(strAddress),
		[this, pPeer, strAddress](CPasswordChecker::eResult result) { Checked(pPeer, strAddress, result); }, CPasswordChecker::LANE_CONSOLE);
	if (!ticket)
	{
		SendAuth(pPeer, false);
		return;
	}
	m_Checks[pPeer] = ticket;
}

void CRConServer::Checked(WebPeer pPeer, const std::string& strAddress, int iResult)
{
	m_Checks.erase(pPeer);
	if (iResult == CPasswordChecker::RESULT_MATCH)
	{
		m_Authenticated.insert(pPeer);
		m_Backoff.Succeeded(strAddress);
		m_pControl->GetContext()->Log("Remote console: %s logged in", strAddress.c_str());
		RenewIdleTime(pPeer);
		SendAuth(pPeer, true);
		return;
	}
	SendAuth(pPeer, false);
	// Put aside for checks that come first: no failure of this address.
	if (iResult == CPasswordChecker::RESULT_BUSY)
		return;
	m_pControl->GetContext()->LogWarn("Remote console: wrong password from %s", strAddress.c_str());
	if (m_Backoff.Failed(strAddress, OS::GetTicks64()))
	{
		m_pControl->GetContext()->LogWarn("Remote console logins from %s are refused for ten minutes after ten failures", strAddress.c_str());
		for (WebPeer pOther : std::vector<WebPeer>(GetPeers()))
			if (GetPeerAddress(pOther) == strAddress && !IsAuthenticated(pOther))
				ClosePeer(pOther);
	}
}

void CRConServer::RunCommand(WebPeer pPeer, Stream* pStream)
{
	std::string strLine;
	if (!CBinaryReader(pStream).ReadString(strLine))
		return;
	if (!IsAuthenticated(pPeer))
	{
		SendLog(pPeer, LOGTYPE_ERROR, "Not authenticated");
		return;
	}
	CRConLogger logger(this, pPeer);
	// As at the terminal: one optional leading slash, the first word is the command, and it runs
	// as the console, so "say hi" speaks as the console.
	const char* szLine = strLine.c_str();
	while (*szLine == ' ')
		++szLine;
	if (*szLine == '/')
		++szLine;
	if (strLine.size() > CCommandHandlers::MAX_LINE)
	{
		logger.LogFormatted(LOGTYPE_WARN, "A console line is at most %zu bytes", CCommandHandlers::MAX_LINE);
		return;
	}
	// An unknown command is answered by the command registry itself; only a line it never sees is
	// answered here, so each line gets one answer.
	if (*szLine)
		m_pControl->RunAsConsole(szLine, &logger);
	else
		logger.LogFormatted(LOGTYPE_WARN, "'%s' is not recognized as an internal or external command, operable program or batch file.",
			CleanLogText(strLine.c_str()).c_str());
}

bool CRConServer::OnHttpRequest(WebPeer pPeer, const char* szUri)
{
	if (!szUri)
		return false;
	std::string strUri = szUri;
	if (strUri == "/" || strUri == "/index.html")
		return ServeText(pPeer, ADMIN_PAGE, "text/html; charset=utf-8");
	// As the file port answers it: clients know the server's HTTP handler by it on either port.
	if (strcasecmp(szUri, "/sig") == 0)
		return ServeText(pPeer, CHttpServer::SIGNATURE, "text/html");
	// The published client files, as on the HTTP port; nothing else of the server's folder.
	std::string strFile;
	if (m_strHtDocs.empty() || !CHttpServer::ResolvePath(m_strHtDocs, szUri, strFile))
		return false;
	return ServeFile(pPeer, strFile.c_str(), "application/octet-stream");
}
