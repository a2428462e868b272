/*
 * Tests CDefineHandlers, which reads enum constants out of header text, and the CLexer it
 * tokenises with. Each header case lists the constants it must define, in order, and the log text
 * expected if parsing stops. Parse points GGlobal at a local context so any error goes to captured
 * stdout, then restores the old one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/Context.h"
#include "Engine/DefineHandlers.h"
#include "Engine/Lexer.h"

using namespace Astrel3D;

namespace {

struct tHeaderCase
{
	const char* m_szName;
	const char* m_szText;
	// "NAME=VALUE" for each constant, in order.
	std::vector<std::string> m_Expected;
	// Empty when the header parses.
	const char* m_szError;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const tHeaderCase& header, std::ostream* pOut)
{
	*pOut << header.m_szName;
}

std::vector<std::string> Parse(const char* szText, bool* pOk, std::string* pLog)
{
	Context context;
	context.SetConsoleColours(false);
	// The global context is swapped for the duration of Process, so messages use this context's
	// settings. It is put back before the results are read.
	Context* pOld = GGlobal.m_pContext;
	GGlobal.m_pContext = &context;
	CDefineHandlers defines;
	testing::internal::CaptureStdout();
	*pOk = defines.Process(szText, std::strlen(szText), "Test.h");
	*pLog = testing::internal::GetCapturedStdout();
	GGlobal.m_pContext = pOld;
	std::vector<std::string> result;
	for (const auto& define : defines.GetDefines())
		result.push_back(define.m_strName + "=" + std::to_string(static_cast<int32_t>(define.m_uiValue)));
	return result;
}

class Headers : public testing::TestWithParam<tHeaderCase>
{
};

TEST_P(Headers, DefineWhatTheyDeclareAndReportWhereTheyStop)
{
	bool bOk = false;
	std::string strLog;
	EXPECT_EQ(Parse(GetParam().m_szText, &bOk, &strLog), GetParam().m_Expected);
	// A non-empty expected error means Process must fail and log that text; otherwise it must
	// succeed and log nothing. In both cases, the constants defined before the stopping point must
	// remain.
	if (*GetParam().m_szError)
	{
		EXPECT_FALSE(bOk);
		EXPECT_NE(strLog.find(GetParam().m_szError), std::string::npos) << strLog;
	}
	else
	{
		EXPECT_TRUE(bOk) << strLog;
		EXPECT_TRUE(strLog.empty()) << strLog;
	}
}

// In 'Counting' the counter continues from the last value: B = 5 gives C = 6, and D = B resets it,
// so E is 6 again. 'LastWithoutComma' shows that a final name without a trailing comma is not
// defined. 'HexAboveSignedRange' shows NEXT wrapping past 0xFFFFFFFF to 0.
INSTANTIATE_TEST_SUITE_P(Rows, Headers,
	testing::Values(tHeaderCase{"Counting", "enum e : uint32_t { A, B = 5, C, D = B, E, };", {"A=0", "B=5", "C=6", "D=5", "E=6"}, ""},
		tHeaderCase{"LastWithoutComma", "enum e { A, B };", {"A=0"}, ""},
		tHeaderCase{"CounterPerEnum", "enum a { X, Y, }; enum b { Z, };", {"X=0", "Y=1", "Z=0"}, ""},
		tHeaderCase{"ForwardDeclaration", "enum a; enum b { Q = 0x10, };", {"Q=16"}, ""},
		tHeaderCase{"HexAboveSignedRange", "enum e { ALL = 0xFFFFFFFF, NEXT, };", {"ALL=-1", "NEXT=0"}, ""},
		tHeaderCase{"OctalCharacterAndNegative", "enum e { O = 010, C = 'a', N = -2, };", {"O=8", "C=97", "N=-2"}, ""},
		tHeaderCase{"CommentsAndPreprocessorLines",
			"#pragma once\r\n// a line\r\n/* a\r\nblock */\r\n#include <inttypes.h>\r\nenum e : unsigned int { A, /* mid */ B, };\r\n",
			{"A=0", "B=1"}, ""},
		tHeaderCase{"EarlierNameOfTheFile", "enum a { ONE = 1, }; enum b { SAME = ONE, };", {"ONE=1", "SAME=1"}, ""},
		tHeaderCase{"UnknownType", "enum good { G, };\nenum e : float { A, };", {"G=0"}, "Test.h(2): unexpected identifier 'float'"},
		tHeaderCase{"UnknownName", "enum e { A, B = NOPE, C, };", {"A=0"}, "Test.h(1): unexpected identifier 'NOPE'"},
		tHeaderCase{"MissingBrace", "enum e A, };", {}, "Test.h(1): unexpected identifier 'A'"},
		tHeaderCase{"MissingComma", "enum e { A B, };", {}, "got 'B' expected ','"},
		tHeaderCase{"EndsMidEnum", "enum e { A, B,", {"A=0", "B=1"}, "unexpected 'end of file'"},
		tHeaderCase{"MissingSemicolon", "enum e { A, }\nenum f { B, };", {"A=0"}, "Test.h(2): got 'TK_ENUM' expected ';'"},
		tHeaderCase{"NotAnEnum", "struct s { int a; };", {}, "unexpected identifier 'struct'"},
		tHeaderCase{"Keyword", "enum e { A, }; class", {"A=0"}, "unexpected 'TK_CLASS'"},
		tHeaderCase{"NumberOutOfRange", "enum e { A = 0x100000000, };", {}, "integer out of range"},
		tHeaderCase{"UnfinishedComment", "enum e { A, }; /* never closed", {"A=0"}, "missing \"*/\" in comment"},
		tHeaderCase{"DoubleDot", "enum e { A = .., };", {}, "invalid token '..'"},
		tHeaderCase{"BadExponent", "enum e { A = 1e, };", {}, "exponent expected"}),
	[](const testing::TestParamInfo<tHeaderCase>& info) { return std::string(info.param.m_szName); });

