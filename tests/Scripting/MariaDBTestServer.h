// A private MariaDB server for tests and benchmarks: Debian's mariadbd in a temporary data folder,
// on its own socket and a free loopback port, with a database "game" and a user who has a
// password. Stopped, and its folder removed, when the object goes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "TestClient/ServerProcess.h"

class CMariaDBTestServer
{
public:
	static constexpr const char* USER = "game";
	static constexpr const char* PASSWORD = "Pw-n0t'so;secret";

	CMariaDBTestServer() = default;
	~CMariaDBTestServer() { Stop(); }
	CMariaDBTestServer(const CMariaDBTestServer&) = delete;
	CMariaDBTestServer& operator=(const CMariaDBTestServer&) = delete;

	// Empty on success, else why it could not start.
	std::string Start()
	{
		struct stat st;
		if (stat("/usr/sbin/mariadbd", &st) != 0 || stat("/usr/bin/mariadb-install-db", &st) != 0)
			return "mariadb-server is not installed (./test.sh or scripts/install-deps.sh --tests installs it)";
		char szTemplate[] = "/tmp/astrel-mariadb-XXXXXX";
		if (!mkdtemp(szTemplate))
			return "no temporary folder";
		m_strFolder = szTemplate;
		std::string strInstall = "/usr/bin/mariadb-install-db --no-defaults --datadir='" + m_strFolder +
			"/data' --auth-root-authentication-method=normal --user=root --skip-test-db > '" + m_strFolder + "/install.log' 2>&1";
		if (system(strInstall.c_str()) != 0)
			return "mariadb-install-db failed; see " + m_strFolder + "/install.log";
		m_iPort = TestClient::ServerProcess::FindFreeTcpPort();
		m_Pid = fork();
		if (m_Pid == 0)
		{
			std::string strData = "--datadir=" + m_strFolder + "/data";
			std::string strSocket = "--socket=" + GetSocket();
			std::string strPort = "--port=" + std::to_string(m_iPort);
			std::string strPid = "--pid-file=" + m_strFolder + "/mariadbd.pid";
			std::string strLog = "--log-error=" + m_strFolder + "/error.log";
			execl("/usr/sbin/mariadbd", "mariadbd", "--no-defaults", strData.c_str(), strSocket.c_str(), strPort.c_str(), strPid.c_str(),
				strLog.c_str(), "--bind-address=127.0.0.1", "--user=root", "--skip-name-resolve", "--innodb-buffer-pool-size=32M",
				"--innodb-log-file-size=16M", static_cast<char*>(nullptr));
			_exit(127);
		}
		if (m_Pid < 0)
			return "fork failed";
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (Run({"CREATE DATABASE IF NOT EXISTS game",
					std::string("CREATE USER IF NOT EXISTS '") + USER + "'@'127.0.0.1' IDENTIFIED BY 'Pw-n0t''so;secret'",
					std::string("GRANT ALL ON game.* TO '") + USER + "'@'127.0.0.1'"}))
				return "";
			int iStatus = 0;
			if (waitpid(m_Pid, &iStatus, WNOHANG) == m_Pid)
			{
				m_Pid = -1;
				return "mariadbd ended at start-up; see " + m_strFolder + "/error.log";
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
		}
		return "mariadbd did not answer within 60 s; see " + m_strFolder + "/error.log";
	}

	// Runs statements as root over the socket; false when one fails or no connection is had.
	bool Run(std::initializer_list<std::string> statements)
	{
		MYSQL* pConnection = mysql_init(nullptr);
		bool bOk = pConnection && mysql_real_connect(pConnection, nullptr, "root", "", nullptr, 0, GetSocket().c_str(), 0);
		for (const std::string& strStatement : statements)
			bOk = bOk && mysql_query(pConnection, strStatement.c_str()) == 0;
		if (pConnection)
			mysql_close(pConnection);
		return bOk;
	}

	// The first column of the first row of a query run as root, as a number; -1 when it fails.
	long long QueryNumber(const std::string& strQuery)
	{
		MYSQL* pConnection = mysql_init(nullptr);
		long long llValue = -1;
		if (pConnection && mysql_real_connect(pConnection, nullptr, "root", "", nullptr, 0, GetSocket().c_str(), 0) &&
			mysql_query(pConnection, strQuery.c_str()) == 0)
		{
			if (MYSQL_RES* pResult = mysql_store_result(pConnection))
			{
				MYSQL_ROW row = mysql_fetch_row(pResult);
				if (row && row[0])
					llValue = std::atoll(row[0]);
				mysql_free_result(pResult);
			}
		}
		if (pConnection)
			mysql_close(pConnection);
		return llValue;
	}

	void Stop()
	{
		if (m_Pid > 0)
		{
			kill(m_Pid, SIGTERM);
			int iStatus = 0;
			waitpid(m_Pid, &iStatus, 0);
			m_Pid = -1;
		}
		if (!m_strFolder.empty())
		{
			std::string strRemove = "rm -rf '" + m_strFolder + "'";
			if (system(strRemove.c_str()) != 0)
				m_strFolder.clear();
			m_strFolder.clear();
		}
	}

	std::string GetSocket() const { return m_strFolder + "/mariadbd.sock"; }
	int GetPort() const { return m_iPort; }
	// The address a script gives, with the password.
	std::string URI() const
	{
		return std::string("mysql://") + USER + ":Pw-n0t'so%3Bsecret@127.0.0.1:" + std::to_string(m_iPort) + "/game";
	}

private:
	std::string m_strFolder;
	int m_iPort = 0;
	pid_t m_Pid = -1;
};
