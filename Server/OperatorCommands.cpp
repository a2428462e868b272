#include "Server/OperatorCommands.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Engine/OS.h"
#include "Server/BaseServer.h"

using namespace Astrel3D;

namespace {

struct tOperatorCommand
{
	COperatorCommand::eKind m_Kind;
	const char* m_szName;
	const char* m_szUsage;
	const char* m_szHelp;
};

const tOperatorCommand s_rgCommands[] = {
	{COperatorCommand::HELP, "help", "help [COMMAND]", "lists the console commands, or says how one is used"},
	{COperatorCommand::PLAYERS, "players", "players", "lists the players: id, name, address and ping"},
	{COperatorCommand::RESOURCES, "resources", "resources", "lists the resources and whether each is running"},
	{COperatorCommand::KICK, "kick", "kick ID|NAME [REASON]", "disconnects a player"},
	{COperatorCommand::BAN, "ban", "ban ID|NAME|ADDRESS [MINUTES] [REASON]",
		"bans an address (a player's, when one is named) for that long, or until the server stops; its players are disconnected"},
	{COperatorCommand::UNBAN, "unban", "unban ADDRESS", "lifts a ban"},
	{COperatorCommand::STATUS, "status", "status", "version, game, ports, players, uptime and frame time"},
};

// The first word and the rest, without the spaces between.
std::pair<std::string, std::string> SplitWord(const std::string& strText)
{
	size_t start = strText.find_first_not_of(' ');
	if (start == std::string::npos)
		return {};
	size_t end = strText.find(' ', start);
	if (end == std::string::npos)
		return {strText.substr(start), std::string()};
	size_t rest = strText.find_first_not_of(' ', end);
	return {strText.substr(start, end - start), rest == std::string::npos ? std::string() : strText.substr(rest)};
}

bool IsDigits(const std::string& strText)
{
	return !strText.empty() && strText.size() <= 9 && std::all_of(strText.begin(), strText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Players come over IPv4: that is the only kind of address a ban can match.
bool IsAddress(const std::string& strText)
{
	unsigned char rgBuffer[4];
	return inet_pton(AF_INET, strText.c_str(), rgBuffer) == 1;
}

std::string AddressOf(CNetMachine* pClient)
{
	char szAddress[64] = "";
	pClient->m_Address.ToString(szAddress, sizeof(szAddress));
	return szAddress;
}

// The players in slot order: joined, not the console, not leaving.
std::vector<CNetMachine*> PlayersOf(CBaseServer* pServer)
{
	std::vector<CNetMachine*> players;
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pMachine = pServer->GetMachines().MachineAt(i);
		if (pMachine && !pMachine->m_bConsole && !pMachine->IsGone() && pMachine->m_pPeer)
			players.push_back(pMachine);
	}
	return players;
}

// A reply's text; replies are short, so one line of the log's size holds it.
__attribute__((format(printf, 1, 0))) std::string FormatV(const char* szFormat, va_list args)
{
	char szText[1024];
	vsnprintf(szText, sizeof(szText), szFormat, args);
	return szText;
}

}

void COperatorCommand::Say(eLogType eType, const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	m_pOwner->GetLogger()->LogFormatted(eType, "%s", FormatV(szFormat, args).c_str());
	va_end(args);
}

void COperatorCommand::Audit(const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	std::string strText = FormatV(szFormat, args);
	va_end(args);
	const char* szText = strText.c_str();
	m_pOwner->GetLogger()->LogFormatted(LOGTYPE_INFO, "%s", szText);
	// What the remote console did to players stays in the server's log too.
	if (!m_pOwner->IsLoggingToServer())
		m_pServer->GetContext()->Log("Remote console: %s", szText);
}

void COperatorCommand::Execute(const char*, const char* szParameters, CNetMachine*)
{
	std::string strParameters = szParameters ? szParameters : "";
	switch (m_Kind)
	{
	case HELP: Help(SplitWord(strParameters).first); break;
	case PLAYERS: Players(); break;
	case RESOURCES: Resources(); break;
	case KICK: Kick(strParameters); break;
	case BAN: Ban(strParameters); break;
	case UNBAN: Unban(strParameters); break;
	case STATUS: Status(); break;
	}
}

void COperatorCommand::Help(const std::string& strWhich)
{
	CCommandHandlers* pHandlers = m_pOwner;
	if (!strWhich.empty())
	{
		std::string strName = strWhich[0] == '/' ? strWhich.substr(1) : strWhich;
		CCommandHandler* pHandler = pHandlers->GetOperatorCommand(strName.c_str());
		if (!pHandler)
			pHandler = pHandlers->GetHandler(strName.c_str());
		if (!pHandler)
		{
			Say(LOGTYPE_ERROR, "No command '%s'; 'help' lists them", CleanLogText(strName.c_str()).c_str());
			return;
		}
		if (pHandler->m_strUsage.empty())
			Say(LOGTYPE_INFO, "%s: a command of resource %s", pHandler->m_strName.c_str(),
				pHandler->m_pResource ? CleanLogText(pHandler->m_pResource->GetName().c_str()).c_str() : "?");
		else
			Say(LOGTYPE_INFO, "%s: %s", pHandler->m_strUsage.c_str(), pHandler->m_strHelp.c_str());
		return;
	}
	Say(LOGTYPE_INFO, "Console commands ('help COMMAND' for one):");
	for (const auto& pHandler : pHandlers->GetOperatorCommands())
		Say(LOGTYPE_INFO, "  %-40s %s", pHandler->m_strUsage.c_str(), pHandler->m_strHelp.c_str());
	// The server's and the resource manager's own, then what resources added.
	std::vector<const CCommandHandler*> natives, scripts;
	for (const auto& entry : pHandlers->GetHandlers())
		(entry.second->m_strUsage.empty() ? scripts : natives).push_back(entry.second.get());
	auto byName = [](const CCommandHandler* a, const CCommandHandler* b) { return a->m_strName < b->m_strName; };
	std::sort(natives.begin(), natives.end(), byName);
	std::sort(scripts.begin(), scripts.end(), byName);
	for (const CCommandHandler* pHandler : natives)
		Say(LOGTYPE_INFO, "  %-40s %s", pHandler->m_strUsage.c_str(), pHandler->m_strHelp.c_str());
	if (scripts.empty())
		return;
	std::string strList;
	for (const CCommandHandler* pHandler : scripts)
		strList += (strList.empty() ? "" : ", ") + CleanLogText(pHandler->m_strName.c_str()) + " (" +
			(pHandler->m_pResource ? CleanLogText(pHandler->m_pResource->GetName().c_str()) : std::string("?")) + ")";
	Say(LOGTYPE_INFO, "Resources' commands: %s", strList.c_str());
}

void COperatorCommand::Players()
{
	std::vector<CNetMachine*> players = PlayersOf(m_pServer);
	if (players.empty())
	{
		Say(LOGTYPE_INFO, "No players (0/%d)", m_pServer->GetSettings().m_iMaxPlayers);
		return;
	}
	Say(LOGTYPE_INFO, "%-4s %-32s %-40s %s", "ID", "NAME", "ADDRESS", "PING");
	for (CNetMachine* pClient : players)
	{
		uint32_t uiPing = m_pServer->GetNetSystem()->GetLastPing(pClient->m_pPeer);
		Say(LOGTYPE_INFO, "%-4d %-32s %-40s %u", pClient->m_iIndex, CleanLogText(pClient->m_strName.c_str()).c_str(), AddressOf(pClient).c_str(),
			uiPing == 0xFFFFFFFFu ? 0u : uiPing);
	}
	Say(LOGTYPE_INFO, "%zu/%d players", players.size(), m_pServer->GetSettings().m_iMaxPlayers);
}

void COperatorCommand::Resources()
{
	std::vector<CResource*> resources = m_pServer->GetResourceMgr()->GetResources();
	std::sort(resources.begin(), resources.end(), [](CResource* a, CResource* b) { return a->GetName() < b->GetName(); });
	if (resources.empty())
	{
		Say(LOGTYPE_INFO, "No resources");
		return;
	}
	int iRunning = 0;
	for (CResource* pResource : resources)
	{
		iRunning += pResource->IsRunning() ? 1 : 0;
		std::string strState = pResource->IsRunning() ? "running" : pResource->IsFailed() ? "failed: " + pResource->GetFailure() : "stopped";
		Say(LOGTYPE_INFO, "%-32s %s", CleanLogText(pResource->GetName().c_str()).c_str(), strState.c_str());
	}
	Say(LOGTYPE_INFO, "%d of %zu running", iRunning, resources.size());
}

CNetMachine* COperatorCommand::FindPlayer(const std::string& strWho)
{
	std::vector<CNetMachine*> players = PlayersOf(m_pServer);
	if (IsDigits(strWho))
	{
		int iId = atoi(strWho.c_str());
		for (CNetMachine* pClient : players)
			if (pClient->m_iIndex == iId)
				return pClient;
	}
	for (CNetMachine* pClient : players)
		if (strcasecmp(pClient->m_strName.c_str(), strWho.c_str()) == 0)
			return pClient;
	Say(LOGTYPE_ERROR, "No player with the id or name '%s'", CleanLogText(strWho.c_str()).c_str());
	return nullptr;
}

void COperatorCommand::Kick(const std::string& strParameters)
{
	std::pair<std::string, std::string> words = SplitWord(strParameters);
	if (words.first.empty())
	{
		Say(LOGTYPE_ERROR, "Usage: kick ID|NAME [REASON]");
		return;
	}
	CNetMachine* pClient = FindPlayer(words.first);
	if (!pClient)
		return;
	std::string strName = CleanLogText(pClient->m_strName.c_str());
	int iId = pClient->m_iIndex;
	m_pServer->DisconnectPeer(pClient->m_pPeer, DISCONNECT_KICKED);
	if (words.second.empty())
		Audit("Kicked %s (id %d)", strName.c_str(), iId);
	else
		Audit("Kicked %s (id %d): %s", strName.c_str(), iId, CleanLogText(words.second.c_str()).c_str());
}

void COperatorCommand::Ban(const std::string& strParameters)
{
	std::pair<std::string, std::string> words = SplitWord(strParameters);
	if (words.first.empty())
	{
		Say(LOGTYPE_ERROR, "Usage: ban ID|NAME|ADDRESS [MINUTES] [REASON]");
		return;
	}
	// An address as typed, or the address of the player named.
	std::string strAddress;
	if (IsAddress(words.first) && !IsDigits(words.first))
		strAddress = words.first;
	else
	{
		CNetMachine* pClient = FindPlayer(words.first);
		if (!pClient)
			return;
		strAddress = AddressOf(pClient);
	}
	uint64_t ullMinutes = 0;
	std::string strReason = words.second;
	std::pair<std::string, std::string> next = SplitWord(words.second);
	// A word that starts like a number is the length, and must be one.
	if (!next.first.empty() && (std::isdigit(static_cast<unsigned char>(next.first[0])) || next.first[0] == '-' || next.first[0] == '+'))
	{
		bool bDigits = std::all_of(next.first.begin(), next.first.end(), [](char c) { return c >= '0' && c <= '9'; });
		if (!bDigits || next.first.size() > 6 || strtoull(next.first.c_str(), nullptr, 10) > MAX_BAN_MINUTES)
		{
			Say(LOGTYPE_ERROR, "Minutes must be a whole number from 0 (until the server stops) to %llu (a year)",
				static_cast<unsigned long long>(MAX_BAN_MINUTES));
			return;
		}
		ullMinutes = strtoull(next.first.c_str(), nullptr, 10);
		strReason = next.second;
	}
	m_pServer->GetBanList().Ban(strAddress, ullMinutes * 60000);
	int iKicked = 0;
	for (CNetMachine* pClient : PlayersOf(m_pServer))
		if (AddressOf(pClient) == strAddress)
		{
			m_pServer->DisconnectPeer(pClient->m_pPeer, DISCONNECT_BANNED);
			++iKicked;
		}
	std::string strFor = ullMinutes ? "for " + std::to_string(ullMinutes) + (ullMinutes == 1 ? " minute" : " minutes") : "until the server stops";
	std::string strWhy = strReason.empty() ? std::string() : ": " + CleanLogText(strReason.c_str());
	Audit("Banned %s %s, %d player%s disconnected%s", strAddress.c_str(), strFor.c_str(), iKicked, iKicked == 1 ? "" : "s", strWhy.c_str());
}

void COperatorCommand::Unban(const std::string& strParameters)
{
	std::string strAddress = SplitWord(strParameters).first;
	if (strAddress.empty())
	{
		Say(LOGTYPE_ERROR, "Usage: unban ADDRESS");
		return;
	}
	if (m_pServer->GetBanList().Unban(strAddress))
		Audit("Unbanned %s", CleanLogText(strAddress.c_str()).c_str());
	else
		Say(LOGTYPE_WARN, "%s was not banned", CleanLogText(strAddress.c_str()).c_str());
}

std::string COperatorCommand::FormatUptime(uint64_t ullMs)
{
	uint64_t ullSeconds = ullMs / 1000;
	char szText[64];
	snprintf(szText, sizeof(szText), "%llud %02llu:%02llu:%02llu", static_cast<unsigned long long>(ullSeconds / 86400),
		static_cast<unsigned long long>(ullSeconds / 3600 % 24), static_cast<unsigned long long>(ullSeconds / 60 % 60),
		static_cast<unsigned long long>(ullSeconds % 60));
	return szText;
}

void COperatorCommand::Status()
{
	tServerSettings& settings = m_pServer->GetSettings();
	Say(LOGTYPE_INFO, "Version %s, game %s, server name '%s'", SERVER_VERSION, settings.m_strGame.c_str(),
		CleanLogText(settings.m_strServerName.c_str()).c_str());
	std::string strHttp = settings.m_bHTTPServer ? std::to_string(settings.m_usHTTPPort) + " (TCP)" : std::string("off");
	std::string strRCon = settings.m_bRCon ? std::to_string(settings.m_usRConPort) + " (TCP)" : std::string("off");
	Say(LOGTYPE_INFO, "Ports: game %hu (UDP), HTTP %s, remote console %s", settings.m_usPort, strHttp.c_str(), strRCon.c_str());
	Say(LOGTYPE_INFO, "Players %zu/%d", PlayersOf(m_pServer).size(), settings.m_iMaxPlayers);
	Say(LOGTYPE_INFO, "Uptime %s", FormatUptime(OS::GetTicks64() - m_pServer->GetStartedMs()).c_str());
	const CFrameTimeHistogram& frames = m_pServer->GetFrameTimes();
	if (frames.GetCount())
		Say(LOGTYPE_INFO, "Frame time p50 %.2f ms, p99 %.2f ms, max %.2f ms over %llu frames", frames.GetPercentileMicroseconds(50) / 1000.0,
			frames.GetPercentileMicroseconds(99) / 1000.0, frames.GetMaxMicroseconds() / 1000.0,
			static_cast<unsigned long long>(frames.GetCount()));
}

void RegisterOperatorCommands(CBaseServer* pServer, CCommandHandlers* pHandlers)
{
	for (const tOperatorCommand& command : s_rgCommands)
	{
		auto pHandler = std::make_unique<COperatorCommand>(pServer, command.m_Kind);
		pHandler->m_strUsage = command.m_szUsage;
		pHandler->m_strHelp = command.m_szHelp;
		pHandlers->AddOperatorCommand(std::move(pHandler), command.m_szName);
	}
}
