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

class CTinyHTTPServer
{
public:
	CTinyHTTPServer()
	{
		m_iSocket = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
	}
	std::string URL(const char* szPath) const { return "http://127.0.0.1:" + std::to_string(m_usPort) + szPath; }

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
			std::string strBody, strStatus = "200 OK", strExtra;
			if (strPath == "/hello")
				strBody = "hello world";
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
				strStatus = "404 Not Found";
			std::string strReply = "HTTP/1.1 " + strStatus + "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n" + strExtra +
				"Connection: close\r\n\r\n" + strBody;
			send(iClient, strReply.data(), strReply.size(), MSG_NOSIGNAL);
			close(iClient);
		}
	}

	int m_iSocket;
	uint16_t m_usPort = 0;
	std::atomic<bool> m_bStop{false};
	std::thread m_Thread;
};

