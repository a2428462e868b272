/*
 * Runs the server core. The constructor builds the machine, element, HTTP, database, resource and
 * masterlist managers, then hooks the resource manager to the element manager and to the HTTP file
 * cache. StartServer opens the game port and then, as configured, the remote console, HTTP and
 * metrics, creates the console client, starts the listed resources and fills the query answer
 * before OnServerStart fires. The command, script, event, timer and key-bind registries all live
 * in the resource manager, so the getters here reach them through it. ShutDown and the destructor
 * stop the input thread first and tear the rest down in dependency order.
 */
#include "Server/BaseServer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Engine/OS.h"
#include "Engine/Scripting.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/HTTPMgr.h"
#include "Scripting/Resource.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/RConServer.h"
#include "Server/ServerCommandHandlers.h"
#include "Server/ServerResourceMgr.h"

using namespace Astrel3D;

// The destructor clears it only while it points at the server being destroyed, so a different
// server stored there is left in place.
CBaseServer* g_pServer = nullptr;

CBaseServer::CBaseServer(Context* pContext)
	: m_pContext(pContext),
	  m_Machines(this),
	  m_pElementManager(new CNetObjectMgr(&m_Machines, this)),
	  m_pHTTPMgr(new CHTTPMgr(pContext)),
	  m_pDatabaseMgr(new CDatabaseMgr(pContext)),
	  m_pResourceMgr(new CServerResourceMgr(pContext, this)),
	  m_pAnnouncer(new CMasterlistAnnouncer(this))
{
	// The resource manager reaches elements through this pointer; the destructor sets it back to
	// null before the element manager is freed.
	m_pResourceMgr->SetGameManager(m_pElementManager.get());
	// A file replaced or removed is never served from the copy in memory again.
	m_pResourceMgr->SetPublishListener([this](const std::string& strPath) { m_HttpServer.ForgetFiles(strPath); });
	// Both command registrations go through GetCommandHandlers, which reads m_pResourceMgr, so
	// they must stay after the manager is created in the initialiser list.
	RegisterServerCommands(this, GetCommandHandlers());
	m_pResourceMgr->RegisterCommands(GetCommandHandlers());
	RegisterScriptFunctions();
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
	// The announcer is stopped and the remote console freed before any resource or element is
	// cleared.
	m_pAnnouncer->StopServer();
	m_pRConServer.reset();
	// Resources stop while their elements can still be destroyed; then the elements go (they
	// tell the event registry), then the registries and the engines with the resource manager.
	m_pResourceMgr->ClearAllResources();
	// The HTTP server stops only after the resources are cleared, because the publish listener set
	// in the constructor calls into it.
	m_HttpServer.StopServer();
	// The resource manager is unhooked before the reset below, so it never keeps a pointer to a
	// freed element manager.
	m_pResourceMgr->SetGameManager(nullptr);
	m_pElementManager.reset();
	m_pResourceMgr.reset();
	m_pDatabaseMgr.reset();
	m_pHTTPMgr.reset();
	if (g_pServer == this)
		g_pServer = nullptr;
}

// Searches linearly by exact name. An existing rule keeps its place and takes the new value, while
// a new name is appended. Either way the query answer is marked for rebuilding, even when the
// value did not change.
void CBaseServer::SetRule(const std::string& strName, const std::string& strValue)
{
	for (auto& rule : m_Rules)
	{
		if (rule.first == strName)
		{
			rule.second = strValue;
			m_bQueryDirty = true;
			return;
		}
	}
	m_Rules.emplace_back(strName, strValue);
	m_bQueryDirty = true;
}

// Returns a pointer to the stored value rather than a copy, or null when no rule has that exact,
// case-sensitive name.
const std::string* CBaseServer::GetRule(const std::string& strName) const
{
	for (const auto& rule : m_Rules)
		if (rule.first == strName)
			return &rule.second;
	return nullptr;
}

