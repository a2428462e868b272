// server.xml and the command line: reading the settings, the log file they name.
#include "Engine/Scripting.h"
#include "Scripting/HTTPMgr.h"
#include "Server/BaseServer.h"
#include "Server/CommandLine.h"
#include "Server/ServerResourceMgr.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "Engine/Digests.h"
#include "Engine/FileSystem.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/DatabaseURI.h"
#include "Server/GameIds.h"
#include "Server/ServerSettings.h"

using namespace Astrel3D;

// Unknown entries are reported right after parsing. Unsupported ones are reported only after
// ParseConfig accepts the values. The result codes tell a missing file, a parse failure and
// rejected values apart.
CBaseServer::eLoadConfigResult CBaseServer::LoadConfig(const char* szPath)
{
	FILE* pFile = fopen(szPath, "rb");
	if (!pFile)
	{
		m_pContext->LogError("I can't start because server.xml doesn't exist...");
		return LOADCONFIG_MISSING;
	}
	Strong<Stream> pStream = Adopt<Stream>(new CStandardStream(pFile));
	CServerConfiguration config;
	std::string strFile = szPath;
	// Only the part after the last '/' is passed to Load. Example: "conf/server.xml" gives
	// "server.xml", and a path without '/' is passed whole.
	strFile = strFile.substr(strFile.rfind('/') == std::string::npos ? 0 : strFile.rfind('/') + 1);
	if (!config.Load(pStream, strFile.c_str()))
	{
		m_pContext->LogError("I can't start because server.xml failed to parse...");
		return LOADCONFIG_PARSE_FAILED;
	}
	CSettingsReader(config, m_pContext).ReportUnknown();
	if (!ParseConfig(&config))
		return LOADCONFIG_REJECTED;
	CSettingsReader(config, m_pContext).ReportUnsupported();
	return LOADCONFIG_OK;
}

// Matches case-insensitively against the five listed names, so "GTA:VC" matches "gta:vc". Unknown
// or empty text gives -1.
int GetGameIdFromName(const char* szGame)
{
	static const struct
	{
		const char* m_szName;
		int m_iId;
	} games[] = {{"gta:iii", GAME_GTA_III}, {"gta:vc", GAME_GTA_VC}, {"gta:sa", GAME_GTA_SA}, {"gta:iv", GAME_GTA_IV}, {"bully", GAME_BULLY}};
	for (const auto& game : games)
		if (strcasecmp(szGame, game.m_szName) == 0)
			return game.m_iId;
	return -1;
}

// The log is m_strLogPath/ServerLog.log. A relative path goes through the file system: an existing
// file is opened, or a new one is created when opening fails. The stream is then moved to its end
// so new lines are appended. If no stream can be opened, a warning is logged and file logging is
// not started.
void CBaseServer::OpenLogFile()
{
	std::string strName = m_Settings.m_strLogPath + "/ServerLog.log";
	Strong<Stream> pStream;
	if (strName[0] == '/')
	{
		// An absolute path is where the operator asked for the log, not under the server's folder.
		FILE* pFile = fopen(strName.c_str(), "ab");
		if (pFile)
			pStream.New(new CStandardStream(pFile));
	}
	else
	{
		CFileSystem* pFileSystem = m_pContext->GetFileSystem();
		if (pFileSystem)
		{
			pStream.New(pFileSystem->Open(strName.c_str(), true));
			if (pStream.IsNull())
				pStream.New(pFileSystem->Create(strName.c_str()));
		}
		if (!pStream.IsNull())
			pStream->Seek(0, SEEK_ORIGIN_END);
	}
	if (pStream.IsNull())
	{
		m_pContext->LogWarn("Could not open the log file %s: %s; running without a log file.",
			CleanLogText(strName.c_str()).c_str(), strerror(errno));
		return;
	}
	m_pContext->GetFileLog()->StartLogging(pStream);
}

// Gives the same file OpenLogFile uses. A relative path is resolved against the executable
// directory, so "logs" becomes the executable directory + "/logs/ServerLog.log". The result is
// empty when no log path is set.
std::string CBaseServer::GetLogFilePath() const
{
	if (m_Settings.m_strLogPath.empty())
		return "";
	std::string strName = m_Settings.m_strLogPath + "/ServerLog.log";
	return strName[0] == '/' ? strName : m_pContext->GetExecutableDirectory() + "/" + strName;
}

