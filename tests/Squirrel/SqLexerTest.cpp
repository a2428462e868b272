/*
 * Checks the lexer by turning a source into one line of token text and comparing it with an
 * expected line. Lex calls SqLexer::Next until it gets End or a failure, and renders each token by
 * kind. A table of named cases feeds a parameterized test, so each case shows up as its own test.
 * A separate test checks token positions, the newline flag and that End keeps coming back.
 */
#include <gtest/gtest.h>

#include <string>

#include "Squirrel/SqLexer.h"

using namespace Squirrel;

namespace {

// Every token as "kind" or "kind:value", space separated; on a fault "error@line:column: message".
std::string Lex(const std::string& strSource)
{
	// The lexer gets both a pointer and a size, so embedded NUL bytes are part of the input; the
	// NulInsideAString case relies on this.
	SqLexer lexer(strSource.data(), strSource.size());
	std::string strOut;
	for (;;)
	{
		SqToken token;
		// On failure the token holds the position of the fault. Tokens already read stay in the
		// output, as in "id:a error@1:3: ...".
		if (!lexer.Next(token))
			return strOut + "error@" + std::to_string(token.m_iLine) + ":" + std::to_string(token.m_iColumn) + ": " + lexer.GetError();
		if (token.m_Kind == Tok::End)
			return strOut.empty() ? strOut : strOut.substr(0, strOut.size() - 1);
		// The "\n" marker goes only before a token that follows a line break and is not the first
		// token. So a leading newline never shows.
		std::string strToken = token.m_bNewLineBefore && !strOut.empty() ? "\\n " : "";
		switch (token.m_Kind)
		{
		case Tok::Identifier: strToken += "id:" + token.m_strText; break;
		case Tok::Integer: strToken += "int:" + std::to_string(token.m_llInteger); break;
		// std::to_string prints six decimals, so 1.52 becomes "float:1.520000" in the expected
		// text.
		case Tok::Float: strToken += "float:" + std::to_string(token.m_fFloat); break;
		case Tok::String: strToken += "str:" + token.m_strText; break;
		// Keywords, operators and delimiters are shown through Describe. That is why the Keywords
		// and Operators cases expect their own source back.
		default: strToken += SqLexer::Describe(token.m_Kind); break;
		}
		strOut += strToken + " ";
	}
}

// One table row. The szName field becomes the test name, so it must be unique and a valid
// identifier.
struct tLexCase
{
	const char* szName;
	std::string strSource;
	std::string strTokens;
};

class SqLexerCases : public testing::TestWithParam<tLexCase>
{
};

}

TEST_P(SqLexerCases, Tokens)
{
	EXPECT_EQ(Lex(GetParam().strSource), GetParam().strTokens);
}

