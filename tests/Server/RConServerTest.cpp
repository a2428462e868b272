#include <gtest/gtest.h>

#include "Server/RConServer.h"

namespace {

TEST(LoginBackoff, EachFailureDoublesTheWaitUpToAMinute)
{
	CLoginBackoff backoff;
	uint64_t now = 1000000;
	EXPECT_TRUE(backoff.MayTry("a", now));
	uint64_t rgExpectedWait[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
	for (uint64_t wait : rgExpectedWait)
	{
		EXPECT_FALSE(backoff.Failed("a", now));
		EXPECT_FALSE(backoff.MayTry("a", now + wait - 1)) << wait;
		EXPECT_TRUE(backoff.MayTry("a", now + wait)) << wait;
		// Other addresses are not held up.
		EXPECT_TRUE(backoff.MayTry("b", now));
		now += wait;
	}
	backoff.Succeeded("a");
	EXPECT_TRUE(backoff.MayTry("a", now));
	EXPECT_FALSE(backoff.Failed("a", now));
	EXPECT_TRUE(backoff.MayTry("a", now + 1000)) << "a success starts the count again";
}

TEST(LoginBackoff, TenFailuresInTenMinutesRefuseTheAddressForTenMinutes)
{
	CLoginBackoff backoff;
	uint64_t now = 5000000;
	for (int i = 0; i < 9; ++i, now += 61000)
		EXPECT_FALSE(backoff.Failed("a", now)) << i;
	EXPECT_TRUE(backoff.Failed("a", now));
	EXPECT_TRUE(backoff.IsBanned("a", now + CLoginBackoff::BAN_MS - 1));
	EXPECT_FALSE(backoff.MayTry("a", now + CLoginBackoff::BAN_MS - 1));
	backoff.Succeeded("a");
	EXPECT_TRUE(backoff.IsBanned("a", now + 1)) << "a ban outlasts a success from elsewhere";
	EXPECT_FALSE(backoff.IsBanned("a", now + CLoginBackoff::BAN_MS));
}

TEST(LoginBackoff, FailuresOlderThanTheWindowDoNotCount)
{
	CLoginBackoff backoff;
	uint64_t now = 9000000;
	for (int i = 0; i < 30; ++i, now += 2 * 60 * 1000)
		EXPECT_FALSE(backoff.Failed("a", now)) << i;
}

}