// Rotates only when a log path is set, logmaxsize is positive, the file exists and its size is at
// least logmaxsize KiB. Example with logfiles 3: .3 is removed, .2 becomes .3, .1 becomes .2, the
// log becomes .1, and a fresh log is opened.
void CBaseServer::RotateLogIfFull()
{
	std::string strPath = GetLogFilePath();
	struct stat info;
	// The KiB limit is multiplied in 64 bits so large values cannot overflow int. Example: 1024
	// gives a 1048576-byte threshold.
	if (strPath.empty() || m_Settings.m_iLogMaxSize <= 0 || stat(strPath.c_str(), &info) != 0 ||
		static_cast<uint64_t>(info.st_size) < static_cast<uint64_t>(m_Settings.m_iLogMaxSize) * 1024)
		return;
	int iKeep = m_Settings.m_iLogFiles;
	std::remove((strPath + "." + std::to_string(iKeep)).c_str());
	for (int i = iKeep - 1; i >= 1; --i)
		std::rename((strPath + "." + std::to_string(i)).c_str(), (strPath + "." + std::to_string(i + 1)).c_str());
	std::rename(strPath.c_str(), (strPath + ".1").c_str());
	// Reopening creates a new ServerLog.log, since the old file now carries the .1 name.
	OpenLogFile();
}