INSTANTIATE_TEST_SUITE_P(Table, SqLexerCases,
	testing::Values(tLexCase{"Empty", "", ""}, tLexCase{"Keywords", "local function foreach in instanceof __LINE__ rawcall do constructor",
													"local function foreach in instanceof __LINE__ rawcall do constructor"},
		tLexCase{"Identifiers", "_a a1 Foo fOo", "id:_a id:a1 id:Foo id:fOo"},
		tLexCase{"Integers", "34 0xFF00A120 0753 0 'w' 0x7FFFFFFFFFFFFFFF 9223372036854775808",
			"int:34 int:4278231328 int:491 int:0 int:119 int:9223372036854775807 int:-9223372036854775808"},
		tLexCase{"Floats", "1.52 1.e2 1.e-2 2e3 0.5", "float:1.520000 float:100.000000 float:0.010000 float:2000.000000 float:0.500000"},
		tLexCase{"Strings", "\"a\\tb\\x41\\u00e9\\\"\" @\"x\\n\"\"y\"", "str:a\tbA\xC3\xA9\" str:x\\n\"y"},
		tLexCase{"VerbatimSpansLines", "@\"one\ntwo\" x", "str:one\ntwo id:x"},
		tLexCase{"Operators", "! != || == && >= <= > < <=> + += - -= / /= * *= % %= ++ -- <- = & ^ | ~ >> << >>>",
			"! != || == && >= <= > < <=> + += - -= / /= * *= % %= ++ -- <- = & ^ | ~ >> << >>>"},
		tLexCase{"Delimiters", "{ } [ ] . : :: ; , ( ) ? @( ... </ />", "{ } [ ] . : :: ; , ( ) ? @ ( ... </ />"},
		tLexCase{"LessBeforeAComment", "a </* c */ b </ x", "id:a < id:b </ id:x"},
		tLexCase{"Comments", "a // one\n# two\nb /* three\nlines */ c", "id:a \\n id:b \\n id:c"},
		tLexCase{"CommentContinuedByBackslash", "a // one \\\nstill comment\nb", "id:a \\n id:b"},
		tLexCase{"NumberThenMember", "1.tostring()", "error@1:1: malformed number"},
		tLexCase{"UnfinishedString", "\"abc", "error@1:1: unfinished string"},
		tLexCase{"NewlineInString", "x \"ab\ncd\"", "id:x error@1:3: newline in a constant"},
		tLexCase{"BadEscape", "\"\\q\"", "error@1:1: unrecognised escaper char"},
		tLexCase{"HexEscapeWithoutDigits", "\"\\xg\"", "error@1:1: hexadecimal number expected"},
		tLexCase{"UnicodeOutOfRange", "\"\\UFFFFFFFF\"", "error@1:1: invalid unicode escape"},
		tLexCase{"UnfinishedComment", "a /* never", "id:a error@1:3: missing \"*/\" in comment"},
		tLexCase{"BadOctal", "09", "error@1:1: invalid octal number"},
		tLexCase{"DecimalOutOfRange", "99999999999999999999", "error@1:1: integer out of range"},
		tLexCase{"HexTooLong", "0x12345678901234567", "error@1:1: too many digits for an Hex number"},
		tLexCase{"EmptyCharacter", "''", "error@1:1: empty constant"},
		tLexCase{"LongCharacter", "'ab'", "error@1:1: constant too long"},
		tLexCase{"MissingExponent", "1e+", "error@1:1: exponent expected"},
		tLexCase{"DoubleDot", "a..b", "id:a error@1:2: invalid token '..'"},
		tLexCase{"StrayCharacter", "a $", "id:a error@1:3: invalid token '$'"},
		tLexCase{"ControlCharacter", std::string("a \x01", 3), "id:a error@1:3: invalid character 0x01"},
		tLexCase{"NulInsideText", std::string("a\0b", 3), "id:a error@1:2: invalid character 0x00"},
		tLexCase{"NulInsideAString", std::string("\"a\0b\"", 5), std::string("str:a\0b", 7)}),
	[](const testing::TestParamInfo<tLexCase>& info) { return std::string(info.param.szName); });

TEST(SqLexer, PlacesAreLinesAndColumns)
{
	std::string strSource = "local x\n  = 10";
	SqLexer lexer(strSource.data(), strSource.size());
	SqToken token;
	ASSERT_TRUE(lexer.Next(token));
	EXPECT_EQ(token.m_iLine, 1);
	ASSERT_TRUE(lexer.Next(token));
	EXPECT_EQ(token.m_iColumn, 7);
	ASSERT_TRUE(lexer.Next(token));
	EXPECT_EQ(token.m_Kind, Tok::Assign);
	EXPECT_EQ(token.m_iLine, 2);
	EXPECT_EQ(token.m_iColumn, 3);
	EXPECT_TRUE(token.m_bNewLineBefore);
	ASSERT_TRUE(lexer.Next(token));
	EXPECT_FALSE(token.m_bNewLineBefore);
	ASSERT_TRUE(lexer.Next(token));
	EXPECT_EQ(token.m_Kind, Tok::End);
	ASSERT_TRUE(lexer.Next(token));
	EXPECT_EQ(token.m_Kind, Tok::End) << "the end repeats";
}
