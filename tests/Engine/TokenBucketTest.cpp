/*
 * Checks the refill of CTokenBucket: a full burst at first, then tokens at the given rate per
 * second, capped at the burst, including a clock that goes backwards and a rate of zero.
 */
#include <gtest/gtest.h>

#include "Engine/TokenBucket.h"

using Astrel3D::CTokenBucket;

namespace {

int TakeAll(CTokenBucket& bucket, uint32_t uiRate, uint32_t uiBurst, uint64_t ullNow, int iTries)
{
	int iTaken = 0;
	for (int i = 0; i < iTries; ++i)
		iTaken += bucket.Take(uiRate, uiBurst, ullNow) ? 1 : 0;
	return iTaken;
}

}

TEST(TokenBucket, ABurstThenTheRate)
{
	CTokenBucket bucket;
	EXPECT_EQ(TakeAll(bucket, 5, 10, 1000, 50), 10);
	EXPECT_EQ(TakeAll(bucket, 5, 10, 1199, 50), 0) << "under one token after 199 ms at 5 a second";
	// 200 ms at 5 a second is exactly one token; 2200 is 1000 ms later, which gives five.
	EXPECT_EQ(TakeAll(bucket, 5, 10, 1200, 50), 1);
	EXPECT_EQ(TakeAll(bucket, 5, 10, 2200, 50), 5);
	// A long silence refills only up to the burst.
	EXPECT_EQ(TakeAll(bucket, 5, 10, 3600000, 50), 10);
}

TEST(TokenBucket, AClockGoingBackGivesNothingExtraAndRateZeroIsUnlimited)
{
	CTokenBucket bucket;
	EXPECT_EQ(TakeAll(bucket, 5, 2, 5000, 10), 2);
	// 1000 is earlier than 5000, so nothing is given, and 5200 still counts from 5000, giving one
	// token.
	EXPECT_EQ(TakeAll(bucket, 5, 2, 1000, 10), 0);
	EXPECT_EQ(TakeAll(bucket, 5, 2, 5200, 10), 1);
	CTokenBucket unlimited;
	// With rate 0, every take succeeds whatever the burst.
	EXPECT_EQ(TakeAll(unlimited, 0, 1, 0, 1000), 1000);
}
