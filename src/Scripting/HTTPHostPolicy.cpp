/*
 * Decides which network addresses script HTTP requests may reach. Every address, IPv4 or IPv6, is
 * held as one 16-byte value, with IPv4 in the IPv4-mapped form (::ffff:a.b.c.d), so a single
 * prefix compare covers both families. IsInternal tests that value against a fixed table of
 * private, loopback, link-local, multicast and reserved ranges. Set parses a comma-separated list
 * of host names, *.domain wildcards, addresses and CIDR ranges into m_Names and m_Ranges. Allows
 * lets any non-internal address through, and lets an internal one through only when its address or
 * its host name is listed.
 */
#include "Scripting/HTTPHostPolicy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Astrel3D {

namespace {

// Fills bytes 10 and 11 with 0xFF and copies the four IPv4 bytes into bytes 12 to 15, so IPv4
// ranges in the table can be written as 96 plus their IPv4 prefix length.
CHTTPHostPolicy::tAddress MappedIPv4(const uint8_t* pBytes)
{
	CHTTPHostPolicy::tAddress address;
	address.m_rgBytes[10] = 0xFF;
	address.m_rgBytes[11] = 0xFF;
	memcpy(address.m_rgBytes + 12, pBytes, 4);
	return address;
}

// True for the ::ffff:0:0/96 prefix that MappedIPv4 produces, whether the address came from IPv4
// or was written in that form as IPv6.
bool IsMappedIPv4(const CHTTPHostPolicy::tAddress& address)
{
	static const uint8_t rgPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
	return memcmp(address.m_rgBytes, rgPrefix, sizeof(rgPrefix)) == 0;
}

std::string Lower(std::string strText)
{
	std::transform(strText.begin(), strText.end(), strText.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
	return strText;
}

// The name without one trailing dot ("localhost." is "localhost").
std::string NormaliseName(const std::string& strName)
{
	std::string strOut = Lower(strName);
	if (!strOut.empty() && strOut.back() == '.')
		strOut.pop_back();
	return strOut;
}

// Called after NormaliseName has removed one trailing dot, so "localhost." passes but
// "localhost.." is still rejected here. Only letters, digits, '-', '.' and '_' are accepted, up to
// 253 characters.
bool IsHostName(const std::string& strName)
{
	if (strName.empty() || strName.size() > 253 || strName.front() == '.' || strName.back() == '.' || strName.find("..") != std::string::npos)
		return false;
	return std::all_of(strName.begin(), strName.end(), [](unsigned char c) { return isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

// Text that is all spaces, tabs or line breaks gives an empty string, which Set skips as an empty
// entry.
std::string Trim(const std::string& strText)
{
	size_t first = strText.find_first_not_of(" \t\r\n");
	if (first == std::string::npos)
		return "";
	return strText.substr(first, strText.find_last_not_of(" \t\r\n") - first + 1);
}

}

// Dotted IPv4 text is tried first and stored mapped. Anything inet_pton rejects for both families
// returns false, and pOut may then be partly written.
bool CHTTPHostPolicy::ParseAddress(const std::string& strText, tAddress* pOut)
{
	in_addr address4;
	if (inet_pton(AF_INET, strText.c_str(), &address4) == 1)
	{
		*pOut = MappedIPv4(reinterpret_cast<const uint8_t*>(&address4.s_addr));
		return true;
	}
	in6_addr address6;
	if (inet_pton(AF_INET6, strText.c_str(), &address6) != 1)
		return false;
	memcpy(pOut->m_rgBytes, address6.s6_addr, 16);
	return true;
}

// Families other than AF_INET and AF_INET6 return false, and Allows then refuses the connection.
bool CHTTPHostPolicy::ToAddress(const sockaddr* pAddress, tAddress* pOut)
{
	if (pAddress->sa_family == AF_INET)
	{
		const sockaddr_in* pAddress4 = reinterpret_cast<const sockaddr_in*>(pAddress);
		*pOut = MappedIPv4(reinterpret_cast<const uint8_t*>(&pAddress4->sin_addr.s_addr));
		return true;
	}
	if (pAddress->sa_family == AF_INET6)
	{
		memcpy(pOut->m_rgBytes, reinterpret_cast<const sockaddr_in6*>(pAddress)->sin6_addr.s6_addr, 16);
		return true;
	}
	return false;
}

bool CHTTPHostPolicy::InRange(const tAddress& address, const tRange& range)
{
	uint32_t uiFull = range.m_uiBits / 8, uiRest = range.m_uiBits % 8;
	if (memcmp(address.m_rgBytes, range.m_Address.m_rgBytes, uiFull) != 0)
		return false;
	if (uiRest == 0)
		return true;
	uint8_t mask = static_cast<uint8_t>(0xFF << (8 - uiRest));
	return (address.m_rgBytes[uiFull] & mask) == (range.m_Address.m_rgBytes[uiFull] & mask);
}

bool CHTTPHostPolicy::IsInternal(const tAddress& address)
{
	static const struct
	{
		const char* m_szAddress;
		uint32_t m_uiBits;
	} rgInternal[] = {
		// IPv4, as mapped addresses: "this network", private, shared (carrier NAT), loopback,
		// link-local, protocol assignments, benchmarking, multicast, reserved and broadcast.
		{"0.0.0.0", 96 + 8}, {"10.0.0.0", 96 + 8}, {"100.64.0.0", 96 + 10}, {"127.0.0.0", 96 + 8}, {"169.254.0.0", 96 + 16},
		{"172.16.0.0", 96 + 12}, {"192.0.0.0", 96 + 24}, {"192.168.0.0", 96 + 16}, {"198.18.0.0", 96 + 15}, {"224.0.0.0", 96 + 4},
		{"240.0.0.0", 96 + 4},
		// IPv6: unspecified, loopback and the old IPv4-compatible form; discard; unique local,
		// link-local, site-local and multicast.
		{"::", 96}, {"100::", 64}, {"fc00::", 7}, {"fe80::", 10}, {"fec0::", 10}, {"ff00::", 8},
	};
	// Mapped addresses are tested only against the entries longer than 96 bits, that is the IPv4
	// ranges. Other addresses are tested only against the IPv6 entries below. "::"/96 then covers
	// ::, ::1 and any ::a.b.c.d.
	if (IsMappedIPv4(address))
	{
		for (const auto& entry : rgInternal)
		{
			tRange range;
			ParseAddress(entry.m_szAddress, &range.m_Address);
			range.m_uiBits = entry.m_uiBits;
			if (range.m_uiBits > 96 && InRange(address, range))
				return true;
		}
		return false;
	}
	// IPv4 inside IPv6 by translation (64:ff9b::/96) or 6to4 (2002::/16) is judged as that IPv4 address.
	static const uint8_t rgNat64[12] = {0, 0x64, 0xFF, 0x9B};
	// The 12-byte prefix 0:64:ff9b::/96 carries the IPv4 address in bytes 12 to 15. A 6to4 address
	// 2002:AABB:CCDD:: carries it in bytes 2 to 5.
	if (memcmp(address.m_rgBytes, rgNat64, sizeof(rgNat64)) == 0)
		return IsInternal(MappedIPv4(address.m_rgBytes + 12));
	if (address.m_rgBytes[0] == 0x20 && address.m_rgBytes[1] == 0x02)
		return IsInternal(MappedIPv4(address.m_rgBytes + 2));
	for (const auto& entry : rgInternal)
	{
		tRange range;
		ParseAddress(entry.m_szAddress, &range.m_Address);
		range.m_uiBits = entry.m_uiBits;
		if (range.m_uiBits <= 96 && InRange(address, range))
			return true;
	}
	return false;
}

// Entries are separated by commas and trimmed, and empty entries are skipped. The members are
// replaced only after every entry has parsed, so on error the previous lists stay in force and
// pstrError names the bad entry.
bool CHTTPHostPolicy::Set(const std::string& strList, std::string* pstrError)
{
	std::vector<std::string> names;
	std::vector<tRange> ranges;
	size_t start = 0;
	// Using <= lets the text after the last comma be read. start then moves past the end, which
	// stops the loop.
	while (start <= strList.size())
	{
		size_t end = strList.find(',', start);
		if (end == std::string::npos)
			end = strList.size();
		std::string strEntry = Trim(strList.substr(start, end - start));
		start = end + 1;
		if (strEntry.empty())
			continue;
		tRange range;
		size_t slash = strEntry.find('/');
		std::string strAddress = strEntry.substr(0, slash);
		if (ParseAddress(strAddress, &range.m_Address))
		{
			bool bIPv4 = strAddress.find(':') == std::string::npos;
			uint32_t uiMax = bIPv4 ? 32 : 128;
			range.m_uiBits = 128;
			if (slash != std::string::npos)
			{
				std::string strBits = strEntry.substr(slash + 1);
				// At most three digits keeps std::stoul from throwing and bounds the value before
				// it is compared with uiMax.
				if (strBits.empty() || strBits.size() > 3 || !std::all_of(strBits.begin(), strBits.end(), ::isdigit) ||
					static_cast<uint32_t>(std::stoul(strBits)) > uiMax)
				{
					*pstrError = "'" + strEntry + "' has a prefix length other than 0 to " + std::to_string(uiMax);
					return false;
				}
				range.m_uiBits = static_cast<uint32_t>(std::stoul(strBits)) + (bIPv4 ? 96 : 0);
			}
			ranges.push_back(range);
			continue;
		}
		bool bWildcard = strEntry.compare(0, 2, "*.") == 0;
		std::string strName = NormaliseName(bWildcard ? strEntry.substr(2) : strEntry);
		if (slash != std::string::npos || !IsHostName(strName))
		{
			*pstrError = "'" + strEntry + "' is not a host name, *.domain, IP address or CIDR range";
			return false;
		}
		// A wildcard is stored with its leading dot, so "*.example.com" becomes ".example.com".
		names.push_back(bWildcard ? "." + strName : strName);
	}
	m_Names = std::move(names);
	m_Ranges = std::move(ranges);
	return true;
}

bool CHTTPHostPolicy::Allows(const std::string& strHost, const tAddress& address) const
{
	if (!IsInternal(address))
		return true;
	for (const tRange& range : m_Ranges)
	{
		if (InRange(address, range))
			return true;
	}
	std::string strName = NormaliseName(strHost);
	for (const std::string& strListed : m_Names)
	{
		// A dotted entry matches only a longer name ending in it: ".example.com" allows
		// "a.example.com" but not "example.com". Entries are never empty, because IsHostName
		// rejects empty names.
		if (strListed[0] == '.' ? strName.size() > strListed.size() && strName.compare(strName.size() - strListed.size(), strListed.size(), strListed) == 0
								: strName == strListed)
			return true;
	}
	return false;
}

bool CHTTPHostPolicy::Allows(const std::string& strHost, const sockaddr* pAddress) const
{
	tAddress address;
	return ToAddress(pAddress, &address) && Allows(strHost, address);
}

}
