// Frame timing: clamped frame deltas and whole fixed ticks.
#pragma once

#include <cstdint>

namespace Astrel3D {

struct FrameTimeInfo
{
	int32_t m_iTickCount = 0;
	double m_dFixedTick = 1.0 / 60.0;
	double m_dDeltaTime = 0.0;
	double m_dMaxDelta = 0.0625;
	int32_t m_iStepLimit = 4;
	double m_dTimeScale = 1.0;
};

class TimeManager
{
public:
	void Initialise(double dMaxDelta = 0.0625, double dFixedTick = 1.0 / 60.0, double dTimeScale = 1.0);
	// Measures the frame from the performance counter.
	void Process();
	// Advances by a given number of counter ticks; Process uses it, tests drive it directly.
	void Advance(uint64_t ullElapsedCount, uint64_t ullFrequency);

	const FrameTimeInfo& GetFrameInfo() const { return m_Info; }
	double GetAccumulator() const { return m_dAccumulator; }

private:
	double m_dAccumulator = 0.0;
	uint64_t m_ullFrequency = 1;
	uint64_t m_ullLastCounter = 0;
	FrameTimeInfo m_Info;
};

}