// Admits a raw connection before any join request. The per-address peer limit is checked first,
// then scripts may veto through OnPlayerConnect. Either refusal disconnects the peer and returns
// false.
bool CBaseServer::OnPlayerConnect(NetPeer pPeer)
{
	std::string strAddress = GetPeerAddressText(pPeer);
	if (!m_PeerWatch.Connect(pPeer, strAddress, OS::GetTicks64()))
	{
		// Players behind one router share an address; more peers than that is a flood.
		m_pContext->LogWarn("CONNECT: %s refused: %d connections from that address already", strAddress.c_str(),
			m_Settings.m_iMaxPeersPerAddress);
		++m_ullPeersRefused;
		DisconnectPeer(pPeer, DISCONNECT_SERVER_FULL);
		return false;
	}
	m_pContext->Log("CONNECT: %s is attempting to connect", strAddress.c_str());
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->AddString(strAddress.c_str());
	if (TriggerEvent("OnPlayerConnect", pArguments))
		return true;
	// A script turned the peer away: it does not get to send a join request.
	DisconnectPeer(pPeer, DISCONNECT_KICKED);
	return false;
}

bool CBaseServer::TriggerEvent(const char* szName, CArgumentArray* pArguments)
{
	return GetEventHandlers()->Trigger(szName, pArguments);
}

// Combines the two settings into transport flags: both on gives RELIABLE|UNSEQUENCED, and both off
// gives 0.
uint32_t CBaseServer::GetSyncFlags() const
{
	return (m_Settings.m_bSyncPacketReliable ? PACKET_FLAG_RELIABLE : 0u) | (m_Settings.m_bSyncPacketUnsequenced ? PACKET_FLAG_UNSEQUENCED : 0u);
}

// These getters forward to the resource manager, which owns the registries, so they work only
// while m_pResourceMgr exists; the destructor resets it.
CCommandHandlers* CBaseServer::GetCommandHandlers() const
{
	return m_pResourceMgr->GetCommandHandlers();
}

CScripting* CBaseServer::GetScripting() const
{
	return m_pResourceMgr->GetScripting();
}

CNetworkHandlers* CBaseServer::GetNetworkHandlers() const
{
	return m_pResourceMgr->GetNetworkHandlers();
}

EventHandlers::CEventHandlers* CBaseServer::GetEventHandlers() const
{
	return m_pResourceMgr->GetEventHandlers();
}

TimerHandlers::CTimerHandlers* CBaseServer::GetTimerHandlers() const
{
	return m_pResourceMgr->GetTimerHandlers();
}

CKeyBinds* CBaseServer::GetKeyBinds() const
{
	return m_pResourceMgr->GetKeyBinds();
}

