// Every scalar setting of server.xml in one table: its name, type, range, default and help.
// The parser, the example configuration and the tests all read this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Engine/SecurePassword.h"
#include "Multiplayer/HttpServer.h"
#include "Multiplayer/SyncPolicy.h"
#include "Server/ServerConfiguration.h"

namespace Astrel3D {
class Context;
}

// The server's version, as the first screen, "status", the query rules and the user agent give it.
constexpr const char* SERVER_VERSION = "1.7.0";

enum eSettingType
{
	SETTING_TEXT,
	SETTING_BOOLEAN,
	SETTING_INTEGER,
	SETTING_NUMBER,
	// One of a list of words, case-insensitive; stored as the word's index.
	SETTING_WORD,
	// "%d.%d.%d.%d"
	SETTING_VERSION,
	// Kept only as a bcrypt record.
	SETTING_PASSWORD,
};

struct tSettingDef
{
	const char* m_szName;
	eSettingType m_Type;
	// The default, written as it would be in server.xml; parsed like the file's text.
	const char* m_szDefault;
	// Integers: the accepted range, both ends included.
	int64_t m_llMin;
	int64_t m_llMax;
	// Texts: cut to this many characters; 0 keeps them whole.
	size_t m_MaxLength;
	// False: accepted and kept, but nothing acts on it yet (logged at start-up when present).
	bool m_bSupported;
	// Integers: logged as an error when the value is below the range (start-up fails);
	// words: logged when the word is unknown (the default is used).
	const char* m_szLowError;
	// Integers: logged when the value is above the range, or negative.
	const char* m_szHighError;
	// Words: the choices, in index order, ending with null.
	const char* const* m_rgszWords;
	// The example configuration's comment.
	const char* m_szHelp;
	// The example configuration's value, where it shows something other than the default.
	const char* m_szExample;
};

// The table, in the order the example configuration lists it.
const tSettingDef* GetSettingDefs(size_t* pCount);
// Null for a name the table does not have.
const tSettingDef* FindSettingDef(const char* szName);

// The table's defaults, read the way the file's text is.
std::string SettingDefaultText(const char* szName);
bool SettingDefaultBoolean(const char* szName);
int32_t SettingDefaultInteger(const char* szName);
float SettingDefaultNumber(const char* szName);
// syncbands and syncbudget's defaults.
Astrel3D::tSyncPolicy SettingDefaultSyncPolicy();

// Reads settings by the table: defaults, capacities, ranges and their messages.
class CSettingsReader
{
public:
	CSettingsReader(const CServerConfiguration& config, Astrel3D::Context* pContext) : m_Config(config), m_pContext(pContext) {}

	std::string Text(const char* szName) const;
	bool Boolean(const char* szName) const;
	float Number(const char* szName) const;
	// False, with the setting's message logged, when the value is outside its range.
	bool Integer(const char* szName, int32_t* pValue) const;
	bool Integer(const char* szName, uint16_t* pValue) const;
	// The index of the word; an unknown word logs the setting's message and gives the default.
	int32_t Word(const char* szName) const;
	// Whether server.xml sets it (an element with text).
	bool IsSet(const char* szName) const { return m_Config.HasValue(szName); }
	// Warns of each element of the file the server does not know, naming the closest known one.
	void ReportUnknown() const;
	// Logs "NAME: not supported yet" once for each setting the file sets that nothing acts on.
	void ReportUnsupported() const;
	// Runs the callback for each ELEMENT child of the parent that has both attributes; an entry
	// without the first logs szMissingFirst, one without the second logs szMissingSecond with
	// the first's value (%s), and is skipped.
	void ForEachEntry(Astrel3D::CElementChunk* pParent, const char* szElement, const char* szFirst, const char* szSecond,
		const char* szMissingFirst, const char* szMissingSecond, const std::function<void(const char*, const char*)>& callback) const;

private:
	const CServerConfiguration& m_Config;
	Astrel3D::Context* m_pContext;
};

// Checks an integer against a setting's range, logging its message; for values that come from
// elsewhere (the command line) with a prefix naming where.
bool CheckSettingRange(const tSettingDef& def, int64_t llValue, Astrel3D::Context* pContext, const char* szWhere = nullptr);

// The known name of server.xml nearest to the one given, when one is near enough; else empty.
std::string ClosestSettingName(const std::string& strName);

// The documented settings block of the example configuration, one comment and element each.
std::string WriteSettingsExample();

