#include "Server/BaseServer.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Engine/FileSystem.h"
#include "Engine/OS.h"
#include "Server/ServerCommandHandlers.h"
#include "Server/SignalHandlers.h"

using namespace Astrel3D;

CBaseServer* g_pServer = nullptr;

// Console lines longer than this are not run.
static constexpr size_t MAX_CONSOLE_LINE = 255;
// The input thread reads lines of at most this many bytes; longer ones are dropped whole.
static constexpr size_t INPUT_BUFFER_SIZE = 4096;
// How often the input thread looks at the quit event while stdin is idle.
static constexpr int INPUT_POLL_MS = 100;

CBaseServer::CBaseServer(Context* pContext)
	: m_pContext(pContext),
	  m_Machines(this),
	  m_pElementManager(new CNetObjectMgr(&m_Machines, this)),
	  m_pCommandHandlers(new CCommandHandlers())
{
	RegisterServerCommands(this, m_pCommandHandlers.get());
}

CBaseServer::~CBaseServer()
{
	m_ConsoleLines.Clear();
	// The input thread must be gone before the queue and the quit event it touches.
	if (m_pInputThread)
	{
		m_QuitEvent.Signal();
		m_pInputThread->Join();
		m_pInputThread.reset();
	}
	m_pCommandHandlers.reset();
	if (g_pServer == this)
		g_pServer = nullptr;
}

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
	if (!config.Load(pStream))
	{
		m_pContext->LogError("I can't start because server.xml failed to parse...");
		return LOADCONFIG_PARSE_FAILED;
	}
	return ParseConfig(&config) ? LOADCONFIG_OK : LOADCONFIG_REJECTED;
}

int GetGameIdFromName(const char* szGame)
{
	static const struct
	{
		const char* m_szName;
		int m_iId;
	} games[] = {{"gta:iii", 1}, {"gta:vc", 2}, {"gta:sa", 3}, {"gta:iv", 5}, {"bully", 7}};
	for (const auto& game : games)
		if (strcasecmp(szGame, game.m_szName) == 0)
			return game.m_iId;
	return -1;
}

// Names and addresses hold 63 characters.
static constexpr size_t SHORT_TEXT = 63;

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

bool CBaseServer::LoadModule(const char* szSource)
{
	std::string strPath = std::string(szSource) + ".so";
	void* pLibrary = OS::LoadObject(strPath.c_str());
	if (!pLibrary)
	{
		m_pContext->LogWarn("Module %s failed to load!", CleanLogText(strPath.c_str()).c_str());
		return false;
	}
	if (!OS::LoadFunction(pLibrary, "RegisterModule"))
	{
		m_pContext->LogWarn("'RegisterModule' undefined in module %s!", CleanLogText(strPath.c_str()).c_str());
		OS::UnloadObject(pLibrary);
		return false;
	}
	// Registration needs the module interface of the scripting facade, which this build lacks.
	m_pContext->LogWarn("Module %s failed to register: %s", CleanLogText(strPath.c_str()).c_str(),
		"native modules are not supported by this build yet");
	OS::UnloadObject(pLibrary);
	return false;
}

bool CBaseServer::LoadModules(CServerConfiguration* pConfig)
{
	CElementChunk* pModules = pConfig->GetRoot()->FindElement("modules");
	if (!pModules)
		return true;
	m_pContext->Log("Loading modules...");
	int iEntries = 0, iLoaded = 0, iFailed = 0;
	for (CElementChunk* pModule = pModules->FindElement("module"); pModule; pModule = pModules->FindElement("module", pModule->m_Index + 1))
	{
		++iEntries;
		const char* szSource = pModule->Attribute("src");
		if (!szSource)
		{
			m_pContext->LogError("Error loading module: attribute src not defined!");
			++iFailed;
			continue;
		}
		if (LoadModule(szSource))
		{
			m_pContext->Log("Loaded module %s", CleanLogText(szSource).c_str());
			++iLoaded;
		}
		else
		{
			m_pContext->LogError("Error loading module %s!", CleanLogText(szSource).c_str());
			++iFailed;
		}
	}
	m_pContext->LogMessage(iFailed ? LOGTYPE_WARN : LOGTYPE_INFO, "%i/%i Modules loaded, %i failed", iLoaded, iEntries, iFailed);
	return true;
}

