// The Squirrel 3 lexer: source text to tokens, with each token's line and column. It knows
// nothing of the server; the interpreter in this folder is a library of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Squirrel {

enum class Tok : uint8_t
{
	End,
	Identifier,
	Integer,
	Float,
	String,
	// Keywords.
	Base, Break, Case, Catch, Class, Clone, Continue, Const, Default, Delete, Do, Else, Enum, Extends, For, Foreach,
	Function, If, In, Local, Null, Resume, Return, Switch, This, Throw, Try, Typeof, While, Yield, Constructor,
	Instanceof, True, False, Static, Line, File, Rawcall,
	// Operators and delimiters.
	Not, NotEq, OrOr, EqEq, AndAnd, GreaterEq, LessEq, Greater, Less, Compare3, Plus, PlusEq, Minus, MinusEq, Slash,
	SlashEq, Star, StarEq, Percent, PercentEq, PlusPlus, MinusMinus, NewSlot, Assign, Amp, Caret, Pipe, Tilde,
	ShiftRight, ShiftLeft, UShiftRight, LBrace, RBrace, LBracket, RBracket, Dot, Colon, DoubleColon, Semicolon,
	Comma, LParen, RParen, Question, At, Ellipsis, AttrOpen, AttrClose,
};

struct SqToken
{
	Tok m_Kind = Tok::End;
	int m_iLine = 1;
	int m_iColumn = 1;
	// The token began a new line: a statement may end before it without a ';'.
	bool m_bNewLineBefore = false;
	int64_t m_llInteger = 0;
	float m_fFloat = 0.0f;
	// The identifier's name, or the string literal's bytes.
	std::string m_strText;
};

class SqLexer
{
public:
	SqLexer(const char* pSource, size_t length);

	// The next token; false on malformed text, with the reason in GetError (the token then
	// carries the place of the fault). After the end it keeps returning Tok::End.
	bool Next(SqToken& token);
	const std::string& GetError() const { return m_strError; }

	// The token's spelling, for messages ("identifier", "end of file", "+=", "while").
	static const char* Describe(Tok kind);

private:
	int Peek(size_t ahead = 0) const { return m_Pos + ahead < m_Length ? static_cast<unsigned char>(m_pSource[m_Pos + ahead]) : -1; }
	int Get();
	bool Fail(SqToken& token, const std::string& strMessage);
	bool SkipSpaceAndComments(SqToken& token, bool* pNewLine);
	bool ReadNumber(SqToken& token);
	bool ReadString(SqToken& token, int quote, bool bVerbatim);
	bool ReadEscape(SqToken& token, std::string& strOut);

	const char* m_pSource;
	size_t m_Length;
	size_t m_Pos = 0;
	int m_iLine = 1;
	int m_iColumn = 1;
	std::string m_strError;
};

}
