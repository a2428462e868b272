/*
 * Checks the host policy that decides which resolved addresses an HTTP request may reach. Each
 * case builds a fresh policy from a comma-separated list, parses an address with the static
 * ParseAddress, and asks Allows with the host name as the URL spelled it. Public addresses pass
 * with an empty list; internal ones pass only when an address, range, exact name or
 * leading-wildcard name in the list covers them. A bad list makes Set fail with an error naming
 * the entry and leaves the earlier list in force.
 */
#include <gtest/gtest.h>

#include <string>

#include "Scripting/HTTPHostPolicy.h"

using namespace Astrel3D;

namespace {

// One row: the list given to Set, the host name as written, the address it resolved to, and
// whether Allows should pass it.
struct tPolicyCase
{
	const char* m_szList;
	const char* m_szHost;
	const char* m_szAddress;
	bool m_bAllowed;
};

}

TEST(HTTPHostPolicy, PublicAddressesPassAndInternalOnesOnlyWhenListed)
{
	const tPolicyCase cases[] = {
		// Public addresses need no entry.
		{"", "example.org", "93.184.216.34", true},
		{"", "example.org", "2606:2800:220:1::248", true},
		{"", "x", "172.32.0.1", true},
		{"", "x", "100.128.0.1", true},
		// Every internal range is refused without an entry, whatever the name.
		{"", "127.0.0.1", "127.0.0.1", false},
		{"", "localhost", "127.0.0.1", false},
		{"", "x", "127.255.255.254", false},
		{"", "x", "0.0.0.0", false},
		{"", "x", "10.1.2.3", false},
		{"", "x", "100.64.0.1", false},
		{"", "x", "169.254.169.254", false},
		{"", "x", "172.16.0.1", false},
		{"", "x", "172.31.255.255", false},
		{"", "x", "192.168.1.1", false},
		{"", "x", "198.18.0.1", false},
		{"", "x", "224.0.0.1", false},
		{"", "x", "255.255.255.255", false},
		{"", "x", "::", false},
		{"", "x", "::1", false},
		{"", "x", "::ffff:127.0.0.1", false},
		{"", "x", "::127.0.0.1", false},
		{"", "x", "64:ff9b::a00:1", false},
		{"", "x", "2002:7f00:1::", false},
		{"", "x", "fe80::1", false},
		{"", "x", "fd00::1", false},
		{"", "x", "ff02::1", false},
		// IPv4 inside IPv6 is judged by the IPv4 address.
		{"", "x", "::ffff:93.184.216.34", true},
		{"", "x", "64:ff9b::5db8:d822", true},
		// Entries: an address, a range, a name and a wildcard.
		{"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
		{"127.0.0.1", "localhost", "127.0.0.1", true},
		{"127.0.0.1", "x", "127.0.0.2", false},
		{"127.0.0.1", "x", "::1", false},
		{" 10.0.0.0/8 , ::1", "x", "10.200.0.1", true},
		{"10.0.0.0/8,::1", "x", "11.0.0.1", true},
		{"10.0.0.0/8,::1", "x", "::1", true},
		{"10.0.0.0/8,::1", "x", "::ffff:10.0.0.1", true},
		{"fd00::/8", "x", "fd12::1", true},
		{"fd00::/8", "x", "fc00::1", false},
		{"0.0.0.0/0", "x", "192.168.0.1", true},
		{"0.0.0.0/0", "x", "::1", false},
		{"db.internal", "DB.Internal.", "10.0.0.5", true},
		{"db.internal", "other.internal", "10.0.0.5", false},
		{"*.lan", "printer.lan", "192.168.1.9", true},
		{"*.lan", "a.b.lan", "192.168.1.9", true},
		{"*.lan", "lan", "192.168.1.9", false},
		{"*.lan", "evil-lan", "192.168.1.9", false},
	};
	for (const tPolicyCase& c : cases)
	{
		// Tags any failure with its row, since the loop alone would not show which case broke.
		SCOPED_TRACE(std::string(c.m_szList) + " / " + c.m_szHost + " / " + c.m_szAddress);
		CHTTPHostPolicy policy;
		std::string strError;
		ASSERT_TRUE(policy.Set(c.m_szList, &strError)) << strError;
		CHTTPHostPolicy::tAddress address;
		ASSERT_TRUE(CHTTPHostPolicy::ParseAddress(c.m_szAddress, &address));
		// Name entries match without regard to case or a trailing dot, as the DB.Internal. row
		// shows; *.lan matches any depth below lan but neither lan itself nor evil-lan.
		EXPECT_EQ(policy.Allows(c.m_szHost, address), c.m_bAllowed);
	}
}

TEST(HTTPHostPolicy, ABadEntryIsNamedAndKeepsTheOldList)
{
	const struct
	{
		const char* m_szList;
		const char* m_szError;
	} cases[] = {
		{"127.0.0.1/33", "'127.0.0.1/33' has a prefix length other than 0 to 32"},
		{"::1/129", "'::1/129' has a prefix length other than 0 to 128"},
		{"10.0.0.0/", "'10.0.0.0/' has a prefix length other than 0 to 32"},
		{"10.0.0.0/-1", "'10.0.0.0/-1' has a prefix length other than 0 to 32"},
		{"ok.host, bad host", "'bad host' is not a host name, *.domain, IP address or CIDR range"},
		{"*", "'*' is not a host name, *.domain, IP address or CIDR range"},
		{"a.*.b", "'a.*.b' is not a host name, *.domain, IP address or CIDR range"},
		{"name/8", "'name/8' is not a host name, *.domain, IP address or CIDR range"},
		{"a..b", "'a..b' is not a host name, *.domain, IP address or CIDR range"},
	};
	CHTTPHostPolicy policy;
	std::string strError;
	// The starting list allows loopback, so each later Allows on loopback shows the list survived
	// a failed Set.
	ASSERT_TRUE(policy.Set("127.0.0.1", &strError));
	CHTTPHostPolicy::tAddress loopback;
	ASSERT_TRUE(CHTTPHostPolicy::ParseAddress("127.0.0.1", &loopback));
	for (const auto& c : cases)
	{
		// An empty or negative prefix gets the same range message as a too-large one; a bare * or
		// a * not at the start is not a valid entry.
		EXPECT_FALSE(policy.Set(c.m_szList, &strError)) << c.m_szList;
		EXPECT_EQ(strError, c.m_szError);
		EXPECT_TRUE(policy.Allows("x", loopback)) << "the old list stays after " << c.m_szList;
	}
}