bool CBaseServer::ParseConfig(CServerConfiguration* pConfig)
{
	tServerSettings& s = m_Settings;
	const tServerSettings defaults;

	s.m_strLogPath = pConfig->GetStringValue("logpath", "");
	s.m_strLogTimeStamp = pConfig->GetStringValue("logtimestamp", defaults.m_strLogTimeStamp.c_str(), SHORT_TEXT);
	m_pContext->GetFileLog()->SetTimeFormat(s.m_strLogTimeStamp.c_str());
	if (!s.m_strLogPath.empty())
		OpenLogFile();

	s.m_strBindIP = pConfig->GetStringValue("bindip", "", SHORT_TEXT);
	s.m_strServerName = pConfig->GetStringValue("servername", "", SHORT_TEXT);
	s.m_strGameMode = pConfig->GetStringValue("gamemode", "", SHORT_TEXT);
	s.m_strServerListingURL = pConfig->GetStringValue("serverlistingurl", tServerSettings::DEFAULT_SERVER_LISTING_HOST, SHORT_TEXT);
	s.m_bServerBrowser = pConfig->GetBoolValue("serverbrowser", false);

	s.m_iMaxPlayers = pConfig->GetInt32Value("maxplayers", defaults.m_iMaxPlayers);
	if (s.m_iMaxPlayers == 0)
	{
		m_pContext->LogError("The max players should at least be 1!");
		return false;
	}
	if (s.m_iMaxPlayers < 0 || s.m_iMaxPlayers > 127)
	{
		m_pContext->LogError("The max players should not be set to anything more than 127!");
		return false;
	}

	s.m_bServerQuery = pConfig->GetBoolValue("serverquery", true);
	s.m_usPort = static_cast<uint16_t>(pConfig->GetInt32Value("port", defaults.m_usPort));
	s.m_usHTTPPort = static_cast<uint16_t>(pConfig->GetInt32Value("httpport", defaults.m_usHTTPPort));
	s.m_strHTTPURL = pConfig->GetStringValue("httpurl", "");
	s.m_usRConPort = static_cast<uint16_t>(pConfig->GetInt32Value("rconport", defaults.m_usRConPort));
	s.m_bHTTPServer = pConfig->GetBoolValue("httpserver", true);
	s.m_bRCon = pConfig->GetBoolValue("rcon", false);
	if (s.m_bRCon)
	{
		if (s.m_usRConPort == s.m_usHTTPPort)
		{
			m_pContext->LogError("The rconport and httpport cannot match!");
			return false;
		}
		if (!s.m_RConPassword.Set(pConfig->GetStringValue("rconpassword", "").c_str()))
		{
			m_pContext->LogError("Could not store the remote console password!");
			return false;
		}
	}

	s.m_usSyncInterval = static_cast<uint16_t>(pConfig->GetInt32Value("syncinterval", defaults.m_usSyncInterval));
	s.m_iWaitEventTimeout = pConfig->GetInt32Value("waiteventtimeout", defaults.m_iWaitEventTimeout);
	std::string strSyncMethod = pConfig->GetStringValue("syncmethod", "interval");
	if (strcasecmp(strSyncMethod.c_str(), "none") == 0)
		s.m_iSyncMethod = tServerSettings::SYNC_METHOD_NONE;
	else if (strcasecmp(strSyncMethod.c_str(), "interval") == 0)
		s.m_iSyncMethod = tServerSettings::SYNC_METHOD_INTERVAL;
	else if (strcasecmp(strSyncMethod.c_str(), "replay") == 0)
		s.m_iSyncMethod = tServerSettings::SYNC_METHOD_REPLAY;
	else
	{
		m_pContext->LogError("Invalid syncmethod specified, using interval!");
		s.m_iSyncMethod = tServerSettings::SYNC_METHOD_INTERVAL;
	}
	static const char* const rgszPriorities[] = {"immediate", "high", "medium", "low"};
	std::string strPriority = pConfig->GetStringValue("syncpacketpriority", "low");
	s.m_iSyncPacketPriority = -1;
	for (int i = 0; i < 4; ++i)
		if (strcasecmp(strPriority.c_str(), rgszPriorities[i]) == 0)
			s.m_iSyncPacketPriority = i;
	if (s.m_iSyncPacketPriority < 0)
	{
		m_pContext->LogError("Invalid syncpriority specified, using low!");
		s.m_iSyncPacketPriority = 3;
	}
	s.m_bSyncPacketReliable = pConfig->GetBoolValue("syncpacketreliable", false);
	s.m_bSyncPacketUnsequenced = pConfig->GetBoolValue("syncpacketunsequenced", false);
	s.m_bDuplicateNames = pConfig->GetBoolValue("duplicatenames", false);
	s.m_bMultithreaded = pConfig->GetBoolValue("multithreaded", false);
	int32_t rgiVersion[4] = {1, 0, 0, 0};
	sscanf(pConfig->GetStringValue("minclientversion", "1.0.0.0").c_str(), "%d.%d.%d.%d", &rgiVersion[0], &rgiVersion[1], &rgiVersion[2], &rgiVersion[3]);
	std::copy(rgiVersion, rgiVersion + 4, s.m_rgiMinClientVersion);

	if (!s.m_Password.Set(pConfig->GetStringValue("password", "").c_str()))
	{
		m_pContext->LogError("Could not store the server password!");
		return false;
	}

	if (!LoadModules(pConfig))
		return false;

	// The script engines define their classes here once they exist; none can fail yet.

	m_StartupResources.clear();
	if (CElementChunk* pResources = pConfig->GetRoot()->FindElement("resources"))
	{
		for (CElementChunk* pResource = pResources->FindElement("resource"); pResource; pResource = pResources->FindElement("resource", pResource->m_Index + 1))
		{
			if (const char* szSource = pResource->Attribute("src"))
				m_StartupResources.push_back(szSource);
		}
	}

	CElementChunk* pRoot = pConfig->GetRoot();
	for (CElementChunk* pCVar = pRoot->FindElement("cvar"); pCVar; pCVar = pRoot->FindElement("cvar", pCVar->m_Index + 1))
	{
		const char* szName = pCVar->Attribute("name");
		const char* szValue = pCVar->Attribute("value");
		if (!szName)
			m_pContext->LogError("CVar in config without name attribute!");
		else if (!szValue)
			m_pContext->LogError("CVar %s in config without value attribute!", CleanLogText(szName).c_str());
		else
			m_CVars.Set(szName, szValue);
	}
	for (CElementChunk* pRule = pRoot->FindElement("rule"); pRule; pRule = pRoot->FindElement("rule", pRule->m_Index + 1))
	{
		const char* szName = pRule->Attribute("name");
		const char* szValue = pRule->Attribute("value");
		if (!szName)
			m_pContext->LogError("Rule in config without name attribute!");
		else if (!szValue)
			m_pContext->LogError("Rule %s in config without value attribute!", CleanLogText(szName).c_str());
		else
			SetRule(szName, szValue);
	}

	s.m_strGame = pConfig->GetStringValue("game", "gta:iii");
	s.m_iGameId = GetGameIdFromName(s.m_strGame.c_str());
	m_AcceptedGames.assign(1, s.m_iGameId);

	s.m_fStreamInDistance = pConfig->GetFloatValue("streamindistance", defaults.m_fStreamInDistance);
	s.m_fStreamOutDistance = pConfig->GetFloatValue("streamoutdistance", defaults.m_fStreamOutDistance);
	s.m_usStreamInterval = static_cast<uint16_t>(pConfig->GetInt32Value("streaminterval", defaults.m_usStreamInterval));
	if (s.m_usStreamInterval < 500 || s.m_usStreamInterval > 5000)
	{
		m_pContext->LogError("The streaminterval must be greater than or equal to 500 and less than or equal to 5000!");
		return false;
	}
	return true;
}

