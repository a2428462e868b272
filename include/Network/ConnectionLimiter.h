// Connection caps of a TCP listener: so many in all and so many from one address. Accepted
// sockets are admitted by number, then claimed by the connection made for them.
#pragma once

#include <string>
#include <sys/socket.h>
#include <unordered_map>

namespace Astrel3D {

class CConnectionLimiter
{
public:
	void Reset(int iMaxConnections, int iMaxPerAddress);
	// False when the socket must be refused: a cap is reached. Extra room in all is for
	// connections that are being closed and still count.
	bool Admit(int iSocket, const std::string& strAddress, int iExtraRoom = 0);
	bool IsAddressFull(const std::string& strAddress) const;
	// The address the admitted socket came from; empty for one never admitted.
	std::string Claim(int iSocket);
	// A claimed connection has closed.
	void Release(const std::string& strAddress);
	int GetCount() const { return m_iConnections; }

	static std::string AddressText(const sockaddr_storage& address);

private:
	int m_iMaxConnections = 0;
	int m_iMaxPerAddress = 0;
	int m_iConnections = 0;
	std::unordered_map<std::string, int> m_PerAddress;
	std::unordered_map<int, std::string> m_Pending;
};

}
