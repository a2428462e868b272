// Which hosts scripts' web requests may reach: every public address, and an internal one
// (loopback, private, link-local, unspecified, multicast, reserved) only when server.xml lists
// it. The check is made on the address a connection is about to be opened to, so a name that
// resolves to 127.0.0.1 is refused like 127.0.0.1 itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

namespace Astrel3D {

class CHTTPHostPolicy
{
public:
	// Sixteen bytes, IPv4 as an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
	struct tAddress
	{
		uint8_t m_rgBytes[16] = {};
	};

	// A comma-separated list of host names, *.domain wildcards, addresses and CIDR ranges. False,
	// with the entry named in the error and the old list kept, when an entry is none of these.
	bool Set(const std::string& strList, std::string* pstrError);
	// Whether a request for the host (as the URL names it) may connect to the address.
	bool Allows(const std::string& strHost, const tAddress& address) const;
	bool Allows(const std::string& strHost, const sockaddr* pAddress) const;

	// False for anything but an IPv4 or IPv6 address.
	static bool ToAddress(const sockaddr* pAddress, tAddress* pOut);
	static bool ParseAddress(const std::string& strText, tAddress* pOut);
	// Loopback, private, link-local, unspecified, multicast and reserved ranges.
	static bool IsInternal(const tAddress& address);

private:
	struct tRange
	{
		tAddress m_Address;
		uint32_t m_uiBits;
	};
	static bool InRange(const tAddress& address, const tRange& range);

	// Lower-case; a wildcard "*.example.org" is kept as ".example.org".
	std::vector<std::string> m_Names;
	std::vector<tRange> m_Ranges;
};

}
