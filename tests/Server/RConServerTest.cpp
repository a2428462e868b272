#include <gtest/gtest.h>

#include "Server/RConServer.h"

namespace {

// README: ten failures within ten minutes refuse the address for ten minutes.
constexpr uint64_t TEN_MINUTES_MS = 10 * 60 * 1000;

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
	EXPECT_TRUE(backoff.IsBanned("a", now + TEN_MINUTES_MS - 1));
	EXPECT_FALSE(backoff.MayTry("a", now + TEN_MINUTES_MS - 1));
	backoff.Succeeded("a");
	EXPECT_TRUE(backoff.IsBanned("a", now + 1)) << "a ban outlasts a success from elsewhere";
	EXPECT_FALSE(backoff.IsBanned("a", now + TEN_MINUTES_MS));
}

TEST(LoginBackoff, FailuresOlderThanTheWindowDoNotCount)
{
	CLoginBackoff backoff;
	uint64_t now = 9000000;
	// One failure every two minutes: never ten within ten minutes.
	for (int i = 0; i < 30; ++i, now += TEN_MINUTES_MS / 5)
		EXPECT_FALSE(backoff.Failed("a", now)) << i;
	// The tenth a millisecond inside the window of the first bans; at its end, it does not.
	CLoginBackoff inside, outside;
	for (uint64_t i = 0; i < 9; ++i)
	{
		inside.Failed("a", now + i * 61000);
		outside.Failed("a", now + i * 61000);
	}
	EXPECT_TRUE(inside.Failed("a", now + TEN_MINUTES_MS - 1));
	EXPECT_FALSE(outside.Failed("a", now + TEN_MINUTES_MS));
}

TEST(LoginBackoff, AddressesThatLoggedInComeFirstThenTheLeastTried)
{
	CLoginBackoff backoff;
	uint64_t now = 1000000;
	backoff.Attempted("guesser", now);
	backoff.Attempted("guesser", now + 2000);
	backoff.Attempted("tried", now);
	backoff.Attempted("owner", now);
	backoff.Failed("owner", now);
	backoff.Succeeded("owner");
	backoff.Attempted("owner", now + 3000);
	EXPECT_EQ(backoff.GetPriority("owner"), 0u);
	EXPECT_EQ(backoff.GetPriority("newcomer"), 1u);
	EXPECT_EQ(backoff.GetPriority("tried"), 2u);
	EXPECT_EQ(backoff.GetPriority("guesser"), 3u);
	// Tries older than the window stop counting.
	backoff.Attempted("guesser", now + CLoginBackoff::FAILURE_WINDOW_MS + 2000);
	EXPECT_EQ(backoff.GetPriority("guesser"), 2u);
	// One wrong password puts an address behind any number of tries that were never checked.
	for (size_t i = 0; i < CLoginBackoff::MAX_ATTEMPTS + 5; ++i)
		backoff.Attempted("busy", now);
	backoff.Failed("tried", now);
	EXPECT_LT(backoff.GetPriority("busy"), backoff.GetPriority("tried"));
}

TEST(LoginBackoff, ManyAddressesAreForgottenOnceTheyHaveNothingToEnforce)
{
	CLoginBackoff backoff;
	uint64_t now = 1000000;
	for (size_t i = 0; i + 1 < CLoginBackoff::SWEEP_ABOVE; ++i)
		backoff.Failed("a" + std::to_string(i), now);
	backoff.Attempted("kept", now);
	backoff.Attempted("kept", now + CLoginBackoff::FAILURE_WINDOW_MS / 2);
	backoff.Attempted("late", now + CLoginBackoff::FAILURE_WINDOW_MS / 2);
	// Much later the others have nothing left to enforce; the next try sweeps them, not records
	// whose tries still count.
	now += CLoginBackoff::FAILURE_WINDOW_MS + 1;
	backoff.Attempted("kept", now);
	EXPECT_EQ(backoff.GetPriority("kept"), 3u);
	EXPECT_EQ(backoff.GetPriority("late"), 2u);
	EXPECT_EQ(backoff.GetPriority("a1"), 1u);
	EXPECT_TRUE(backoff.MayTry("a1", now));
}

}
