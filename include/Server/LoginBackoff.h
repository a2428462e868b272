// Password tries per address: the remote console's logins and players' join passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

// Failed logins from one address: each failure doubles the wait before the next try (1 s up to
// 60 s); ten failures within ten minutes refuse the address for ten minutes.
class CLoginBackoff
{
public:
	static constexpr uint64_t FIRST_WAIT_MS = 1000;
	static constexpr uint64_t LONGEST_WAIT_MS = 60 * 1000;
	static constexpr size_t FAILURES_TO_BAN = 10;
	static constexpr uint64_t FAILURE_WINDOW_MS = 10 * 60 * 1000;
	static constexpr uint64_t BAN_MS = 10 * 60 * 1000;

	// True when the address may try now.
	bool MayTry(const std::string& strAddress, uint64_t ullNow) const;
	bool IsBanned(const std::string& strAddress, uint64_t ullNow) const;
	// True when this failure got the address banned.
	bool Failed(const std::string& strAddress, uint64_t ullNow);
	void Succeeded(const std::string& strAddress);

private:
	struct tRecord
	{
		std::deque<uint64_t> m_Failures;
		uint64_t m_ullWaitUntil = 0;
		uint64_t m_ullBannedUntil = 0;
		uint32_t m_uiStreak = 0;
	};
	std::unordered_map<std::string, tRecord> m_Records;
};
