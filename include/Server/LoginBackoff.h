// Password tries per address: the remote console's logins and players' join passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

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
	// Every try, refused or not: a crowd of addresses that keep trying fall behind one that
	// tries now and then.
	void Attempted(const std::string& strAddress, uint64_t ullNow);
	// The order in which waiting checks are made, lowest first: addresses that logged in before,
	// then the others by their wrong passwords, then by their tries, within the failure window.
	uint32_t GetPriority(const std::string& strAddress) const;

	// Addresses remembered for having logged in, and records kept before old ones are swept.
	static constexpr size_t MAX_KNOWN = 1024;
	static constexpr size_t SWEEP_ABOVE = 4096;
	// Tries remembered per address; more only count as many.
	static constexpr size_t MAX_ATTEMPTS = 64;

private:
	void Sweep(uint64_t ullNow);

	struct tRecord
	{
		std::deque<uint64_t> m_Failures;
		std::deque<uint64_t> m_Attempts;
		uint64_t m_ullWaitUntil = 0;
		uint64_t m_ullBannedUntil = 0;
		uint32_t m_uiStreak = 0;
	};
	// The address's record, made when missing; old ones are swept now and then first.
	tRecord& RecordOf(const std::string& strAddress, uint64_t ullNow);
	std::unordered_map<std::string, tRecord> m_Records;
	size_t m_SweepAt = SWEEP_ABOVE;
	std::unordered_set<std::string> m_Known;
	std::deque<std::string> m_KnownOrder;
};
