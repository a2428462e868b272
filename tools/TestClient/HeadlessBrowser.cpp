/*
 * Runs a headless Chromium as a child process and drives it over the DevTools protocol through
 * this class's own WebSocket connection. Launch makes a temporary profile folder, starts the
 * browser on a free debugging port and polls its page list over HTTP for the page's socket
 * address. It then connects and enables page events; Call, and so Navigate, Evaluate and
 * Screenshot, need that done first. Each Call sends a numbered request and pumps the network until
 * OnTextMessage has filed the answer with that id in m_Answers. JSON is built and read by string
 * search alone.
 */
#include "TestClient/HeadlessBrowser.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "TestClient/HttpClient.h"
#include "TestClient/ServerProcess.h"

namespace TestClient {

namespace {

// The text of a JSON string value after "name":, decoded; empty when it is missing.
std::string FindString(const std::string& strJson, const std::string& strName, size_t from = 0)
{
	// Spaces after the colon are skipped; size plus 3 steps over the two quotes and the colon.
	size_t at = strJson.find("\"" + strName + "\":", from);
	if (at == std::string::npos)
		return std::string();
	at = strJson.find_first_not_of(' ', at + strName.size() + 3);
	if (at == std::string::npos || strJson[at] != '"')
		return std::string();
	std::string strOut;
	for (size_t i = at + 1; i < strJson.size() && strJson[i] != '"'; ++i)
	{
		char c = strJson[i];
		if (c != '\\' || i + 1 >= strJson.size())
		{
			strOut += c;
			continue;
		}
		char e = strJson[++i];
		switch (e)
		{
		case 'n': strOut += '\n'; break;
		case 't': strOut += '\t'; break;
		case 'r': strOut += '\r'; break;
		case 'u':
		{
			unsigned code = static_cast<unsigned>(std::strtoul(strJson.substr(i + 1, 4).c_str(), nullptr, 16));
			i += 4;
			if (code < 0x80)
				strOut += static_cast<char>(code);
			else if (code < 0x800)
			{
				strOut += static_cast<char>(0xC0 | (code >> 6));
				strOut += static_cast<char>(0x80 | (code & 0x3F));
			}
			else
			{
				strOut += static_cast<char>(0xE0 | (code >> 12));
				strOut += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
				strOut += static_cast<char>(0x80 | (code & 0x3F));
			}
			break;
		}
		// Other escapes, such as a backslash before a quote or slash, keep the character after the
		// backslash.
		default: strOut += e; break;
		}
	}
	return strOut;
}

std::string DecodeBase64(const std::string& strText)
{
	auto value = [](char c) -> int {
		if (c >= 'A' && c <= 'Z')
			return c - 'A';
		if (c >= 'a' && c <= 'z')
			return c - 'a' + 26;
		if (c >= '0' && c <= '9')
			return c - '0' + 52;
		return c == '+' ? 62 : c == '/' ? 63 : -1;
	};
	std::string strOut;
	uint32_t bits = 0;
	int count = 0;
	for (char c : strText)
	{
		int v = value(c);
		if (v < 0)
			continue;
		// Each character adds 6 bits, and a byte is emitted once 8 or more are pending. Four
		// characters give three bytes; with one '=' the 18 bits give two bytes and 2 bits are
		// dropped. Padding and other characters are skipped.
		bits = (bits << 6) | static_cast<uint32_t>(v);
		if ((count += 6) >= 8)
		{
			count -= 8;
			strOut += static_cast<char>((bits >> count) & 0xFF);
		}
	}
	return strOut;
}

}

std::string HeadlessBrowser::JsonString(const std::string& strText)
{
	std::string strOut = "\"";
	for (char c : strText)
	{
		// Only quotes and backslashes are escaped; every other character is copied unchanged.
		if (c == '"' || c == '\\')
			strOut += '\\';
		strOut += c;
	}
	return strOut + "\"";
}

HeadlessBrowser::HeadlessBrowser()
{
	// 64 << 20 is 64 MiB; each DevTools answer, a base64 screenshot included, arrives as one text
	// message.
	SetMaxMessage(64 << 20);
}

HeadlessBrowser::~HeadlessBrowser()
{
	// The connection is stopped first, then the child is killed and reaped with waitpid, and only
	// then is its profile folder removed.
	StopServer();
	if (m_Pid > 0)
	{
		kill(m_Pid, SIGKILL);
		waitpid(m_Pid, nullptr, 0);
	}
	if (!m_strProfile.empty())
		std::system(("rm -rf '" + m_strProfile + "'").c_str());
}

bool HeadlessBrowser::Launch(std::string* pError)
{
	char szProfile[] = "/tmp/astrel-chromium-XXXXXX";
	if (!mkdtemp(szProfile))
		return *pError = "no profile folder", false;
	m_strProfile = szProfile;
	int iPort = ServerProcess::FindFreeTcpPort();
	std::vector<std::string> args = {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
		"--no-first-run", "--remote-allow-origins=*", "--window-size=1200,800", "--remote-debugging-port=" + std::to_string(iPort),
		"--user-data-dir=" + m_strProfile, "about:blank"};
	m_Pid = fork();
	// In the child, argv points into the child's own copy of args; _exit(127) ends the child if
	// exec fails, without running the parent's exit handling.
	if (m_Pid == 0)
	{
		std::vector<char*> argv;
		for (std::string& strArg : args)
			argv.push_back(&strArg[0]);
		argv.push_back(nullptr);
		// Chromium talks a lot on its own; the test reads what matters through the protocol.
		freopen("/dev/null", "w", stdout);
		freopen("/dev/null", "w", stderr);
		execvp("chromium", argv.data());
		_exit(127);
	}
	if (m_Pid < 0)
		return *pError = "fork failed", false;
	// The page's DevTools address, once chromium listens.
	std::string strSocket;
	// Up to 300 tries 100 ms apart, about 30 seconds; each try first checks whether the child has
	// already exited.
	for (int i = 0; i < 300 && strSocket.empty(); ++i)
	{
		int status;
		if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
		{
			m_Pid = -1;
			return *pError = "chromium exited (is the chromium package installed?)", false;
		}
		HttpClient http;
		tHttpResponse list = http.Get(static_cast<uint16_t>(iPort), "/json/list");
		size_t page = list.m_strBody.find("\"type\": \"page\"");
		if (page != std::string::npos)
			strSocket = FindString(list.m_strBody, "webSocketDebuggerUrl", list.m_strBody.rfind('{', page));
		if (strSocket.empty())
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	if (strSocket.empty())
		return *pError = "chromium's DevTools did not answer", false;
	if (!Connect(strSocket.c_str(), "", ""))
		return *pError = "could not connect to " + strSocket, false;
	// Up to 500 rounds of 10 ms, about 5 seconds, for the WebSocket to open.
	for (int i = 0; i < 500 && !m_bOpen; ++i)
	{
		UpdateNetwork();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (!m_bOpen)
		return *pError = "the DevTools connection did not open", false;
	return !Call("Page.enable", "{}").empty() || (*pError = "Page.enable got no answer", false);
}

void HeadlessBrowser::OnTextMessage(Astrel3D::WebPeer, const std::string& strText)
{
	// Only messages starting exactly with {"id": are answers; event messages are ignored, and atoi
	// reads the number after the prefix.
	if (strText.compare(0, 6, "{\"id\":") == 0)
		m_Answers[std::atoi(strText.c_str() + 6)] = strText;
}

std::string HeadlessBrowser::Call(const std::string& strMethod, const std::string& strParams)
{
	if (!m_bOpen || GetPeers().empty())
		return std::string();
	int iId = m_iNextId++;
	SendText(GetPeers().front(), "{\"id\":" + std::to_string(iId) + ",\"method\":\"" + strMethod + "\",\"params\":" + strParams + "}");
	// About 2000 rounds of 5 ms; on a timeout the result is empty, and an answer that comes later
	// stays in m_Answers.
	for (int i = 0; i < 2000; ++i)
	{
		UpdateNetwork();
		auto it = m_Answers.find(iId);
		if (it != m_Answers.end())
		{
			std::string strAnswer = it->second;
			m_Answers.erase(it);
			return strAnswer;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return std::string();
}

bool HeadlessBrowser::Navigate(const std::string& strUrl)
{
	// Success means the answer holds a frameId; an error answer has none.
	return Call("Page.navigate", "{\"url\":" + JsonString(strUrl) + "}").find("\"frameId\"") != std::string::npos;
}

std::string HeadlessBrowser::Evaluate(const std::string& strExpression)
{
	std::string strAnswer = Call("Runtime.evaluate", "{\"expression\":" + JsonString(strExpression) + ",\"returnByValue\":true}");
	// FindString only returns string values, so a number or object result gives an empty string.
	return FindString(strAnswer, "value");
}

bool HeadlessBrowser::Screenshot(const std::string& strPath)
{
	std::string strData = FindString(Call("Page.captureScreenshot", "{\"format\":\"png\"}"), "data");
	if (strData.empty())
		return false;
	std::ofstream(strPath, std::ios::binary) << DecodeBase64(strData);
	return true;
}

}
