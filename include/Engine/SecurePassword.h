// A stored password: 'b' and a bcrypt hash, never the password itself.
#pragma once

#include <string>

namespace Astrel3D {

class CSecurePassword
{
public:
	// Cost of new hashes: 2^10 key-schedule rounds.
	static constexpr unsigned DEFAULT_COST = 10;

	// An empty password clears the record (no password).
	bool Set(const char* szPassword, unsigned uiCost = DEFAULT_COST);
	void Clear() { m_strRecord.clear(); }
	bool IsSet() const { return !m_strRecord.empty(); }
	bool Verify(const char* szPassword) const;
	const std::string& GetRecord() const { return m_strRecord; }

private:
	std::string m_strRecord;
};

}
