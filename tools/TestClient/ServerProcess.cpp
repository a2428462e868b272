/*
 * Runs the server binary as a child process in a private temporary folder, feeding its standard
 * input through one pipe and reading its standard output and error, merged, through another.
 * ReadAvailable is the only reader: it drains the non-blocking pipe into complete lines plus an
 * unfinished tail, and HasLine, CountLines, Mark, WaitForLine and WaitForExit call it before they
 * look at the lines. Start comes before the output and input calls; the destructor kills and reaps
 * a server that is still running, then deletes the folder. The port helpers find free loopback
 * ports by binding a socket to a random port and releasing it at once.
 */
#include "TestClient/ServerProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace TestClient {

ServerProcess::ServerProcess()
{
	const char* szTmp = getenv("TMPDIR");
	// mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
	// null-terminated buffer.
	std::string strTemplate = std::string(szTmp && *szTmp ? szTmp : "/tmp") + "/astrel-e2e-XXXXXX";
	std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
	buffer.push_back('\0');
	if (!mkdtemp(buffer.data()))
		throw std::runtime_error("mkdtemp failed");
	m_strWorkDir = buffer.data();
}

ServerProcess::~ServerProcess()
{
	// Killing and reaping here keeps a failed test from leaving a server running or an unreaped
	// child behind.
	if (m_Pid > 0 && !m_bExited)
	{
		kill(m_Pid, SIGKILL);
		waitpid(m_Pid, nullptr, 0);
	}
	if (m_StdinFd >= 0)
		close(m_StdinFd);
	if (m_StdoutFd >= 0)
		close(m_StdoutFd);
	std::string strCommand = "rm -rf '" + m_strWorkDir + "'";
	if (system(strCommand.c_str()) != 0)
	{
	}
}

void ServerProcess::WriteFile(const std::string& strName, const std::string& strContent) const
{
	std::string strPath = m_strWorkDir + "/" + strName;
	// A nested name such as "data/maps/a.xml" first gets "WORKDIR/data/maps" created.
	size_t slash = strName.find_last_of('/');
	if (slash != std::string::npos)
	{
		std::string strCommand = "mkdir -p '" + m_strWorkDir + "/" + strName.substr(0, slash) + "'";
		if (system(strCommand.c_str()) != 0)
			throw std::runtime_error("mkdir failed");
	}
	std::ofstream file(strPath, std::ios::binary);
	file << strContent;
}

void ServerProcess::WriteDefaultConfig() const
{
	WriteFile("server.xml", "<server>\n</server>\n");
}

std::string ServerProcess::DefaultBinary()
{
#ifdef ASTREL_SERVER_BINARY
	return ASTREL_SERVER_BINARY;
#else
	return "Server";
#endif
}

// The ports the kernel hands out for port 0 (clients' own ends among them), from the system.
static std::pair<int, int> EphemeralPorts()
{
	std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
	int iLow = 32768, iHigh = 60999;
	file >> iLow >> iHigh;
	return {iLow, iHigh};
}

// A random port that is free now. The kernel's own choice (port 0) hands test processes running
// side by side the same few ports one after another, and their servers then collide. The ports
// it hands clients are left out too: a client of another test could take one before the server
// that was given it starts.
static int FindFreePort(int iType)
{
	// Seeded with the pid as well, so test processes started together draw different ports.
	static std::mt19937 s_Random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
	static const std::pair<int, int> s_Ephemeral = EphemeralPorts();
	int iLow = 20000, iHigh = 60999;
	// With the usual 32768-60999 range the first test holds, and ports come from 20000-32767; a
	// range starting low enough uses the ports above it; otherwise 20000-60999 stays.
	if (s_Ephemeral.first > iLow + 1000)
		iHigh = s_Ephemeral.first - 1;
	else if (s_Ephemeral.second < 64535)
	{
		iLow = s_Ephemeral.second + 1;
		iHigh = 65535;
	}
	std::uniform_int_distribution<int> range(iLow, iHigh);
	for (int iTry = 0; iTry < 200; ++iTry)
	{
		int fd = socket(AF_INET, iType, 0);
		if (fd < 0)
			return -1;
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		int port = range(s_Random);
		address.sin_port = htons(static_cast<uint16_t>(port));
		// A bind that succeeds proves the port free; the socket is closed at once so the server
		// can take it, though nothing holds the port in between.
		bool bFree = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
		close(fd);
		if (bFree)
			return port;
	}
	return -1;
}

