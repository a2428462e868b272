/*
 * Gives the engine a clock, sleeping, shared-library loading and per-thread scheduler figures on
 * Linux. Initialise picks the clock source once, under call_once: CLOCK_MONOTONIC_RAW in
 * nanoseconds when it works, otherwise gettimeofday in microseconds. Every reading and tick count
 * then follows that choice, so a value from GetPerformanceCounter has to be divided by
 * GetPerformanceFrequency rather than assumed to be in one unit.
 */
#include "Engine/OS.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace Astrel3D {
namespace OS {

static uint64_t g_ullStartTicks;
static uint64_t g_ullTicksFrequency;
static bool g_bUseMonotonicRaw;
static std::once_flag g_InitOnce;

// Gives nanoseconds or microseconds depending on g_bUseMonotonicRaw, so its result only means
// something once Initialise has set that flag.
static uint64_t ReadCounter()
{
	if (g_bUseMonotonicRaw)
	{
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
		return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
	}
	timeval tv;
	gettimeofday(&tv, nullptr);
	return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

void Initialise()
{
	std::call_once(g_InitOnce, [] {
		timespec ts;
		g_bUseMonotonicRaw = clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0;
		g_ullTicksFrequency = g_bUseMonotonicRaw ? 1000000000ull : 1000000ull;
		g_ullStartTicks = ReadCounter();
	});
}

uint64_t GetPerformanceCounter()
{
	Initialise();
	return ReadCounter();
}

uint64_t GetPerformanceFrequency()
{
	Initialise();
	return g_ullTicksFrequency;
}

uint64_t CounterToMilliseconds(uint64_t ullCount, uint64_t ullFrequency)
{
	// Worked example: 2,500,000,000 ticks at 1,000,000,000 per second give 2 * 1000 + 500,000,000
	// * 1000 / 1,000,000,000 = 2500 ms. A zero frequency yields 0.
	if (ullFrequency == 0)
		return 0;
	// Split so that neither product can overflow 64 bits for any count.
	return ullCount / ullFrequency * 1000 + ullCount % ullFrequency * 1000 / ullFrequency;
}

uint64_t GetTicks64()
{
	Initialise();
	return CounterToMilliseconds(ReadCounter() - g_ullStartTicks, g_ullTicksFrequency);
}

uint32_t GetTicks()
{
	// Keeps only the low 32 bits, so the value wraps back to zero about every 49.7 days.
	return static_cast<uint32_t>(GetTicks64());
}

void Delay(uint32_t uiMilliseconds)
{
	timespec ts;
	ts.tv_sec = uiMilliseconds / 1000;
	ts.tv_nsec = static_cast<long>(uiMilliseconds % 1000) * 1000000L;
	// When a signal interrupts the sleep, nanosleep writes the time still left back into ts, so
	// each retry sleeps only the remainder.
	while (nanosleep(&ts, &ts) != 0)
	{
	}
}

void* LoadObject(const char* szPath)
{
	return dlopen(szPath, RTLD_NOW);
}

void* LoadFunction(void* pHandle, const char* szName)
{
	void* p = dlsym(pHandle, szName);
	if (!p)
	{
		std::string strUnderscored = std::string("_") + szName;
		p = dlsym(pHandle, strUnderscored.c_str());
	}
	return p;
}

void UnloadObject(void* pHandle)
{
	if (pHandle)
		dlclose(pHandle);
}

int GetThreadId()
{
	return static_cast<int>(syscall(SYS_gettid));
}

uint64_t GetThreadRunDelay(int iThreadId)
{
	// schedstat: nanoseconds on a core, nanoseconds waiting in the run queue, time slices.
	char szPath[64];
	snprintf(szPath, sizeof(szPath), "/proc/self/task/%d/schedstat", iThreadId);
	FILE* pFile = fopen(szPath, "r");
	if (!pFile)
		return 0;
	unsigned long long ullOnCpu = 0, ullWaiting = 0;
	int iRead = fscanf(pFile, "%llu %llu", &ullOnCpu, &ullWaiting);
	fclose(pFile);
	// The second schedstat field divided by 1000, giving run-queue wait in microseconds. The
	// result is 0 when the file can't be opened or both numbers can't be read.
	return iRead == 2 ? ullWaiting / 1000 : 0;
}

}
}
