/*
 * Tracks login tries per address. Each failure sets a wait that doubles with the failure streak,
 * and FAILURES_TO_BAN failures inside FAILURE_WINDOW_MS set a ban; MayTry and IsBanned read those
 * times. A success drops the record unless a ban was ever set on it, and adds the address to a
 * bounded known set. Known addresses skip attempt tracking and get priority 0. Records are made
 * only through RecordOf, which sweeps idle ones now and then.
 */
#include "Server/LoginBackoff.h"

#include <algorithm>
#include <iterator>

bool CLoginBackoff::MayTry(const std::string& strAddress, uint64_t ullNow) const
{
	auto it = m_Records.find(strAddress);
	return it == m_Records.end() || (ullNow >= it->second.m_ullWaitUntil && ullNow >= it->second.m_ullBannedUntil);
}

bool CLoginBackoff::IsBanned(const std::string& strAddress, uint64_t ullNow) const
{
	auto it = m_Records.find(strAddress);
	return it != m_Records.end() && ullNow < it->second.m_ullBannedUntil;
}

void CLoginBackoff::Attempted(const std::string& strAddress, uint64_t ullNow)
{
	if (m_Known.count(strAddress))
		return;
	tRecord& record = RecordOf(strAddress, ullNow);
	// Drops tries older than the window and trims the list below MAX_ATTEMPTS before adding, so at
	// most MAX_ATTEMPTS are ever kept.
	while (!record.m_Attempts.empty() && (record.m_Attempts.front() + FAILURE_WINDOW_MS <= ullNow || record.m_Attempts.size() >= MAX_ATTEMPTS))
		record.m_Attempts.pop_front();
	record.m_Attempts.push_back(ullNow);
}

bool CLoginBackoff::Failed(const std::string& strAddress, uint64_t ullNow)
{
	tRecord& record = RecordOf(strAddress, ullNow);
	while (!record.m_Failures.empty() && record.m_Failures.front() + FAILURE_WINDOW_MS <= ullNow)
		record.m_Failures.pop_front();
	record.m_Failures.push_back(ullNow);
	// The streak is capped at 16 and the wait doubles per failure: streak 1 waits FIRST_WAIT_MS,
	// streak 3 four times that, never more than LONGEST_WAIT_MS.
	record.m_uiStreak = std::min<uint32_t>(record.m_uiStreak + 1, 16);
	record.m_ullWaitUntil = ullNow + std::min<uint64_t>(LONGEST_WAIT_MS, FIRST_WAIT_MS << (record.m_uiStreak - 1));
	if (record.m_Failures.size() < FAILURES_TO_BAN)
		return false;
	record.m_ullBannedUntil = ullNow + BAN_MS;
	// Cleared so the next ban needs a full count of fresh failures.
	record.m_Failures.clear();
	return true;
}

void CLoginBackoff::Succeeded(const std::string& strAddress)
{
	auto it = m_Records.find(strAddress);
	// A record whose ban field was ever set is kept, so a success does not lift a ban.
	if (it != m_Records.end() && it->second.m_ullBannedUntil == 0)
		m_Records.erase(it);
	if (!m_Known.insert(strAddress).second)
		return;
	m_KnownOrder.push_back(strAddress);
	// Once MAX_KNOWN is passed, the oldest known address is forgotten first.
	if (m_KnownOrder.size() > MAX_KNOWN)
	{
		m_Known.erase(m_KnownOrder.front());
		m_KnownOrder.pop_front();
	}
}

uint32_t CLoginBackoff::GetPriority(const std::string& strAddress) const
{
	if (m_Known.count(strAddress))
		return 0;
	auto it = m_Records.find(strAddress);
	if (it == m_Records.end())
		return 1;
	// A wrong password weighs more than any number of tries that were never checked.
	return 1 + static_cast<uint32_t>(it->second.m_Failures.size() * MAX_ATTEMPTS + it->second.m_Attempts.size());
}

CLoginBackoff::tRecord& CLoginBackoff::RecordOf(const std::string& strAddress, uint64_t ullNow)
{
	// Swept when twice as many as after the last sweep: a crowd of live records costs no more
	// than a walk now and then.
	if (m_Records.size() > m_SweepAt)
	{
		Sweep(ullNow);
		// For example, 3000 records left after a sweep put the next sweep above 6000, unless
		// SWEEP_ABOVE is larger.
		m_SweepAt = std::max(SWEEP_ABOVE, 2 * m_Records.size());
	}
	return m_Records[strAddress];
}

void CLoginBackoff::Sweep(uint64_t ullNow)
{
	// Records with nothing left to enforce: no wait, no ban, no failure inside the window.
	for (auto it = m_Records.begin(); it != m_Records.end();)
	{
		const tRecord& record = it->second;
		bool bIdle = ullNow >= record.m_ullWaitUntil && ullNow >= record.m_ullBannedUntil &&
			(record.m_Failures.empty() || record.m_Failures.back() + FAILURE_WINDOW_MS <= ullNow) &&
			(record.m_Attempts.empty() || record.m_Attempts.back() + FAILURE_WINDOW_MS <= ullNow);
		it = bIdle ? m_Records.erase(it) : std::next(it);
	}
}