// Builds a value copy of slot, resource, rule and frame-time state; UpdateQueryResponse stores it
// and builds the browser answer from it.
tServerSnapshot CBaseServer::TakeSnapshot() const
{
	tServerSnapshot snapshot;
	// Empty slots are skipped, so m_iIndex keeps each player's slot number rather than its
	// position in m_Players.
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pMachine = m_Machines.MachineAt(i);
		if (!pMachine)
			continue;
		tServerSnapshot::tPlayer player;
		player.m_iIndex = i;
		player.m_strName = pMachine->m_strName;
		player.m_strGameName = pMachine->m_strGameName;
		player.m_bConsole = pMachine->m_bConsole;
		// A slot without a peer is on its way out as much as one marked gone.
		player.m_bLeaving = pMachine->IsGone() || (!pMachine->m_bConsole && !pMachine->m_pPeer);
		// Without a peer, the address stays empty and the ping stays 0.
		if (pMachine->m_pPeer)
		{
			char szAddress[64] = "";
			pMachine->m_Address.ToString(szAddress, sizeof(szAddress));
			player.m_strAddress = szAddress;
			// Without a net system the ping is 0, and the all-ones value from GetLastPing is also
			// reported as 0.
			uint32_t uiPing = GetNetSystem() ? GetNetSystem()->GetLastPing(pMachine->m_pPeer) : 0;
			player.m_uiPing = uiPing == 0xFFFFFFFFu ? 0 : uiPing;
		}
		snapshot.m_Players.push_back(std::move(player));
	}
	snapshot.m_iPlayerCount = m_iPlayerCount;
	for (CResource* pResource : m_pResourceMgr->GetResources())
	{
		tServerSnapshot::tResource resource;
		resource.m_strName = pResource->GetName();
		// Running wins over failed, and failed wins over stopped. A resource counts as failed when
		// IsFailed is true or when its start failure is non-empty; a stopped resource with start
		// failure text "missing file" becomes RESOURCE_FAILED with that text.
		bool bStartFailed = !pResource->GetStartFailure().empty();
		resource.m_State = pResource->IsRunning()            ? tServerSnapshot::RESOURCE_RUNNING
			: pResource->IsFailed() || bStartFailed ? tServerSnapshot::RESOURCE_FAILED
													: tServerSnapshot::RESOURCE_STOPPED;
		if (resource.m_State == tServerSnapshot::RESOURCE_FAILED)
			resource.m_strFailure = pResource->IsFailed() ? pResource->GetFailure() : pResource->GetStartFailure();
		snapshot.m_Resources.push_back(std::move(resource));
	}
	// Resources are sorted by name, so the list order does not depend on how the resource manager
	// keeps them.
	std::sort(snapshot.m_Resources.begin(), snapshot.m_Resources.end(),
		[](const tServerSnapshot::tResource& a, const tServerSnapshot::tResource& b) { return a.m_strName < b.m_strName; });
	snapshot.m_Rules = m_Rules;
	snapshot.m_uiProtocolNumber = m_uiProtocolNumber;
	snapshot.m_bHasConsole = m_pConsoleClient != nullptr;
	snapshot.m_ullStartedMs = m_ullStartedMs;
	snapshot.m_ullFrames = m_FrameTimes.GetCount();
	// Percentiles are asked for only once at least one frame is recorded; otherwise the three
	// fields keep their defaults.
	if (snapshot.m_ullFrames)
	{
		snapshot.m_ullFrameP50 = m_FrameTimes.GetPercentileMicroseconds(50);
		snapshot.m_ullFrameP99 = m_FrameTimes.GetPercentileMicroseconds(99);
		snapshot.m_ullFrameMax = m_FrameTimes.GetMaxMicroseconds();
	}
	return snapshot;
}

// Runs one command line as the console client with its replies going to pReplies, then restores
// the previous logger so later output goes where it went before. Returns what ConsoleCommandOnly
// reports.
bool CBaseServer::RunAsConsole(const char* szLine, Logger* pReplies)
{
	CCommandHandlers* pHandlers = GetCommandHandlers();
	Logger* pPrevious = pHandlers->SetLogger(pReplies);
	bool bRan = pHandlers->ConsoleCommandOnly(szLine, m_pConsoleClient, true);
	pHandlers->SetLogger(pPrevious);
	return bRan;
}

// Only a network client can be disconnected: out-of-range indexes, empty slots, the console and
// slots without a peer all give false. True means a disconnect was requested, not that the client
// has already left.
bool CBaseServer::DisconnectPlayer(int32_t iIndex, uint32_t uiReason)
{
	CNetMachine* pMachine = iIndex >= 0 && iIndex < MAX_MACHINES ? m_Machines.MachineAt(iIndex) : nullptr;
	if (!pMachine || pMachine->m_bConsole || !pMachine->m_pPeer)
		return false;
	DisconnectPeer(pMachine->m_pPeer, uiReason);
	return true;
}

// Rebuilds the browser answer from a fresh snapshot and clears m_bQueryDirty. SetRule, joins,
// leaves and broadcasts of the name or mode set that flag.
void CBaseServer::UpdateQueryResponse()
{
	m_Snapshot = TakeSnapshot();
	CKVRServerInfo info;
	info.m_ucGameId = static_cast<uint8_t>(m_Settings.m_iGameId);
	info.m_strProduct = "Zorvik";
	info.m_bHasPassword = m_Settings.m_Password.IsSet();
	info.m_strServerName = m_Settings.m_strServerName;
	info.m_strGameMode = m_Settings.m_strGameMode;
	info.m_ucPlayerCount = static_cast<uint8_t>(m_Snapshot.m_iPlayerCount);
	info.m_ucMaxPlayers = static_cast<uint8_t>(m_Settings.m_iMaxPlayers);
	// The console is left out of the listed players, and each listed player keeps its slot number
	// as its id.
	for (const tServerSnapshot::tPlayer& player : m_Snapshot.m_Players)
		if (!player.m_bConsole)
			info.m_Players.emplace_back(static_cast<uint8_t>(player.m_iIndex), player.m_strName);
	info.m_Rules = m_Snapshot.m_Rules;
	m_QueryHandler.UpdateResponse(info);
	m_bQueryDirty = false;
}

