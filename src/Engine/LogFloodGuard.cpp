/*
 * Rate-limits repeated log lines with one token bucket for each distinct line text. Tokens are
 * milliseconds: each admitted copy costs REFILL_MS, a bucket holds BURST * REFILL_MS, and it gains
 * one token for each millisecond that passes. Copies that are refused are counted. Admit reports
 * that count with the next copy it lets through, and TakeOverdue hands back the counts of lines
 * that have had no copy held for REFILL_MS. Both run under m_Lock, and both drop lines that are
 * idle again.
 */
#include "Engine/LogFloodGuard.h"

#include <algorithm>

namespace Astrel3D {

void CLogFloodGuard::Refill(tLine& line, uint64_t ullNowMs)
{
	// If the clock goes backwards, nothing is refilled.
	uint64_t elapsed = ullNowMs > line.m_ullUpdatedMs ? ullNowMs - line.m_ullUpdatedMs : 0;
	line.m_ullTokens = std::min<uint64_t>(BURST * REFILL_MS, line.m_ullTokens + elapsed);
	line.m_ullUpdatedMs = ullNowMs;
}

bool CLogFloodGuard::Admit(const std::string& strLine, int32_t iType, uint64_t ullNowMs, uint32_t* pHeldBefore)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	*pHeldBefore = 0;
	auto it = m_Lines.find(strLine);
	if (it == m_Lines.end())
	{
		if (m_Lines.size() >= MAX_LINES)
		{
			// Lines with nothing held back and a full burst again have nothing to remember.
			for (auto old = m_Lines.begin(); old != m_Lines.end();)
			{
				Refill(old->second, ullNowMs);
				// A line with a full bucket and nothing held would be admitted anyway, so dropping
				// it loses no state.
				old = old->second.m_uiHeld == 0 && old->second.m_ullTokens == BURST * REFILL_MS ? m_Lines.erase(old) : std::next(old);
			}
			if (m_Lines.size() >= MAX_LINES)
				return true;
		}
		it = m_Lines.emplace(strLine, tLine()).first;
		// The timestamp starts at now, so the Refill below adds nothing to a new line's starting
		// tokens.
		it->second.m_ullUpdatedMs = ullNowMs;
	}
	tLine& line = it->second;
	line.m_iType = iType;
	Refill(line, ullNowMs);
	// With REFILL_MS 1000 and BURST 5 the bucket holds 5000. Five copies at once leave it at 0,
	// and a sixth copy 300 ms later has only 300, so it is held.
	if (line.m_ullTokens < REFILL_MS)
	{
		++line.m_uiHeld;
		line.m_ullLastHeldMs = ullNowMs;
		return false;
	}
	line.m_ullTokens -= REFILL_MS;
	*pHeldBefore = line.m_uiHeld;
	line.m_uiHeld = 0;
	return true;
}

std::vector<CLogFloodGuard::tHeldBack> CLogFloodGuard::TakeOverdue(uint64_t ullNowMs)
{
	std::lock_guard<std::mutex> lock(m_Lock);
	std::vector<tHeldBack> overdue;
	for (auto it = m_Lines.begin(); it != m_Lines.end();)
	{
		tLine& line = it->second;
		// Reported once REFILL_MS has passed since the last held copy. The count is zeroed so that
		// the next Admit does not report those copies again.
		if (line.m_uiHeld > 0 && ullNowMs - line.m_ullLastHeldMs >= REFILL_MS)
		{
			overdue.push_back({it->first, line.m_iType, line.m_uiHeld});
			line.m_uiHeld = 0;
		}
		Refill(line, ullNowMs);
		it = line.m_uiHeld == 0 && line.m_ullTokens == BURST * REFILL_MS ? m_Lines.erase(it) : std::next(it);
	}
	return overdue;
}

std::string CLogFloodGuard::Report(const std::string& strLine, uint32_t uiCount)
{
	return "Held back " + std::to_string(uiCount) + " more of: " + strLine;
}

}
