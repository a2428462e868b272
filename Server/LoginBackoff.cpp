#include "Server/LoginBackoff.h"

#include <algorithm>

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

bool CLoginBackoff::Failed(const std::string& strAddress, uint64_t ullNow)
{
	tRecord& record = m_Records[strAddress];
	while (!record.m_Failures.empty() && record.m_Failures.front() + FAILURE_WINDOW_MS <= ullNow)
		record.m_Failures.pop_front();
	record.m_Failures.push_back(ullNow);
	record.m_uiStreak = std::min<uint32_t>(record.m_uiStreak + 1, 16);
	record.m_ullWaitUntil = ullNow + std::min<uint64_t>(LONGEST_WAIT_MS, FIRST_WAIT_MS << (record.m_uiStreak - 1));
	if (record.m_Failures.size() < FAILURES_TO_BAN)
		return false;
	record.m_ullBannedUntil = ullNow + BAN_MS;
	record.m_Failures.clear();
	return true;
}

void CLoginBackoff::Succeeded(const std::string& strAddress)
{
	auto it = m_Records.find(strAddress);
	if (it != m_Records.end() && it->second.m_ullBannedUntil == 0)
		m_Records.erase(it);
}
