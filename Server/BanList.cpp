/*
 * Holds banned addresses, each with an expiry tick where 0 means the ban has no end. A lookup that
 * finds an expired entry erases it, so expired bans are removed only when someone asks about them.
 * The overloads without a time read OS::GetTicks64, and banning an address again replaces its old
 * entry.
 */
#include "Server/BanList.h"

#include "Engine/OS.h"

bool CBanList::IsBanned(const std::string& strAddress)
{
	return IsBanned(strAddress, Astrel3D::OS::GetTicks64());
}

bool CBanList::IsBanned(const std::string& strAddress, uint64_t ullNow)
{
	auto it = m_Entries.find(strAddress);
	if (it == m_Entries.end())
		return false;
	// The expiry is exclusive: a ban to tick 5000 still holds at 4999 but not at 5000.
	if (it->second.m_ullExpiry == 0 || ullNow < it->second.m_ullExpiry)
		return true;
	m_Entries.erase(it);
	return false;
}

void CBanList::Ban(const std::string& strAddress, uint64_t ullDurationMs)
{
	Ban(strAddress, ullDurationMs, Astrel3D::OS::GetTicks64());
}

void CBanList::Ban(const std::string& strAddress, uint64_t ullDurationMs, uint64_t ullNow)
{
	uint64_t ullExpiry = 0;
	if (ullDurationMs != 0)
	{
		// A duration too long to add is as good as for ever, but stays a timed ban.
		if (__builtin_add_overflow(ullNow, ullDurationMs, &ullExpiry))
			ullExpiry = UINT64_MAX;
	}
	m_Entries[strAddress] = tEntry{strAddress, ullExpiry};
}

bool CBanList::Unban(const std::string& strAddress)
{
	return m_Entries.erase(strAddress) > 0;
}
