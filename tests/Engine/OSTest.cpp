#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// Two threads that never sleep, on one core, one at the lowest priority: that one spends nearly
// all its time waiting for the other (kept short: it holds a core), and the wait (not its time
// on the core) is what the count says. A thread that is not there has none.
TEST(OS, AThreadKeptFromItsCoreCountsTheWait)
{
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
	std::atomic<bool> bStop(false);
	std::thread busy([&] {
		sched_setaffinity(0, sizeof(one), &one);
		while (!bStop)
		{
		}
	});
	uint64_t ullWaited = 0;
	std::thread low([&] {
		sched_setaffinity(0, sizeof(one), &one);
		setpriority(PRIO_PROCESS, static_cast<id_t>(OS::GetThreadId()), 19);
		uint64_t ullStart = OS::GetThreadRunDelay(OS::GetThreadId());
		auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
		while (std::chrono::steady_clock::now() < until)
		{
		}
		ullWaited = OS::GetThreadRunDelay(OS::GetThreadId()) - ullStart;
	});
	low.join();
	bStop = true;
	busy.join();
	EXPECT_GT(ullWaited, 120000u) << "microseconds waited in 200 ms behind a busy thread on the same core";
	EXPECT_LT(ullWaited, 5000000u);
	EXPECT_EQ(OS::GetThreadRunDelay(-1), 0u);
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