// Why the port cannot be listened on, as the system puts it; empty when it could be now.
static std::string WhyNotListening(bool bTcp, const std::string& strAddress, uint16_t usPort)
{
	// Resolves the address the way a passive listener would. An empty address becomes a null host,
	// which with AI_PASSIVE means every interface.
	addrinfo hints = {};
	hints.ai_family = AF_INET;
	hints.ai_socktype = bTcp ? SOCK_STREAM : SOCK_DGRAM;
	hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
	addrinfo* pFound = nullptr;
	std::string strPort = std::to_string(usPort);
	int iResult = getaddrinfo(strAddress.empty() ? nullptr : strAddress.c_str(), strPort.c_str(), &hints, &pFound);
	// A resolution failure is reported with the address in front of the resolver's message.
	if (iResult != 0 || !pFound)
		return strAddress + ": " + (iResult != 0 ? gai_strerror(iResult) : "no such address");
	std::string strWhy;
	int fd = socket(pFound->ai_family, pFound->ai_socktype, pFound->ai_protocol);
	if (fd < 0)
		strWhy = strerror(errno);
	else
	{
		// SO_REUSEADDR on TCP keeps lingering TIME_WAIT connections from reading as a busy port.
		int iOn = 1;
		if (bTcp)
			setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
		// A successful bind leaves strWhy empty, meaning the port can be taken now.
		if (bind(fd, pFound->ai_addr, pFound->ai_addrlen) != 0)
			strWhy = strerror(errno);
		// The probe socket is closed at once, so it does not keep holding the port.
		close(fd);
	}
	freeaddrinfo(pFound);
	return strWhy;
}

// The port, the protocol and the system's reason, before the caller's own failure line.
static void LogListenFailure(Context* pContext, const char* szWhat, bool bTcp, const std::string& strAddress, uint16_t usPort)
{
	// For a busy game port 7777 this logs "Game port 7777 (UDP): Address already in use"; if the
	// probe binds after all, the reason reads "could not be opened".
	std::string strWhy = WhyNotListening(bTcp, strAddress, usPort);
	pContext->LogError("%s %hu (%s): %s", szWhat, usPort, bTcp ? "TCP" : "UDP", strWhy.empty() ? "could not be opened" : strWhy.c_str());
}

