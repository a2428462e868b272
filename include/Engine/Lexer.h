// The lexer of the C-like definition headers: identifiers, keywords, numbers, strings and
// punctuation; "#" lines and C comments are skipped.
#pragma once

#include <cstdint>
#include <string>

namespace Astrel3D {

enum eToken : int32_t
{
	TK_EOF = 0,
	// Single punctuation characters are their own kind.
	TK_IDENTIFIER = 258,
	TK_STRING_LITERAL,
	TK_INTEGER,
	TK_FLOAT,
	TK_BASE,
	TK_DELETE,
	TK_EQ,
	TK_NE,
	TK_LE,
	TK_GE,
	TK_SWITCH,
	TK_ARROW,
	TK_AND,
	TK_OR,
	TK_IF,
	TK_ELSE,
	TK_WHILE,
	TK_BREAK,
	TK_FOR,
	TK_DO,
	TK_NULL,
	TK_FOREACH,
	TK_IN,
	TK_NEWSLOT,
	TK_MODULO,
	TK_LOCAL,
	TK_CLONE,
	TK_FUNCTION,
	TK_RETURN,
	TK_TYPEOF,
	TK_UMINUS,
	TK_PLUSEQ,
	TK_MINUSEQ,
	TK_CONTINUE,
	TK_YIELD,
	TK_TRY,
	TK_CATCH,
	TK_THROW,
	TK_SHIFTL,
	TK_SHIFTR,
	TK_RESUME,
	TK_DOUBLE_COLON,
	TK_CASE,
	TK_DEFAULT,
	TK_THIS,
	TK_PLUSPLUS,
	TK_MINUSMINUS,
	TK_3WAYSCMP,
	TK_USHIFTR,
	TK_CLASS,
	TK_EXTENDS,
	TK_UNNAMED,
	TK_CONSTRUCTOR,
	TK_INSTANCEOF,
	TK_VARPARAMS,
	TK___LINE__,
	TK___FILE__,
	TK_TRUE,
	TK_FALSE,
	TK_MULEQ,
	TK_DIVEQ,
	TK_MODEQ,
	TK_ATTR_OPEN,
	TK_ATTR_CLOSE,
	TK_STATIC,
	TK_ENUM,
	TK_CONST,
	TK_RAWCALL,
	TK_END,
	TK_ERROR = -1,
};

class CLexer
{
public:
	CLexer(const char* pText, size_t length) : m_pText(pText), m_pEnd(pText + length) {}

	// The next token's kind; TK_ERROR with GetError() set on a lexical error.
	int32_t Lex();

	int32_t GetLine() const { return m_iLine; }
	const std::string& GetString() const { return m_strValue; }
	int64_t GetInteger() const { return m_llValue; }
	double GetFloat() const { return m_dValue; }
	const std::string& GetError() const { return m_strError; }

	// "identifier", "TK_EQ", a punctuation character, ...
	static std::string TokenName(int32_t iToken);

private:
	int Peek(size_t ahead = 0) const { return m_pText + ahead < m_pEnd ? static_cast<unsigned char>(m_pText[ahead]) : -1; }
	int32_t Fail(const char* szError);
	int32_t ReadNumber();
	int32_t ReadString(char quote);

	const char* m_pText;
	const char* m_pEnd;
	int32_t m_iLine = 1;
	std::string m_strValue;
	int64_t m_llValue = 0;
	double m_dValue = 0.0;
	std::string m_strError;
};

}