// Settings are read in a fixed order, and any rejected value returns false at once, leaving
// m_Settings partly updated. The log file is opened first so later messages can reach it. The
// database limits are stored before ReadDatabases copies them.
bool CBaseServer::ParseConfig(CServerConfiguration* pConfig)
{
	tServerSettings& s = m_Settings;
	CSettingsReader reader(*pConfig, m_pContext);

	s.m_strLogPath = reader.Text("logpath");
	if (!reader.Integer("logmaxsize", &s.m_iLogMaxSize) || !reader.Integer("logfiles", &s.m_iLogFiles))
		return false;
	s.m_strLogTimeStamp = reader.Text("logtimestamp");
	// The time format is set before the log file opens, so its first lines already use it.
	m_pContext->GetFileLog()->SetTimeFormat(s.m_strLogTimeStamp.c_str());
	if (!s.m_strLogPath.empty())
		OpenLogFile();

	s.m_strBindIP = reader.Text("bindip");
	s.m_strRConBindIP = reader.Text("rconbindip");
	s.m_strServerName = reader.Text("servername");
	s.m_strGameMode = reader.Text("gamemode");
	s.m_strServerListingURL = reader.Text("serverlistingurl");
	s.m_bServerBrowser = reader.Boolean("serverbrowser");
	if (!reader.Integer("maxplayers", &s.m_iMaxPlayers))
		return false;

	s.m_bServerQuery = reader.Boolean("serverquery");
	if (!reader.Integer("port", &s.m_usPort) || !reader.Integer("httpport", &s.m_usHTTPPort))
		return false;
	s.m_strHTTPURL = reader.Text("httpurl");
	if (!reader.Integer("rconport", &s.m_usRConPort))
		return false;
	s.m_bHTTPServer = reader.Boolean("httpserver");
	s.m_bRCon = reader.Boolean("rcon");
	s.m_bMetrics = reader.Boolean("metrics");
	{
		// Only the SHA-256 hex digest of the metrics token is kept. The plaintext copy is wiped
		// with OPENSSL_cleanse, and an empty token leaves the digest empty.
		std::string strToken = reader.Text("metricstoken");
		s.m_strMetricsTokenDigest.clear();
		if (!strToken.empty())
		{
			CSHA256 digest;
			digest.Update(strToken.data(), strToken.size());
			s.m_strMetricsTokenDigest = digest.FinalHex();
			OPENSSL_cleanse(&strToken[0], strToken.size());
		}
	}
	if (s.m_bRCon)
	{
		// The port clash and the password are checked only when rcon is enabled.
		if (s.m_usRConPort == s.m_usHTTPPort)
		{
			m_pContext->LogError("The rconport and httpport cannot match!");
			return false;
		}
		if (!s.m_RConPassword.Set(reader.Text("rconpassword").c_str()))
		{
			m_pContext->LogError("Could not store the remote console password!");
			return false;
		}
	}

	if (!reader.Integer("httpmaxconnections", &s.m_HTTPLimits.m_iMaxConnections) ||
		!reader.Integer("httpmaxperaddress", &s.m_HTTPLimits.m_iMaxPerAddress) || !reader.Integer("httpidletimeout", &s.m_HTTPLimits.m_iIdleSeconds) ||
		!reader.Integer("httpcachesize", &s.m_HTTPLimits.m_iCacheKiB) || !reader.Integer("rconidletimeout", &s.m_iRConIdleSeconds))
		return false;
	{
		int32_t iMaxResponse = 0;
		if (!reader.Integer("httpmaxresponse", &iMaxResponse))
			return false;
		std::string strError;
		if (!m_pHTTPMgr->GetHostPolicy().Set(reader.Text("httpallowhosts"), &strError))
		{
			m_pContext->LogError("The httpallowhosts entry %s!", strError.c_str());
			return false;
		}
		// The response limit is stored only after the host policy was accepted. A negative value
		// read here would become a huge unsigned limit.
		m_pHTTPMgr->m_ullMaxRequestResponseBytes = static_cast<uint64_t>(iMaxResponse);
	}
	if (!reader.Integer("chatrate", &s.m_iChatRate) || !reader.Integer("chatburst", &s.m_iChatBurst) || !reader.Integer("commandrate", &s.m_iCommandRate)
		|| !reader.Integer("commandburst", &s.m_iCommandBurst) || !reader.Integer("keyrate", &s.m_iKeyRate) || !reader.Integer("keyburst", &s.m_iKeyBurst))
		return false;
	if (!reader.Integer("maxpacketsize", &s.m_iMaxPacketSize) || !reader.Integer("maxwaitingdata", &s.m_iMaxWaitingData) ||
		!reader.Integer("maxreliablequeue", &s.m_iMaxReliableQueue))
		return false;
	if (!reader.Integer("relayrate", &s.m_iRelayRate) || !reader.Integer("relayburst", &s.m_iRelayBurst))
		return false;
	if (!reader.Integer("scripttimelimit", &s.m_iScriptTimeLimit))
		return false;
	s.m_bAutoReload = reader.Boolean("autoreload");
	if (!reader.Integer("dbquerytimelimit", &s.m_iDbQueryTimeLimit) || !reader.Integer("dbmaxrows", &s.m_iDbMaxRows) ||
		!reader.Integer("dbmaxconnections", &s.m_iDbMaxConnections) || !reader.Integer("dbqueuesize", &s.m_iDbQueueSize))
		return false;
	s.m_strDbAllowedHosts = reader.Text("dballowedhosts");
	if (!ReadDatabases(pConfig))
		return false;
	if (!reader.Integer("maxpeersperaddress", &s.m_iMaxPeersPerAddress) || !reader.Integer("peermargin", &s.m_iPeerMargin) ||
		!reader.Integer("jointimeout", &s.m_iJoinTimeout) || !reader.Integer("readytimeout", &s.m_iReadyTimeout))
		return false;
	if (!reader.Integer("queryrate", &s.m_iQueryRate) || !reader.Integer("queryburst", &s.m_iQueryBurst) ||
		!reader.Integer("querybudget", &s.m_iQueryBudget))
		return false;
	if (!reader.Integer("syncinterval", &s.m_usSyncInterval) || !reader.Integer("waiteventtimeout", &s.m_iWaitEventTimeout))
		return false;
	int32_t iSyncBudget = 0;
	if (!reader.Integer("syncbudget", &iSyncBudget) || !reader.Integer("syncthreads", &s.m_iSyncThreads))
		return false;
	s.m_SyncPolicy = SettingDefaultSyncPolicy();
	// The policy starts from the defaults. Only the budget is overwritten here, and the bands are
	// parsed into the default band list.
	s.m_SyncPolicy.m_uiBudget = static_cast<uint32_t>(iSyncBudget);
	std::string strBands = reader.Text("syncbands");
	if (!ParseSyncBands(strBands.c_str(), &s.m_SyncPolicy.m_Bands))
		m_pContext->LogWarn("syncbands: '%s' is not DISTANCE:ROUNDS entries with increasing distances and rounds from 1 to 255, ending with *:ROUNDS; using %s",
			CleanLogText(strBands.c_str()).c_str(), SettingDefaultText("syncbands").c_str());
	s.m_iSyncMethod = reader.Word("syncmethod");
	s.m_iSyncPacketPriority = reader.Word("syncpacketpriority");
	s.m_bSyncPacketReliable = reader.Boolean("syncpacketreliable");
	s.m_bSyncPacketUnsequenced = reader.Boolean("syncpacketunsequenced");
	s.m_bDuplicateNames = reader.Boolean("duplicatenames");
	s.m_bMultithreaded = reader.Boolean("multithreaded");
	int32_t rgiVersion[4] = {0, 0, 0, 0};
	// sscanf's result is not checked, so parts it cannot read stay 0. Example: "1.2" gives {1, 2,
	// 0, 0}.
	sscanf(reader.Text("minclientversion").c_str(), "%d.%d.%d.%d", &rgiVersion[0], &rgiVersion[1], &rgiVersion[2], &rgiVersion[3]);
	std::copy(rgiVersion, rgiVersion + 4, s.m_rgiMinClientVersion);

	if (!s.m_Password.Set(reader.Text("password").c_str()))
	{
		m_pContext->LogError("Could not store the server password!");
		return false;
	}

	// Modules are loaded after every plain setting is read and before DefineAllClasses is called.
	if (!LoadModules(pConfig))
		return false;

	if (!GetScripting()->DefineAllClasses())
	{
		m_pContext->LogError("Unable to define all classes");
		return false;
	}

	// Entries without src are skipped silently. A privileged value of "true"/"1" or "false"/"0"
	// sets the flag, and any other value leaves it as it was. Every entry with src joins
	// m_StartupResources, which is cleared first.
	m_pResourceMgr->RefreshResources(false);
	m_StartupResources.clear();
	if (CElementChunk* pResources = pConfig->GetRoot()->FindElement("resources"))
	{
		for (CElementChunk* pResource = pResources->FindElement("resource"); pResource; pResource = pResources->FindElement("resource", pResource->m_Index + 1))
		{
			const char* szSource = pResource->Attribute("src");
			if (!szSource)
				continue;
			const char* szPrivileged = pResource->Attribute("privileged");
			if (szPrivileged && (!strcmp(szPrivileged, "true") || !strcmp(szPrivileged, "1")))
				m_pResourceMgr->SetPrivileged(szSource, true);
			else if (szPrivileged && (!strcmp(szPrivileged, "false") || !strcmp(szPrivileged, "0")))
				m_pResourceMgr->SetPrivileged(szSource, false);
			m_StartupResources.push_back(szSource);
		}
	}

	CElementChunk* pRoot = pConfig->GetRoot();
	// Each cvar and rule element needs name and value attributes, and the two messages are what
	// ForEachEntry is given for a missing one. Rules from the file go to SetRule without setRule's
	// length and count limits.
	reader.ForEachEntry(pRoot, "cvar", "name", "value", "CVar in config without name attribute!", "CVar %s in config without value attribute!",
		[this](const char* szName, const char* szValue) { m_CVars.Set(szName, szValue); });
	reader.ForEachEntry(pRoot, "rule", "name", "value", "Rule in config without name attribute!", "Rule %s in config without value attribute!",
		[this](const char* szName, const char* szValue) { SetRule(szName, szValue); });

	s.m_strGame = reader.Text("game");
	s.m_iGameId = GetGameIdFromName(s.m_strGame.c_str());
	// m_AcceptedGames is reset to the single configured id, which is -1 for an unknown game.
	m_AcceptedGames.assign(1, s.m_iGameId);

	s.m_fStreamInDistance = reader.Number("streamindistance");
	s.m_fStreamOutDistance = reader.Number("streamoutdistance");
	// The last integer read decides the method's result.
	return reader.Integer("streaminterval", &s.m_usStreamInterval);
}

