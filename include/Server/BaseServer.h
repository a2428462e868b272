// The server core: configuration, start-up, the frame loop and shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/Context.h"
#include "Engine/Documentation.h"
#include "Engine/FrameTimeHistogram.h"
#include "Engine/PumpedEventLoop.h"
#include "Engine/Threads.h"
#include "Engine/TimeManager.h"
#include "Multiplayer/HttpServer.h"
#include "Multiplayer/NetMachine.h"
#include "Network/NetCompatibilityShim.h"
#include "Server/BanList.h"
#include "Server/CVarSystem.h"
#include "Server/LoginBackoff.h"
#include "Server/MessageTable.h"
#include "Server/PasswordChecker.h"
#include "Server/LoadShedder.h"
#include "Server/PeerWatch.h"
#include "Server/ServerControl.h"
#include "Server/ServerSettings.h"
#include "Server/UlvaneGameProtocolHandler.h"

namespace Astrel3D {
class CArgumentArray;
class CCommandHandlers;
class CDatabaseMgr;
class CHTTPMgr;
class CKeyBinds;
class CNetObjectMgr;
class CNetworkHandlers;
class CScripting;
class CServerResourceMgr;
class CTokenBucket;
class ReflectedClass;
class ReflectedNamespace;
namespace EventHandlers {
class CEventHandlers;
}
namespace TimerHandlers {
class CTimerHandlers;
}
}
class CMasterlistAnnouncer;
class CRConServer;
class CServerConfiguration;
struct tCommandLine;

// The game ids clients and scripts use; -1 for a name the server does not know.
int GetGameIdFromName(const char* szGame);

class CBaseServer : public Astrel3D::CNetCompatibilityShim, public IServerControl
{
public:
	enum eLoadConfigResult
	{
		LOADCONFIG_OK,
		LOADCONFIG_MISSING,
		LOADCONFIG_PARSE_FAILED,
		LOADCONFIG_REJECTED,
	};

	explicit CBaseServer(Astrel3D::Context* pContext);
	~CBaseServer() override;
	CBaseServer(const CBaseServer&) = delete;
	CBaseServer& operator=(const CBaseServer&) = delete;

	bool OnPlayerConnect(Astrel3D::NetPeer pPeer) override;
	void OnPlayerDisconnect(Astrel3D::NetPeer pPeer, uint32_t uiReason) override;
	void ProcessPacket(const Astrel3D::tPeerInfo& peer, uint32_t uiId, Astrel3D::Stream* pStream) override;
	size_t GetLargestMessage(uint32_t uiId) const override;
	void OnOversizedMessage(Astrel3D::NetPeer pPeer, uint32_t uiId, uint64_t ullLength) override;
	bool ReceiveDatagram(Astrel3D::CENetSocket* pSocket) override { return m_QueryHandler.ReceiveDatagram(pSocket); }
	// Refreshes what server browsers are shown; once a frame.
	void UpdateQueryResponse();

	// The client class of this server; the game server makes its own.
	virtual Astrel3D::CNetMachine* NewMachine();
	virtual void OnPlayerJoin(Astrel3D::CNetMachine* pClient) {}
	virtual void OnPlayerJoined(Astrel3D::CNetMachine* pClient) {}

	// True when an occupied slot (the console's too) holds the name, ignoring ASCII case.
	bool IsNameInUse(const std::string& strName) const;
	// Chat typed by a client or the console: logged and sent to everyone as "name: text".
	void UserChat(Astrel3D::CNetMachine* pClient, const char* pText, size_t length);
	// Message 6 to one client, or to every client when none is given.
	void SendChat(Astrel3D::CNetMachine* pClient, const char* pText, size_t length, uint32_t uiColour);
	void SendChatExcept(Astrel3D::CNetMachine* pClient, const char* pText, size_t length, uint32_t uiColour);
	void SendGameMode(Astrel3D::CNetMachine* pClient);
	void SendServerName(Astrel3D::CNetMachine* pClient);
	// Each cut to 63 bytes and sent to every client.
	void SetServerName(const char* szName);
	void SetGameMode(const char* szGameMode);
	// Sends to one client, or to every admitted client when none is given.
	void SendToClientOrAll(Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pPacket);