// The settings of server.xml as the server uses them; the defaults come from the settings table.
struct tServerSettings
{
	std::string m_strLogPath = SettingDefaultText("logpath");
	std::string m_strLogTimeStamp = SettingDefaultText("logtimestamp");
	std::string m_strBindIP = SettingDefaultText("bindip");
	std::string m_strServerName = SettingDefaultText("servername");
	std::string m_strGameMode = SettingDefaultText("gamemode");
	std::string m_strServerListingURL = SettingDefaultText("serverlistingurl");
	bool m_bServerBrowser = SettingDefaultBoolean("serverbrowser");
	int32_t m_iMaxPlayers = SettingDefaultInteger("maxplayers");
	bool m_bServerQuery = SettingDefaultBoolean("serverquery");
	uint16_t m_usPort = static_cast<uint16_t>(SettingDefaultInteger("port"));
	uint16_t m_usHTTPPort = static_cast<uint16_t>(SettingDefaultInteger("httpport"));
	std::string m_strHTTPURL = SettingDefaultText("httpurl");
	Astrel3D::tHttpLimits m_HTTPLimits = {SettingDefaultInteger("httpmaxconnections"), SettingDefaultInteger("httpmaxperaddress"),
		SettingDefaultInteger("httpidletimeout"), SettingDefaultInteger("httpcachesize")};
	uint16_t m_usRConPort = static_cast<uint16_t>(SettingDefaultInteger("rconport"));
	std::string m_strRConBindIP = SettingDefaultText("rconbindip");
	int32_t m_iRConIdleSeconds = SettingDefaultInteger("rconidletimeout");
	bool m_bHTTPServer = SettingDefaultBoolean("httpserver");
	bool m_bRCon = SettingDefaultBoolean("rcon");
	bool m_bMetrics = SettingDefaultBoolean("metrics");
	// SHA-256 of the metrics token in hexadecimal; empty for loopback only.
	std::string m_strMetricsTokenDigest;
	Astrel3D::CSecurePassword m_RConPassword;
	int32_t m_iChatRate = SettingDefaultInteger("chatrate");
	int32_t m_iChatBurst = SettingDefaultInteger("chatburst");
	int32_t m_iCommandRate = SettingDefaultInteger("commandrate");
	int32_t m_iCommandBurst = SettingDefaultInteger("commandburst");
	int32_t m_iKeyRate = SettingDefaultInteger("keyrate");
	int32_t m_iKeyBurst = SettingDefaultInteger("keyburst");
	int32_t m_iScriptTimeLimit = SettingDefaultInteger("scripttimelimit");
	bool m_bAutoReload = SettingDefaultBoolean("autoreload");
	int32_t m_iDbQueryTimeLimit = SettingDefaultInteger("dbquerytimelimit");
	int32_t m_iDbMaxRows = SettingDefaultInteger("dbmaxrows");
	int32_t m_iDbMaxConnections = SettingDefaultInteger("dbmaxconnections");
	int32_t m_iDbQueueSize = SettingDefaultInteger("dbqueuesize");
	std::string m_strDbAllowedHosts = SettingDefaultText("dballowedhosts");
	int32_t m_iMaxPacketSize = SettingDefaultInteger("maxpacketsize");
	int32_t m_iRelayRate = SettingDefaultInteger("relayrate");
	int32_t m_iRelayBurst = SettingDefaultInteger("relayburst");
	int32_t m_iLogMaxSize = SettingDefaultInteger("logmaxsize");
	int32_t m_iLogFiles = SettingDefaultInteger("logfiles");
	int32_t m_iMaxPeersPerAddress = SettingDefaultInteger("maxpeersperaddress");
	int32_t m_iPeerMargin = SettingDefaultInteger("peermargin");
	int32_t m_iJoinTimeout = SettingDefaultInteger("jointimeout");
	int32_t m_iReadyTimeout = SettingDefaultInteger("readytimeout");
	int32_t m_iQueryRate = SettingDefaultInteger("queryrate");
	int32_t m_iQueryBurst = SettingDefaultInteger("queryburst");
	int32_t m_iQueryBudget = SettingDefaultInteger("querybudget");
	int32_t m_iMaxWaitingData = SettingDefaultInteger("maxwaitingdata");
	int32_t m_iMaxReliableQueue = SettingDefaultInteger("maxreliablequeue");
	int32_t m_iSyncThreads = SettingDefaultInteger("syncthreads");
	uint16_t m_usSyncInterval = static_cast<uint16_t>(SettingDefaultInteger("syncinterval"));
	Astrel3D::tSyncPolicy m_SyncPolicy = SettingDefaultSyncPolicy();
	int32_t m_iWaitEventTimeout = SettingDefaultInteger("waiteventtimeout");
	// The index of the word in the settings table.
	int32_t m_iSyncMethod = SYNC_METHOD_INTERVAL;
	int32_t m_iSyncPacketPriority = 3;
	bool m_bSyncPacketReliable = SettingDefaultBoolean("syncpacketreliable");
	bool m_bSyncPacketUnsequenced = SettingDefaultBoolean("syncpacketunsequenced");
	bool m_bDuplicateNames = SettingDefaultBoolean("duplicatenames");
	bool m_bMultithreaded = SettingDefaultBoolean("multithreaded");
	int32_t m_rgiMinClientVersion[4] = {1, 0, 0, 0};
	Astrel3D::CSecurePassword m_Password;
	std::string m_strGame = SettingDefaultText("game");
	int32_t m_iGameId = 1;
	float m_fStreamInDistance = SettingDefaultNumber("streamindistance");
	float m_fStreamOutDistance = SettingDefaultNumber("streamoutdistance");
	uint16_t m_usStreamInterval = static_cast<uint16_t>(SettingDefaultInteger("streaminterval"));

	enum eSyncMethod
	{
		SYNC_METHOD_NONE = 0,
		SYNC_METHOD_INTERVAL = 1,
		SYNC_METHOD_REPLAY = 2,
	};
};
