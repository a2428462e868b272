// The server core: configuration, start-up, the frame loop and shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Engine/Context.h"
#include "Engine/PumpedEventLoop.h"
#include "Engine/Threads.h"
#include "Engine/TimeManager.h"
#include "Network/NetCompatibilityShim.h"
#include "Scripting/CommandHandlers.h"
#include "Server/CommandLine.h"
#include "Server/ServerConfiguration.h"

class CNetMachine;

// Settings of server.xml that start-up and the loop use.
struct tServerSettings
{
	std::string m_strBindIP;
	std::string m_strServerName;
	std::string m_strGameMode;
	int32_t m_iMaxPlayers = 32;
	uint16_t m_usPort = 22000;
	uint16_t m_usHTTPPort = 22000;
	uint16_t m_usRConPort = 23000;
	bool m_bHTTPServer = true;
	bool m_bRCon = false;
	bool m_bMultithreaded = false;
	uint16_t m_usSyncInterval = 30;
	uint16_t m_usStreamInterval = 1000;
	int32_t m_iSyncMethod = 1;
};

class CBaseServer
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
	virtual ~CBaseServer();
	CBaseServer(const CBaseServer&) = delete;
	CBaseServer& operator=(const CBaseServer&) = delete;

	// Opens the file (a host path), parses it and hands it to ParseConfig; logs why it failed.
	eLoadConfigResult LoadConfig(const char* szPath);
	virtual bool ParseConfig(CServerConfiguration* pConfig);
	// Overrides given on the command line win over the file; they are not range-checked.
	void ApplyCommandLine(const tCommandLine& commandLine);

	bool StartServer();
	bool StartInputThread();
	void MainLoop();
	void ShutDown();

	// The exit commands and the shutdown script function.
	void RequestShutdown();
	bool IsShutdownRequested() const { return m_bShutdown; }
	Astrel3D::Signalable& GetQuitEvent() { return m_QuitEvent; }

	// Runs one console line as the console: one optional leading '/' is dropped,
	// the first word is the command.
	void RunConsoleLine(const std::string& strLine);

	tServerSettings& GetSettings() { return m_Settings; }
	Astrel3D::Context* GetContext() const { return m_pContext; }
	Astrel3D::CCommandHandlers* GetCommandHandlers() const { return m_pCommandHandlers.get(); }
	Astrel3D::CPumpedEventLoop& GetConsoleLines() { return m_ConsoleLines; }
	int32_t GetPlayerCount() const { return m_iPlayerCount; }
	CNetMachine* GetConsoleClient() const { return m_pConsoleClient; }
	const Astrel3D::TimeManager& GetTimeManager() const { return m_TimeManager; }

protected:
	// The game server's per-frame hook.
	virtual void OnProcess(const Astrel3D::FrameTimeInfo* pFrameInfo) {}

	Astrel3D::Context* m_pContext;
	tServerSettings m_Settings;
	int32_t m_iPlayerCount = 0;
	CNetMachine* m_pConsoleClient = nullptr;

private:
	// One pass of the loop; false when the server should stop.
	bool OnFrame();
	void StartInitialResources();
	void RunConsoleLines();
	static int InputThreadMain(Astrel3D::Thread* pThread, void* pUser);
	void InputThread();

	Astrel3D::CLockable m_ServerLock;
	Astrel3D::Signalable m_QuitEvent;
	bool m_bShutdown = false;
	Astrel3D::CPumpedEventLoop m_ConsoleLines;
	std::unique_ptr<Astrel3D::Thread> m_pInputThread;
	Astrel3D::TimeManager m_TimeManager;
	uint64_t m_ullNextStreamTime = 0;
	uint64_t m_ullNextSyncTime = 0;
	std::unique_ptr<Astrel3D::CCommandHandlers> m_pCommandHandlers;
	std::unique_ptr<Astrel3D::CNetCompatibilityShim> m_pNet;
};

extern CBaseServer* g_pServer;