void CBaseServer::SetRule(const std::string& strName, const std::string& strValue)
{
	for (auto& rule : m_Rules)
	{
		if (rule.first == strName)
		{
			rule.second = strValue;
			return;
		}
	}
	m_Rules.emplace_back(strName, strValue);
}

const std::string* CBaseServer::GetRule(const std::string& strName) const
{
	for (const auto& rule : m_Rules)
		if (rule.first == strName)
			return &rule.second;
	return nullptr;
}

void CBaseServer::ApplyCommandLine(const tCommandLine& commandLine)
{
	if (commandLine.m_Port.m_bSet)
		m_Settings.m_usPort = static_cast<uint16_t>(commandLine.m_Port.m_Value);
	if (commandLine.m_HTTPPort.m_bSet)
		m_Settings.m_usHTTPPort = static_cast<uint16_t>(commandLine.m_HTTPPort.m_Value);
	if (commandLine.m_RConPort.m_bSet)
		m_Settings.m_usRConPort = static_cast<uint16_t>(commandLine.m_RConPort.m_Value);
	if (commandLine.m_MaxPlayers.m_bSet)
		m_Settings.m_iMaxPlayers = commandLine.m_MaxPlayers.m_Value;
	if (commandLine.m_BindIP.m_bSet)
		m_Settings.m_strBindIP = commandLine.m_BindIP.m_Value.substr(0, 63);
	if (commandLine.m_Multithreaded.m_bSet)
		m_Settings.m_bMultithreaded = commandLine.m_Multithreaded.m_Value;
}

