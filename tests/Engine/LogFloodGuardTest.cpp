#include <gtest/gtest.h>

#include "Engine/LogFloodGuard.h"

using namespace Astrel3D;

TEST(LogFloodGuard, ALineRepeatsAtMostOnceASecondAndItsCopiesAreCounted)
{
	CLogFloodGuard guard;
	uint32_t uiSuppressed = 99;
	EXPECT_TRUE(guard.Admit("a", 0, &uiSuppressed));
	EXPECT_EQ(uiSuppressed, 0u);
	for (int i = 0; i < 5; ++i)
		EXPECT_FALSE(guard.Admit("a", 10 * i, &uiSuppressed));
	EXPECT_TRUE(guard.Admit("b", 50, &uiSuppressed)) << "other lines are not held back";
	EXPECT_TRUE(guard.Admit("a", 1000, &uiSuppressed));
	EXPECT_EQ(uiSuppressed, 5u) << "reported with the next copy written";

	EXPECT_FALSE(guard.Admit("a", 1500, &uiSuppressed));
	EXPECT_TRUE(guard.TakeOverdue(1999).empty()) << "the second is not over";
	auto overdue = guard.TakeOverdue(2000);
	ASSERT_EQ(overdue.size(), 1u);
	EXPECT_EQ(overdue[0], std::make_pair(std::string("a"), 1u));
	EXPECT_TRUE(guard.Admit("a", 2001, &uiSuppressed));
	EXPECT_EQ(uiSuppressed, 0u) << "counted once only";
}