	Astrel3D::CNetMachines& GetMachines() { return m_Machines; }
	Astrel3D::CNetObjectMgr* GetElementManager() const { return m_pElementManager.get(); }
	// The configured priority and flags of sync batches.
	uint32_t GetSyncPriority() const { return static_cast<uint32_t>(m_Settings.m_iSyncPacketPriority); }
	uint32_t GetSyncFlags() const;
	CBanList& GetBanList() override { return m_BanList; }
	uint32_t GetProtocolNumber() const { return m_uiProtocolNumber; }
	using CNetCompatibilityShim::ProcessPacket;
	// The core messages' table: each id's handler, largest size, sender and limit.
	using tCoreMessage = tMessage<void (CBaseServer::*)(Astrel3D::NetPeer, Astrel3D::CNetMachine*, Astrel3D::Stream*)>;
	static CMessageTable<tCoreMessage> GetCoreMessages();

	// Opens the file (a host path), parses it and hands it to ParseConfig; logs why it failed.
	eLoadConfigResult LoadConfig(const char* szPath);
	virtual bool ParseConfig(CServerConfiguration* pConfig);
	// The database settings and the <database> entries of server.xml, handed to the database manager.
	bool ReadDatabases(CServerConfiguration* pConfig);
	// Overrides given on the command line win over the file; a port outside 1 to 65535 is
	// refused (logged, false), the player limit is taken as given.
	bool ApplyCommandLine(const tCommandLine& commandLine);

	bool StartServer();
	// What runs and where: version, game, name, ports, remote console.
	void LogFirstScreen();
	// One pass of the main loop; false when the server should stop. MainLoop runs these.
	bool RunFrame() { return OnFrame(); }
	bool StartInputThread();
	void MainLoop();
	void ShutDown();

	// Replaces the value of an existing rule (keeping its place) or appends a new one.
	void SetRule(const std::string& strName, const std::string& strValue);
	const std::string* GetRule(const std::string& strName) const;
	const std::vector<std::pair<std::string, std::string>>& GetRules() const { return m_Rules; }
	CVarSystem& GetCVars() { return m_CVars; }
	// Resources named in server.xml, started once the server listens.
	const std::vector<std::string>& GetStartupResources() const { return m_StartupResources; }
	const std::vector<int32_t>& GetAcceptedGames() const { return m_AcceptedGames; }

	// The exit commands and the shutdown script function.
	void RequestShutdown();
	bool IsShutdownRequested() const { return m_bShutdown; }
	Astrel3D::Signalable& GetQuitEvent() { return m_QuitEvent; }

	// Runs one console line as the console: one optional leading '/' is dropped,
	// the first word is the command.
	void RunConsoleLine(const std::string& strLine);

	tServerSettings& GetSettings() { return m_Settings; }
	const tServerSettings& GetSettings() const override { return m_Settings; }
	Astrel3D::Context* GetContext() const override { return m_pContext; }
	const tServerSnapshot& GetSnapshot() const override { return m_Snapshot; }
	tServerSnapshot TakeSnapshot() const override;
	bool RunAsConsole(const char* szLine, Astrel3D::Logger* pReplies) override;
	bool DisconnectPlayer(int32_t iIndex, uint32_t uiReason) override;
	Astrel3D::CServerResourceMgr* GetResourceMgr() const { return m_pResourceMgr.get(); }
	Astrel3D::CCommandHandlers* GetCommandHandlers() const;
	Astrel3D::CScripting* GetScripting() const;
	Astrel3D::CNetworkHandlers* GetNetworkHandlers() const;
	Astrel3D::EventHandlers::CEventHandlers* GetEventHandlers() const;
	Astrel3D::TimerHandlers::CTimerHandlers* GetTimerHandlers() const;
	Astrel3D::CKeyBinds* GetKeyBinds() const;
	Astrel3D::CHTTPMgr* GetHTTPMgr() const { return m_pHTTPMgr.get(); }
	Astrel3D::CDatabaseMgr* GetDatabaseMgr() const { return m_pDatabaseMgr.get(); }
	const Astrel3D::CHttpServer& GetHttpServer() const { return m_HttpServer; }
	CRConServer* GetRConServer() const { return m_pRConServer.get(); }
	CPasswordChecker& GetPasswordChecker() override { return m_PasswordChecker; }
	CMasterlistAnnouncer* GetAnnouncer() const { return m_pAnnouncer.get(); }
	// Scripts' view of a client; it gains its members with the client API.
	Astrel3D::ReflectedClass* GetClientClass() const { return m_pClientClass; }
	Astrel3D::ReflectedClass* GetElementClass() const { return m_pElementClass; }
	Astrel3D::ReflectedClass* GetNetObjectFlagsClass() const { return m_pNetObjectFlagsClass; }
	// Runs the event's handlers; false when one of them prevented the default.
	bool TriggerEvent(const char* szName, Astrel3D::CArgumentArray* pArguments);
	// Message 10 to one client, or to every verified client when none is given; false when the
	// arguments cannot travel.
	bool SendNetworkEvent(Astrel3D::CNetMachine* pClient, const char* szName, const Astrel3D::CArgumentArray* pArguments);
	// Writes the script API's documentation into "Documentation" under the server's folder.
	bool DumpDocumentation();
	// The events, constants and commands the documentation lists beside the reflected tree.
	Astrel3D::tDocumentationExtras DescribeScriptAPI();
	Astrel3D::CPumpedEventLoop& GetConsoleLines() { return m_ConsoleLines; }
	int32_t GetPlayerCount() const { return m_iPlayerCount; }
	Astrel3D::CNetMachine* GetConsoleClient() const { return m_pConsoleClient; }
	const Astrel3D::TimeManager& GetTimeManager() const { return m_TimeManager; }
	// The work of each frame, the wait for the network left out.
	const Astrel3D::CFrameTimeHistogram& GetFrameTimes() const { return m_FrameTimes; }
	// When StartServer began, on the monotonic clock (milliseconds).
	uint64_t GetStartedMs() const { return m_ullStartedMs; }
	// The "/metrics" page as it stands now, in the Prometheus text format.
	std::string RenderMetrics();

protected:
	// False, counted and logged at most once a second, when the client is over its limit.
	bool WithinLimit(Astrel3D::CNetMachine* pClient, Astrel3D::CTokenBucket& bucket, int32_t iRate, int32_t iBurst, eLimitKind kind);
	// Whether a message from this sender passes its row's sender check and limit (a message over
	// the limit is counted like any other).
	bool Admits(eMessageSender sender, eLimitKind limit, Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient);
	// The game server puts its own registry in place while it is being built.
	void SetElementManager(Astrel3D::CNetObjectMgr* pManager);

