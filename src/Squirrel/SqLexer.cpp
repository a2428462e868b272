/*
 * Turns a Squirrel source buffer into tokens, one per call to Next. Next skips blanks and
 * comments, records where the token starts and whether a line break came before it, then hands off
 * to keyword lookup, ReadNumber, ReadString (which uses ReadEscape for backslash sequences) or the
 * operator switch. Get consumes a character and keeps line and column up to date; a negative peek
 * means the input is exhausted. Every error goes through Fail, which stores the message, makes the
 * token End and moves the position to the end, so each later call yields End. Describe turns a
 * token kind back into text for messages.
 */
#include "Squirrel/SqLexer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Squirrel {

namespace {

// One spelling-to-kind pair; Next searches the table by name and Describe by kind, both linearly.
struct tKeyword
{
	const char* szName;
	Tok kind;
};

// Lookups compare whole strings, so entry order does not affect which keyword matches; Describe
// returns the first entry with a given kind.
const tKeyword g_rgKeywords[] = {
	{"base", Tok::Base}, {"break", Tok::Break}, {"case", Tok::Case}, {"catch", Tok::Catch}, {"class", Tok::Class},
	{"clone", Tok::Clone}, {"continue", Tok::Continue}, {"const", Tok::Const}, {"default", Tok::Default},
	{"delete", Tok::Delete}, {"do", Tok::Do}, {"else", Tok::Else}, {"enum", Tok::Enum}, {"extends", Tok::Extends},
	{"for", Tok::For}, {"foreach", Tok::Foreach}, {"function", Tok::Function}, {"if", Tok::If}, {"in", Tok::In},
	{"local", Tok::Local}, {"null", Tok::Null}, {"resume", Tok::Resume}, {"return", Tok::Return},
	{"switch", Tok::Switch}, {"this", Tok::This}, {"throw", Tok::Throw}, {"try", Tok::Try}, {"typeof", Tok::Typeof},
	{"while", Tok::While}, {"yield", Tok::Yield}, {"constructor", Tok::Constructor}, {"instanceof", Tok::Instanceof},
	{"true", Tok::True}, {"false", Tok::False}, {"static", Tok::Static}, {"__LINE__", Tok::Line},
	{"__FILE__", Tok::File}, {"rawcall", Tok::Rawcall},
};

// ASCII letters and underscore only: a byte of 0x80 or above never starts an identifier and ends
// in the invalid character error.
bool IsIdentifierStart(int c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsDigit(int c)
{
	return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hex digit, including a negative end-of-input peek, so
// callers test for a value of zero or more.
int HexValue(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Writes the code point as one to four UTF-8 bytes. For example 0xE9 takes the two-byte branch:
// 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUTF8(std::string& strOut, uint32_t uiCode)
{
	if (uiCode < 0x80)
		strOut += static_cast<char>(uiCode);
	else if (uiCode < 0x800)
	{
		strOut += static_cast<char>(0xC0 | (uiCode >> 6));
		strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
	}
	else if (uiCode < 0x10000)
	{
		strOut += static_cast<char>(0xE0 | (uiCode >> 12));
		strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
		strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
	}
	else
	{
		strOut += static_cast<char>(0xF0 | ((uiCode >> 18) & 0x07));
		strOut += static_cast<char>(0x80 | ((uiCode >> 12) & 0x3F));
		strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
		strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
	}
}

}

// A null source gets length zero, so the first Next returns End.
SqLexer::SqLexer(const char* pSource, size_t length) : m_pSource(pSource), m_Length(pSource ? length : 0)
{
}

// At end of input it returns the negative peek without moving. A newline advances the line and
// resets the column to 1; every other character advances the column.
int SqLexer::Get()
{
	int c = Peek();
	if (c < 0)
		return c;
	++m_Pos;
	if (c == '\n')
	{
		++m_iLine;
		m_iColumn = 1;
	}
	else
		++m_iColumn;
	return c;
}

// Always returns false, so callers can write return Fail(...) and report failure in one step.
bool SqLexer::Fail(SqToken& token, const std::string& strMessage)
{
	m_strError = strMessage;
	token.m_Kind = Tok::End;
	// Nothing after a fault is read: the rest of the text cannot be trusted.
	m_Pos = m_Length;
	return false;
}

bool SqLexer::SkipSpaceAndComments(SqToken& token, bool* pNewLine)
{
	for (;;)
	{
		int c = Peek();
		if (c == '\n')
		{
			*pNewLine = true;
			Get();
		}
		else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
			Get();
		else if (c == '#' || (c == '/' && Peek(1) == '/'))
		{
			// A line comment ends at a line break not preceded by a backslash.
			int previous = 0;
			while (Peek() >= 0 && !(Peek() == '\n' && previous != '\\'))
				previous = Get();
		}
		else if (c == '/' && Peek(1) == '*')
		{
			token.m_iLine = m_iLine;
			token.m_iColumn = m_iColumn;
			Get();
			Get();
			for (;;)
			{
				if (Peek() < 0)
					return Fail(token, "missing \"*/\" in comment");
				if (Peek() == '*' && Peek(1) == '/')
				{
					Get();
					Get();
					break;
				}
				if (Get() == '\n')
					*pNewLine = true;
			}
		}
		else
			return true;
	}
}

// bNewLine starts true at position zero, so the first token counts as following a line break. An
// identifier is read whole before the keyword check, so "format" stays an identifier even though
// it begins with "for".
bool SqLexer::Next(SqToken& token)
{
	token.m_strText.clear();
	token.m_llInteger = 0;
	token.m_fFloat = 0.0f;
	bool bNewLine = m_Pos == 0;
	if (!SkipSpaceAndComments(token, &bNewLine))
		return false;
	token.m_bNewLineBefore = bNewLine;
	token.m_iLine = m_iLine;
	token.m_iColumn = m_iColumn;
	int c = Peek();
	if (c < 0)
	{
		token.m_Kind = Tok::End;
		return true;
	}
	if (IsIdentifierStart(c))
	{
		while (IsIdentifierStart(Peek()) || IsDigit(Peek()))
			token.m_strText += static_cast<char>(Get());
		token.m_Kind = Tok::Identifier;
		for (const tKeyword& keyword : g_rgKeywords)
		{
			if (token.m_strText == keyword.szName)
			{
				token.m_Kind = keyword.kind;
				break;
			}
		}
		return true;
	}
	if (IsDigit(c))
		return ReadNumber(token);
	if (c == '"')
		return ReadString(token, '"', false);
	if (c == '\'')
		return ReadString(token, '\'', false);
	if (c == '@' && Peek(1) == '"')
	{
		Get();
		return ReadString(token, '"', true);
	}

	// The first character is consumed here. n is the one after it, and take consumes extra further
	// characters before setting the kind.
	Get();
	int n = Peek();
	auto take = [&](Tok kind, int extra) {
		for (int i = 0; i < extra; ++i)
			Get();
		token.m_Kind = kind;
		return true;
	};
	switch (c)
	{
	case '{': return take(Tok::LBrace, 0);
	case '}': return take(Tok::RBrace, 0);
	case '[': return take(Tok::LBracket, 0);
	case ']': return take(Tok::RBracket, 0);
	case '(': return take(Tok::LParen, 0);
	case ')': return take(Tok::RParen, 0);
	case ';': return take(Tok::Semicolon, 0);
	case ',': return take(Tok::Comma, 0);
	case '?': return take(Tok::Question, 0);
	case '~': return take(Tok::Tilde, 0);
	case '^': return take(Tok::Caret, 0);
	case '@': return take(Tok::At, 0);
	// "..." is an ellipsis and a lone "." is a dot, but exactly two dots are rejected.
	case '.':
		if (n == '.' && Peek(1) == '.')
			return take(Tok::Ellipsis, 2);
		if (n == '.')
			return Fail(token, "invalid token '..'");
		return take(Tok::Dot, 0);
	case ':': return n == ':' ? take(Tok::DoubleColon, 1) : take(Tok::Colon, 0);
	case '!': return n == '=' ? take(Tok::NotEq, 1) : take(Tok::Not, 0);
	case '=': return n == '=' ? take(Tok::EqEq, 1) : take(Tok::Assign, 0);
	case '|': return n == '|' ? take(Tok::OrOr, 1) : take(Tok::Pipe, 0);
	case '&': return n == '&' ? take(Tok::AndAnd, 1) : take(Tok::Amp, 0);
	case '+':
		if (n == '=')
			return take(Tok::PlusEq, 1);
		return n == '+' ? take(Tok::PlusPlus, 1) : take(Tok::Plus, 0);
	case '-':
		if (n == '=')
			return take(Tok::MinusEq, 1);
		return n == '-' ? take(Tok::MinusMinus, 1) : take(Tok::Minus, 0);
	case '*': return n == '=' ? take(Tok::StarEq, 1) : take(Tok::Star, 0);
	case '%': return n == '=' ? take(Tok::PercentEq, 1) : take(Tok::Percent, 0);
	case '/':
		if (n == '=')
			return take(Tok::SlashEq, 1);
		return n == '>' ? take(Tok::AttrClose, 1) : take(Tok::Slash, 0);
	case '<':
		if (n == '=')
			return Peek(1) == '>' ? take(Tok::Compare3, 2) : take(Tok::LessEq, 1);
		if (n == '<')
			return take(Tok::ShiftLeft, 1);
		if (n == '-')
			return take(Tok::NewSlot, 1);
		// "</" opens attributes, unless the slash starts a comment.
		if (n == '/' && Peek(1) != '/' && Peek(1) != '*')
			return take(Tok::AttrOpen, 1);
		return take(Tok::Less, 0);
	case '>':
		if (n == '=')
			return take(Tok::GreaterEq, 1);
		if (n == '>')
			return Peek(1) == '>' ? take(Tok::UShiftRight, 2) : take(Tok::ShiftRight, 1);
		return take(Tok::Greater, 0);
	default:
		break;
	}
	// Printable ASCII is reported as itself. Any other byte is shown as two hex digits, so a byte
	// 0xC3 gives "invalid character 0xC3".
	if (c >= 0x20 && c < 0x7F)
		return Fail(token, std::string("invalid token '") + static_cast<char>(c) + "'");
	char szCode[16];
	snprintf(szCode, sizeof(szCode), "%02X", static_cast<unsigned>(c));
	return Fail(token, std::string("invalid character 0x") + szCode);
}

// Hex literals take at most 16 digits, exactly 64 bits, and the cast keeps the bit pattern, so
// 0xFFFFFFFFFFFFFFFF becomes -1.
bool SqLexer::ReadNumber(SqToken& token)
{
	std::string strDigits;
	if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X'))
	{
		Get();
		Get();
		uint64_t ullValue = 0;
		int iDigits = 0;
		while (HexValue(Peek()) >= 0)
		{
			if (++iDigits > 16)
				return Fail(token, "too many digits for an Hex number");
			ullValue = (ullValue << 4) | static_cast<uint64_t>(HexValue(Get()));
		}
		if (iDigits == 0)
			return Fail(token, "expected hex digits after '0x'");
		if (IsIdentifierStart(Peek()))
			return Fail(token, "malformed number");
		token.m_Kind = Tok::Integer;
		token.m_llInteger = static_cast<int64_t>(ullValue);
		return true;
	}
	while (IsDigit(Peek()))
		strDigits += static_cast<char>(Get());
	bool bFloat = false;
	// A dot followed by another dot is not a fraction, so "1..." lexes as the integer 1 followed
	// by an ellipsis.
	if (Peek() == '.' && Peek(1) != '.')
	{
		bFloat = true;
		strDigits += static_cast<char>(Get());
		while (IsDigit(Peek()))
			strDigits += static_cast<char>(Get());
	}
	if (Peek() == 'e' || Peek() == 'E')
	{
		bFloat = true;
		strDigits += static_cast<char>(Get());
		if (Peek() == '+' || Peek() == '-')
			strDigits += static_cast<char>(Get());
		if (!IsDigit(Peek()))
			return Fail(token, "exponent expected");
		while (IsDigit(Peek()))
			strDigits += static_cast<char>(Get());
	}
	// A letter or underscore directly after the digits, as in "12ab" or "1.5f", is an error rather
	// than two tokens.
	if (IsIdentifierStart(Peek()))
		return Fail(token, "malformed number");
	if (bFloat)
	{
		token.m_Kind = Tok::Float;
		token.m_fFloat = std::strtof(strDigits.c_str(), nullptr);
		return true;
	}
	token.m_Kind = Tok::Integer;
	// A leading zero followed by more digits means octal, while a lone "0" is decimal zero. For
	// example "017" gives 1*8 + 7 = 15. Checking the top three bits before each shift stops the
	// value from overflowing 64 bits.
	if (strDigits.size() > 1 && strDigits[0] == '0')
	{
		uint64_t ullValue = 0;
		for (size_t i = 1; i < strDigits.size(); ++i)
		{
			if (strDigits[i] > '7')
				return Fail(token, "invalid octal number");
			if (ullValue >> 61)
				return Fail(token, "integer out of range");
			ullValue = (ullValue << 3) | static_cast<uint64_t>(strDigits[i] - '0');
		}
		token.m_llInteger = static_cast<int64_t>(ullValue);
		return true;
	}
	// errno is reset so that an ERANGE seen below can only come from this strtoull call.
	errno = 0;
	unsigned long long ullValue = std::strtoull(strDigits.c_str(), nullptr, 10);
	// 9223372036854775808 is allowed: negated it is the smallest integer.
	if (errno == ERANGE || ullValue > 9223372036854775808ull)
		return Fail(token, "integer out of range");
	token.m_llInteger = static_cast<int64_t>(ullValue);
	return true;
}

// Called after the backslash has been consumed. The hex helper reads up to iMax digits, stops
// early at the first non-hex character and fails only when it reads none. So "\x41B" yields 'A'
// followed by a literal 'B'.
bool SqLexer::ReadEscape(SqToken& token, std::string& strOut)
{
	int c = Get();
	auto hex = [&](int iMax, uint32_t* pValue) {
		int iDigits = 0;
		*pValue = 0;
		while (iDigits < iMax && HexValue(Peek()) >= 0)
		{
			*pValue = (*pValue << 4) | static_cast<uint32_t>(HexValue(Get()));
			++iDigits;
		}
		return iDigits > 0;
	};
	uint32_t uiValue = 0;
	switch (c)
	{
	case 't': strOut += '\t'; return true;
	case 'a': strOut += '\a'; return true;
	case 'b': strOut += '\b'; return true;
	case 'n': strOut += '\n'; return true;
	case 'r': strOut += '\r'; return true;
	case 'v': strOut += '\v'; return true;
	case 'f': strOut += '\f'; return true;
	case '\\': strOut += '\\'; return true;
	case '"': strOut += '"'; return true;
	case '\'': strOut += '\''; return true;
	// Only the single character "\0" is recognised; a following digit is copied as ordinary text.
	case '0': strOut += '\0'; return true;
	case 'x':
		if (!hex(2, &uiValue))
			return Fail(token, "hexadecimal number expected");
		strOut += static_cast<char>(uiValue);
		return true;
	case 'u':
	case 'U':
		if (!hex(c == 'u' ? 4 : 8, &uiValue))
			return Fail(token, "hexadecimal number expected");
		if (uiValue > 0x10FFFF)
			return Fail(token, "invalid unicode escape");
		AppendUTF8(strOut, uiValue);
		return true;
	default:
		return Fail(token, "unrecognised escaper char");
	}
}

// The first Get consumes the opening quote. Verbatim strings (the "@" form) may span lines and
// keep backslashes as written.
bool SqLexer::ReadString(SqToken& token, int quote, bool bVerbatim)
{
	Get();
	std::string strText;
	for (;;)
	{
		int c = Peek();
		if (c < 0)
			return Fail(token, "unfinished string");
		if (c == '\n' && !bVerbatim)
			return Fail(token, "newline in a constant");
		Get();
		if (c == quote)
		{
			// In a verbatim string a doubled quote stands for one.
			if (bVerbatim && Peek() == quote)
			{
				Get();
				strText += static_cast<char>(quote);
				continue;
			}
			break;
		}
		if (c == '\\' && !bVerbatim)
		{
			if (!ReadEscape(token, strText))
				return false;
			continue;
		}
		strText += static_cast<char>(c);
	}
	// A single-quoted constant must decode to exactly one byte and becomes an Integer token
	// holding that byte as a signed char. For example '\xFF' gives -1.
	if (quote == '\'')
	{
		if (strText.size() != 1)
			return Fail(token, strText.empty() ? "empty constant" : "constant too long");
		token.m_Kind = Tok::Integer;
		token.m_llInteger = static_cast<signed char>(strText[0]);
		return true;
	}
	token.m_Kind = Tok::String;
	token.m_strText = std::move(strText);
	return true;
}

// Keywords fall through to the default branch and are found in the keyword table; a kind in
// neither place is described as "?".
const char* SqLexer::Describe(Tok kind)
{
	switch (kind)
	{
	case Tok::End: return "end of file";
	case Tok::Identifier: return "identifier";
	case Tok::Integer: return "integer";
	case Tok::Float: return "float";
	case Tok::String: return "string";
	case Tok::Not: return "!";
	case Tok::NotEq: return "!=";
	case Tok::OrOr: return "||";
	case Tok::EqEq: return "==";
	case Tok::AndAnd: return "&&";
	case Tok::GreaterEq: return ">=";
	case Tok::LessEq: return "<=";
	case Tok::Greater: return ">";
	case Tok::Less: return "<";
	case Tok::Compare3: return "<=>";
	case Tok::Plus: return "+";
	case Tok::PlusEq: return "+=";
	case Tok::Minus: return "-";
	case Tok::MinusEq: return "-=";
	case Tok::Slash: return "/";
	case Tok::SlashEq: return "/=";
	case Tok::Star: return "*";
	case Tok::StarEq: return "*=";
	case Tok::Percent: return "%";
	case Tok::PercentEq: return "%=";
	case Tok::PlusPlus: return "++";
	case Tok::MinusMinus: return "--";
	case Tok::NewSlot: return "<-";
	case Tok::Assign: return "=";
	case Tok::Amp: return "&";
	case Tok::Caret: return "^";
	case Tok::Pipe: return "|";
	case Tok::Tilde: return "~";
	case Tok::ShiftRight: return ">>";
	case Tok::ShiftLeft: return "<<";
	case Tok::UShiftRight: return ">>>";
	case Tok::LBrace: return "{";
	case Tok::RBrace: return "}";
	case Tok::LBracket: return "[";
	case Tok::RBracket: return "]";
	case Tok::Dot: return ".";
	case Tok::Colon: return ":";
	case Tok::DoubleColon: return "::";
	case Tok::Semicolon: return ";";
	case Tok::Comma: return ",";
	case Tok::LParen: return "(";
	case Tok::RParen: return ")";
	case Tok::Question: return "?";
	case Tok::At: return "@";
	case Tok::Ellipsis: return "...";
	case Tok::AttrOpen: return "</";
	case Tok::AttrClose: return "/>";
	default:
		for (const tKeyword& keyword : g_rgKeywords)
			if (keyword.kind == kind)
				return keyword.szName;
		return "?";
	}
}

}
