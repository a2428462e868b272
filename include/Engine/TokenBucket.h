// A token bucket: a steady rate with room for a burst, for limiting what one peer may send.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Astrel3D {

class CTokenBucket
{
public:
	// Takes one token when there is one. A rate of 0 means no limit.
	bool Take(uint32_t uiPerSecond, uint32_t uiBurst, uint64_t ullNowMs)
	{
		if (uiPerSecond == 0)
			return true;
		if (!m_bStarted)
		{
			m_bStarted = true;
			m_dTokens = uiBurst;
		}
		else if (ullNowMs > m_ullLastMs)
			m_dTokens = std::min<double>(uiBurst, m_dTokens + static_cast<double>(ullNowMs - m_ullLastMs) * uiPerSecond / 1000.0);
		m_ullLastMs = std::max(m_ullLastMs, ullNowMs);
		if (m_dTokens < 1.0)
			return false;
		m_dTokens -= 1.0;
		return true;
	}

private:
	bool m_bStarted = false;
	double m_dTokens = 0.0;
	uint64_t m_ullLastMs = 0;
};

}