int ServerProcess::FindFreeUdpPort()
{
	return FindFreePort(SOCK_DGRAM);
}

int ServerProcess::FindFreeTcpPort()
{
	return FindFreePort(SOCK_STREAM);
}

std::vector<std::string> ServerProcess::GetThreadNames() const
{
	std::vector<std::string> names;
	std::string strTasks = "/proc/" + std::to_string(m_Pid) + "/task";
	DIR* pDir = opendir(strTasks.c_str());
	if (!pDir)
		return names;
	while (dirent* pEntry = readdir(pDir))
	{
		// Skips "." and "..", leaving one entry per thread id.
		if (pEntry->d_name[0] == '.')
			continue;
		std::ifstream comm(strTasks + "/" + pEntry->d_name + "/comm");
		std::string strName;
		if (std::getline(comm, strName))
			names.push_back(strName);
	}
	closedir(pDir);
	return names;
}

bool ServerProcess::Start(const std::string& strBinary, const std::vector<std::string>& givenArgs)
{
	// One server at a time: a second start while the first runs would leave it running for ever.
	if (m_Pid > 0 && !m_bExited)
		return false;
	// A restart: the new process is the one to signal, wait for and kill; the old one's output stays.
	m_bExited = false;
	m_iExitCode = -1;
	if (m_StdinFd >= 0)
		close(m_StdinFd);
	if (m_StdoutFd >= 0)
		close(m_StdoutFd);
	m_StdinFd = m_StdoutFd = -1;
	// Servers started side by side each get their own HTTP port unless the test picks one.
	std::vector<std::string> args = givenArgs;
	bool bHttpPort = false;
	for (const std::string& strArg : args)
		bHttpPort |= strcasecmp(strArg.c_str(), "-httpport") == 0;
	if (!bHttpPort)
	{
		m_iHttpPort = FindFreeTcpPort();
		args.push_back("-httpport");
		args.push_back(std::to_string(m_iHttpPort));
	}
	int inPipe[2], outPipe[2];
	if (pipe(inPipe) != 0 || pipe(outPipe) != 0)
		return false;
	m_Pid = fork();
	if (m_Pid < 0)
		return false;
	if (m_Pid == 0)
	{
		// Child side: the server reads from the input pipe and writes both stdout and stderr into
		// the output pipe.
		dup2(inPipe[0], STDIN_FILENO);
		dup2(outPipe[1], STDOUT_FILENO);
		dup2(outPipe[1], STDERR_FILENO);
		close(inPipe[0]);
		close(inPipe[1]);
		close(outPipe[0]);
		close(outPipe[1]);
		if (chdir(m_strWorkDir.c_str()) != 0)
			_exit(127);
		std::vector<char*> argv;
		argv.push_back(const_cast<char*>(strBinary.c_str()));
		for (const std::string& strArg : args)
			argv.push_back(const_cast<char*>(strArg.c_str()));
		argv.push_back(nullptr);
		execv(strBinary.c_str(), argv.data());
		_exit(127);
	}
	// The parent drops the child's ends; otherwise read would never return 0 after the server
	// exits, because the parent would still hold a writer.
	close(inPipe[0]);
	close(outPipe[1]);
	m_StdinFd = inPipe[1];
	m_StdoutFd = outPipe[0];
	// Non-blocking, so the drain loop in ReadAvailable ends with -1 once the pipe is empty instead
	// of hanging.
	fcntl(m_StdoutFd, F_SETFL, fcntl(m_StdoutFd, F_GETFL) | O_NONBLOCK);
	// Writes to a server that has exited must fail, not kill the test.
	signal(SIGPIPE, SIG_IGN);
	return true;
}

