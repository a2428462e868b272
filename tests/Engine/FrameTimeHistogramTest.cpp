/*
 * Checks the frame-time histogram's count, total and maximum, and that percentiles come back as
 * bucket upper edges capped at the longest frame, with zero from an empty or reset histogram.
 */
#include <gtest/gtest.h>

#include "Engine/FrameTimeHistogram.h"

using namespace Astrel3D;

TEST(FrameTimeHistogram, PercentilesAreBucketEdgesAndNeverPastTheLongestFrame)
{
	CFrameTimeHistogram histogram;
	EXPECT_EQ(histogram.GetPercentileMicroseconds(99), 0u);
	// 98 quick frames, one of 3 ms, one of 250 ms (past the last edge).
	for (int i = 0; i < 98; ++i)
		histogram.Add(120);
	histogram.Add(3000);
	histogram.Add(250000);
	EXPECT_EQ(histogram.GetCount(), 100u);
	EXPECT_EQ(histogram.GetMaxMicroseconds(), 250000u);
	EXPECT_EQ(histogram.GetTotalMicroseconds(), 98u * 120 + 3000 + 250000);
	struct
	{
		double m_dPercentile;
		uint64_t m_ullExpected;
	} cases[] = {{0, 150}, {50, 150}, {98, 150}, {99, 3000}, {99.5, 250000}, {100, 250000}, {150, 250000}};
	for (const auto& c : cases)
		EXPECT_EQ(histogram.GetPercentileMicroseconds(c.m_dPercentile), c.m_ullExpected) << c.m_dPercentile;

	EXPECT_EQ(histogram.CountAtOrBelow(100), 0u);
	EXPECT_EQ(histogram.CountAtOrBelow(150), 98u);
	EXPECT_EQ(histogram.CountAtOrBelow(3000), 99u);
	// The 250000 µs frame is counted only once the limit reaches it.
	EXPECT_EQ(histogram.CountAtOrBelow(100000), 99u);
	EXPECT_EQ(histogram.CountAtOrBelow(250000), 100u);

	histogram.Add(0);
	// A zero-length frame falls into the lowest bucket, which reaches at least to 50.
	EXPECT_EQ(histogram.CountAtOrBelow(50), 1u);
	histogram.Reset();
	EXPECT_EQ(histogram.GetCount(), 0u);
	EXPECT_EQ(histogram.GetPercentileMicroseconds(50), 0u);
}
