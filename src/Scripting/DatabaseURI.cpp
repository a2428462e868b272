#include "Scripting/DatabaseURI.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Astrel3D {

namespace {

// Percent-decodes strIn: each "%XY" with two hex digits becomes one byte. A '%' without two hex
// digits after it fails. For "ab%4" (size 4, i = 2), i + 2 = 4 reaches the size and Decode returns
// false.
bool Decode(const std::string& strIn, std::string& strOut)
{
	strOut.clear();
	for (size_t i = 0; i < strIn.size(); ++i)
	{
		char c = strIn[i];
		if (c != '%')
		{
			strOut += c;
			continue;
		}
		if (i + 2 >= strIn.size() || !std::isxdigit(static_cast<unsigned char>(strIn[i + 1])) ||
			!std::isxdigit(static_cast<unsigned char>(strIn[i + 2])))
			return false;
		strOut += static_cast<char>(std::strtol(strIn.substr(i + 1, 2).c_str(), nullptr, 16));
		i += 2;
	}
	// A NUL would cut the text where the client library reads it.
	return strOut.find('\0') == std::string::npos;
}

// Strips spaces, tabs, CR and LF from both ends. Text made only of these gives "".
std::string Trim(const std::string& strText)
{
	size_t first = strText.find_first_not_of(" \t\r\n");
	if (first == std::string::npos)
		return "";
	size_t last = strText.find_last_not_of(" \t\r\n");
	return strText.substr(first, last - first + 1);
}

// Takes only 1 to 5 decimal digits, so strtol cannot overflow and signs or spaces are refused. The
// value must then lie in 1..65535, so "0" and "65536" fail and a successful read never yields 0.
bool ReadPort(const std::string& strText, uint16_t* pPort)
{
	if (strText.empty() || strText.size() > 5)
		return false;
	for (char c : strText)
		if (!std::isdigit(static_cast<unsigned char>(c)))
			return false;
	long lPort = std::strtol(strText.c_str(), nullptr, 10);
	if (lPort < 1 || lPort > 65535)
		return false;
	*pPort = static_cast<uint16_t>(lPort);
	return true;
}

}

// A SQLite file name must be non-empty, at most 255 bytes and NUL-free. It must not start with
// '/', '\\' or ':', and no ".." may appear anywhere in it.
bool IsPlainDatabaseFileName(const std::string& strName)
{
	if (strName.empty() || strName.size() > 255 || strName.find('\0') != std::string::npos)
		return false;
	if (strName[0] == '/' || strName[0] == '\\' || strName[0] == ':' || strName.find("..") != std::string::npos)
		return false;
	// SQLite reads "file:" names as URIs with their own options.
	return strncasecmp(strName.c_str(), "file:", 5) != 0;
}

