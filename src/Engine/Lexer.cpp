/*
 * Splits script source held in a byte range, from m_pText to m_pEnd, into tokens, one per call to
 * Lex. Lex returns a token code: keyword and operator codes from the tables here, the byte itself
 * for any other single character, or TK_EOF and TK_ERROR. The text of an identifier or string is
 * left in m_strValue, the value of a number in m_llValue or m_dValue, and an error message in
 * m_strError, while m_iLine counts newlines passed. The caller reads those fields after each token
 * and before the next call to Lex, which overwrites them.
 */
#include "Engine/Lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Astrel3D {

namespace {

// Names of the kinds from TK_IDENTIFIER on, for error messages.
const char* const rgpszTokens[] = {"identifier", "string", "integer", "float", "base", "delete", "TK_EQ", "TK_NE", "TK_LE", "TK_GE",
	"TK_SWITCH", "TK_ARROW", "TK_AND", "TK_OR", "TK_IF", "TK_ELSE", "TK_WHILE", "TK_BREAK", "TK_FOR", "TK_DO", "TK_NULL", "TK_FOREACH",
	"TK_IN", "TK_NEWSLOT", "TK_MODULO", "let", "TK_CLONE", "TK_FUNCTION", "TK_RETURN", "TK_TYPEOF", "TK_UMINUS", "TK_PLUSEQ",
	"TK_MINUSEQ", "TK_CONTINUE", "yield", "TK_TRY", "TK_CATCH", "TK_THROW", "TK_SHIFTL", "TK_SHIFTR", "TK_RESUME", "TK_DOUBLE_COLON",
	"TK_CASE", "TK_DEFAULT", "TK_THIS", "TK_PLUSPLUS", "TK_MINUSMINUS", "TK_3WAYSCMP", "TK_USHIFTR", "TK_CLASS", "TK_EXTENDS", "",
	"TK_CONSTRUCTOR", "TK_INSTANCEOF", "TK_VARPARAMS", "TK___LINE__", "TK___FILE__", "TK_TRUE", "TK_FALSE", "TK_MULEQ", "TK_DIVEQ",
	"TK_MODEQ", "TK_ATTR_OPEN", "TK_ATTR_CLOSE", "TK_STATIC", "TK_ENUM", "TK_CONST", "TK_RAWCALL", "end"};
// Names are looked up by offset from TK_IDENTIFIER, so a new token kind needs a name at the same
// position in this table.
static_assert(sizeof(rgpszTokens) / sizeof(rgpszTokens[0]) == TK_END - TK_IDENTIFIER + 1, "one name per kind");

struct tKeyword
{
	const char* m_szName;
	int32_t m_iToken;
};

// Searched in order, one entry at a time, for an exact match of the whole identifier; "let" gives
// TK_LOCAL.
const tKeyword g_rgKeywords[] = {{"while", TK_WHILE}, {"do", TK_DO}, {"if", TK_IF}, {"else", TK_ELSE}, {"break", TK_BREAK},
	{"continue", TK_CONTINUE}, {"return", TK_RETURN}, {"null", TK_NULL}, {"function", TK_FUNCTION}, {"let", TK_LOCAL}, {"for", TK_FOR},
	{"foreach", TK_FOREACH}, {"in", TK_IN}, {"typeof", TK_TYPEOF}, {"base", TK_BASE}, {"delete", TK_DELETE}, {"try", TK_TRY},
	{"catch", TK_CATCH}, {"throw", TK_THROW}, {"clone", TK_CLONE}, {"yield", TK_YIELD}, {"resume", TK_RESUME}, {"switch", TK_SWITCH},
	{"case", TK_CASE}, {"default", TK_DEFAULT}, {"this", TK_THIS}, {"class", TK_CLASS}, {"extends", TK_EXTENDS},
	{"constructor", TK_CONSTRUCTOR}, {"instanceof", TK_INSTANCEOF}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
	{"enum", TK_ENUM}, {"const", TK_CONST}, {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__}, {"rawcall", TK_RAWCALL}, {"end", TK_END}};

// Two- and three-character operators, longest first.
const tKeyword g_rgOperators[] = {{"<=>", TK_3WAYSCMP}, {">>>", TK_USHIFTR}, {"...", TK_VARPARAMS}, {"==", TK_EQ}, {"!=", TK_NE},
	{"<=", TK_LE}, {">=", TK_GE}, {"->", TK_ARROW}, {"&&", TK_AND}, {"||", TK_OR}, {"<-", TK_NEWSLOT}, {"+=", TK_PLUSEQ},
	{"-=", TK_MINUSEQ}, {"*=", TK_MULEQ}, {"/=", TK_DIVEQ}, {"%=", TK_MODEQ}, {"<<", TK_SHIFTL}, {">>", TK_SHIFTR},
	{"::", TK_DOUBLE_COLON}, {"++", TK_PLUSPLUS}, {"--", TK_MINUSMINUS}, {"</", TK_ATTR_OPEN}, {"/>", TK_ATTR_CLOSE}};

// ASCII letters and underscore only; digits may follow from the second character on.
bool IsIdentifierStart(int c)
{
	return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}

std::string CLexer::TokenName(int32_t iToken)
{
	if (iToken == TK_EOF)
		return "end of file";
	if (iToken >= TK_IDENTIFIER && iToken <= TK_END)
		return rgpszTokens[iToken - TK_IDENTIFIER];
	// A single-character token is named by the character itself, so ';' is named ";".
	if (iToken > 0 && iToken < 256)
		return std::string(1, static_cast<char>(iToken));
	return "error";
}

int32_t CLexer::Fail(const char* szError)
{
	m_strError = szError;
	return TK_ERROR;
}

int32_t CLexer::Lex()
{
	while (m_pText < m_pEnd)
	{
		int c = Peek();
		if (c == '\n')
		{
			// Counting newlines here and inside block comments keeps m_iLine right for error
			// messages.
			++m_iLine;
			++m_pText;
			continue;
		}
		if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
		{
			++m_pText;
			continue;
		}
		if (c == '#' || (c == '/' && Peek(1) == '/'))
		{
			// Stops on the newline, leaving it for the next pass so that it is counted.
			while (m_pText < m_pEnd && *m_pText != '\n')
				++m_pText;
			continue;
		}
		if (c == '/' && Peek(1) == '*')
		{
			m_pText += 2;
			while (true)
			{
				// A block comment that reaches the end of the text is an error, not a silent end
				// of file.
				if (m_pText >= m_pEnd)
					return Fail("missing \"*/\" in comment");
				if (*m_pText == '*' && Peek(1) == '/')
				{
					m_pText += 2;
					break;
				}
				if (*m_pText == '\n')
					++m_iLine;
				++m_pText;
			}
			continue;
		}
		if (IsIdentifierStart(c))
		{
			const char* pStart = m_pText;
			while (m_pText < m_pEnd && (IsIdentifierStart(Peek()) || std::isdigit(Peek())))
				++m_pText;
			m_strValue.assign(pStart, static_cast<size_t>(m_pText - pStart));
			// A keyword still leaves its text in m_strValue.
			for (const tKeyword& keyword : g_rgKeywords)
				if (m_strValue == keyword.m_szName)
					return keyword.m_iToken;
			return TK_IDENTIFIER;
		}
		if (std::isdigit(c))
			return ReadNumber();
		if (c == '"' || c == '\'')
		{
			++m_pText;
			return ReadString(static_cast<char>(c));
		}
		// Exactly two dots is rejected; three are matched below as TK_VARPARAMS, and a single dot
		// is returned as '.'.
		if (c == '.' && Peek(1) == '.' && Peek(2) != '.')
			return Fail("invalid token '..'");
		// The first match in table order wins, which is why longer operators come first: "<=>"
		// must be tried before "<=" and "<".
		for (const tKeyword& op : g_rgOperators)
		{
			size_t length = std::strlen(op.m_szName);
			if (static_cast<size_t>(m_pEnd - m_pText) >= length && std::memcmp(m_pText, op.m_szName, length) == 0)
			{
				m_pText += length;
				return op.m_iToken;
			}
		}
		// Any other byte becomes a token whose code is the byte.
		++m_pText;
		return c;
	}
	return TK_EOF;
}

int32_t CLexer::ReadNumber()
{
	const char* pStart = m_pText;
	uint64_t value = 0;
	bool bOverflow = false;
	auto accumulate = [&](unsigned base, unsigned digit) {
		// Sets the flag when value * base + digit would pass UINT64_MAX; the value is then thrown
		// away by the range check below.
		if (value > (UINT64_MAX - digit) / base)
			bOverflow = true;
		value = value * base + digit;
	};
	if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X'))
	{
		m_pText += 2;
		// "0x" with no hex digit after it fails.
		if (!std::isxdigit(Peek()))
			return Fail("error parsing the string");
		while (std::isxdigit(Peek()))
		{
			int d = Peek();
			accumulate(16, static_cast<unsigned>(std::isdigit(d) ? d - '0' : (d | 0x20) - 'a' + 10));
			++m_pText;
		}
	}
	else
	{
		// Looks ahead without moving m_pText, so that an integer can still be read digit by digit
		// from the start.
		const char* p = m_pText;
		while (p < m_pEnd && std::isdigit(static_cast<unsigned char>(*p)))
			++p;
		// A '.' or an exponent after the digits makes a float, so "1." and "1e5" are both floats.
		bool bFloat = p < m_pEnd && (*p == '.' || *p == 'e' || *p == 'E');
		if (bFloat)
		{
			if (*p == '.')
				for (++p; p < m_pEnd && std::isdigit(static_cast<unsigned char>(*p)); ++p) {}
			if (p < m_pEnd && (*p == 'e' || *p == 'E'))
			{
				++p;
				if (p < m_pEnd && (*p == '+' || *p == '-'))
					++p;
				if (p >= m_pEnd || !std::isdigit(static_cast<unsigned char>(*p)))
					return Fail("exponent expected");
				while (p < m_pEnd && std::isdigit(static_cast<unsigned char>(*p)))
					++p;
			}
			// strtod works on a copy ended with a NUL, because the source range has no terminator.
			m_dValue = std::strtod(std::string(pStart, static_cast<size_t>(p - pStart)).c_str(), nullptr);
			m_pText = p;
			return TK_FLOAT;
		}
		// A leading zero makes the rest octal.
		unsigned base = (Peek() == '0' && p - m_pText > 1) ? 8 : 10;
		for (; m_pText < p; ++m_pText)
		{
			unsigned digit = static_cast<unsigned>(*m_pText - '0');
			// A leading-zero literal with a digit 8 or 9, such as "09", fails; "017" is octal and
			// gives 15, while a lone "0" stays decimal.
			if (digit >= base)
				return Fail("error parsing the string");
			accumulate(base, digit);
		}
	}
	// A letter straight after the digits, as in "12abc" or "0x1g", is an error rather than two
	// tokens.
	if (IsIdentifierStart(Peek()))
		return Fail("error parsing the string");
	// Constants are 32 bits wide: beyond that a literal means nothing.
	if (bOverflow || value > UINT32_MAX)
		return Fail("integer out of range");
	m_llValue = static_cast<int64_t>(value);
	return TK_INTEGER;
}

int32_t CLexer::ReadString(char quote)
{
	m_strValue.clear();
	while (true)
	{
		// Strings cannot span lines.
		if (m_pText >= m_pEnd || *m_pText == '\n')
			return Fail("unfinished string");
		char c = *m_pText++;
		if (c == quote)
			break;
		if (c != '\\')
		{
			m_strValue += c;
			continue;
		}
		if (m_pText >= m_pEnd)
			return Fail("unfinished string");
		char e = *m_pText++;
		switch (e)
		{
		case 't': m_strValue += '\t'; break;
		case 'a': m_strValue += '\a'; break;
		case 'b': m_strValue += '\b'; break;
		case 'n': m_strValue += '\n'; break;
		case 'r': m_strValue += '\r'; break;
		case 'v': m_strValue += '\v'; break;
		case 'f': m_strValue += '\f'; break;
		case '0': m_strValue += '\0'; break;
		case '\\': case '"': case '\'': m_strValue += e; break;
		case 'x':
		{
			unsigned value = 0;
			int digits = 0;
			// Takes at most two hex digits: "\x41" gives 0x41, and "\x4" gives 4 and leaves the
			// next character alone.
			while (digits < 2 && std::isxdigit(Peek()))
			{
				int d = Peek();
				value = value * 16 + static_cast<unsigned>(std::isdigit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
				++m_pText;
				++digits;
			}
			if (digits == 0)
				return Fail("error parsing the string");
			m_strValue += static_cast<char>(value);
			break;
		}
		default: return Fail("unrecognised escaper char");
		}
	}
	// The value is the byte itself: 'a' gives 97, and '\n' gives 10.
	if (quote == '\'')
	{
		// A character literal is a number.
		if (m_strValue.size() != 1)
			return Fail("error parsing the string");
		m_llValue = static_cast<unsigned char>(m_strValue[0]);
		return TK_INTEGER;
	}
	return TK_STRING_LITERAL;
}

}
