/*
 * Measures frame time from the performance counter and turns it into a capped, scaled delta plus a
 * count of whole fixed ticks, carrying the remainder into the next frame. Initialise must run
 * first to set the frequency and the starting counter.
 */
#include "Engine/TimeManager.h"

#include <algorithm>
#include <cmath>

#include "Engine/OS.h"

namespace Astrel3D {

void TimeManager::Initialise(double dMaxDelta, double dFixedTick, double dTimeScale)
{
	m_Info = FrameTimeInfo();
	m_Info.m_dMaxDelta = dMaxDelta;
	m_Info.m_dFixedTick = dFixedTick;
	m_Info.m_dTimeScale = dTimeScale;
	m_dAccumulator = 0.0;
	m_ullFrequency = OS::GetPerformanceFrequency();
	m_ullLastCounter = OS::GetPerformanceCounter();
}

void TimeManager::Process()
{
	uint64_t ullNow = OS::GetPerformanceCounter();
	uint64_t ullElapsed = ullNow - m_ullLastCounter;
	m_ullLastCounter = ullNow;
	Advance(ullElapsed, m_ullFrequency);
}

void TimeManager::Advance(uint64_t ullElapsedCount, uint64_t ullFrequency)
{
	double dElapsed = ullFrequency ? static_cast<double>(ullElapsedCount) / static_cast<double>(ullFrequency) : 0.0;
	// The raw delta is capped before it is scaled: with a cap of 0.25, 0.4 s elapsed and a scale
	// of 2, the delta is 0.5.
	m_Info.m_dDeltaTime = std::min(m_Info.m_dMaxDelta, dElapsed) * m_Info.m_dTimeScale;
	m_dAccumulator += m_Info.m_dDeltaTime;
	// With a tick of 1/60 and an accumulator of 0.04, this gives 2 ticks and leaves about 0.0067.
	// A tick of zero or less yields no ticks, and the accumulator keeps growing.
	double dTicks = m_Info.m_dFixedTick > 0.0 ? std::floor(m_dAccumulator / m_Info.m_dFixedTick) : 0.0;
	m_Info.m_iTickCount = static_cast<int32_t>(dTicks);
	m_dAccumulator -= dTicks * m_Info.m_dFixedTick;
}

}