TEST(Lexer, NamesOperatorsAndKeywords)
{
	const char szText[] = "<=> >>> ... == != <= >= -> && || <- += :: ++ </ /> while end __LINE__ \"s\\n\" 1.5 x";
	// The length excludes the terminating zero byte. Tokens are read until end of file or an
	// error.
	CLexer lexer(szText, sizeof(szText) - 1);
	std::vector<std::string> names;
	for (int32_t iToken = lexer.Lex(); iToken != TK_EOF && iToken != TK_ERROR; iToken = lexer.Lex())
		names.push_back(CLexer::TokenName(iToken));
	EXPECT_EQ(names, (std::vector<std::string>{"TK_3WAYSCMP", "TK_USHIFTR", "TK_VARPARAMS", "TK_EQ", "TK_NE", "TK_LE", "TK_GE", "TK_ARROW",
						 "TK_AND", "TK_OR", "TK_NEWSLOT", "TK_PLUSEQ", "TK_DOUBLE_COLON", "TK_PLUSPLUS", "TK_ATTR_OPEN", "TK_ATTR_CLOSE",
						 "TK_WHILE", "end", "TK___LINE__", "string", "float", "identifier"}));
	const char szBadEscape[] = "\"\\q\"";
	CLexer bad(szBadEscape, sizeof(szBadEscape) - 1);
	EXPECT_EQ(bad.Lex(), TK_ERROR);
	EXPECT_EQ(bad.GetError(), "unrecognised escaper char");
	const char szOpen[] = "\"open";
	CLexer open(szOpen, sizeof(szOpen) - 1);
	EXPECT_EQ(open.Lex(), TK_ERROR);
	EXPECT_EQ(open.GetError(), "unfinished string");
	// A number with no token name gives an empty string, and a single-character token is named by
	// that character.
	EXPECT_EQ(CLexer::TokenName(309), "");
	EXPECT_EQ(CLexer::TokenName('{'), "{");
}

}
