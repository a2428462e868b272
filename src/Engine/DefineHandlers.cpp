/*
 * Reads text made of C enum declarations and passes each enumerator to CDefineHandlers as a named
 * 32-bit value, grouped under its enum's name. The accepted form is "enum Name [: type] { A, B =
 * 3, C = B, };", and "enum Name;" on its own is allowed. Values are either counted up from the
 * previous one or set from an optionally negated integer or from a name defined earlier in the
 * same text. The first error stops parsing and is logged with the file name and the lexer's line.
 */
#include "Engine/DefineHandlers.h"

#include <cstring>
#include <unordered_map>

#include "Engine/Context.h"
#include "Engine/Lexer.h"
#include "Engine/TextReader.h"

namespace Astrel3D {

namespace {

struct tTypeName
{
	const char* m_szName;
	int m_iSize;
};

// The enum base types a header may name; the size-0 ones only qualify the next.
const tTypeName g_rgTypes[] = {{"signed", 0}, {"unsigned", 0}, {"char", 1}, {"int8_t", 1}, {"uint8_t", 1}, {"Sint8", 1}, {"Uint8", 1},
	{"short", 2}, {"int16_t", 2}, {"uint16_t", 2}, {"Sint16", 2}, {"Uint16", 2}, {"int", 4}, {"int32_t", 4}, {"uint32_t", 4},
	{"Sint32", 4}, {"Uint32", 4}, {"long", 8}, {"int64_t", 8}, {"uint64_t", 8}, {"Sint64", 8}, {"Uint64", 8}};

// Returns -1 for a name not in the table, which the type parser treats as an error.
int TypeSize(const std::string& strName)
{
	for (const tTypeName& type : g_rgTypes)
		if (strName == type.m_szName)
			return type.m_iSize;
	return -1;
}

class CSourceCodeParser
{
public:
	CSourceCodeParser(CDefineHandlers* pDefines, const char* pText, size_t length) : m_pDefines(pDefines), m_Lexer(pText, length) {}

	// False with the message set at the first error.
	bool Parse()
	{
		while (Next())
		{
			if (m_iToken == TK_EOF)
				return true;
			if (m_iToken != TK_ENUM)
				return Unexpected();
			if (!Expect(TK_IDENTIFIER))
				return false;
			// The group is set before the forward-declaration check, so "enum Name;" still changes
			// the current group.
			m_pDefines->SetGroup(("The game's " + m_Lexer.GetString() + " values").c_str());
			if (!Next())
				return false;
			if (m_iToken == ';')
				continue;
			if (m_iToken == ':' && !ParseType())
				return false;
			if (m_iToken != '{')
				return Unexpected();
			if (!ParseEntries() || !Expect(';'))
				return false;
		}
		// Reached only when the lexer reports an error, whose message Next has already stored.
		return false;
	}

	std::string m_strError;
	int32_t GetLine() const { return m_Lexer.GetLine(); }

private:
	bool Next()
	{
		m_iToken = m_Lexer.Lex();
		if (m_iToken == TK_ERROR)
		{
			m_strError = m_Lexer.GetError();
			return false;
		}
		return true;
	}
	bool Unexpected()
	{
		m_strError = m_iToken == TK_IDENTIFIER ? "unexpected identifier '" + m_Lexer.GetString() + "'" : "unexpected '" + CLexer::TokenName(m_iToken) + "'";
		return false;
	}
	bool Expect(int32_t iToken)
	{
		if (!Next())
			return false;
		if (m_iToken == iToken)
			return true;
		std::string strFound = m_iToken == TK_IDENTIFIER ? m_Lexer.GetString() : CLexer::TokenName(m_iToken);
		m_strError = "got '" + strFound + "' expected '" + CLexer::TokenName(iToken) + "'";
		return false;
	}
	// After ":": any number of "signed"/"unsigned", then one sized type; leaves the next token.
	bool ParseType()
	{
		while (true)
		{
			if (!Next())
				return false;
			if (m_iToken != TK_IDENTIFIER)
				return Unexpected();
			int iSize = TypeSize(m_Lexer.GetString());
			if (iSize < 0)
				return Unexpected();
			if (iSize > 0)
				return Next();
		}
	}
	bool ParseEntries()
	{
		int64_t llCounter = 0;
		while (true)
		{
			if (!Next())
				return false;
			if (m_iToken == '}')
				return true;
			if (m_iToken != TK_IDENTIFIER)
				return Unexpected();
			std::string strName = m_Lexer.GetString();
			if (!Next())
				return false;
			// An entry without its comma before the brace defines nothing.
			if (m_iToken == '}')
				return true;
			int64_t llValue = llCounter;
			if (m_iToken == '=')
			{
				if (!Next())
					return false;
				// A minus sign is allowed only before an integer literal, not before a name.
				bool bNegative = m_iToken == '-';
				if (bNegative && !Next())
					return false;
				if (m_iToken == TK_INTEGER)
					llValue = bNegative ? -m_Lexer.GetInteger() : m_Lexer.GetInteger();
				else if (m_iToken == TK_IDENTIFIER && !bNegative)
				{
					// Names resolve against every entry defined so far in this text, in any
					// earlier enum as well.
					auto it = m_Known.find(m_Lexer.GetString());
					if (it == m_Known.end())
						return Unexpected();
					llValue = it->second;
				}
				else
					return Unexpected();
				// An entry with an explicit value must be followed by a comma, so "B = 3 }"
				// reports "got '}' expected ','".
				if (!Expect(','))
					return false;
			}
			else if (m_iToken != ',')
			{
				std::string strFound = m_iToken == TK_IDENTIFIER ? m_Lexer.GetString() : CLexer::TokenName(m_iToken);
				m_strError = "got '" + strFound + "' expected ','";
				return false;
			}
			// Every value is kept as its low 32 bits, read as signed.
			int32_t iValue = static_cast<int32_t>(static_cast<uint32_t>(llValue));
			m_pDefines->Define(strName.c_str(), iValue);
			m_Known[strName] = iValue;
			llCounter = static_cast<int64_t>(iValue) + 1;
		}
	}

	CDefineHandlers* m_pDefines;
	CLexer m_Lexer;
	int32_t m_iToken = TK_EOF;
	std::unordered_map<std::string, int64_t> m_Known;
};

}

bool CDefineHandlers::Process(const char* pText, size_t length, const char* szFileName)
{
	CSourceCodeParser parser(this, pText, length);
	if (parser.Parse())
		return true;
	// Errors are logged as "file(line): message", with both parts cleaned of control characters.
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->LogError("%s(%d): %s", CleanLogText(szFileName ? szFileName : "").c_str(), parser.GetLine(),
			CleanLogText(parser.m_strError.c_str()).c_str());
	return false;
}

bool CDefineHandlers::Process(Stream* pStream, const char* szFileName)
{
	if (!pStream)
		return false;
	CTextReader reader(pStream);
	// Fails when the stream's text cannot be loaded.
	const std::string* pText = reader.LoadText();
	if (!pText)
		return false;
	return Process(pText->data(), pText->size(), szFileName);
}

}