bool CBaseServer::OnPlayerConnect(NetPeer pPeer)
{
	std::string strAddress = GetPeerAddressText(pPeer);
	m_pContext->Log("CONNECT: %s is attempting to connect", strAddress.c_str());
	// "OnPlayerConnect" is triggered here once the event registry exists; nothing can prevent it yet.
	return true;
}

uint32_t CBaseServer::GetSyncFlags() const
{
	return (m_Settings.m_bSyncPacketReliable ? PACKET_FLAG_RELIABLE : 0u) | (m_Settings.m_bSyncPacketUnsequenced ? PACKET_FLAG_UNSEQUENCED : 0u);
}

void CBaseServer::UpdateQueryResponse()
{
	CKVRServerInfo info;
	info.m_ucGameId = static_cast<uint8_t>(m_Settings.m_iGameId);
	info.m_strProduct = "Zorvik";
	info.m_bHasPassword = m_Settings.m_Password.IsSet();
	info.m_strServerName = m_Settings.m_strServerName;
	info.m_strGameMode = m_Settings.m_strGameMode;
	info.m_ucPlayerCount = static_cast<uint8_t>(m_iPlayerCount);
	info.m_ucMaxPlayers = static_cast<uint8_t>(m_Settings.m_iMaxPlayers);
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pMachine = m_Machines.MachineAt(i);
		if (pMachine && !pMachine->m_bConsole)
			info.m_Players.emplace_back(static_cast<uint8_t>(i), pMachine->m_strName);
	}
	info.m_Rules = m_Rules;
	m_QueryHandler.UpdateResponse(info);
}

bool CBaseServer::StartServer()
{
	m_pContext->Log("Server is starting...");
	m_pContext->Log(m_Settings.m_bMultithreaded ? "Multithreading: enabled" : "Multithreading: disabled");

	m_TimeManager.Initialise(0.0625, 1.0 / 60.0, 1.0);

	if (!InitAsServer(m_Settings.m_usPort, m_Settings.m_strBindIP.c_str(), m_Settings.m_bMultithreaded))
	{
		m_pContext->LogError("Failed to start the server!");
		return false;
	}
	m_pContext->Log("Server is now listening on port %hu max players %d...", m_Settings.m_usPort, m_Settings.m_iMaxPlayers);

	// The remote console and the HTTP file server start here once they exist.

	CreateConsoleClient();

	StartInitialResources();
	// Browsers that ask before the first frame see the configured server, not an empty one.
	UpdateQueryResponse();
	return true;
}

void CBaseServer::StartInitialResources()
{
	m_pContext->Log("Starting resources...");
	int iListed = static_cast<int>(m_StartupResources.size()), iLoaded = 0, iFailed = 0;
	for (const std::string& strName : m_StartupResources)
	{
		// Resources are looked up here once the resource manager exists; until then none is found.
		m_pContext->LogError("Error loading resource %s: resource not found!", CleanLogText(strName.c_str()).c_str());
	}
	m_StartupResources.clear();
	m_pContext->LogMessage(iFailed ? LOGTYPE_WARN : LOGTYPE_INFO, "%i/%i Resources loaded, %i failed", iLoaded, iListed, iFailed);
}