bool CBaseServer::StartServer()
{
	// This is recorded first, so the start time in snapshots counts from the start attempt.
	m_ullStartedMs = OS::GetTicks64();
	m_pContext->Log("Server is starting...");
	m_pContext->Log(m_Settings.m_bMultithreaded ? "Multithreading: enabled" : "Multithreading: disabled");

	m_TimeManager.Initialise(0.0625, 1.0 / 60.0, 1.0);

	m_QueryHandler.Configure(m_Settings.m_bServerQuery, static_cast<uint32_t>(m_Settings.m_iQueryRate), static_cast<uint32_t>(m_Settings.m_iQueryBurst),
		static_cast<uint32_t>(m_Settings.m_iQueryBudget));
	// The join and ready timeouts are configured in seconds and passed in milliseconds, so 30
	// becomes 30000.
	m_PeerWatch.Configure(m_Settings.m_iMaxPeersPerAddress, static_cast<uint64_t>(m_Settings.m_iJoinTimeout) * 1000,
		static_cast<uint64_t>(m_Settings.m_iReadyTimeout) * 1000);
	// Room for every player and a margin for those still joining or leaving, not the protocol's 4,095.
	size_t peerCount = static_cast<size_t>(m_Settings.m_iMaxPlayers) + static_cast<size_t>(m_Settings.m_iPeerMargin);
	// For example, 32 players with a margin of 8 size the host for 40 peers. The net system limits
	// below are applied only after this call succeeds.
	if (!InitAsServer(m_Settings.m_usPort, m_Settings.m_strBindIP.c_str(), m_Settings.m_bMultithreaded, peerCount))
	{
		LogListenFailure(m_pContext, "Game port", false, m_Settings.m_strBindIP, m_Settings.m_usPort);
		m_pContext->LogError("Failed to start the server!");
		return false;
	}
	GetNetSystem()->SetPeerLimits(static_cast<size_t>(m_Settings.m_iMaxPacketSize), static_cast<size_t>(m_Settings.m_iMaxWaitingData));
	GetNetSystem()->SetReliableQueueLimit(static_cast<size_t>(m_Settings.m_iMaxReliableQueue));
	if (m_pElementManager)
	{
		m_pElementManager->SetSyncPolicy(m_Settings.m_SyncPolicy);
		m_pElementManager->SetSyncThreads(static_cast<size_t>(m_Settings.m_iSyncThreads));
	}
	m_pContext->Log("Server is now listening on port %hu max players %d...", m_Settings.m_usPort, m_Settings.m_iMaxPlayers);

	// A remote console that fails to start makes the whole start fail, like the game and HTTP
	// ports. Pieces already running are stopped later by ShutDown and the destructor.
	if (m_Settings.m_bRCon)
	{
		m_pRConServer.reset(new CRConServer(this));
		// The admin pages get the resources' htdocs only when the HTTP server is on; otherwise an
		// empty path is passed.
		std::string strHtDocs = m_Settings.m_bHTTPServer ? m_pResourceMgr->GetHtDocsPath() : std::string();
		tWebLimits limits;
		// The login, untrusted-connection and connect-rate limits come from CRConServer's
		// constants; only the idle time comes from the settings.
		limits.m_iLoginSeconds = CRConServer::LOGIN_SECONDS;
		limits.m_iMaxUntrusted = CRConServer::MAX_UNTRUSTED;
		limits.m_iConnectsPerSecond = CRConServer::CONNECTS_PER_SECOND;
		limits.m_iConnectBurst = CRConServer::CONNECT_BURST;
		limits.m_iIdleSeconds = m_Settings.m_iRConIdleSeconds;
		if (!m_pRConServer->Start(m_Settings.m_usRConPort, m_Settings.m_strRConBindIP.c_str(), m_Settings.m_RConPassword, strHtDocs, limits))
		{
			LogListenFailure(m_pContext, "Remote console port", true, m_Settings.m_strRConBindIP, m_Settings.m_usRConPort);
			m_pContext->LogError("Failed to start the RCon server!");
			return false;
		}
	}

	if (m_Settings.m_bHTTPServer &&
		!m_HttpServer.StartServer(m_Settings.m_strBindIP.c_str(), m_Settings.m_usHTTPPort, m_pResourceMgr->GetHtDocsPath(), m_Settings.m_HTTPLimits))
	{
		LogListenFailure(m_pContext, "HTTP port", true, m_Settings.m_strBindIP, m_Settings.m_usHTTPPort);
		m_pContext->LogError("Failed to start the HTTP server!");
		return false;
	}
	// Metrics are served by the HTTP server, so without it only a warning is logged and the start
	// carries on.
	if (m_Settings.m_bMetrics)
	{
		if (!m_Settings.m_bHTTPServer)
			m_pContext->LogWarn("The metrics need the HTTP server (httpserver): /metrics is not served");
		else
		{
			// An empty token digest limits /metrics to loopback callers. The text is rendered once
			// here, so a request before the first refresh still gets content.
			m_HttpServer.EnableMetrics(m_Settings.m_strMetricsTokenDigest);
			m_HttpServer.SetMetricsText(RenderMetrics());
			m_pContext->Log("Metrics are served at /metrics on port %hu (%s)", m_Settings.m_usHTTPPort,
				m_Settings.m_strMetricsTokenDigest.empty() ? "loopback only" : "bearer token");
		}
	}

	// The console client is created before any resource starts, so getConsole and localClient
	// already find it when startup scripts run.
	LogFirstScreen();
	CreateConsoleClient();

	// The time limit is set on every VM before any resource starts, so no startup script runs
	// without it.
	for (size_t i = 0; i < GetScripting()->GetVMCount(); ++i)
		GetScripting()->GetVMAt(i)->SetTimeLimit(static_cast<uint32_t>(m_Settings.m_iScriptTimeLimit));
	m_pResourceMgr->SetAutoReload(m_Settings.m_bAutoReload);
	StartInitialResources();
	// Browsers that ask before the first frame see the configured server, not an empty one.
	UpdateQueryResponse();
	Strong<CArgumentArray> pNoArguments = Adopt(new CArgumentArray());
	TriggerEvent("OnServerStart", pNoArguments);
	return true;
}

