// The console: the input thread that reads standard input, and the lines it hands to the main loop.
#include "Scripting/CommandHandlers.h"
#include "Server/BaseServer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

using namespace Astrel3D;

// Console lines longer than this are not run.
static constexpr size_t MAX_CONSOLE_LINE = 255;
// The input thread reads lines of at most this many bytes; longer ones are dropped whole.
static constexpr size_t INPUT_BUFFER_SIZE = 4096;
// How often the input thread looks at the quit event while stdin is idle.
static constexpr int INPUT_POLL_MS = 100;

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
	GetCommandHandlers()->ConsoleCommandOnly(szLine, m_pConsoleClient, true);
}

void CBaseServer::RunConsoleLines()
{
	for (const std::string& strLine : m_ConsoleLines.Take())
		RunConsoleLine(strLine);
}
