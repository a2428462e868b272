#include <gtest/gtest.h>

#include <string>

#include "Scripting/DatabaseURI.h"

using namespace Astrel3D;

namespace {

struct tParseCase
{
	std::string m_strText;
	bool m_bParses;
	// When it parses: the parts and the redacted form; when not, a piece of the reason.
	tDatabaseURI::eKind m_Kind;
	const char* m_szPath;
	const char* m_szUser;
	const char* m_szPassword;
	const char* m_szHost;
	uint16_t m_usPort;
	const char* m_szDatabase;
	const char* m_szRedactedOrError;
};

constexpr auto SQLITE = tDatabaseURI::KIND_SQLITE;
constexpr auto MYSQL = tDatabaseURI::KIND_MYSQL;

const tParseCase PARSE_CASES[] = {
	{"sqlite:players.db", true, SQLITE, "players.db", "", "", "", 3306, "", "sqlite:players.db"},
	{"SQLite:data/game.db", true, SQLITE, "data/game.db", "", "", "", 3306, "", "sqlite:data/game.db"},
	{"sqlite::memory:", true, SQLITE, ":memory:", "", "", "", 3306, "", "sqlite::memory:"},
	{"sqlite:", false, SQLITE, "", "", "", "", 0, "", "relative"},
	{"sqlite:/etc/passwd", false, SQLITE, "", "", "", "", 0, "", "relative"},
	{"sqlite:../other/x.db", false, SQLITE, "", "", "", "", 0, "", "relative"},
	{"sqlite:a/../../x.db", false, SQLITE, "", "", "", "", 0, "", "relative"},
	{"sqlite:file:x.db?mode=ro", false, SQLITE, "", "", "", "", 0, "", "relative"},
	{"sqlite::memory:x", false, SQLITE, "", "", "", "", 0, "", "relative"},
	{std::string("sqlite:a\0b", 10), false, SQLITE, "", "", "", "", 0, "", "NUL"},
	{"mysql://game:secret@db.example:3307/world", true, MYSQL, "", "game", "secret", "db.example", 3307, "world",
		"mysql://game@db.example:3307/world"},
	{"mysql://game:secret@127.0.0.1/world", true, MYSQL, "", "game", "secret", "127.0.0.1", 3306, "world", "mysql://game@127.0.0.1:3306/world"},
	{"MariaDB://localhost/world", true, MYSQL, "", "", "", "localhost", 3306, "world", "mysql://localhost:3306/world"},
	{"mysql://game@[::1]:3310/world", true, MYSQL, "", "game", "", "::1", 3310, "world", "mysql://game@[::1]:3310/world"},
	// Escapes in every part; the last '@' ends the user part, so a raw one may stay in a password.
	{"mysql://g%40me:p%3As%2Fs%25@h/w%20x", true, MYSQL, "", "g@me", "p:s/s%", "h", 3306, "w x", "mysql://g@me@h:3306/w x"},
	{"mysql://game:p@ss@h/w", true, MYSQL, "", "game", "p@ss", "h", 3306, "w", "mysql://game@h:3306/w"},
	{"mysql://game:secret@h", false, MYSQL, "", "", "", "", 0, "", "after a '/'"},
	{"mysql://game:secret@h/", false, MYSQL, "", "", "", "", 0, "", "one database"},
	{"mysql://game:secret@h/a/b", false, MYSQL, "", "", "", "", 0, "", "one database"},
	{"mysql://game:secret@/w", false, MYSQL, "", "", "", "", 0, "", "no host"},
	{"mysql://game:secret@:3306/w", false, MYSQL, "", "", "", "", 0, "", "no host"},
	{"mysql://game:secret@h:0/w", false, MYSQL, "", "", "", "", 0, "", "1 to 65535"},
	{"mysql://game:secret@h:65536/w", false, MYSQL, "", "", "", "", 0, "", "1 to 65535"},
	{"mysql://game:secret@h:99999999999/w", false, MYSQL, "", "", "", "", 0, "", "1 to 65535"},
	{"mysql://game:secret@h:-1/w", false, MYSQL, "", "", "", "", 0, "", "1 to 65535"},
	{"mysql://game:secret@h:/w", false, MYSQL, "", "", "", "", 0, "", "1 to 65535"},
	{"mysql://game:secret@h:33a/w", false, MYSQL, "", "", "", "", 0, "", "1 to 65535"},
	{"mysql://game:secret@[::1/w", false, MYSQL, "", "", "", "", 0, "", "unclosed"},
	{"mysql://game:secret@[::1]x/w", false, MYSQL, "", "", "", "", 0, "", "after its host"},
	{"mysql://game:secret@h st/w", false, MYSQL, "", "", "", "", 0, "", "host name cannot have"},
	{"mysql://game:secret@h;rm/w", false, MYSQL, "", "", "", "", 0, "", "host name cannot have"},
	{"mysql://game:s%2@h/w", false, MYSQL, "", "", "", "", 0, "", "%-escape"},
	{"mysql://game:s%zz@h/w", false, MYSQL, "", "", "", "", 0, "", "%-escape"},
	{"mysql://game:s%00cret@h/w", false, MYSQL, "", "", "", "", 0, "", "%-escape"},
	{"mysql://ga%me:secret@h/w", false, MYSQL, "", "", "", "", 0, "", "%-escape"},
	{"mysql://game:secret@h/w%0", false, MYSQL, "", "", "", "", 0, "", "one database"},
	{"mysql://game:secret@h/w%00", false, MYSQL, "", "", "", "", 0, "", "one database"},
	{"postgres://game:secret@h/w", false, MYSQL, "", "", "", "", 0, "", "starts with"},
	{"mysql:/h/w", false, MYSQL, "", "", "", "", 0, "", "starts with"},
	{"", false, MYSQL, "", "", "", "", 0, "", "starts with"},
};

}

