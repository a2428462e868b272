#include "Server/BaseServer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
	  m_pCommandHandlers(new CCommandHandlers()),
	  m_pNet(new CNetCompatibilityShim())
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
	m_pNet.reset();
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
	CServerConfiguration config;
	bool bParsed = config.Load(pFile);
	fclose(pFile);
	if (!bParsed)
	{
		m_pContext->LogError("I can't start because server.xml failed to parse...");
		return LOADCONFIG_PARSE_FAILED;
	}
	return ParseConfig(&config) ? LOADCONFIG_OK : LOADCONFIG_REJECTED;
}

bool CBaseServer::ParseConfig(CServerConfiguration*)
{
	// The settings are read here once the configuration keys are built; the defaults stand until then.
	return true;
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

bool CBaseServer::StartServer()
{
	m_pContext->Log("Server is starting...");
	m_pContext->Log(m_Settings.m_bMultithreaded ? "Multithreading: enabled" : "Multithreading: disabled");

	m_TimeManager.Initialise(0.0625, 1.0 / 60.0, 1.0);

	if (!m_pNet->InitAsServer(m_Settings.m_usPort, m_Settings.m_strBindIP.c_str(), m_Settings.m_bMultithreaded))
	{
		m_pContext->LogError("Failed to start the server!");
		return false;
	}
	m_pContext->Log("Server is now listening on port %hu max players %d...", m_Settings.m_usPort, m_Settings.m_iMaxPlayers);

	// The remote console and the HTTP file server start here once they exist; the console
	// client takes slot 255 of the machine table.

	StartInitialResources();
	return true;
}

void CBaseServer::StartInitialResources()
{
	m_pContext->Log("Starting resources...");
	// No resources can be listed until the resources element of server.xml is read.
	int iListed = 0, iLoaded = 0, iFailed = 0;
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

		m_pNet->Update();
	}

	if (m_iPlayerCount > 0)
	{
		if (ullNow > m_ullNextStreamTime)
			m_ullNextStreamTime = ullNow + m_Settings.m_usStreamInterval;
		if (m_Settings.m_iSyncMethod == 1 && ullNow > m_ullNextSyncTime)
			m_ullNextSyncTime = ullNow + m_Settings.m_usSyncInterval;
	}

	OnProcess(&m_TimeManager.GetFrameInfo());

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