void CBaseServer::RequestShutdown()
{
	m_bShutdown = true;
	m_QuitEvent.Signal();
}

int CBaseServer::InputThreadMain(Thread*, void* pUser)
{
	static_cast<CBaseServer*>(pUser)->InputThread();
	return 0;
}

void CBaseServer::InputThread()
{
	std::string strPending;
	bool bOverlong = false;
	char buffer[INPUT_BUFFER_SIZE];
	while (!m_QuitEvent.Poll())
	{
		pollfd fd = {STDIN_FILENO, POLLIN, 0};
		int iReady = poll(&fd, 1, INPUT_POLL_MS);
		if (iReady < 0 && errno != EINTR)
			return;
		if (iReady <= 0)
			continue;
		ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		// End of input (stdin closed, /dev/null under a service manager): nothing more to read.
		if (n <= 0)
			return;
		for (ssize_t i = 0; i < n; ++i)
		{
			char c = buffer[i];
			if (c == '\n')
			{
				if (!strPending.empty() && strPending.back() == '\r')
					strPending.pop_back();
				if (!bOverlong)
					m_ConsoleLines.Push(std::move(strPending));
				strPending.clear();
				bOverlong = false;
			}
			else if (strPending.size() < INPUT_BUFFER_SIZE)
				strPending += c;
			else
				bOverlong = true;
		}
	}
}

bool CBaseServer::StartInputThread()
{
	std::unique_ptr<Thread> pThread(new CThreadCB("InputThread", &CBaseServer::InputThreadMain, this));
	if (!pThread->Start())
		return false;
	m_pInputThread = std::move(pThread);
	return true;
}

void CBaseServer::RunConsoleLine(const std::string& strLine)
{
	if (strLine.empty() || strLine.size() > MAX_CONSOLE_LINE)
		return;
	const char* szLine = strLine.c_str();
	if (*szLine == '/')
		++szLine;
	if (!*szLine)
		return;
	m_pCommandHandlers->ConsoleCommandOnly(szLine, m_pConsoleClient, true);
}

void CBaseServer::RunConsoleLines()
{
	for (const std::string& strLine : m_ConsoleLines.Take())
		RunConsoleLine(strLine);
}

bool CBaseServer::OnFrame()
{
	uint64_t ullNow;
	{
		CScopedLock lock(m_ServerLock);
		m_TimeManager.Process();
		ullNow = OS::GetTicks64();

		// Script timers and outgoing HTTP requests advance here once they exist.

		if (CSignalHandlers::WasInterrupted())
			m_QuitEvent.Signal();
		if (m_bShutdown || m_QuitEvent.Poll())
			return false;

		UpdateNetwork();
	}

	if (m_iPlayerCount > 0 && m_pElementManager)
	{
		if (ullNow > m_ullNextStreamTime)
		{
			m_ullNextStreamTime = ullNow + m_Settings.m_usStreamInterval;
			m_pElementManager->UpdateStreaming();
		}
		if (m_Settings.m_iSyncMethod == tServerSettings::SYNC_METHOD_INTERVAL && ullNow > m_ullNextSyncTime)
		{
			m_pElementManager->SendAllSync(GetSyncPriority(), GetSyncFlags());
			m_ullNextSyncTime = ullNow + m_Settings.m_usSyncInterval;
		}
	}

	OnProcess(&m_TimeManager.GetFrameInfo());

	UpdateQueryResponse();

	RunConsoleLines();

	OS::Delay(m_iPlayerCount > 0 ? 5 : 50);
	return true;
}

void CBaseServer::MainLoop()
{
	while (OnFrame())
	{
	}
}

void CBaseServer::ShutDown()
{
	// Stop the input thread first: it must not outlive the queue it fills.
	m_QuitEvent.Signal();
	if (m_pInputThread)
	{
		m_pInputThread->Join();
		m_pInputThread.reset();
	}
	m_pContext->Log("Server shutting down...");
	m_ConsoleLines.Clear();
}
