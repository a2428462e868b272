#include <gtest/gtest.h>

#include "Server/BanList.h"

TEST(BanList, PermanentAndTimedBans)
{
	CBanList bans;
	bans.Ban("10.0.0.1", 0, 1000);
	EXPECT_TRUE(bans.IsBanned("10.0.0.1", 1000));
	EXPECT_TRUE(bans.IsBanned("10.0.0.1", 1000000000000ull));
	EXPECT_FALSE(bans.IsBanned("10.0.0.10", 1000)) << "only an identical text matches";

	bans.Ban("10.0.0.2", 5000, 1000);
	EXPECT_TRUE(bans.IsBanned("10.0.0.2", 5000));
	EXPECT_EQ(bans.GetCount(), 2u);
	EXPECT_FALSE(bans.IsBanned("10.0.0.2", 7000));
	EXPECT_EQ(bans.GetCount(), 1u) << "the expired entry is dropped by the check";
}

TEST(BanList, ReBanReplaces)
{
	CBanList bans;
	bans.Ban("a", 100, 0);
	bans.Ban("a", 0, 50);
	EXPECT_TRUE(bans.IsBanned("a", 1000000));
	bans.Ban("a", 100, 1000);
	EXPECT_TRUE(bans.IsBanned("a", 1050));
	EXPECT_FALSE(bans.IsBanned("a", 1100));
}

TEST(BanList, LongUptimeAndDurationsDoNotWrap)
{
	CBanList bans;
	// 30 days of uptime and a 60-day ban: past where 32-bit milliseconds wrap.
	const uint64_t ullNow = 30ull * 86400 * 1000;
	bans.Ban("x", 60ull * 86400 * 1000, ullNow);
	EXPECT_TRUE(bans.IsBanned("x", ullNow + 59ull * 86400 * 1000));
	EXPECT_FALSE(bans.IsBanned("x", ullNow + 61ull * 86400 * 1000));
	bans.Ban("y", UINT64_MAX, ullNow);
	EXPECT_TRUE(bans.IsBanned("y", UINT64_MAX - 1));
}

TEST(BanList, Unban)
{
	CBanList bans;
	EXPECT_FALSE(bans.Unban("never"));
	bans.Ban("a", 0, 0);
	bans.Ban("b", 0, 0);
	EXPECT_TRUE(bans.Unban("a"));
	EXPECT_FALSE(bans.IsBanned("a", 0));
	bans.UnbanAll();
	EXPECT_FALSE(bans.IsBanned("b", 0));
}