// The limits are handed to the database manager before its named list is cleared and rebuilt. An
// invalid entry returns false, leaving the entries before it registered.
bool CBaseServer::ReadDatabases(CServerConfiguration* pConfig)
{
	tDatabaseSettings settings;
	settings.m_Limits.m_uiTimeLimitMs = static_cast<uint32_t>(m_Settings.m_iDbQueryTimeLimit);
	settings.m_Limits.m_uiMaxRows = static_cast<uint32_t>(m_Settings.m_iDbMaxRows);
	settings.m_uiMaxConnections = static_cast<uint32_t>(m_Settings.m_iDbMaxConnections);
	settings.m_uiQueueSize = static_cast<uint32_t>(m_Settings.m_iDbQueueSize);
	settings.m_strAllowedHosts = m_Settings.m_strDbAllowedHosts;
	m_pDatabaseMgr->SetSettings(settings);
	m_pDatabaseMgr->ClearNamedDatabases();
	CElementChunk* pRoot = pConfig->GetRoot();
	for (CElementChunk* pEntry = pRoot->FindElement("database"); pEntry; pEntry = pRoot->FindElement("database", pEntry->m_Index + 1))
	{
		const char* szName = pEntry->Attribute("name");
		const char* szURI = pEntry->Attribute("uri");
		const char* szResources = pEntry->Attribute("resources");
		tDatabaseURI uri;
		std::string strError;
		// The address is never logged: it may hold a password.
		if (!szName || !*szName || std::strchr(szName, ':'))
		{
			m_pContext->LogError("A database in server.xml needs a name without ':'!");
			return false;
		}
		if (!szURI || !uri.Parse(szURI, strError))
		{
			// Only the name and the parser's error text are logged, never szURI.
			m_pContext->LogError("The database %s in server.xml: %s!", CleanLogText(szName).c_str(), szURI ? strError.c_str() : "no uri");
			return false;
		}
		std::vector<std::string> resources;
		std::string strList = szResources ? szResources : "";
		// The <= lets the piece after the last comma, or the whole string when there is no comma,
		// be processed once. Example: " a, ,b " gives the pieces " a", " " and "b ", which become
		// {"a", "b"}.
		for (size_t start = 0; start <= strList.size();)
		{
			size_t comma = strList.find(',', start);
			std::string strResource = strList.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
			strResource.erase(0, strResource.find_first_not_of(" \t"));
			// An all-blank piece is emptied by the first erase. find_last_not_of then returns
			// npos, and npos + 1 is 0, so this erase does nothing and the empty piece is dropped.
			strResource.erase(strResource.find_last_not_of(" \t") + 1);
			if (!strResource.empty())
				resources.push_back(strResource);
			// With no further comma, start moves past the end, which ends the loop.
			start = comma == std::string::npos ? strList.size() + 1 : comma + 1;
		}
		m_pDatabaseMgr->SetNamedDatabase(szName, szURI, resources);
	}
	return true;
}