	// The game server's per-frame hook.
	virtual void OnProcess(const Astrel3D::FrameTimeInfo* pFrameInfo) {}

	Astrel3D::Context* m_pContext;
	tServerSettings m_Settings;
	int32_t m_iPlayerCount = 0;
	Astrel3D::CNetMachine* m_pConsoleClient = nullptr;
	// The number a joining client must present; the game server sets its own.
	uint32_t m_uiProtocolNumber = 0;
	Astrel3D::CNetMachines m_Machines;
	// Declared after the machine table, so it goes first.
	std::unique_ptr<Astrel3D::CNetObjectMgr> m_pElementManager;
	CBanList m_BanList;
	uint64_t m_ullStartedMs = 0;

private:
	// One pass of the loop; false when the server should stop.
	bool OnFrame();
	uint32_t GetTickInterval() const;
	void StartInitialResources();
	void OpenLogFile();
	// Where ServerLog.log is on disk; empty without a log path.
	std::string GetLogFilePath() const;
	// Moves a log grown past logmaxsize to ServerLog.log.1 (older ones one further) and starts a new one.
	void RotateLogIfFull();
	void CreateConsoleClient();
	// The core messages' handlers; the join request's has no client yet, the others no use for the peer.
	void HandleJoin(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleReady(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleElementSync(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleChat(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleCommand(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleNetworkEvent(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleElementDestroyed(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleQuit(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleKeyEvent(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleSyncerRequest(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void HandleStreamReady(Astrel3D::NetPeer pPeer, Astrel3D::CNetMachine* pClient, Astrel3D::Stream* pStream);
	void RefuseJoin(Astrel3D::NetPeer pPeer, uint32_t uiReason, const char* szFormat, const std::string& strSubject);
	// Logs a warning a client's message caused, at most once a second per client.
	void WarnAboutClient(Astrel3D::CNetMachine* pClient, const char* szFormat, const std::string& strSubject);
	void RegisterScriptFunctions();
	void RegisterServerFunctions(Astrel3D::ReflectedNamespace* pGlobal);
	void RegisterClientFunctions(Astrel3D::ReflectedNamespace* pGlobal);
	void RegisterElementFunctions(Astrel3D::ReflectedNamespace* pGlobal);
	void SendJoinMessages(Astrel3D::CNetMachine* pClient);
	bool LoadModules(CServerConfiguration* pConfig);
	bool LoadModule(const char* szSource);
	// The libraries of loaded modules: never closed, their functions are in the API tree.
	std::vector<void*> m_ModuleLibraries;
	void RunConsoleLines();
	static int InputThreadMain(Astrel3D::Thread* pThread, void* pUser);
	void InputThread();

	// Held by the main thread for the locked half of a frame; taken before the transport's host
	// lock (which comes before its queue locks). The query snapshot's lock is a leaf: nothing
	// is taken while it is held.
	Astrel3D::CLockable m_ServerLock;
	Astrel3D::Signalable m_QuitEvent;
	bool m_bShutdown = false;
	Astrel3D::CPumpedEventLoop m_ConsoleLines;
	std::unique_ptr<Astrel3D::Thread> m_pInputThread;
	Astrel3D::TimeManager m_TimeManager;
	Astrel3D::CFrameTimeHistogram m_FrameTimes;
	// Thins far sync while the frames cannot keep up.
	Astrel3D::CLoadShedder m_LoadShedder{Astrel3D::tSyncPolicy::MAX_THINNING};
	// Microseconds the main and network threads have waited for a core, in all: a server held to
	// a share of a core is idle and still behind. Read from the kernel four times a second.
	uint64_t UpdateRunDelay(uint64_t ullNow);
	uint64_t m_ullRunDelayTotal = 0;
	uint64_t m_ullRunDelayReadAt = 0;
	uint64_t m_ullLastMainRunDelay = 0;
	int m_iLastNetworkThread = 0;
	uint64_t m_ullLastNetworkRunDelay = 0;
	uint64_t m_ullNextTickTime = 0;
	uint64_t m_ullNextQueryRefresh = 0;
	// Something browsers see changed since the query snapshot was taken.
	bool m_bQueryDirty = true;
	// Outlives the resource manager: stopping resources drops their requests.
	std::unique_ptr<Astrel3D::CHTTPMgr> m_pHTTPMgr;
	// Outlives the resource manager likewise: stopping resources closes their databases.
	std::unique_ptr<Astrel3D::CDatabaseMgr> m_pDatabaseMgr;
	Astrel3D::CHttpServer m_HttpServer;
	// Outlives the remote console, whose logins it checks.
	CPasswordChecker m_PasswordChecker;
	std::unique_ptr<CRConServer> m_pRConServer;
	// The scripting world: facade, engines, registries and resources.
	std::unique_ptr<Astrel3D::CServerResourceMgr> m_pResourceMgr;
	std::unique_ptr<CMasterlistAnnouncer> m_pAnnouncer;
	Astrel3D::ReflectedClass* m_pClientClass = nullptr;
	Astrel3D::ReflectedClass* m_pElementClass = nullptr;
	Astrel3D::ReflectedClass* m_pNetObjectFlagsClass = nullptr;
	std::vector<std::pair<std::string, std::string>> m_Rules;
	CVarSystem m_CVars;
	std::vector<std::string> m_StartupResources;
	std::vector<int32_t> m_AcceptedGames;
	CUlvaneGameProtocolHandler m_QueryHandler;
	// What server browsers and the side services are shown.
	tServerSnapshot m_Snapshot;
	CPeerWatch m_PeerWatch;
	// What the limits turned away, by kind; the peers refused and timed out count apart.
	uint64_t m_rgullLimitDrops[LIMIT_KIND_COUNT] = {};
	uint64_t m_ullPeersRefused = 0;
	uint64_t m_ullPeersTimedOut = 0;
	// Measuring scripts' memory walks their heaps (about 10 ms for a resource of 50,000
	// JavaScript objects): the page refreshes it this rarely.
	static constexpr uint64_t SCRIPT_MEMORY_MEASURE_MS = 30000;
	uint64_t m_ullNextScriptMemoryMeasure = 0;
	// Wire totals taken from the transport for the metrics.
	uint64_t m_rgullTraffic[4] = {};
	// Join passwords: tries per address, and the joins waiting for their check. The rest of a
	// join request is read once the password has passed.
	struct tPendingJoin
	{
		CPasswordChecker::Ticket m_Ticket = 0;
		std::string m_strAddress;
		std::vector<uint8_t> m_Rest;
	};
	void PasswordChecked(Astrel3D::NetPeer pPeer, CPasswordChecker::eResult result);
	void FinishJoin(Astrel3D::NetPeer pPeer, const std::string& strAddress, Astrel3D::Stream* pStream);
	CLoginBackoff m_JoinBackoff;
	std::unordered_map<Astrel3D::NetPeer, tPendingJoin> m_PendingJoins;
};

extern CBaseServer* g_pServer;