// Parsing into a fresh object first means a failed parse leaves default fields, never values from
// an earlier address. Scheme prefixes are matched without regard to case.
bool tDatabaseURI::Parse(const std::string& strText, std::string& strError)
{
	*this = tDatabaseURI();
	if (strText.find('\0') != std::string::npos)
	{
		strError = "the database address holds a NUL character";
		return false;
	}
	if (strncasecmp(strText.c_str(), "sqlite:", 7) == 0)
	{
		m_Kind = KIND_SQLITE;
		m_strPath = strText.substr(7);
		// ":memory:" is accepted before the file-name check, which would refuse it for its leading
		// ':'.
		if (m_strPath == ":memory:")
			return true;
		if (!IsPlainDatabaseFileName(m_strPath))
		{
			strError = "a SQLite file name must be relative, inside the resource, without \"..\"";
			return false;
		}
		return true;
	}
	if (strncasecmp(strText.c_str(), "mysql://", 8) != 0 && strncasecmp(strText.c_str(), "mariadb://", 10) != 0)
	{
		strError = "a database address starts with sqlite: or mysql://";
		return false;
	}
	m_Kind = KIND_MYSQL;
	std::string strRest = strText.substr(strText.find("://") + 3);
	size_t slash = strRest.find('/');
	if (slash == std::string::npos)
	{
		strError = "a mysql:// address names its database after a '/'";
		return false;
	}
	std::string strAuthority = strRest.substr(0, slash);
	std::string strDatabase = strRest.substr(slash + 1);
	// The last '@' splits user info from host, so a raw '@' may stay in the password. The first
	// ':' in the user info splits user from password, so only the password may hold a raw ':'.
	size_t at = strAuthority.rfind('@');
	std::string strHostPort = at == std::string::npos ? strAuthority : strAuthority.substr(at + 1);
	if (at != std::string::npos)
	{
		std::string strUserInfo = strAuthority.substr(0, at);
		size_t colon = strUserInfo.find(':');
		// Without a colon, substr(0, npos) is the whole user info, and no password is set.
		if (!Decode(strUserInfo.substr(0, colon), m_strUser) ||
			(colon != std::string::npos && !Decode(strUserInfo.substr(colon + 1), m_strPassword)))
		{
			// The password is wiped on a decode failure so a half-decoded secret is not left in
			// the object.
			m_strPassword.clear();
			strError = "a mysql:// address has a bad %-escape in its user or password";
			return false;
		}
	}
	std::string strPort;
	bool bPortGiven = false;
	// A bracketed host (an IPv6 address such as "[::1]:3306") may hold colons. Only ":port" may
	// follow the closing bracket.
	if (!strHostPort.empty() && strHostPort[0] == '[')
	{
		size_t close = strHostPort.find(']');
		if (close == std::string::npos)
		{
			strError = "a mysql:// address has an unclosed '[' in its host";
			return false;
		}
		m_strHost = strHostPort.substr(1, close - 1);
		if (close + 1 < strHostPort.size())
		{
			if (strHostPort[close + 1] != ':')
			{
				strError = "a mysql:// address has text after its host";
				return false;
			}
			strPort = strHostPort.substr(close + 2);
			bPortGiven = true;
		}
	}
	else
	{
		// An unbracketed host ends at its first ':'. For "a:b:c" the host is "a" and the port text
		// "b:c" then fails ReadPort.
		size_t colon = strHostPort.find(':');
		m_strHost = strHostPort.substr(0, colon);
		bPortGiven = colon != std::string::npos;
		if (bPortGiven)
			strPort = strHostPort.substr(colon + 1);
	}
	if (m_strHost.empty())
	{
		strError = "a mysql:// address names no host";
		return false;
	}
	for (char c : m_strHost)
	{
		// ':' is allowed here because a bracketed IPv6 host keeps its colons.
		if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_')
		{
			strError = "a mysql:// address has a character a host name cannot have";
			return false;
		}
	}
	// Without a port in the address, m_usPort keeps the value set by the reset at the top.
	if (bPortGiven)
	{
		if (!ReadPort(strPort, &m_usPort))
		{
			strError = "a mysql:// address has a port that is not 1 to 65535";
			return false;
		}
	}
	// The '/' test runs after decoding, so an escaped slash is refused too.
	if (!Decode(strDatabase, m_strDatabase) || m_strDatabase.empty() || m_strDatabase.find('/') != std::string::npos)
	{
		strError = "a mysql:// address names one database after the host";
		return false;
	}
	return true;
}

// The password is left out. A host containing ':' is bracketed again so the output reads back with
// the same split, and the port is always written, whatever m_usPort holds.
std::string tDatabaseURI::Redacted() const
{
	if (m_Kind == KIND_SQLITE)
		return "sqlite:" + m_strPath;
	std::string strHost = m_strHost.find(':') != std::string::npos ? "[" + m_strHost + "]" : m_strHost;
	return "mysql://" + (m_strUser.empty() ? std::string() : m_strUser + "@") + strHost + ":" + std::to_string(m_usPort) + "/" + m_strDatabase;
}

// Entries are split on commas and trimmed, and empty ones are skipped. An entry without a port
// (usEntryPort 0) allows any port. Hosts compare without regard to case. For the list
// "db.local:3306, [::1]", host "::1" with port 3307 fails the first entry and matches the second.
bool IsDatabaseHostAllowed(const std::string& strList, const std::string& strHost, uint16_t usPort)
{
	size_t start = 0;
	// The "<=" and the size + 1 step make the text after the last comma count as one more entry,
	// and then end the loop.
	while (start <= strList.size())
	{
		size_t comma = strList.find(',', start);
		std::string strEntry = Trim(strList.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
		start = comma == std::string::npos ? strList.size() + 1 : comma + 1;
		if (strEntry.empty())
			continue;
		std::string strEntryHost = strEntry;
		uint16_t usEntryPort = 0;
		// A malformed bracketed entry (no ']' or a bad port) is skipped rather than ending the
		// search.
		if (strEntry[0] == '[')
		{
			size_t close = strEntry.find(']');
			if (close == std::string::npos)
				continue;
			strEntryHost = strEntry.substr(1, close - 1);
			if (close + 1 < strEntry.size() && (strEntry[close + 1] != ':' || !ReadPort(strEntry.substr(close + 2), &usEntryPort)))
				continue;
		}
		else if (std::count(strEntry.begin(), strEntry.end(), ':') == 1)
		{
			size_t colon = strEntry.find(':');
			strEntryHost = strEntry.substr(0, colon);
			if (!ReadPort(strEntry.substr(colon + 1), &usEntryPort))
				continue;
		}
		if (strcasecmp(strEntryHost.c_str(), strHost.c_str()) == 0 && (usEntryPort == 0 || usEntryPort == usPort))
			return true;
	}
	return false;
}

}
