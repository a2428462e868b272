// Starts the real server binary in a scratch folder and talks to it as an operator would:
// through its standard input, its output lines, signals and its exit code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace TestClient {

class ServerProcess
{
public:
	// Makes a new empty working folder under the system's temporary folder.
	ServerProcess();
	~ServerProcess();
	ServerProcess(const ServerProcess&) = delete;
	ServerProcess& operator=(const ServerProcess&) = delete;

	const std::string& GetWorkDir() const { return m_strWorkDir; }
	// The HTTP port Start chose when the arguments named none.
	int GetHttpPort() const { return m_iHttpPort; }
	pid_t GetPid() const { return m_Pid; }
	// Names of the process's threads, read from /proc.
	std::vector<std::string> GetThreadNames() const;
	// Writes a file relative to the working folder.
	void WriteFile(const std::string& strName, const std::string& strContent) const;
	// A minimal valid server.xml.
	void WriteDefaultConfig() const;

	bool Start(const std::string& strBinary, const std::vector<std::string>& args);
	// Waits until a line containing the text has been printed; the line is returned. With a mark
	// (from Mark), only lines printed after it count: a line an earlier step logged is not taken
	// for this step's.
	bool WaitForLine(const std::string& strText, std::chrono::milliseconds timeout, std::string* pLine = nullptr, size_t mark = 0);
	// Where the output stands now, everything printed so far read in.
	size_t Mark();
	bool HasLine(const std::string& strText);
	// How many whole lines so far contain the text.
	size_t CountLines(const std::string& strText);
	const std::vector<std::string>& GetLines() const { return m_Lines; }
	std::string GetOutput() const;

	bool SendLine(const std::string& strLine);
	void CloseInput();
	bool Signal(int iSignal);
	// The exit code, or -1 when it did not exit in time (it is then killed).
	int WaitForExit(std::chrono::milliseconds timeout);

	static std::string DefaultBinary();
	// A UDP port that was free a moment ago on 127.0.0.1.
	static int FindFreeUdpPort();
	static int FindFreeTcpPort();

private:
	void ReadAvailable(int iTimeoutMs);

	std::string m_strWorkDir;
	pid_t m_Pid = -1;
	int m_iHttpPort = -1;
	int m_StdinFd = -1;
	int m_StdoutFd = -1;
	std::string m_strPartial;
	std::vector<std::string> m_Lines;
	int m_iExitCode = -1;
	bool m_bExited = false;
};

}
