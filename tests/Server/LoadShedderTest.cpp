#include <gtest/gtest.h>

#include "Server/LoadShedder.h"

using namespace Astrel3D;

namespace {

// Feeds whole seconds of frames, 10 ms apart, each busy the given share of its 10 ms.
uint32_t RunSeconds(CLoadShedder& shedder, uint64_t& ullNow, uint32_t uiBusyPercent, int iSeconds)
{
	for (int i = 0; i < iSeconds * 100; ++i)
	{
		ullNow += 10;
		shedder.AddFrame(ullNow, 100ull * uiBusyPercent);
	}
	return shedder.GetLevel();
}

}

TEST(LoadShedder, BusySecondsRaiseTheLevelAStepEachUpToTheMostAndIdleOnesLowerIt)
{
	CLoadShedder shedder(3);
	uint64_t ullNow = 1000;
	// Windows then close at each whole second, with that second's frames.
	shedder.AddFrame(ullNow, 0);
	const struct
	{
		uint32_t m_uiBusy;
		int m_iSeconds;
		uint32_t m_uiLevel;
	} steps[] = {
		{60, 3, 0},  // busy, but keeping up
		{95, 1, 1},
		{95, 1, 2},
		{60, 2, 2},  // between the marks: stays
		{95, 5, 3},  // capped
		{20, 1, 2},
		{20, 5, 0},
		{20, 2, 0},
	};
	for (const auto& step : steps)
		EXPECT_EQ(RunSeconds(shedder, ullNow, step.m_uiBusy, step.m_iSeconds), step.m_uiLevel) << step.m_uiBusy << "% for " << step.m_iSeconds << " s";
}

TEST(LoadShedder, OneLongFrameCountsForTheTimeItTookNotMore)
{
	CLoadShedder shedder(3);
	uint64_t ullNow = 1000;
	shedder.AddFrame(ullNow, 0);
	// A 3-second frame (a resource starting): one step, and the next idle second lowers it.
	ullNow += 3000;
	EXPECT_TRUE(shedder.AddFrame(ullNow, 3000000));
	EXPECT_EQ(shedder.GetLevel(), 1u);
	EXPECT_EQ(shedder.GetBusyPercent(), 100u);
	EXPECT_EQ(RunSeconds(shedder, ullNow, 5, 1), 0u);
	// A clock that goes back starts a new window instead of dividing by a wrapped span.
	EXPECT_FALSE(shedder.AddFrame(ullNow - 500, 1000));
}

// A network thread that cannot keep up counts as much as busy frames: the frames may be idle
// because the thread has not handed them anything. So does a server kept from its core, whose
// threads are idle in their own count while what arrives waits: the time they waited for a core.
TEST(LoadShedder, ABusyNetworkThreadOrAWaitForACoreRaisesTheLevelToo)
{
	for (bool bWaits : {false, true})
	{
		CLoadShedder shedder(5);
		uint64_t ullNow = 1000, ullTotal = 5000000;
		shedder.AddFrame(ullNow, 0, ullTotal, ullTotal);
		const struct
		{
			uint32_t m_uiPercent;
			uint32_t m_uiLevel;
		} seconds[] = {{50, 0}, {90, 1}, {95, 2}, {60, 2}, {10, 1}, {10, 0}};
		for (const auto& second : seconds)
		{
			for (int i = 0; i < 100; ++i)
			{
				ullNow += 10;
				ullTotal += 100ull * second.m_uiPercent;
				// The other total stands still, as a quiet one would.
				shedder.AddFrame(ullNow, 100, bWaits ? 5000000 : ullTotal, bWaits ? ullTotal : 5000000);
			}
			EXPECT_EQ(shedder.GetLevel(), second.m_uiLevel) << second.m_uiPercent << "% " << bWaits;
			EXPECT_EQ(bWaits ? shedder.GetWaitPercent() : shedder.GetNetworkBusyPercent(), second.m_uiPercent) << bWaits;
			EXPECT_EQ(bWaits ? shedder.GetNetworkBusyPercent() : shedder.GetWaitPercent(), 0u) << bWaits;
			EXPECT_EQ(shedder.GetBusyPercent(), 1u);
		}
	}
}
