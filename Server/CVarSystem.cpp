/*
 * Stores console variables as name/value entries in one list, matched first by CRC32 name key and
 * then by case-insensitive name. Set overwrites a match or appends a new entry, and Get returns
 * the stored value or null.
 */
#include "Server/CVarSystem.h"

#include <strings.h>

#include "Engine/CRC32Hash.h"

void CVarSystem::Set(const char* szName, const char* szValue)
{
	uint32_t uiHash = Astrel3D::CRC32Hash::NameKey(szName);
	for (tEntry& entry : m_Entries)
	{
		if (entry.m_uiHash == uiHash && strcasecmp(entry.m_strName.c_str(), szName) == 0)
		{
			entry.m_strValue = szValue ? szValue : "";
			return;
		}
	}
	m_Entries.push_back({uiHash, szName ? szName : "", szValue ? szValue : ""});
}

const char* CVarSystem::Get(const char* szName) const
{
	uint32_t uiHash = Astrel3D::CRC32Hash::NameKey(szName);
	for (const tEntry& entry : m_Entries)
		if (entry.m_uiHash == uiHash && strcasecmp(entry.m_strName.c_str(), szName) == 0)
			return entry.m_strValue.c_str();
	return nullptr;
}
