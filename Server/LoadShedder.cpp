#include "Server/LoadShedder.h"

#include <algorithm>

namespace Astrel3D {

bool CLoadShedder::AddFrame(uint64_t ullNowMs, uint64_t ullWorkMicroseconds)
{
	if (m_ullWindowStart == 0 || ullNowMs < m_ullWindowStart)
	{
		m_ullWindowStart = ullNowMs;
		m_ullBusyMicroseconds = 0;
	}
	m_ullBusyMicroseconds += ullWorkMicroseconds;
	uint64_t ullElapsed = ullNowMs - m_ullWindowStart;
	if (ullElapsed < WINDOW_MS)
		return false;
	m_uiBusyPercent = static_cast<uint32_t>(std::min<uint64_t>(100, m_ullBusyMicroseconds / 10 / ullElapsed));
	m_ullWindowStart = ullNowMs;
	m_ullBusyMicroseconds = 0;
	uint32_t uiBefore = m_uiLevel;
	if (m_uiBusyPercent >= RAISE_AT_PERCENT && m_uiLevel < m_uiMaxLevel)
		++m_uiLevel;
	else if (m_uiBusyPercent <= LOWER_AT_PERCENT && m_uiLevel > 0)
		--m_uiLevel;
	return m_uiLevel != uiBefore;
}

}
