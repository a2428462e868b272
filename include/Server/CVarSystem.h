// Console variables from server.xml: sent to every joining client, readable by scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CVarSystem
{
public:
	struct tEntry
	{
		uint32_t m_uiHash;
		std::string m_strName;
		std::string m_strValue;
	};

	// Names are case-insensitive; setting an existing name replaces its value.
	void Set(const char* szName, const char* szValue);
	const char* Get(const char* szName) const;
	const std::vector<tEntry>& GetEntries() const { return m_Entries; }

private:
	// Kept in the order they were first set.
	std::vector<tEntry> m_Entries;
};
