#include <gtest/gtest.h>

#include "Engine/OS.h"
#include "Engine/TimeManager.h"

using namespace Astrel3D;

TEST(OS, MillisecondsWithoutOverflow)
{
	const uint64_t ns = 1000000000ull;
	EXPECT_EQ(OS::CounterToMilliseconds(1500000, ns), 1u);
	EXPECT_EQ(OS::CounterToMilliseconds(ns * 3 + 999999999ull, ns), 3999u);
	// 250 days on the nanosecond clock: count x 1000 would overflow 64 bits.
	const uint64_t days250 = 250ull * 86400ull * ns;
	EXPECT_EQ(OS::CounterToMilliseconds(days250, ns), 250ull * 86400ull * 1000ull);
	EXPECT_EQ(OS::CounterToMilliseconds(UINT64_MAX, ns), UINT64_MAX / ns * 1000 + (UINT64_MAX % ns) * 1000 / ns);
	EXPECT_EQ(OS::CounterToMilliseconds(5, 0), 0u);
}

TEST(OS, TicksAdvance)
{
	uint64_t before = OS::GetTicks64();
	OS::Delay(20);
	uint64_t after = OS::GetTicks64();
	EXPECT_GE(after - before, 19u);
	EXPECT_GT(OS::GetPerformanceFrequency(), 0u);
}

TEST(OS, LoadFunctionFromLibrary)
{
	void* pHandle = OS::LoadObject("libz.so.1");
	ASSERT_NE(pHandle, nullptr);
	EXPECT_NE(OS::LoadFunction(pHandle, "crc32"), nullptr);
	EXPECT_EQ(OS::LoadFunction(pHandle, "no_such_function_here"), nullptr);
	OS::UnloadObject(pHandle);
	EXPECT_EQ(OS::LoadObject("/nonexistent/libnothing.so"), nullptr);
}

TEST(TimeManager, LongFrameIsClamped)
{
	TimeManager time;
	time.Initialise();
	time.Advance(2000, 1000);
	EXPECT_DOUBLE_EQ(time.GetFrameInfo().m_dDeltaTime, 0.0625);
	// 0.0625 s holds three whole ticks of 1/60 s.
	EXPECT_EQ(time.GetFrameInfo().m_iTickCount, 3);
	EXPECT_NEAR(time.GetAccumulator(), 0.0625 - 3.0 / 60.0, 1e-12);
}

TEST(TimeManager, TicksAccumulateAcrossShortFrames)
{
	TimeManager time;
	time.Initialise();
	int ticks = 0;
	for (int i = 0; i < 100; ++i)
	{
		time.Advance(10, 1000);
		ticks += time.GetFrameInfo().m_iTickCount;
	}
	// One second of 10 ms frames gives 60 ticks (floating error may hold the last back).
	EXPECT_GE(ticks, 59);
	EXPECT_LE(ticks, 60);
}