// Logs the configuration the server starts with. An empty bind address is shown as all interfaces,
// and the admin page link then uses 127.0.0.1.
void CBaseServer::LogFirstScreen()
{
	const tServerSettings& s = m_Settings;
	m_pContext->Log("Version %s, game %s, server name '%s'", SERVER_VERSION, s.m_strGame.c_str(), CleanLogText(s.m_strServerName.c_str()).c_str());
	std::string strBind = s.m_strBindIP.empty() ? std::string("all interfaces") : s.m_strBindIP;
	m_pContext->Log("Game port %hu (UDP) on %s, up to %d players", s.m_usPort, strBind.c_str(), s.m_iMaxPlayers);
	if (s.m_bHTTPServer)
		m_pContext->Log("HTTP file server on port %hu (TCP)", s.m_usHTTPPort);
	else
		m_pContext->Log("HTTP file server: off");
	if (s.m_bRCon)
	{
		std::string strWhere = s.m_strRConBindIP.empty() ? std::string("all interfaces") : s.m_strRConBindIP;
		m_pContext->Log("Remote console on port %hu (TCP) on %s; admin page at http://%s:%hu/", s.m_usRConPort, strWhere.c_str(),
			s.m_strRConBindIP.empty() ? "127.0.0.1" : s.m_strRConBindIP.c_str(), s.m_usRConPort);
		if (!s.m_RConPassword.IsSet())
			m_pContext->LogWarn("The remote console is on but rconpassword is empty: nobody can log in");
	}
	else
		m_pContext->Log("Remote console: off");
}

// Starts each name in m_StartupResources in list order, then empties the list, so a second call
// starts nothing. A missing name and a failed Start both count as failures: with 5 listed, one
// missing and 4 started, it logs "4/5 Resources loaded, 1 failed" as a warning.
void CBaseServer::StartInitialResources()
{
	m_pContext->Log("Starting resources...");
	int iListed = static_cast<int>(m_StartupResources.size()), iLoaded = 0, iFailed = 0;
	for (const std::string& strName : m_StartupResources)
	{
		Strong<CResource> pResource(m_pResourceMgr->FindResourceByName(strName.c_str()));
		if (!pResource)
		{
			m_pContext->LogError("Error loading resource %s: resource not found!", CleanLogText(strName.c_str()).c_str());
			++iFailed;
		}
		else if (pResource->Start())
			++iLoaded;
		else
		{
			m_pContext->LogError("Error loading resource %s!", CleanLogText(strName.c_str()).c_str());
			++iFailed;
		}
	}
	m_StartupResources.clear();
	m_pContext->LogMessage(iFailed ? LOGTYPE_WARN : LOGTYPE_INFO, "%i/%i Resources loaded, %i failed", iLoaded, iListed, iFailed);
}

// Only sets the flag and signals m_QuitEvent; the teardown itself is done by ShutDown.
void CBaseServer::RequestShutdown()
{
	m_bShutdown = true;
	m_QuitEvent.Signal();
}

// After ShutDown the destructor finds no input thread and skips that step.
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
	// Frame times are kept in microseconds and logged in milliseconds, so 16670 µs shows as 16.67
	// ms.
	if (m_FrameTimes.GetCount())
		m_pContext->Log("Frame time over %llu frames: p50 %.2f ms, p99 %.2f ms, max %.2f ms",
			static_cast<unsigned long long>(m_FrameTimes.GetCount()), m_FrameTimes.GetPercentileMicroseconds(50) / 1000.0,
			m_FrameTimes.GetPercentileMicroseconds(99) / 1000.0, m_FrameTimes.GetMaxMicroseconds() / 1000.0);
	m_ConsoleLines.Clear();
}