// Command-line values override the ones read from server.xml. Ports are checked against the same
// setting definitions, the player count is copied unchecked, and the bind address is cut to 63
// characters.
bool CBaseServer::ApplyCommandLine(const tCommandLine& commandLine)
{
	// Ports from the command line are checked like the file's; the player limit may go past 127.
	struct
	{
		const Optional<int>& m_Option;
		const char* m_szSetting;
		uint16_t& m_usPort;
	} ports[] = {{commandLine.m_Port, "port", m_Settings.m_usPort}, {commandLine.m_HTTPPort, "httpport", m_Settings.m_usHTTPPort},
		{commandLine.m_RConPort, "rconport", m_Settings.m_usRConPort}};
	for (auto& port : ports)
	{
		if (!port.m_Option.m_bSet)
			continue;
		// A port out of range returns false before it is assigned. Ports earlier in the list stay
		// applied.
		if (!CheckSettingRange(*FindSettingDef(port.m_szSetting), port.m_Option.m_Value, m_pContext, "command line"))
			return false;
		port.m_usPort = static_cast<uint16_t>(port.m_Option.m_Value);
	}
	if (commandLine.m_MaxPlayers.m_bSet)
		m_Settings.m_iMaxPlayers = commandLine.m_MaxPlayers.m_Value;
	if (commandLine.m_BindIP.m_bSet)
		m_Settings.m_strBindIP = commandLine.m_BindIP.m_Value.substr(0, 63);
	if (commandLine.m_Multithreaded.m_bSet)
		m_Settings.m_bMultithreaded = commandLine.m_Multithreaded.m_Value;
	return true;
}
