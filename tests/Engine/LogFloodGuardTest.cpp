#include <gtest/gtest.h>

#include "Engine/LogFloodGuard.h"

using namespace Astrel3D;

namespace {

// README: a line repeated more than ten times in a burst is held back to one a second.
constexpr uint32_t BURST = 10;

}

TEST(LogFloodGuard, ALineComesInABurstThenOnceASecondAndItsHeldCopiesAreCounted)
{
	CLogFloodGuard guard;
	uint32_t uiHeld = 99;
	for (uint32_t i = 0; i < BURST; ++i)
	{
		EXPECT_TRUE(guard.Admit("a", 4, i, &uiHeld)) << i;
		EXPECT_EQ(uiHeld, 0u);
	}
	for (int i = 0; i < 5; ++i)
		EXPECT_FALSE(guard.Admit("a", 4, 100 + i, &uiHeld));
	EXPECT_TRUE(guard.Admit("b", 3, 200, &uiHeld)) << "other lines are not held back";
	EXPECT_FALSE(guard.Admit("a", 4, 900, &uiHeld)) << "a second's refill is not there yet";
	// A second on, one more copy is written, the count of those held back first.
	EXPECT_TRUE(guard.Admit("a", 4, 1009, &uiHeld));
	EXPECT_EQ(uiHeld, 6u);
	EXPECT_FALSE(guard.Admit("a", 4, 1500, &uiHeld));

	EXPECT_TRUE(guard.TakeOverdue(2499).empty()) << "not quiet for a second yet";
	auto overdue = guard.TakeOverdue(2500);
	ASSERT_EQ(overdue.size(), 1u);
	EXPECT_EQ(overdue[0].m_strLine, "a");
	EXPECT_EQ(overdue[0].m_iType, 4);
	EXPECT_EQ(overdue[0].m_uiCount, 1u);
	EXPECT_TRUE(guard.Admit("a", 4, 2501, &uiHeld));
	EXPECT_EQ(uiHeld, 0u) << "counted once only";
	EXPECT_EQ(CLogFloodGuard::Report("a", 7), "Held back 7 more of: a");
}

TEST(LogFloodGuard, AQuietLineGetsItsWholeBurstBack)
{
	CLogFloodGuard guard;
	uint32_t uiHeld = 0;
	for (uint32_t i = 0; i <= BURST; ++i)
		guard.Admit("a", 3, 0, &uiHeld);
	EXPECT_TRUE(guard.TakeOverdue(1000).size() == 1u);
	uint32_t uiAdmitted = 0;
	for (uint32_t i = 0; i < 2 * BURST; ++i)
		uiAdmitted += guard.Admit("a", 3, 20000, &uiHeld) ? 1 : 0;
	EXPECT_EQ(uiAdmitted, BURST);
}
