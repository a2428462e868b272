/*
 * Holds the table of every server.xml setting, with its type, default, range, messages, help and
 * example, and reads configuration values through it. CSettingsReader looks each name up with
 * DefOf and falls back to the table's default. It checks ranges and warns through its context when
 * it has one. Defaults can also be read without a configuration. Unknown element names are
 * reported with the closest known name and unsupported ones are flagged. WriteSettingsExample
 * turns the table, in its order, into commented example elements.
 */
#include "Server/ServerSettings.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Context.h"

using namespace Astrel3D;

namespace {

// Words a SETTING_WORD entry may take, ended by null. FindWord returns the index, so the order is
// the value read back: "replay" reads as 2.
const char* const g_rgszSyncMethods[] = {"none", "interval", "replay", nullptr};
// The same for packet priorities: "immediate" reads as 0 and "low" as 3.
const char* const g_rgszPriorities[] = {"immediate", "high", "medium", "low", nullptr};

// Bounds for integer settings that accept any int32_t value.
constexpr int64_t ANY_LOW = INT32_MIN;
constexpr int64_t ANY_HIGH = INT32_MAX;

// Stands for the minimum, maximum, length limit, supported flag, both messages and word list of a
// port entry, with one message for too low and too high alike.
#define PORT_RANGE(name) 1, 65535, 0, true, "The " name " must be from 1 to 65535!", "The " name " must be from 1 to 65535!", nullptr
// A text entry with no range and at most capacity characters; Text cuts longer values.
#define TEXT(capacity) 0, 0, capacity
// No range and no length limit.
#define PLAIN 0, 0, 0

// The order is the example configuration's.
const tSettingDef g_rgSettings[] = {
	{"servername", SETTING_TEXT, "", TEXT(63), true, nullptr, nullptr, nullptr,
		"Name shown to players, in server browsers and in the listing (63 characters).", "Example Server"},
	{"gamemode", SETTING_TEXT, "", TEXT(63), true, nullptr, nullptr, nullptr, "Game mode text shown likewise (63 characters).", "Freeroam"},
	{"game", SETTING_TEXT, "gta:iii", PLAIN, true, nullptr, nullptr, nullptr,
		"gta:iii, gta:vc, gta:sa or gta:iv (bully has no vehicle colours and cannot start).", nullptr},
	{"port", SETTING_INTEGER, "22000", PORT_RANGE("port"), "UDP game port, 1 to 65535; server browsers query it too.", nullptr},
	{"maxplayers", SETTING_INTEGER, "32", 1, 127, 0, true, "The max players should at least be 1!",
		"The max players should not be set to anything more than 127!", nullptr, "Player limit, 1 to 127 (the command line may go higher).",
		nullptr},
	{"bindip", SETTING_TEXT, "", TEXT(63), true, nullptr, nullptr, nullptr,
		"Local address of the game port and the HTTP server (63 characters); empty for all interfaces.", nullptr},
	{"password", SETTING_PASSWORD, "", PLAIN, true, nullptr, nullptr, nullptr,
		"Password players must give to join; kept only as a bcrypt hash. Empty for none.", nullptr},
	{"minclientversion", SETTING_VERSION, "1.0.0.0", PLAIN, true, nullptr, nullptr, nullptr, "Lowest client version admitted, as a.b.c.d.",
		nullptr},
	{"duplicatenames", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Allow several players with the same name.", nullptr},
	{"httpserver", SETTING_BOOLEAN, "true", PLAIN, true, nullptr, nullptr, nullptr,
		"Built-in HTTP file server for the resources' client files (TCP).", nullptr},
	{"httpport", SETTING_INTEGER, "22000", PORT_RANGE("httpport"), "TCP port of the HTTP file server, 1 to 65535.", nullptr},
	{"httpmaxconnections", SETTING_INTEGER, "1024", 1, 65536, 0, true, "The httpmaxconnections must be from 1 to 65536!",
		"The httpmaxconnections must be from 1 to 65536!", nullptr, "Open connections the HTTP file server takes in all.", nullptr},
	{"httpmaxperaddress", SETTING_INTEGER, "32", 1, 65536, 0, true, "The httpmaxperaddress must be from 1 to 65536!",
		"The httpmaxperaddress must be from 1 to 65536!", nullptr, "Open connections the HTTP file server takes from one address.", nullptr},
	{"httpidletimeout", SETTING_INTEGER, "30", 1, 3600, 0, true, "The httpidletimeout must be from 1 to 3600!",
		"The httpidletimeout must be from 1 to 3600!", nullptr, "Seconds an HTTP connection may stay idle before it is closed.", nullptr},
	{"httpcachesize", SETTING_INTEGER, "16384", 0, 1048576, 0, true, "The httpcachesize must be from 0 to 1048576!",
		"The httpcachesize must be from 0 to 1048576!", nullptr,
		"KiB of client files of up to 64 KiB the HTTP file server answers from memory; 0 reads every file from disk.", nullptr},
	{"metrics", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr,
		"Serve /metrics (Prometheus text) on the HTTP port; loopback only unless metricstoken is set.", nullptr},
	{"metricstoken", SETTING_PASSWORD, "", PLAIN, true, nullptr, nullptr, nullptr,
		"Bearer token that opens /metrics to any address; kept only as its SHA-256. Empty: loopback only.", nullptr},
	{"httpurl", SETTING_TEXT, "", PLAIN, true, nullptr, nullptr, nullptr, "Download address sent to joining clients instead of this server's.",
		nullptr},
	{"httpallowhosts", SETTING_TEXT, "", PLAIN, true, nullptr, nullptr, nullptr,
		"Internal hosts scripts' web requests may reach besides public addresses, comma-separated: names, *.domain, addresses, CIDR ranges "
		"(loopback, private, link-local, multicast and the like are refused unless listed).",
		nullptr},
	{"httpmaxresponse", SETTING_INTEGER, "16777216", 1024, 1073741824, 0, true, "The httpmaxresponse must be from 1024 to 1073741824!",
		"The httpmaxresponse must be from 1024 to 1073741824!", nullptr,
		"Bytes of one response (headers and body) a script's httpRequest takes, 1024 to 1073741824; past it the request fails.", nullptr},
	{"rcon", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Remote console over WebSocket (TCP).", nullptr},
	{"rconport", SETTING_INTEGER, "23000", 1, 65535, 0, true, "The rconport must be from 1 to 65535!", "The rconport must be from 1 to 65535!",
		nullptr, "TCP port of the remote console, 1 to 65535; it must differ from the HTTP port.", nullptr},
	{"rconbindip", SETTING_TEXT, "", TEXT(63), true, nullptr, nullptr, nullptr,
		"Local address of the remote console (63 characters); empty for all interfaces.", nullptr},
	{"rconidletimeout", SETTING_INTEGER, "30", 1, 3600, 0, true, "The rconidletimeout must be from 1 to 3600!",
		"The rconidletimeout must be from 1 to 3600!", nullptr,
		"Seconds a remote console connection may stay silent; a logged-in one that answers the server's pings stays.", nullptr},
	{"rconpassword", SETTING_PASSWORD, "", PLAIN, true, nullptr, nullptr, nullptr, "Remote console password; kept only as a bcrypt hash.",
		nullptr},
	{"serverbrowser", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Announce the server to the server listing.", nullptr},
	{"serverlistingurl", SETTING_TEXT, "listing.astrelserver.net", TEXT(63), true, nullptr, nullptr, nullptr,
		"Host of the server listing (63 characters).", nullptr},
	{"serverquery", SETTING_BOOLEAN, "true", PLAIN, true, nullptr, nullptr, nullptr, "Answer server browser queries.", nullptr},
	{"queryrate", SETTING_INTEGER, "10", 0, 100000, 0, true, "The queryrate must be from 0 to 100000!", "The queryrate must be from 0 to 100000!",
		nullptr, "Queries one address may have answered per second; the excess is dropped. 0 for no limit.", nullptr},
	{"queryburst", SETTING_INTEGER, "20", 1, 100000, 0, true, "The queryburst must be from 1 to 100000!", "The queryburst must be from 1 to 100000!",
		nullptr, "Queries one address may have answered at once before the rate applies.", nullptr},
	{"querybudget", SETTING_INTEGER, "1000000", 0, 1000000000, 0, true, "The querybudget must be from 0 to 1000000000!",
		"The querybudget must be from 0 to 1000000000!", nullptr,
		"Bytes per second all query replies together may take; the excess is dropped. 0 for no limit.", nullptr},
	{"logpath", SETTING_TEXT, "", PLAIN, true, nullptr, nullptr, nullptr,
		"Folder of ServerLog.log: an absolute path as given, a relative one under the server program's folder. Empty for no log file.", nullptr},
	{"logtimestamp", SETTING_TEXT, "%d/%m/%Y - %X", TEXT(63), true, nullptr, nullptr, nullptr,
		"strftime format of the log file's time stamps (63 characters).", nullptr},
	{"logmaxsize", SETTING_INTEGER, "65536", 0, 4194304, 0, true, "The logmaxsize must be from 0 to 4194304!", "The logmaxsize must be from 0 to 4194304!",
		nullptr, "Kilobytes ServerLog.log may grow to before it is rotated (ServerLog.log.1 and so on). 0 never rotates.", nullptr},
	{"logfiles", SETTING_INTEGER, "5", 1, 100, 0, true, "The logfiles must be from 1 to 100!", "The logfiles must be from 1 to 100!", nullptr,
		"Rotated log files kept beside ServerLog.log.", nullptr},
	{"chatrate", SETTING_INTEGER, "5", 0, 100000, 0, true, "The chatrate must be from 0 to 100000!", "The chatrate must be from 0 to 100000!",
		nullptr, "Chat lines one player may send per second; the excess is dropped. 0 for no limit.", nullptr},
	{"chatburst", SETTING_INTEGER, "10", 1, 100000, 0, true, "The chatburst must be from 1 to 100000!", "The chatburst must be from 1 to 100000!",
		nullptr, "Chat lines one player may send at once before the rate applies.", nullptr},
	{"commandrate", SETTING_INTEGER, "5", 0, 100000, 0, true, "The commandrate must be from 0 to 100000!",
		"The commandrate must be from 0 to 100000!", nullptr, "Commands one player may send per second; the excess is dropped. 0 for no limit.",
		nullptr},
	{"commandburst", SETTING_INTEGER, "10", 1, 100000, 0, true, "The commandburst must be from 1 to 100000!",
		"The commandburst must be from 1 to 100000!", nullptr, "Commands one player may send at once before the rate applies.", nullptr},
	{"keyrate", SETTING_INTEGER, "50", 0, 100000, 0, true, "The keyrate must be from 0 to 100000!", "The keyrate must be from 0 to 100000!",
		nullptr, "Key reports one player may send per second; the excess is dropped. 0 for no limit.", nullptr},
	{"keyburst", SETTING_INTEGER, "100", 1, 100000, 0, true, "The keyburst must be from 1 to 100000!", "The keyburst must be from 1 to 100000!",
		nullptr, "Key reports one player may send at once before the rate applies.", nullptr},
	{"relayrate", SETTING_INTEGER, "50", 0, 100000, 0, true, "The relayrate must be from 0 to 100000!", "The relayrate must be from 0 to 100000!",
		nullptr, "Ped actions and GTA IV messages one player may have passed on per second; the excess is dropped. 0 for no limit.", nullptr},
	{"relayburst", SETTING_INTEGER, "100", 1, 100000, 0, true, "The relayburst must be from 1 to 100000!", "The relayburst must be from 1 to 100000!",
		nullptr, "Ped actions and GTA IV messages one player may have passed on at once before the rate applies.", nullptr},
	{"scripttimelimit", SETTING_INTEGER, "5000", 100, 600000, 0, true, "The scripttimelimit must be from 100 to 600000!",
		"The scripttimelimit must be from 100 to 600000!", nullptr,
		"Milliseconds one call into a resource's scripts (a handler, a timer, a command) may run before every script frame of it fails.", nullptr},
	{"autoreload", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr,
		"Restart a running folder resource when meta.xml or a file it names changes on disk (a resource may ask alone with autoreload=\"true\" in its meta.xml).",
		nullptr},
	{"dbquerytimelimit", SETTING_INTEGER, "10000", 100, 600000, 0, true, "The dbquerytimelimit must be from 100 to 600000!",
		"The dbquerytimelimit must be from 100 to 600000!", nullptr,
		"Milliseconds one database statement of a script may run before it fails (on the database's worker thread).", nullptr},
	{"dbmaxrows", SETTING_INTEGER, "100000", 1, 10000000, 0, true, "The dbmaxrows must be from 1 to 10000000!",
		"The dbmaxrows must be from 1 to 10000000!", nullptr, "Rows one database result may hold; a larger one fails with an error.", nullptr},
	{"dbmaxconnections", SETTING_INTEGER, "8", 1, 256, 0, true, "The dbmaxconnections must be from 1 to 256!",
		"The dbmaxconnections must be from 1 to 256!", nullptr, "Databases one resource may have open at once (each has its own thread).", nullptr},
	{"dbqueuesize", SETTING_INTEGER, "1024", 1, 1000000, 0, true, "The dbqueuesize must be from 1 to 1000000!",
		"The dbqueuesize must be from 1 to 1000000!", nullptr,
		"Calls one database may have waiting for their callbacks; one more fails at once with an error.", nullptr},
	{"dballowedhosts", SETTING_TEXT, "", PLAIN, true, nullptr, nullptr, nullptr,
		"Hosts a script's mysql:// address may reach, comma-separated, each \"host\" or \"host:port\"; empty for none (loopback too is "
		"refused unless listed). <database name=\"main\" uri=\"mysql://...\" resources=\"a,b\"/> elements give the listed resources "
		"db.open(\"main\") without the password in their scripts.",
		nullptr},
	{"maxpeersperaddress", SETTING_INTEGER, "16", 0, 4095, 0, true, "The maxpeersperaddress must be from 0 to 4095!",
		"The maxpeersperaddress must be from 0 to 4095!", nullptr,
		"Connections one address may have at once (players behind one router share an address). 0 for no limit.", nullptr},
	{"peermargin", SETTING_INTEGER, "32", 0, 4095, 0, true, "The peermargin must be from 0 to 4095!", "The peermargin must be from 0 to 4095!",
		nullptr, "Connections taken beyond the player limit, for players still joining or leaving.", nullptr},
	{"jointimeout", SETTING_INTEGER, "10", 1, 3600, 0, true, "The jointimeout must be from 1 to 3600!", "The jointimeout must be from 1 to 3600!",
		nullptr, "Seconds a connection may take to ask to join before it is closed.", nullptr},
	{"readytimeout", SETTING_INTEGER, "60", 1, 3600, 0, true, "The readytimeout must be from 1 to 3600!", "The readytimeout must be from 1 to 3600!",
		nullptr, "Seconds an admitted player may take to get ready (downloads included) before it is closed.", nullptr},
	{"maxpacketsize", SETTING_INTEGER, "1048576", 1024, 33554432, 0, true, "The maxpacketsize must be from 1024 to 33554432!",
		"The maxpacketsize must be from 1024 to 33554432!", nullptr,
		"Largest message in bytes a client may send, 1024 to 33554432; a larger one is dropped with a warning (it is put together only up to maxwaitingdata).", nullptr},
	{"maxwaitingdata", SETTING_INTEGER, "4194304", 65536, 33554432, 0, true, "The maxwaitingdata must be from 65536 to 33554432!",
		"The maxwaitingdata must be from 65536 to 33554432!", nullptr,
		"Bytes of one client's messages the server holds while they wait to be put together or handled, 65536 to 33554432.", nullptr},
	{"maxreliablequeue", SETTING_INTEGER, "4194304", 65536, 1073741824, 0, true, "The maxreliablequeue must be from 65536 to 1073741824!",
		"The maxreliablequeue must be from 65536 to 1073741824!", nullptr,
		"Bytes of reliable messages that may wait for one client (queued, or sent and not yet acknowledged); a client that falls further "
		"behind is disconnected instead of left to grow.",
		nullptr},
	{"syncmethod", SETTING_WORD, "interval", PLAIN, true, "Invalid syncmethod specified, using interval!", nullptr, g_rgszSyncMethods,
		"Synchronisation: interval, replay or none.", nullptr},
	{"syncinterval", SETTING_INTEGER, "30", 0, 65535, 0, true, "The syncinterval must be from 0 to 65535!",
		"The syncinterval must be from 0 to 65535!", nullptr, "Milliseconds between synchronisation rounds, 0 to 65535.", nullptr},
	{"syncbands", SETTING_TEXT, "100:1 300:2 *:4", PLAIN, true, nullptr, nullptr, nullptr,
		"Sync rate by distance from the player receiving it: DISTANCE:ROUNDS entries, distances increasing, the last *:ROUNDS for any "
		"distance (rounds 1 to 255). The default sends an element within 100 units every round, within 300 every 2nd, beyond every 4th.",
		nullptr},
	{"syncbudget", SETTING_INTEGER, "8", 1, 65535, 0, true, "The syncbudget must be from 1 to 65535!", "The syncbudget must be from 1 to 65535!",
		nullptr,
		"Sync records one player gets in a round at most (8 player records fill about one datagram); when more are due, the most overdue and then "
		"the nearest go first and the rest in later rounds.",
		nullptr},
	{"syncthreads", SETTING_INTEGER, "1", 0, 16, 0, true, "The syncthreads must be from 0 to 16!", "The syncthreads must be from 0 to 16!", nullptr,
		"Threads besides the main one that write players' sync passes when several fall due in one frame; 0 writes them all on the "
		"main thread.",
		nullptr},
	{"syncpacketpriority", SETTING_WORD, "low", PLAIN, true, "Invalid syncpriority specified, using low!", nullptr, g_rgszPriorities,
		"Priority of sync packets: immediate, high, medium or low.", nullptr},
	{"syncpacketreliable", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Send sync packets reliable.", nullptr},
	{"syncpacketunsequenced", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Send sync packets unsequenced.", nullptr},
	{"multithreaded", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Run the network on its own thread.", nullptr},
	{"waiteventtimeout", SETTING_INTEGER, "5", ANY_LOW, ANY_HIGH, 0, false, nullptr, nullptr, nullptr, "Accepted and kept; nothing uses it.",
		nullptr},
	{"streamindistance", SETTING_NUMBER, "100.0", PLAIN, true, nullptr, nullptr, nullptr, "Game units at which elements stream in.", nullptr},
	{"streamoutdistance", SETTING_NUMBER, "200.0", PLAIN, true, nullptr, nullptr, nullptr, "Game units at which elements stream out.", nullptr},
	{"streaminterval", SETTING_INTEGER, "1000", 500, 5000, 0, true,
		"The streaminterval must be greater than or equal to 500 and less than or equal to 5000!",
		"The streaminterval must be greater than or equal to 500 and less than or equal to 5000!", nullptr,
		"Milliseconds between streaming rounds, 500 to 5000.", nullptr},
	{"pickupstreamindistance", SETTING_NUMBER, "50.0", PLAIN, true, nullptr, nullptr, nullptr, "Game units at which pickups stream in.",
		nullptr},
	{"pickupstreamoutdistance", SETTING_NUMBER, "100.0", PLAIN, true, nullptr, nullptr, nullptr, "Game units at which pickups stream out.",
		nullptr},
	{"maxadoptedelements", SETTING_INTEGER, "32", 0, 16384, 0, true, "The maxadoptedelements must be from 0 to 16384!",
		"The maxadoptedelements must be from 0 to 16384!", nullptr, "Elements one client may have adopted from its own game at once.", nullptr},
	{"synclocalentities", SETTING_BOOLEAN, "false", PLAIN, true, nullptr, nullptr, nullptr, "Let clients create vehicles and peds of their own.",
		nullptr},
	{"planes", SETTING_BOOLEAN, "false", PLAIN, false, nullptr, nullptr, nullptr, "Game option: planes.", nullptr},
	{"trains", SETTING_BOOLEAN, "false", PLAIN, false, nullptr, nullptr, nullptr, "Game option: trains.", nullptr},
	{"stuntjumps", SETTING_BOOLEAN, "false", PLAIN, false, nullptr, nullptr, nullptr, "Game option: stunt jumps.", nullptr},
	{"uniquestuntjumps", SETTING_BOOLEAN, "false", PLAIN, false, nullptr, nullptr, nullptr, "Game option: unique stunt jumps.", nullptr},
	{"gunshops", SETTING_BOOLEAN, "false", PLAIN, false, nullptr, nullptr, nullptr, "Game option: gun shops.", nullptr},
	{"toiletcamera", SETTING_BOOLEAN, "false", PLAIN, false, nullptr, nullptr, nullptr, "Game option: toilet camera.", nullptr},
	{"nametags", SETTING_BOOLEAN, "true", PLAIN, false, nullptr, nullptr, nullptr, "Game option: name tags.", nullptr},
	{"timesync", SETTING_BOOLEAN, "true", PLAIN, true, nullptr, nullptr, nullptr, "Send the world clock to clients.", nullptr},
	{"weathersync", SETTING_BOOLEAN, "true", PLAIN, true, nullptr, nullptr, nullptr, "Send the weather to clients.", nullptr},
	{"minuteduration", SETTING_NUMBER, "1.0", PLAIN, true, nullptr, nullptr, nullptr,
		"Real seconds per game minute, 0.01 to 3600 (the default is 2.0 for gta:iv).", nullptr},
	{"iv_nativemultiplayer", SETTING_BOOLEAN, "true", PLAIN, true, nullptr, nullptr, nullptr,
		"GTA IV only: relay the game's own multiplayer messages.", nullptr},
	{"iv_gamemode", SETTING_INTEGER, "8", ANY_LOW, ANY_HIGH, 0, false, nullptr, nullptr, nullptr, "GTA IV only: the game mode number.", nullptr},
	{"iv_episode", SETTING_INTEGER, "-1", ANY_LOW, ANY_HIGH, 0, true, nullptr, nullptr, nullptr, "GTA IV only: the episode number.", nullptr},
};

#undef PORT_RANGE
#undef TEXT
#undef PLAIN

// Looks a setting up by name, ignoring case, and aborts when it is not in the table, so every
// reader below can use the reference without a check.
const tSettingDef& DefOf(const char* szName)
{
	const tSettingDef* pDef = FindSettingDef(szName);
	// A name missing from the table is a programming error; fail loudly in every build.
	if (!pDef)
		abort();
	return *pDef;
}

// The same words as the configuration's boolean parsing: exactly true, false, 1 or 0, case
// sensitive. When it fails, *pValue is left as it was.
bool ParseBoolean(const char* szText, bool* pValue)
{
	if (std::strcmp(szText, "true") == 0 || std::strcmp(szText, "1") == 0)
		*pValue = true;
	else if (std::strcmp(szText, "false") == 0 || std::strcmp(szText, "0") == 0)
		*pValue = false;
	else
		return false;
	return true;
}

// The index of szText among the entry's words, ignoring case, or -1 when it is none of them or the
// entry has no word list.
int32_t FindWord(const tSettingDef& def, const char* szText)
{
	for (int32_t i = 0; def.m_rgszWords && def.m_rgszWords[i]; ++i)
		if (strcasecmp(def.m_rgszWords[i], szText) == 0)
			return i;
	return -1;
}

}

// The count comes from the array size, so it follows any entry added to the table.
const tSettingDef* GetSettingDefs(size_t* pCount)
{
	*pCount = sizeof(g_rgSettings) / sizeof(g_rgSettings[0]);
	return g_rgSettings;
}

// A linear search that ignores case, so "MaxPlayers" finds maxplayers; null when the name is
// unknown.
const tSettingDef* FindSettingDef(const char* szName)
{
	for (const tSettingDef& def : g_rgSettings)
		if (strcasecmp(def.m_szName, szName) == 0)
			return &def;
	return nullptr;
}

// The table default as text, "gta:iii" for game.
std::string SettingDefaultText(const char* szName)
{
	return DefOf(szName).m_szDefault;
}

// A default that is not a boolean word reads as false.
bool SettingDefaultBoolean(const char* szName)
{
	bool bValue = false;
	ParseBoolean(DefOf(szName).m_szDefault, &bValue);
	return bValue;
}

// "22000" gives 22000; strtol ignores any text after the digits.
int32_t SettingDefaultInteger(const char* szName)
{
	return static_cast<int32_t>(std::strtol(DefOf(szName).m_szDefault, nullptr, 10));
}

// "100.0" gives 100.
float SettingDefaultNumber(const char* szName)
{
	return std::strtof(DefOf(szName).m_szDefault, nullptr);
}

// Builds the sync policy from the syncbands and syncbudget defaults, "100:1 300:2 *:4" and 8.
tSyncPolicy SettingDefaultSyncPolicy()
{
	tSyncPolicy policy;
	// A default the parser refuses is a programming error; fail loudly in every build.
	if (!ParseSyncBands(DefOf("syncbands").m_szDefault, &policy.m_Bands))
		abort();
	policy.m_uiBudget = static_cast<uint32_t>(SettingDefaultInteger("syncbudget"));
	return policy;
}

// Returns true when llValue lies within the entry's minimum and maximum. Otherwise it logs the low
// or high message, with szWhere and the value when szWhere is given, and returns false. Without a
// context it only answers.
bool CheckSettingRange(const tSettingDef& def, int64_t llValue, Context* pContext, const char* szWhere)
{
	if (llValue >= def.m_llMin && llValue <= def.m_llMax)
		return true;
	// A negative value counts as above the range, as an unsigned reading would have it.
	const char* szMessage = llValue < def.m_llMin && llValue >= 0 ? def.m_szLowError : def.m_szHighError;
	if (pContext)
	{
		if (szWhere)
			pContext->LogError("%s (%s: %lld)", szMessage, szWhere, static_cast<long long>(llValue));
		else
			pContext->LogError("%s", szMessage);
	}
	return false;
}

// Reads the text or the table default, cut to the length limit when one is set: a 70-character
// servername keeps its first 63.
std::string CSettingsReader::Text(const char* szName) const
{
	const tSettingDef& def = DefOf(szName);
	std::string str = m_Config.GetStringValue(szName, def.m_szDefault);
	if (def.m_MaxLength && str.size() > def.m_MaxLength)
		str.resize(def.m_MaxLength);
	return str;
}

// Warns when the value is present but not a boolean word. The result still comes from
// GetBoolValue, which keeps the default in that case. Without a context nothing is logged.
bool CSettingsReader::Boolean(const char* szName) const
{
	bool bDefault = SettingDefaultBoolean(szName), bValue = false;
	if (m_pContext && m_Config.HasValue(szName))
	{
		std::string strText = m_Config.GetStringValue(szName, "");
		if (!ParseBoolean(strText.c_str(), &bValue))
			m_pContext->LogWarn("%s: '%s' is not true or false; using %s", DefOf(szName).m_szName, CleanLogText(strText.c_str()).c_str(),
				bDefault ? "true" : "false");
	}
	return m_Config.GetBoolValue(szName, bDefault);
}

// The value is read first so the warning can show what the text became. strtof reads a leading
// number, so "1.5x" gives 1.5 with a warning.
float CSettingsReader::Number(const char* szName) const
{
	float fValue = m_Config.GetFloatValue(szName, SettingDefaultNumber(szName));
	if (m_pContext && m_Config.HasValue(szName))
	{
		std::string strText = m_Config.GetStringValue(szName, "");
		char* pEnd = nullptr;
		std::strtof(strText.c_str(), &pEnd);
		if (pEnd == strText.c_str() || *pEnd != '\0')
			m_pContext->LogWarn("%s: '%s' is not a number; read as %g", DefOf(szName).m_szName, CleanLogText(strText.c_str()).c_str(),
				static_cast<double>(fValue));
	}
	return fValue;
}

// Reads the text or the default as a 64-bit number. It warns about text that is not a whole number
// in range, then lets CheckSettingRange log the entry's own message and decide. Only a value in
// range is written to *pValue.
bool CSettingsReader::Integer(const char* szName, int32_t* pValue) const
{
	const tSettingDef& def = DefOf(szName);
	std::string strText = m_Config.GetStringValue(szName, def.m_szDefault);
	// Text that is not a number reads as 0, as strtol has it; the range then decides.
	char* pEnd = nullptr;
	long long llValue = std::strtoll(strText.c_str(), &pEnd, 10);
	// The text is whole only when strtoll read at least one character and stopped at the end;
	// "12a" is not.
	bool bWhole = pEnd != strText.c_str() && *pEnd == '\0';
	// Said plainly, with what is allowed, before the setting's own message.
	if (m_pContext && m_Config.HasValue(szName) && (!bWhole || llValue < def.m_llMin || llValue > def.m_llMax))
		m_pContext->LogWarn("%s: '%s' is not a number from %lld to %lld", def.m_szName, CleanLogText(strText.c_str()).c_str(),
			static_cast<long long>(def.m_llMin), static_cast<long long>(def.m_llMax));
	// For port, "abc" reads as 0 and fails with the low message after the warning. For
	// syncinterval, the same text reads as 0 and passes.
	if (!CheckSettingRange(def, llValue, m_pContext))
		return false;
	*pValue = static_cast<int32_t>(llValue);
	return true;
}

// Narrows after the range check, so only entries whose range fits in uint16_t, such as the ports,
// read without losing bits.
bool CSettingsReader::Integer(const char* szName, uint16_t* pValue) const
{
	int32_t iValue = 0;
	if (!Integer(szName, &iValue))
		return false;
	*pValue = static_cast<uint16_t>(iValue);
	return true;
}

// Returns the index of the configured word. When the setting is missing or matches no word, it
// returns the index of the default word. A value that matches no word is warned about with the
// allowed words, then reported with the entry's low message.
int32_t CSettingsReader::Word(const char* szName) const
{
	const tSettingDef& def = DefOf(szName);
	// The default has to be one of the entry's words, or this returns -1.
	int32_t iDefault = FindWord(def, def.m_szDefault);
	// A missing or empty setting is not warned about.
	if (!m_Config.HasValue(szName))
		return iDefault;
	std::string strText = m_Config.GetStringValue(szName, def.m_szDefault);
	int32_t iWord = FindWord(def, strText.c_str());
	if (iWord >= 0)
		return iWord;
	if (m_pContext)
	{
		std::string strWords;
		// Joins the words with commas, giving "none, interval, replay" for syncmethod.
		for (const char* const* pszWord = def.m_rgszWords; pszWord && *pszWord; ++pszWord)
			strWords += std::string(strWords.empty() ? "" : ", ") + *pszWord;
		m_pContext->LogWarn("%s: '%s' is not one of %s; using %s", def.m_szName, CleanLogText(strText.c_str()).c_str(), strWords.c_str(),
			def.m_szDefault);
		m_pContext->LogError("%s", def.m_szLowError);
	}
	return iDefault;
}

// The lists and entries of server.xml, known names beside the settings.
static const char* const g_rgszConfigElements[] = {"resources", "modules", "anticheat", "cvar", "rule", "database"};

// Edits (insertions, deletions, changes, ignoring ASCII case) between two names.
static size_t EditDistance(const std::string& a, const std::string& b)
{
	// Two rows of the edit table: previous holds the distances for a's first i-1 characters,
	// current those for its first i.
	std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
	for (size_t j = 0; j <= b.size(); ++j)
		previous[j] = j;
	for (size_t i = 1; i <= a.size(); ++i)
	{
		current[0] = i;
		for (size_t j = 1; j <= b.size(); ++j)
		{
			bool bSame = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
			// Takes the cheapest of a deletion, an insertion, or a match or change. "prot" against
			// "port" costs 2, two changes.
			current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (bSame ? 0 : 1)});
		}
		previous.swap(current);
	}
	// After the last swap previous holds the final row, so its last cell is the distance between
	// the whole names.
	return previous[b.size()];
}

// Returns the nearest known element or setting name, or empty when every candidate is too far. On
// a tie the first found wins, and the list elements come before the settings.
std::string ClosestSettingName(const std::string& strName)
{
	std::vector<const char*> names(std::begin(g_rgszConfigElements), std::end(g_rgszConfigElements));
	for (const tSettingDef& def : g_rgSettings)
		names.push_back(def.m_szName);
	std::string strBest;
	// A candidate may be at most max(2, a third of the length) edits away: 2 for "prot" and 5 for
	// a 15-letter name. best starts one above that, so only a closer candidate replaces it.
	size_t best = std::max<size_t>(2, strName.size() / 3) + 1;
	for (const char* szName : names)
	{
		size_t distance = EditDistance(strName, szName);
		if (distance < best)
		{
			best = distance;
			strBest = szName;
		}
	}
	return strBest;
}

// Warns once for each child element of the root whose name, ignoring case, is neither a setting
// nor a known list element, and suggests a name when one is close enough.
void CSettingsReader::ReportUnknown() const
{
	CElementChunk* pRoot = m_Config.GetRoot();
	if (!m_pContext || !pRoot)
		return;
	for (CChunk* pChild : pRoot->m_Children)
	{
		// Only element children can be settings; null children and other kinds of chunk are
		// skipped.
		if (!pChild || pChild->m_uiKind != CHUNK_ELEMENT)
			continue;
		const std::string& strName = pChild->m_strName;
		bool bKnown = FindSettingDef(strName.c_str()) != nullptr;
		for (const char* szElement : g_rgszConfigElements)
			bKnown = bKnown || strcasecmp(szElement, strName.c_str()) == 0;
		if (bKnown)
			continue;
		std::string strClosest = ClosestSettingName(strName);
		if (strClosest.empty())
			m_pContext->LogWarn("unknown setting '%s'", CleanLogText(strName.c_str()).c_str());
		else
			m_pContext->LogWarn("unknown setting '%s' (did you mean '%s'?)", CleanLogText(strName.c_str()).c_str(), strClosest.c_str());
	}
}

// Warns for each table entry marked unsupported that the configuration sets to a non-empty value.
void CSettingsReader::ReportUnsupported() const
{
	if (!m_pContext)
		return;
	for (const tSettingDef& def : g_rgSettings)
		if (!def.m_bSupported && m_Config.HasValue(def.m_szName))
			m_pContext->LogWarn("%s: not supported yet", def.m_szName);
}

// Calls callback with the two attributes of each szElement child of pParent, in order. An entry
// missing the first attribute logs szMissingFirst. One missing only the second logs
// szMissingSecond, with the first value filled into that format. An incomplete entry logs through
// m_pContext, which must then be set.
void CSettingsReader::ForEachEntry(CElementChunk* pParent, const char* szElement, const char* szFirst, const char* szSecond,
	const char* szMissingFirst, const char* szMissingSecond, const std::function<void(const char*, const char*)>& callback) const
{
	if (!pParent)
		return;
	// The search resumes after the current entry's index, so each matching entry is visited once.
	for (CElementChunk* pEntry = pParent->FindElement(szElement); pEntry; pEntry = pParent->FindElement(szElement, pEntry->m_Index + 1))
	{
		const char* szFirstValue = pEntry->Attribute(szFirst);
		const char* szSecondValue = pEntry->Attribute(szSecond);
		if (!szFirstValue)
			m_pContext->LogError("%s", szMissingFirst);
		else if (!szSecondValue)
			m_pContext->LogError(szMissingSecond, CleanLogText(szFirstValue).c_str());
		else
			callback(szFirstValue, szSecondValue);
	}
}

// For each entry in table order, writes a help comment with its default, or "empty" when there is
// none, then the element with its example or default. An unsupported entry also has its element
// commented out, as in "<!-- <planes>false</planes> -->".
std::string WriteSettingsExample()
{
	std::string strOut;
	for (const tSettingDef& def : g_rgSettings)
	{
		strOut += "\t<!-- ";
		strOut += def.m_szHelp;
		strOut += " Default: ";
		strOut += *def.m_szDefault ? def.m_szDefault : "empty";
		strOut += def.m_bSupported ? ". -->\n" : ". Not supported yet. -->\n";
		const char* szValue = def.m_szExample ? def.m_szExample : def.m_szDefault;
		std::string strElement = std::string("<") + def.m_szName + ">" + szValue + "</" + def.m_szName + ">";
		strOut += def.m_bSupported ? "\t" + strElement + "\n" : "\t<!-- " + strElement + " -->\n";
	}
	return strOut;
}
