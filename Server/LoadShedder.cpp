/*
 * Averages per-frame work and two running totals over windows of at least WINDOW_MS, and moves a
 * shed level one step per window from the highest of the three percentages: up at
 * RAISE_AT_PERCENT, down at LOWER_AT_PERCENT. AddFrame returns true only when the level changed.
 */
#include "Server/LoadShedder.h"

#include <algorithm>

namespace Astrel3D {

bool CLoadShedder::AddFrame(uint64_t ullNowMs, uint64_t ullWorkMicroseconds, uint64_t ullNetworkBusyTotal, uint64_t ullWaitTotal)
{
	// The window restarts on the first call, or when the time or either total goes backwards.
	if (m_ullWindowStart == 0 || ullNowMs < m_ullWindowStart || ullNetworkBusyTotal < m_ullNetworkBusyAtStart || ullWaitTotal < m_ullWaitAtStart)
	{
		m_ullWindowStart = ullNowMs;
		m_ullBusyMicroseconds = 0;
		m_ullNetworkBusyAtStart = ullNetworkBusyTotal;
		m_ullWaitAtStart = ullWaitTotal;
	}
	m_ullBusyMicroseconds += ullWorkMicroseconds;
	uint64_t ullElapsed = ullNowMs - m_ullWindowStart;
	if (ullElapsed < WINDOW_MS)
		return false;
	// For example, 500000 busy microseconds over 1000 ms gives 500000 / 10 / 1000 = 50 percent.
	m_uiBusyPercent = static_cast<uint32_t>(std::min<uint64_t>(100, m_ullBusyMicroseconds / 10 / ullElapsed));
	m_uiNetworkBusyPercent = static_cast<uint32_t>(std::min<uint64_t>(100, (ullNetworkBusyTotal - m_ullNetworkBusyAtStart) / 10 / ullElapsed));
	m_uiWaitPercent = static_cast<uint32_t>(std::min<uint64_t>(100, (ullWaitTotal - m_ullWaitAtStart) / 10 / ullElapsed));
	m_ullWindowStart = ullNowMs;
	m_ullBusyMicroseconds = 0;
	m_ullNetworkBusyAtStart = ullNetworkBusyTotal;
	m_ullWaitAtStart = ullWaitTotal;
	uint32_t uiBusy = std::max({m_uiBusyPercent, m_uiNetworkBusyPercent, m_uiWaitPercent});
	uint32_t uiBefore = m_uiLevel;
	if (uiBusy >= RAISE_AT_PERCENT && m_uiLevel < m_uiMaxLevel)
		++m_uiLevel;
	else if (uiBusy <= LOWER_AT_PERCENT && m_uiLevel > 0)
		--m_uiLevel;
	return m_uiLevel != uiBefore;
}

}
