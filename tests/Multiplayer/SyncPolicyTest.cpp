/*
 * Checks ParseSyncBands, which turns text of "distance:every" bands into tSyncBand lists. It also
 * checks tSyncPolicy::EveryAtSquared, which picks how many rounds apart an object is synced from
 * its squared distance and an optional thinning level. Write renders bands back into text, so each
 * parse case compares a single string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Multiplayer/SyncPolicy.h"

using namespace Astrel3D;

namespace {

// The bands as text again, "*" for any distance.
std::string Write(const std::vector<tSyncBand>& bands)
{
	std::string strText;
	// Infinite distances print as "*". Finite ones are cut to whole numbers, which is enough for
	// the integer distances used here.
	for (const tSyncBand& band : bands)
		strText += (strText.empty() ? "" : " ") + (std::isinf(band.m_fDistance) ? std::string("*") : std::to_string(static_cast<int>(band.m_fDistance))) +
			":" + std::to_string(band.m_uiEvery);
	return strText;
}

}

TEST(SyncPolicy, BandTables)
{
	const struct
	{
		const char* m_szText;
		const char* m_szRead;
	} cases[] = {
		{"100:1 300:2 *:4", "100:1 300:2 *:4"},
		{"*:1", "*:1"},
		{" 50:1, 60:3,*:255 ", "50:1 60:3 *:255"},
		// Refused: the bands stay as they were.
		{"", nullptr},
		{"100:1 300:2", nullptr},
		{"300:1 100:2 *:4", nullptr},
		{"100:1 100:2 *:4", nullptr},
		{"100:0 *:4", nullptr},
		{"*:256", nullptr},
		{"*:4 100:1", nullptr},
		{"-5:1 *:4", nullptr},
		{"nan:1 *:4", nullptr},
		{"inf:1 *:4", nullptr},
		{"100 *:4", nullptr},
		{"100:x *:4", nullptr},
		{"100:2x *:4", nullptr},
		{"100:-1 *:4", nullptr},
		{"100:99999999999999999999 *:4", nullptr},
	};
	// A refused text must leave the vector as it was. The cases show the rules: the last band must
	// be "*", distances must rise strictly and be finite and non-negative, every must lie in
	// 1..255, and each number must be whole text.
	for (const auto& c : cases)
	{
		// Seeded with a 7:7 band, so a refused parse shows up as "7:7" still being there.
		std::vector<tSyncBand> bands = {{7.0f, 7}};
		EXPECT_EQ(ParseSyncBands(c.m_szText, &bands), c.m_szRead != nullptr) << c.m_szText;
		EXPECT_EQ(Write(bands), c.m_szRead ? c.m_szRead : "7:7") << c.m_szText;
	}
}

TEST(SyncPolicy, RoundsByDistance)
{
	tSyncPolicy policy;
	ASSERT_TRUE(ParseSyncBands("100:1 300:2 *:4", &policy.m_Bands));
	const struct
	{
		float m_fDistance;
		uint32_t m_uiEvery;
	} cases[] = {{0, 1}, {99.9f, 1}, {100, 2}, {299, 2}, {300, 4}, {1e18f, 4}, {INFINITY, 4}, {NAN, 1}};
	// Each distance is squared before the call. A band covers distances below its bound, so 100
	// already falls in the 300 band (every 2). NAN gets the nearest band.
	for (const auto& c : cases)
		EXPECT_EQ(policy.EveryAtSquared(c.m_fDistance * c.m_fDistance), c.m_uiEvery) << c.m_fDistance;
	// Thinning doubles every band past the first, and past FAR_THINNING the nearest too.
	const struct
	{
		float m_fDistance;
		uint32_t m_uiThinning;
		uint32_t m_uiEvery;
	} thinned[] = {{50, 3, 1}, {NAN, 3, 1}, {50, 4, 2}, {NAN, 5, 4}, {50, 9, 4}, {200, 1, 4}, {200, 3, 16}, {200, 5, 64}, {1000, 2, 16}, {1000, 9, 128}};
	for (const auto& c : thinned)
		EXPECT_EQ(policy.EveryAtSquared(c.m_fDistance * c.m_fDistance, c.m_uiThinning), c.m_uiEvery) << c.m_fDistance << " " << c.m_uiThinning;
	// The every-round policy stays at 1 at any distance up to thinning 3, reaches 4 at thinning 5,
	// and carries no budget.
	EXPECT_EQ(tSyncPolicy::EveryRound().EveryAtSquared(1e30f, 3), 1u);
	EXPECT_EQ(tSyncPolicy::EveryRound().EveryAtSquared(1e30f, 5), 4u);
	EXPECT_EQ(tSyncPolicy::EveryRound().m_uiBudget, 0u);
}
