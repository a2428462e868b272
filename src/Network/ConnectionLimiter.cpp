/*
 * Counts open connections in total and per address text. Admit checks both caps and records the
 * socket's address as pending. Claim hands that address back once and forgets the socket. Release
 * undoes one Admit's counts for an address.
 */
#include "Network/ConnectionLimiter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace Astrel3D {

void CConnectionLimiter::Reset(int iMaxConnections, int iMaxPerAddress)
{
	m_iMaxConnections = iMaxConnections;
	m_iMaxPerAddress = iMaxPerAddress;
	m_iConnections = 0;
	m_PerAddress.clear();
	m_Pending.clear();
}

bool CConnectionLimiter::Admit(int iSocket, const std::string& strAddress, int iExtraRoom)
{
	// iExtraRoom raises the total cap for this call only: with a cap of 100 and room 5, the 106th
	// connection is refused.
	if (m_iConnections >= m_iMaxConnections + iExtraRoom || IsAddressFull(strAddress))
		return false;
	++m_PerAddress[strAddress];
	++m_iConnections;
	m_Pending[iSocket] = strAddress;
	return true;
}

bool CConnectionLimiter::IsAddressFull(const std::string& strAddress) const
{
	auto it = m_PerAddress.find(strAddress);
	// An address never seen, or fully released, is not full; with a per-address cap of 2 its third
	// Admit is refused.
	return it != m_PerAddress.end() && it->second >= m_iMaxPerAddress;
}

std::string CConnectionLimiter::Claim(int iSocket)
{
	auto it = m_Pending.find(iSocket);
	// An unknown or already claimed socket gives an empty string; Claim leaves the counts alone,
	// which drop only in Release.
	if (it == m_Pending.end())
		return std::string();
	std::string strAddress = it->second;
	m_Pending.erase(it);
	return strAddress;
}

void CConnectionLimiter::Release(const std::string& strAddress)
{
	auto it = m_PerAddress.find(strAddress);
	if (it == m_PerAddress.end())
		return;
	// The entry goes when its count reaches zero, so the map holds only addresses with open
	// connections; an unknown address changes nothing, not even the total.
	if (--it->second <= 0)
		m_PerAddress.erase(it);
	--m_iConnections;
}

std::string CConnectionLimiter::AddressText(const sockaddr_storage& address)
{
	char szAddress[INET6_ADDRSTRLEN] = "";
	// Only the host part is written, not the port; a family other than IPv4 or IPv6 gives an empty
	// string.
	if (address.ss_family == AF_INET)
		inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, szAddress, sizeof(szAddress));
	else if (address.ss_family == AF_INET6)
		inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, szAddress, sizeof(szAddress));
	return szAddress;
}

}
