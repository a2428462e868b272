/*
 * Operator console commands. A fixed table gives each command's kind, usage and help,
 * RegisterOperatorCommands installs one COperatorCommand per entry, and Execute dispatches on the
 * kind. Each command works on one snapshot of the server taken through IServerControl, so a player
 * found by id or name is looked up again in that same snapshot. Replies go to the owning handler
 * set's logger through Say, while kicks, bans and unbans go through Audit, which also reaches the
 * server's own log. Player names, resource names and typed text are passed through CleanLogText
 * before they are printed.
 */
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
#include "Engine/Context.h"
#include "Network/PacketIds.h"
#include "Scripting/Resource.h"
#include "Server/BanList.h"
#include "Server/ServerControl.h"

using namespace Astrel3D;

namespace {

struct tOperatorCommand
{
	COperatorCommand::eKind m_Kind;
	const char* m_szName;
	const char* m_szUsage;
	const char* m_szHelp;
};

// The usage text is what Help prints, and it also marks these as built-in commands, because Help
// takes a handler with an empty usage to be a resource's command.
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
	// Only spaces split words, not tabs: "  7  spam here" gives "7" and "spam here", and blank
	// text gives two empty strings.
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
	// At most nine digits, so atoi always fits a 32-bit id; a longer number is only ever matched
	// as a name.
	return !strText.empty() && strText.size() <= 9 && std::all_of(strText.begin(), strText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Players come over IPv4: that is the only kind of address a ban can match.
bool IsAddress(const std::string& strText)
{
	unsigned char rgBuffer[4];
	return inet_pton(AF_INET, strText.c_str(), rgBuffer) == 1;
}

const tServerSnapshot::tPlayer* PlayerAt(const tServerSnapshot& snapshot, int32_t iIndex)
{
	// A player in the snapshot who is not playing is never matched, whether by id or by name.
	for (const tServerSnapshot::tPlayer& player : snapshot.m_Players)
		if (player.m_iIndex == iIndex && player.IsPlaying())
			return &player;
	return nullptr;
}

// A reply's text; replies are short, so one line of the log's size holds it.
__attribute__((format(printf, 1, 0))) std::string FormatV(const char* szFormat, va_list args)
{
	// Text beyond 1023 characters is cut off, and vsnprintf always ends it with a null.
	char szText[1024];
	vsnprintf(szText, sizeof(szText), szFormat, args);
	return szText;
}

}

void COperatorCommand::Say(eLogType eType, const char* szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	// The finished text is passed as a "%s" argument, so percent signs in names are printed as
	// they are rather than read as formats.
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
		m_pControl->GetContext()->Log("Remote console: %s", szText);
}

void COperatorCommand::Execute(const char*, const char* szParameters, CNetMachine*)
{
	// A null parameter string is treated as empty, so each command reaches its own handling of
	// missing arguments.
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
		// A leading slash is dropped, and the operator commands are searched first, so one of them
		// wins over another handler with the same name.
		std::string strName = strWhich[0] == '/' ? strWhich.substr(1) : strWhich;
		CCommandHandler* pHandler = pHandlers->GetOperatorCommand(strName.c_str());
		if (!pHandler)
			pHandler = pHandlers->GetHandler(strName.c_str());
		if (!pHandler)
		{
			Say(LOGTYPE_ERROR, "No command '%s'; 'help' lists them", CleanLogText(strName.c_str()).c_str());
			return;
		}
		// A handler with no usage belongs to a resource, so only the resource's name can be shown
		// for it.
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
	// Using the same empty-usage test, built-in handlers get one line each, sorted by name, while
	// resources' commands share a single line.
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
	tServerSnapshot snapshot = m_pControl->TakeSnapshot();
	int iMaxPlayers = m_pControl->GetSettings().m_iMaxPlayers;
	// The count uses CountPlaying rather than the list's size, because the snapshot may hold
	// entries for players who are not playing.
	if (!snapshot.CountPlaying())
	{
		Say(LOGTYPE_INFO, "No players (0/%d)", iMaxPlayers);
		return;
	}
	Say(LOGTYPE_INFO, "%-4s %-32s %-40s %s", "ID", "NAME", "ADDRESS", "PING");
	for (const tServerSnapshot::tPlayer& player : snapshot.m_Players)
		if (player.IsPlaying())
			Say(LOGTYPE_INFO, "%-4d %-32s %-40s %u", player.m_iIndex, CleanLogText(player.m_strName.c_str()).c_str(), player.m_strAddress.c_str(),
				player.m_uiPing);
	Say(LOGTYPE_INFO, "%zu/%d players", snapshot.CountPlaying(), iMaxPlayers);
}

void COperatorCommand::Resources()
{
	tServerSnapshot snapshot = m_pControl->TakeSnapshot();
	if (snapshot.m_Resources.empty())
	{
		Say(LOGTYPE_INFO, "No resources");
		return;
	}
	int iRunning = 0;
	for (const tServerSnapshot::tResource& resource : snapshot.m_Resources)
	{
		// A failed resource shows its failure text, and anything neither running nor failed shows
		// as stopped.
		iRunning += resource.m_State == tServerSnapshot::RESOURCE_RUNNING ? 1 : 0;
		std::string strState = resource.m_State == tServerSnapshot::RESOURCE_RUNNING ? "running"
			: resource.m_State == tServerSnapshot::RESOURCE_FAILED                     ? "failed: " + resource.m_strFailure
																						: "stopped";
		Say(LOGTYPE_INFO, "%-32s %s", CleanLogText(resource.m_strName.c_str()).c_str(), strState.c_str());
	}
	Say(LOGTYPE_INFO, "%d of %zu running", iRunning, snapshot.m_Resources.size());
}

int32_t COperatorCommand::FindPlayer(const tServerSnapshot& snapshot, const std::string& strWho)
{
	// An id wins over a name: "7" finds the playing player with index 7, and only when there is
	// none is "7" compared with names, ignoring case. The error is reported here, so callers just
	// return on -1.
	if (IsDigits(strWho))
	{
		const tServerSnapshot::tPlayer* pPlayer = PlayerAt(snapshot, atoi(strWho.c_str()));
		if (pPlayer)
			return pPlayer->m_iIndex;
	}
	for (const tServerSnapshot::tPlayer& player : snapshot.m_Players)
		if (player.IsPlaying() && strcasecmp(player.m_strName.c_str(), strWho.c_str()) == 0)
			return player.m_iIndex;
	Say(LOGTYPE_ERROR, "No player with the id or name '%s'", CleanLogText(strWho.c_str()).c_str());
	return -1;
}

void COperatorCommand::Kick(const std::string& strParameters)
{
	std::pair<std::string, std::string> words = SplitWord(strParameters);
	if (words.first.empty())
	{
		Say(LOGTYPE_ERROR, "Usage: kick ID|NAME [REASON]");
		return;
	}
	tServerSnapshot snapshot = m_pControl->TakeSnapshot();
	int32_t iId = FindPlayer(snapshot, words.first);
	if (iId < 0)
		return;
	// PlayerAt cannot be null here, because FindPlayer returned this id from a playing player of
	// the same snapshot.
	std::string strName = CleanLogText(PlayerAt(snapshot, iId)->m_strName.c_str());
	m_pControl->DisconnectPlayer(iId, DISCONNECT_KICKED);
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
	tServerSnapshot snapshot = m_pControl->TakeSnapshot();
	// An address as typed, or the address of the player named.
	std::string strAddress;
	// A dotted IPv4 address is banned as typed; any other word is taken as an id or name, and that
	// player's address is banned.
	if (IsAddress(words.first) && !IsDigits(words.first))
		strAddress = words.first;
	else
	{
		int32_t iId = FindPlayer(snapshot, words.first);
		if (iId < 0)
			return;
		strAddress = PlayerAt(snapshot, iId)->m_strAddress;
	}
	uint64_t ullMinutes = 0;
	std::string strReason = words.second;
	std::pair<std::string, std::string> next = SplitWord(words.second);
	// A word that starts like a number is the length, and must be one.
	if (!next.first.empty() && (std::isdigit(static_cast<unsigned char>(next.first[0])) || next.first[0] == '-' || next.first[0] == '+'))
	{
		// For example, "ban 7 30 spam" bans player 7's address for 30 minutes with reason "spam",
		// "ban 7 spam" bans until the server stops with reason "spam", and "ban 7 -5" or "ban 7
		// 3x" is refused. More than six digits is refused before strtoull runs, so the number
		// cannot overflow, and it is then compared with MAX_BAN_MINUTES.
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
	// The ban list takes milliseconds, so 30 minutes becomes 1800000, while 0 stays 0, which the
	// reply reports as a ban until the server stops.
	m_pControl->GetBanList().Ban(strAddress, ullMinutes * 60000);
	int iKicked = 0;
	// Every playing player in the snapshot with this address is disconnected, but only those that
	// DisconnectPlayer reports as done are counted.
	for (const tServerSnapshot::tPlayer& player : snapshot.m_Players)
		if (player.IsPlaying() && player.m_strAddress == strAddress && m_pControl->DisconnectPlayer(player.m_iIndex, DISCONNECT_BANNED))
			++iKicked;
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
	// The typed text is passed on as it is, without checking that it is an address; the ban list's
	// answer decides which reply is given.
	if (m_pControl->GetBanList().Unban(strAddress))
		Audit("Unbanned %s", CleanLogText(strAddress.c_str()).c_str());
	else
		Say(LOGTYPE_WARN, "%s was not banned", CleanLogText(strAddress.c_str()).c_str());
}

std::string COperatorCommand::FormatUptime(uint64_t ullMs)
{
	uint64_t ullSeconds = ullMs / 1000;
	char szText[64];
	// Prints whole days, then hours, minutes and seconds within the day: 90061000 ms is 90061 s,
	// printed as "1d 01:01:01".
	snprintf(szText, sizeof(szText), "%llud %02llu:%02llu:%02llu", static_cast<unsigned long long>(ullSeconds / 86400),
		static_cast<unsigned long long>(ullSeconds / 3600 % 24), static_cast<unsigned long long>(ullSeconds / 60 % 60),
		static_cast<unsigned long long>(ullSeconds % 60));
	return szText;
}

void COperatorCommand::Status()
{
	const tServerSettings& settings = m_pControl->GetSettings();
	tServerSnapshot snapshot = m_pControl->TakeSnapshot();
	Say(LOGTYPE_INFO, "Version %s, game %s, server name '%s'", SERVER_VERSION, settings.m_strGame.c_str(),
		CleanLogText(settings.m_strServerName.c_str()).c_str());
	std::string strHttp = settings.m_bHTTPServer ? std::to_string(settings.m_usHTTPPort) + " (TCP)" : std::string("off");
	std::string strRCon = settings.m_bRCon ? std::to_string(settings.m_usRConPort) + " (TCP)" : std::string("off");
	Say(LOGTYPE_INFO, "Ports: game %hu (UDP), HTTP %s, remote console %s", settings.m_usPort, strHttp.c_str(), strRCon.c_str());
	Say(LOGTYPE_INFO, "Players %zu/%d", snapshot.CountPlaying(), settings.m_iMaxPlayers);
	Say(LOGTYPE_INFO, "Uptime %s", FormatUptime(OS::GetTicks64() - snapshot.m_ullStartedMs).c_str());
	// Frame times are divided by 1000 so they print as milliseconds, and no frame line appears
	// until at least one frame has been counted.
	if (snapshot.m_ullFrames)
		Say(LOGTYPE_INFO, "Frame time p50 %.2f ms, p99 %.2f ms, max %.2f ms over %llu frames", snapshot.m_ullFrameP50 / 1000.0,
			snapshot.m_ullFrameP99 / 1000.0, snapshot.m_ullFrameMax / 1000.0, static_cast<unsigned long long>(snapshot.m_ullFrames));
}

void RegisterOperatorCommands(IServerControl* pControl, CCommandHandlers* pHandlers)
{
	for (const tOperatorCommand& command : s_rgCommands)
	{
		auto pHandler = std::make_unique<COperatorCommand>(pControl, command.m_Kind);
		// Usage and help come from the table, and the non-empty usage is what Help relies on to
		// list these among the console commands.
		pHandler->m_strUsage = command.m_szUsage;
		pHandler->m_strHelp = command.m_szHelp;
		pHandlers->AddOperatorCommand(std::move(pHandler), command.m_szName);
	}
}
