// Banned address texts, in memory only; timed bans end on their own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class CBanList
{
public:
	struct tEntry
	{
		std::string m_strAddress;
		// Server milliseconds at which the ban ends; 0 for never. 64-bit, so it never wraps.
		uint64_t m_ullExpiry;
	};

	// True while the address is banned; an expired entry is dropped here.
	bool IsBanned(const std::string& strAddress);
	bool IsBanned(const std::string& strAddress, uint64_t ullNow);
	// Replaces any entry; a duration of 0 bans for ever.
	void Ban(const std::string& strAddress, uint64_t ullDurationMs);
	void Ban(const std::string& strAddress, uint64_t ullDurationMs, uint64_t ullNow);
	bool Unban(const std::string& strAddress);
	void UnbanAll() { m_Entries.clear(); }
	size_t GetCount() const { return m_Entries.size(); }

private:
	std::unordered_map<std::string, tEntry> m_Entries;
};
