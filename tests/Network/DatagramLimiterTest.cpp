/*
 * Checks CDatagramLimiter. Each address gets a token rate and burst, and all addresses share one
 * byte budget. The address table is capped at MAX_ADDRESSES and forgets quiet entries, and zero
 * settings turn limits off. Judging by the asserts, Configure takes a per-second rate, a burst and
 * a per-second byte budget.
 */
#include <gtest/gtest.h>

#include "Network/DatagramLimiter.h"

using namespace Astrel3D;

TEST(DatagramLimiter, EachAddressHasItsRateAndAllShareTheByteBudget)
{
	CDatagramLimiter limiter;
	limiter.Configure(10, 20, 1000);
	int iAllowed = 0;
	for (int i = 0; i < 50; ++i)
		iAllowed += limiter.Allow(1, 10, 0);
	EXPECT_EQ(iAllowed, 20) << "the burst";
	EXPECT_TRUE(limiter.Allow(2, 10, 0)) << "another address has its own";
	// At 10 tokens a second, 50 ms refills half a token, which is too little; 100 ms refills a
	// whole one.
	EXPECT_FALSE(limiter.Allow(1, 10, 50)) << "half a token after 50 ms";
	EXPECT_TRUE(limiter.Allow(1, 10, 100));

	// 22 replies of 10 bytes went out of a 1000-byte budget, 100 came back: a 900-byte one is over it.
	EXPECT_FALSE(limiter.Allow(3, 900, 100));
	EXPECT_TRUE(limiter.Allow(3, 700, 100));
	EXPECT_TRUE(limiter.Allow(3, 900, 1100)) << "a second later the budget is whole";
	EXPECT_EQ(limiter.GetAllowed(), 24u);
	// Allowed: 20 + 1 + 1 + 1 + 1 = 24. Dropped: 30 + 1 + 1 = 32.
	EXPECT_EQ(limiter.GetDropped(), 32u);
}

TEST(DatagramLimiter, ForgedAddressesCannotGrowItsMemoryWithoutEnd)
{
	CDatagramLimiter limiter;
	limiter.Configure(10, 20, 0);
	for (uint64_t address = 0; address < CDatagramLimiter::MAX_ADDRESSES; ++address)
		ASSERT_TRUE(limiter.Allow(address, 1, 0));
	EXPECT_FALSE(limiter.Allow(CDatagramLimiter::MAX_ADDRESSES, 1, 500)) << "all still live: no room";
	EXPECT_EQ(limiter.GetTrackedAddresses(), CDatagramLimiter::MAX_ADDRESSES);
	// Every entry has been idle since time 0, so a second later they are all dropped and only the
	// new address stays.
	EXPECT_TRUE(limiter.Allow(CDatagramLimiter::MAX_ADDRESSES, 1, 1000)) << "a second on, the quiet ones are forgotten";
	EXPECT_EQ(limiter.GetTrackedAddresses(), 1u);
}

TEST(DatagramLimiter, ZeroMeansNoLimit)
{
	CDatagramLimiter limiter;
	limiter.Configure(0, 1, 0);
	for (int i = 0; i < 1000; ++i)
		ASSERT_TRUE(limiter.Allow(1, 65507, 0));
	// With a rate of 0, addresses are not even tracked.
	EXPECT_EQ(limiter.GetTrackedAddresses(), 0u);
}