TEST(DatabaseURI, EachAddressGivesItsPartsOrItsReasonAndNeverShowsThePassword)
{
	for (const tParseCase& c : PARSE_CASES)
	{
		SCOPED_TRACE(c.m_strText);
		tDatabaseURI uri;
		std::string strError;
		bool bParsed = uri.Parse(c.m_strText, strError);
		EXPECT_EQ(bParsed, c.m_bParses) << strError;
		if (bParsed != c.m_bParses)
			continue;
		if (!c.m_bParses)
		{
			EXPECT_NE(strError.find(c.m_szRedactedOrError), std::string::npos) << strError;
			EXPECT_EQ(strError.find("secret"), std::string::npos) << strError;
			continue;
		}
		EXPECT_TRUE(strError.empty());
		EXPECT_EQ(uri.m_Kind, c.m_Kind);
		EXPECT_EQ(uri.m_strPath, c.m_szPath);
		EXPECT_EQ(uri.m_strUser, c.m_szUser);
		EXPECT_EQ(uri.m_strPassword, c.m_szPassword);
		EXPECT_EQ(uri.m_strHost, c.m_szHost);
		EXPECT_EQ(uri.m_usPort, c.m_usPort);
		EXPECT_EQ(uri.m_strDatabase, c.m_szDatabase);
		EXPECT_EQ(uri.IsMemory(), c.m_strText == "sqlite::memory:");
		EXPECT_EQ(uri.Redacted(), c.m_szRedactedOrError);
	}
}

TEST(DatabaseURI, TheHostListMatchesHostsWithoutCaseAndPortsExactly)
{
	struct tCase
	{
		const char* m_szList;
		const char* m_szHost;
		uint16_t m_usPort;
		bool m_bAllowed;
	};
	const tCase cases[] = {
		{"", "127.0.0.1", 3306, false},
		{"db.example", "DB.Example", 3306, true},
		{"db.example", "db.example", 1, true},
		{"db.example:3307", "db.example", 3307, true},
		{"db.example:3307", "db.example", 3306, false},
		{" a , db.example:3307 ,b", "db.example", 3307, true},
		{"a,,b", "b", 3306, true},
		{"db.example.evil", "db.example", 3306, false},
		{"db", "db.example", 3306, false},
		{"[::1]", "::1", 3306, true},
		{"[::1]:3310", "::1", 3310, true},
		{"[::1]:3310", "::1", 3306, false},
		{"::1", "::1", 3306, true},
		{"[::1", "::1", 3306, false},
		{"h:0", "h", 3306, false},
		{"h:x", "h", 3306, false},
		{"h:65536", "h", 0, false},
	};
	for (const tCase& c : cases)
		EXPECT_EQ(IsDatabaseHostAllowed(c.m_szList, c.m_szHost, c.m_usPort), c.m_bAllowed) << c.m_szList << " / " << c.m_szHost << ":" << c.m_usPort;
}
