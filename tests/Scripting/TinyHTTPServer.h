// A one-connection-at-a-time HTTP server on loopback with a few fixed answers, for tests of
// outgoing requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class CTinyHTTPServer
{
public:
	// On a loopback address other than 127.0.0.1 when one is given.
	explicit CTinyHTTPServer(const char* szAddress = "127.0.0.1") : m_strAddress(szAddress)
	{
		m_iSocket = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		inet_pton(AF_INET, szAddress, &address.sin_addr);
		bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
		socklen_t length = sizeof(address);
		getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length);
		m_usPort = ntohs(address.sin_port);
		listen(m_iSocket, 16);
		m_Thread = std::thread([this] { Serve(); });
	}
	~CTinyHTTPServer()
	{
		m_bStop = true;
		shutdown(m_iSocket, SHUT_RDWR);
		close(m_iSocket);
		m_Thread.join();
		for (int iHeld : m_Held)
			close(iHeld);
	}
	std::string URL(const char* szPath) const { return "http://" + m_strAddress + ":" + std::to_string(m_usPort) + szPath; }
	uint16_t GetPort() const { return m_usPort; }

private:
	void Serve()
	{
		while (!m_bStop)
		{
			int iClient = accept(m_iSocket, nullptr, nullptr);
			if (iClient < 0)
				return;
			std::string strRequest;
			char buffer[4096];
			size_t headerEnd = std::string::npos;
			size_t contentLength = 0;
			while (true)
			{
				ssize_t n = recv(iClient, buffer, sizeof(buffer), 0);
				if (n <= 0)
					break;
				strRequest.append(buffer, static_cast<size_t>(n));
				if (headerEnd == std::string::npos && (headerEnd = strRequest.find("\r\n\r\n")) != std::string::npos)
				{
					size_t at = strRequest.find("Content-Length: ");
					contentLength = at != std::string::npos && at < headerEnd ? std::stoul(strRequest.substr(at + 16)) : 0;
				}
				if (headerEnd != std::string::npos && strRequest.size() >= headerEnd + 4 + contentLength)
					break;
			}
			std::string strPath = strRequest.substr(strRequest.find(' ') + 1);
			strPath = strPath.substr(0, strPath.find(' '));
			std::string strMethod = strRequest.substr(0, strRequest.find(' '));
			std::string strBody, strStatus = "200 OK", strExtra = "Content-Type: text/plain\r\n";
			// The value of one request header, when the request has it.
			auto header = [&](const std::string& strName) {
				size_t at = strRequest.find("\r\n" + strName + ": ");
				return at == std::string::npos || at > headerEnd ? std::string() : strRequest.substr(at + strName.size() + 4, strRequest.find("\r\n", at + 2) - at - strName.size() - 4);
			};
			if (strPath == "/hello")
				strBody = "hello world";
			else if (strPath == "/headers")
			{
				// The method, two request headers and the body; a reply header given twice.
				strBody = strMethod + "|" + header("X-Test") + "|" + header("Content-Type") + "|" +
					(headerEnd != std::string::npos ? strRequest.substr(headerEnd + 4) : "");
				strStatus = "201 Created";
				strExtra += "X-Reply: one\r\nx-reply: two\r\n";
			}
			else if (strPath == "/binary")
			{
				for (int i = 0; i < 256; ++i)
					strBody += static_cast<char>(i);
				strExtra = "Content-Type: application/octet-stream\r\n";
			}
			else if (strPath == "/slow")
			{
				// Never answered: held open until the server goes.
				m_Held.push_back(iClient);
				continue;
			}
			else if (strPath == "/endless")
			{
				std::string strHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n", strChunk(65536, 'e');
				send(iClient, strHead.data(), strHead.size(), MSG_NOSIGNAL);
				while (!m_bStop && send(iClient, strChunk.data(), strChunk.size(), MSG_NOSIGNAL) > 0)
				{
				}
				close(iClient);
				continue;
			}
			else if (strPath == "/redirect-out")
			{
				strStatus = "302 Found";
				strExtra = "Location: http://127.0.0.2:" + std::to_string(m_usPort) + "/hello\r\n";
			}
			else if (strPath == "/echo")
				strBody = strMethod + ":" + (headerEnd != std::string::npos ? strRequest.substr(headerEnd + 4) : "");
			else if (strPath == "/redirect")
			{
				strStatus = "302 Found";
				strExtra = "Location: /hello\r\n";
			}
			else if (strPath == "/big")
				strBody.assign(1 << 20, 'b');
			else
			{
				strStatus = "404 Not Found";
				strBody = "not found";
			}
			std::string strReply = "HTTP/1.1 " + strStatus + "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n" + strExtra +
				"Connection: close\r\n\r\n" + strBody;
			send(iClient, strReply.data(), strReply.size(), MSG_NOSIGNAL);
			close(iClient);
		}
	}

	std::string m_strAddress;
	int m_iSocket;
	uint16_t m_usPort = 0;
	// Connections to /slow, touched only by the serving thread until it has ended.
	std::vector<int> m_Held;
	std::atomic<bool> m_bStop{false};
	std::thread m_Thread;
};

