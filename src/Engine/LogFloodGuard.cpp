#include "Engine/LogFloodGuard.h"

namespace Astrel3D {

bool CLogFloodGuard::Admit(const std::string& strLine, uint64_t ullNowMs, uint32_t* pSuppressed)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	*pSuppressed = 0;
	auto it = m_Lines.find(strLine);
	if (it == m_Lines.end())
	{
		if (m_Lines.size() >= MAX_LINES)
		{
			for (auto old = m_Lines.begin(); old != m_Lines.end();)
				old = old->second.m_uiSuppressed == 0 && ullNowMs - old->second.m_ullWrittenMs >= WINDOW_MS ? m_Lines.erase(old) : std::next(old);
			if (m_Lines.size() >= MAX_LINES)
				return true;
		}
		m_Lines[strLine].m_ullWrittenMs = ullNowMs;
		return true;
	}
	tLine& line = it->second;
	if (ullNowMs - line.m_ullWrittenMs < WINDOW_MS)
	{
		++line.m_uiSuppressed;
		return false;
	}
	*pSuppressed = line.m_uiSuppressed;
	line.m_uiSuppressed = 0;
	line.m_ullWrittenMs = ullNowMs;
	return true;
}

std::vector<std::pair<std::string, uint32_t>> CLogFloodGuard::TakeOverdue(uint64_t ullNowMs)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	std::vector<std::pair<std::string, uint32_t>> overdue;
	for (auto it = m_Lines.begin(); it != m_Lines.end();)
	{
		if (ullNowMs - it->second.m_ullWrittenMs < WINDOW_MS)
		{
			++it;
			continue;
		}
		if (it->second.m_uiSuppressed > 0)
			overdue.emplace_back(it->first, it->second.m_uiSuppressed);
		// A second on, the line may be written again at once: nothing to remember.
		it = m_Lines.erase(it);
	}
	return overdue;
}

}