void ServerProcess::ReadAvailable(int iTimeoutMs)
{
	if (m_StdoutFd < 0)
		return;
	pollfd fd = {m_StdoutFd, POLLIN, 0};
	// Only the first read waits (up to the timeout); after that the loop takes whatever is already
	// there.
	if (poll(&fd, 1, iTimeoutMs) <= 0)
		return;
	char buffer[4096];
	for (;;)
	{
		ssize_t n = read(m_StdoutFd, buffer, sizeof(buffer));
		if (n <= 0)
		{
			if (n == 0)
			{
				// End of file: closing and setting -1 tells WaitForLine that no more output can
				// come, and the unfinished tail becomes the last line.
				close(m_StdoutFd);
				m_StdoutFd = -1;
				if (!m_strPartial.empty())
				{
					m_Lines.push_back(m_strPartial);
					m_strPartial.clear();
				}
			}
			return;
		}
		m_strPartial.append(buffer, static_cast<size_t>(n));
		size_t newline;
		// "ab\ncd" yields the line "ab" and leaves "cd" waiting for its line feed.
		while ((newline = m_strPartial.find('\n')) != std::string::npos)
		{
			m_Lines.push_back(m_strPartial.substr(0, newline));
			m_strPartial.erase(0, newline + 1);
		}
	}
}

bool ServerProcess::HasLine(const std::string& strText)
{
	ReadAvailable(0);
	for (const std::string& strLine : m_Lines)
		if (strLine.find(strText) != std::string::npos)
			return true;
	// The unfinished tail counts here, but CountLines looks at whole lines only.
	return m_strPartial.find(strText) != std::string::npos;
}

size_t ServerProcess::CountLines(const std::string& strText)
{
	ReadAvailable(0);
	size_t count = 0;
	for (const std::string& strLine : m_Lines)
		count += strLine.find(strText) != std::string::npos;
	return count;
}

size_t ServerProcess::Mark()
{
	if (m_StdoutFd >= 0)
		ReadAvailable(0);
	return m_Lines.size();
}

bool ServerProcess::WaitForLine(const std::string& strText, std::chrono::milliseconds timeout, std::string* pLine, size_t mark)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	// Lines before the mark are never examined, and each later line is examined once per call.
	size_t checked = mark;
	for (;;)
	{
		for (; checked < m_Lines.size(); ++checked)
		{
			if (m_Lines[checked].find(strText) != std::string::npos)
			{
				if (pLine)
					*pLine = m_Lines[checked];
				return true;
			}
		}
		// A prompt without a line feed ("Press any key ...") counts too.
		if (m_strPartial.find(strText) != std::string::npos)
		{
			if (pLine)
				*pLine = m_strPartial;
			return true;
		}
		auto now = std::chrono::steady_clock::now();
		// With the pipe closed nothing more can arrive, so the wait fails before the deadline.
		if (now >= deadline || m_StdoutFd < 0)
			return false;
		ReadAvailable(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
	}
}

std::string ServerProcess::GetOutput() const
{
	std::string strOutput;
	for (const std::string& strLine : m_Lines)
		strOutput += strLine + "\n";
	return strOutput + m_strPartial;
}

bool ServerProcess::SendLine(const std::string& strLine)
{
	if (m_StdinFd < 0)
		return false;
	std::string strData = strLine + "\n";
	return write(m_StdinFd, strData.data(), strData.size()) == static_cast<ssize_t>(strData.size());
}

void ServerProcess::CloseInput()
{
	if (m_StdinFd >= 0)
	{
		close(m_StdinFd);
		m_StdinFd = -1;
	}
}

bool ServerProcess::Signal(int iSignal)
{
	return m_Pid > 0 && !m_bExited && kill(m_Pid, iSignal) == 0;
}

int ServerProcess::WaitForExit(std::chrono::milliseconds timeout)
{
	if (m_bExited)
		return m_iExitCode;
	auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;)
	{
		// Reading while waiting keeps the pipe from filling, which would block a server that is
		// writing as it exits.
		ReadAvailable(20);
		int iStatus = 0;
		pid_t result = waitpid(m_Pid, &iStatus, WNOHANG);
		if (result == m_Pid)
		{
			m_bExited = true;
			// Up to 20 reads of 100 ms collect output still in the pipe after the child is reaped.
			for (int i = 0; i < 20 && m_StdoutFd >= 0; ++i)
				ReadAvailable(100);
			// A death by signal is reported as 128 plus the signal: SIGKILL (9) gives 137.
			m_iExitCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
			return m_iExitCode;
		}
		if (std::chrono::steady_clock::now() >= deadline)
		{
			// On timeout the server is killed and reaped, and -1 is returned while m_iExitCode
			// keeps its -1.
			kill(m_Pid, SIGKILL);
			waitpid(m_Pid, nullptr, 0);
			m_bExited = true;
			return -1;
		}
	}
}

}
