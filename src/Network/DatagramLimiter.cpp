/*
 * Decides for each datagram whether to reply. When a rate is set, each address has a token bucket
 * in a table capped at MAX_ADDRESSES. When a bytes-per-second limit is set, a shared byte budget
 * must also cover the reply. Each refusal and each pass is counted.
 */
#include "Network/DatagramLimiter.h"

#include <algorithm>

namespace Astrel3D {

void CDatagramLimiter::Forget(uint64_t ullNowMs)
{
	// An address idle for a second has its burst back: forgetting it loses nothing.
	for (auto it = m_Addresses.begin(); it != m_Addresses.end();)
		it = ullNowMs - it->second.m_ullLastMs >= 1000 ? m_Addresses.erase(it) : std::next(it);
}

bool CDatagramLimiter::Allow(uint64_t ullAddress, size_t replyBytes, uint64_t ullNowMs)
{
	if (m_uiRate != 0)
	{
		auto it = m_Addresses.find(ullAddress);
		if (it == m_Addresses.end())
		{
			// Idle entries are swept when the table is full and a new address arrives, not on
			// every call.
			if (m_Addresses.size() >= MAX_ADDRESSES)
				Forget(ullNowMs);
			// Still full: a flood from that many live addresses gets no new ones.
			if (m_Addresses.size() >= MAX_ADDRESSES)
			{
				++m_ullDropped;
				return false;
			}
			it = m_Addresses.emplace(ullAddress, tAddress()).first;
		}
		it->second.m_ullLastMs = ullNowMs;
		if (!it->second.m_Bucket.Take(m_uiRate, m_uiBurst, ullNowMs))
		{
			++m_ullDropped;
			return false;
		}
	}
	if (m_uiBytesPerSecond != 0)
	{
		// The first call starts with a full second's budget. Later calls refill at the rate for
		// the time passed, capped at one second's worth: at 10000 bytes a second, 250 ms adds
		// 2500.
		if (!m_bBudgetStarted)
		{
			m_bBudgetStarted = true;
			m_dBudget = m_uiBytesPerSecond;
		}
		else if (ullNowMs > m_ullBudgetMs)
			m_dBudget = std::min<double>(m_uiBytesPerSecond, m_dBudget + static_cast<double>(ullNowMs - m_ullBudgetMs) * m_uiBytesPerSecond / 1000.0);
		// Taking the later time means a clock that steps back neither refills the budget nor moves
		// the mark back.
		m_ullBudgetMs = std::max(m_ullBudgetMs, ullNowMs);
		if (m_dBudget < static_cast<double>(replyBytes))
		{
			++m_ullDropped;
			return false;
		}
		m_dBudget -= static_cast<double>(replyBytes);
	}
	++m_ullAllowed;
	return true;
}

}
