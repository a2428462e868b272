// Where a script's database lives: "sqlite:NAME", "sqlite::memory:" or
// "mysql://user:password@host:port/database", read into parts; the password never leaves them.
#pragma once

#include <cstdint>
#include <string>

namespace Astrel3D {

struct tDatabaseURI
{
	enum eKind
	{
		KIND_SQLITE,
		KIND_MYSQL,
	};

	// 3306: MariaDB's and MySQL's own port, when the URI names none.
	static constexpr uint16_t DEFAULT_PORT = 3306;

	// False with the reason in strError (which never holds the password).
	bool Parse(const std::string& strText, std::string& strError);
	// The URI with the password left out, for logs and errors.
	std::string Redacted() const;
	bool IsMemory() const { return m_Kind == KIND_SQLITE && m_strPath == ":memory:"; }

	eKind m_Kind = KIND_SQLITE;
	// SQLite: the file name as written (":memory:" for a temporary database).
	std::string m_strPath;
	// MySQL and MariaDB, percent-decoded.
	std::string m_strUser;
	std::string m_strPassword;
	std::string m_strHost;
	uint16_t m_usPort = DEFAULT_PORT;
	std::string m_strDatabase;
};

// Whether a comma-separated list of "host" or "host:port" entries (dballowedhosts) lets a
// script reach the host and port. Hosts compare without case; nothing is resolved.
bool IsDatabaseHostAllowed(const std::string& strList, const std::string& strHost, uint16_t usPort);

// A SQLite name a resource may give: relative, without "..", not a SQLite URI or special name.
bool IsPlainDatabaseFileName(const std::string& strName);

}
