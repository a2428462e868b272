/*
 * Converts script values to JSON text and back. Encode walks a CArgument tree with CEncoder,
 * appending to the caller's string and writing the message of the first failure into the caller's
 * error string; map keys come out sorted and numbers go through FormatNumber. Decode runs
 * CDecoder, a recursive-descent parser over a byte range with one cursor, m_At, and one count of
 * values allowed for the whole document. Both directions limit nesting to SCRIPT_VALUE_MAX_DEPTH
 * and text to MAX_TEXT_BYTES, and both demand valid UTF-8 in strings. On failure neither leaves a
 * partial result: Encode clears the text and Decode returns null.
 */
#include "Engine/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/UTF8.h"

namespace Astrel3D {
namespace Json {

namespace {

std::string Format(const char* szFormat, va_list args)
{
	char szText[256];
	// Messages longer than 255 bytes are cut off; vsnprintf still ends the buffer with a
	// terminator.
	vsnprintf(szText, sizeof(szText), szFormat, args);
	return szText;
}

// What a value that has no JSON form is called in the error.
const char* Describe(uint8_t type)
{
	switch (type)
	{
	case ARGUMENT_FUNCTION: return "a function";
	case ARGUMENT_NETOBJECT:
	case ARGUMENT_OBJECT: return "an object of a class";
	case ARGUMENT_VECTOR2D: return "a Vec2";
	case ARGUMENT_VECTOR3D:
	case ARGUMENT_VECTOR4D: return "a Vec3";
	case ARGUMENT_MATRIX4X4: return "a Matrix4x4";
	case ARGUMENT_BYTES: return "bytes";
	default: return "a script value of this kind";
	}
}

// Writes into the caller's text and error strings by reference, so a failure deep inside nested
// values is visible to Encode directly.
class CEncoder
{
public:
	CEncoder(std::string& strText, std::string& strError) : m_strText(strText), m_strError(strError) {}

	bool Value(const CArgument* pValue, uint32_t uiDepth)
	{
		switch (pValue->GetType())
		{
		case ARGUMENT_NIL:
		case ARGUMENT_UNDEFINED: m_strText += "null"; return true;
		case ARGUMENT_BOOLEAN: m_strText += pValue->ToBoolean() ? "true" : "false"; return true;
		case ARGUMENT_INTEGER:
		case ARGUMENT_LONGINTEGER:
		{
			int64_t llValue = 0;
			pValue->ToNumber(&llValue);
			// 24 bytes hold any int64, whose longest form is 20 characters including the sign.
			char szNumber[24];
			std::to_chars_result result = std::to_chars(szNumber, szNumber + sizeof(szNumber), llValue);
			m_strText.append(szNumber, result.ptr);
			return true;
		}
		case ARGUMENT_FLOAT:
		case ARGUMENT_DOUBLE:
		{
			double dValue = 0;
			pValue->ToNumber(&dValue);
			if (!std::isfinite(dValue))
				return Fail("a number is not finite (NaN or infinity)");
			// Floats pass bSingle, so they print the shortest digits that read back as a float and
			// not the longer digits of their double widening.
			m_strText += FormatNumber(dValue, pValue->GetType() == ARGUMENT_FLOAT);
			return true;
		}
		case ARGUMENT_STRING:
		{
			size_t length = 0;
			const char* pText = pValue->ToString(&length);
			return String(pText, length);
		}
		case ARGUMENT_ARRAY:
		case ARGUMENT_MAP:
			// Depth counts only arrays and maps; a scalar at the limit is still written.
			if (uiDepth >= SCRIPT_VALUE_MAX_DEPTH)
				return Fail("value nested deeper than %u levels", SCRIPT_VALUE_MAX_DEPTH);
			return pValue->IsArray() ? Array(static_cast<const CArgumentArray*>(pValue), uiDepth)
									 : Map(static_cast<const CArgumentMap*>(pValue), uiDepth);
		default: return Fail("%s cannot be encoded", Describe(pValue->GetType()));
		}
	}

	// Returns false so that callers can write "return Fail(...)" and stop at once.
	bool Fail(const char* szFormat, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list args;
		va_start(args, szFormat);
		m_strError = Format(szFormat, args);
		va_end(args);
		return false;
	}

	// Checked after each array element and map entry so that a huge value fails early instead of
	// growing the text without bound.
	bool TooLong() const { return m_strText.size() > MAX_TEXT_BYTES; }
	bool FailTooLong() { return Fail("text longer than %zu bytes", MAX_TEXT_BYTES); }

private:
	bool Array(const CArgumentArray* pArray, uint32_t uiDepth)
	{
		m_strText += '[';
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
		{
			if (i)
				m_strText += ',';
			if (!Value(pArray->GetAt(i), uiDepth + 1))
				return false;
			if (TooLong())
				return FailTooLong();
		}
		m_strText += ']';
		return true;
	}

	bool Map(const CArgumentMap* pMap, uint32_t uiDepth)
	{
		// Sorted, so equal maps give equal text whatever order each language kept them in.
		std::vector<const CArgumentMap::tMap::value_type*> entries;
		entries.reserve(pMap->GetMap().size());
		for (const auto& entry : pMap->GetMap())
			entries.push_back(&entry);
		// Sorts pointers to the entries, leaving the map itself untouched.
		std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
		m_strText += '{';
		for (size_t i = 0; i < entries.size(); ++i)
		{
			if (i)
				m_strText += ',';
			if (!String(entries[i]->first.data(), entries[i]->first.size()))
				return false;
			m_strText += ':';
			if (!Value(entries[i]->second, uiDepth + 1))
				return false;
			if (TooLong())
				return FailTooLong();
		}
		m_strText += '}';
		return true;
	}

	bool String(const char* pText, size_t length)
	{
		// The text is at least as long as the string: a huge one fails before it is copied.
		if (m_strText.size() + length + 2 > MAX_TEXT_BYTES)
			return FailTooLong();
		const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
		m_strText += '"';
		size_t i = 0;
		while (i < length)
		{
			size_t run = i;
			// Printable ASCII other than the quote and backslash needs no escaping and is copied
			// in one append per run.
			while (run < length && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\')
				++run;
			m_strText.append(pText + i, run - i);
			i = run;
			if (i == length)
				break;
			unsigned char c = p[i];
			if (c >= 0x80)
			{
				size_t sequence = ValidUTF8SequenceLength(p + i, length - i);
				if (!sequence)
					return Fail("a string is not valid UTF-8 (byte %zu of it)", i);
				m_strText.append(pText + i, sequence);
				i += sequence;
				continue;
			}
			switch (c)
			{
			case '"': m_strText += "\\\""; break;
			case '\\': m_strText += "\\\\"; break;
			case '\b': m_strText += "\\b"; break;
			case '\f': m_strText += "\\f"; break;
			case '\n': m_strText += "\\n"; break;
			case '\r': m_strText += "\\r"; break;
			case '\t': m_strText += "\\t"; break;
			default:
			{
				char szEscape[8];
				snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
				m_strText += szEscape;
			}
			}
			++i;
			// Escapes make the text longer than the string.
			if (TooLong())
				return FailTooLong();
		}
		m_strText += '"';
		return true;
	}

	std::string& m_strText;
	std::string& m_strError;
};

// Parses one JSON document from a byte range that need not be NUL-terminated. Each parsing method
// returns null (or false) after Fail has written a message with a byte offset, and the caller
// passes that null straight up.
class CDecoder
{
public:
	CDecoder(const char* pText, size_t length, std::string& strError)
		: m_p(reinterpret_cast<const unsigned char*>(pText)), m_Length(length), m_strError(strError)
	{
	}

	// Only whitespace may follow the top-level value: "1 2" fails at the offset of the 2.
	CArgument* Document()
	{
		Strong<CArgument> pValue;
		// The holder drops the value if trailing text is found; the AddRef before returning leaves
		// the caller one reference once the holder lets go of its own.
		pValue.New(Value(0));
		if (pValue.IsNull())
			return nullptr;
		SkipSpace();
		if (m_At < m_Length)
			return Unexpected("after the value");
		pValue->AddRef();
		return pValue;
	}

private:
	CArgument* Value(uint32_t uiDepth)
	{
		SkipSpace();
		if (m_At >= m_Length)
			return Fail(m_At, "unexpected end of text");
		// Every value counts against the one budget, whether or not it is a container, but object
		// keys are read by String directly and do not.
		if (m_uiValuesLeft == 0)
			return Fail(m_At, "more than %u values", SCRIPT_VALUE_MAX_COUNT);
		--m_uiValuesLeft;
		switch (m_p[m_At])
		{
		case '{':
		case '[':
			if (uiDepth >= SCRIPT_VALUE_MAX_DEPTH)
				return Fail(m_At, "value nested deeper than %u levels", SCRIPT_VALUE_MAX_DEPTH);
			// Containers are checked against the depth limit before they are built, so the limit
			// bounds recursion here too.
			return m_p[m_At] == '{' ? Object(uiDepth) : Array(uiDepth);
		case '"':
		{
			std::string strText;
			if (!String(strText))
				return nullptr;
			return new CArgumentString(strText.data(), strText.size());
		}
		// The value is built before the word is matched so that Literal's holder can free it if
		// the match fails.
		case 't': return Literal("true", new CArgumentBoolean(true));
		case 'f': return Literal("false", new CArgumentBoolean(false));
		case 'n': return Literal("null", new CArgument(ARGUMENT_NIL));
		default:
			if (m_p[m_At] == '-' || (m_p[m_At] >= '0' && m_p[m_At] <= '9'))
				return Number();
			return Unexpected("");
		}
	}

	CArgument* Object(uint32_t uiDepth)
	{
		// Held until it is complete: an error part way through frees the map and every value
		// already stored in it.
		Strong<CArgumentMap> pMap = Adopt(new CArgumentMap());
		++m_At;
		SkipSpace();
		if (m_At < m_Length && m_p[m_At] == '}')
		{
			++m_At;
			pMap->AddRef();
			return pMap;
		}
		// A trailing comma, as in {"a":1,}, reaches the key check and fails with "expected a
		// string key".
		for (;;)
		{
			SkipSpace();
			if (m_At >= m_Length)
				return Fail(m_At, "unexpected end of text");
			if (m_p[m_At] != '"')
				return Fail(m_At, "expected a string key");
			std::string strKey;
			if (!String(strKey))
				return nullptr;
			SkipSpace();
			if (m_At >= m_Length || m_p[m_At] != ':')
				return Fail(m_At, "expected ':'");
			++m_At;
			CArgument* pValue = Value(uiDepth + 1);
			if (!pValue)
				return nullptr;
			// A key given twice keeps its last value, as JavaScript's JSON.parse does.
			pMap->SetAndOwn(strKey, pValue);
			SkipSpace();
			if (m_At < m_Length && m_p[m_At] == ',')
			{
				++m_At;
				continue;
			}
			if (m_At < m_Length && m_p[m_At] == '}')
			{
				++m_At;
				pMap->AddRef();
				return pMap;
			}
			return Fail(m_At, "expected ',' or '}'");
		}
	}

	CArgument* Array(uint32_t uiDepth)
	{
		// Same ownership pattern as Object; a trailing comma fails when Value meets ']'.
		Strong<CArgumentArray> pArray = Adopt(new CArgumentArray());
		++m_At;
		SkipSpace();
		if (m_At < m_Length && m_p[m_At] == ']')
		{
			++m_At;
			pArray->AddRef();
			return pArray;
		}
		for (;;)
		{
			CArgument* pValue = Value(uiDepth + 1);
			if (!pValue)
				return nullptr;
			pArray->AddAndOwn(pValue);
			SkipSpace();
			if (m_At < m_Length && m_p[m_At] == ',')
			{
				++m_At;
				continue;
			}
			if (m_At < m_Length && m_p[m_At] == ']')
			{
				++m_At;
				pArray->AddRef();
				return pArray;
			}
			return Fail(m_At, "expected ',' or ']'");
		}
	}

	CArgument* Literal(const char* szWord, CArgument* pValue)
	{
		Strong<CArgument> pHeld;
		pHeld.New(pValue);
		size_t length = strlen(szWord);
		// m_At never passes m_Length, so the subtraction cannot wrap; a word cut short by the end
		// of the text fails here.
		if (m_Length - m_At < length || memcmp(m_p + m_At, szWord, length) != 0)
			return Fail(m_At, "expected '%s'", szWord);
		m_At += length;
		pValue->AddRef();
		return pValue;
	}

	// Follows the JSON grammar: an optional minus, no leading zeros ("01" fails, "0" and "0.5" do
	// not), at least one digit after '.', and an exponent with at least one digit.
	CArgument* Number()
	{
		size_t start = m_At;
		bool bNegative = m_p[m_At] == '-';
		if (bNegative)
			++m_At;
		if (m_At >= m_Length || !IsDigit(m_p[m_At]))
			return Fail(m_At, "expected a digit");
		if (m_p[m_At] == '0' && m_At + 1 < m_Length && IsDigit(m_p[m_At + 1]))
			return Fail(m_At, "leading zero in a number");
		size_t integerStart = m_At;
		SkipDigits();
		size_t integerEnd = m_At;
		bool bInteger = true;
		size_t fractionStart = m_At, fractionEnd = m_At;
		if (m_At < m_Length && m_p[m_At] == '.')
		{
			bInteger = false;
			++m_At;
			if (m_At >= m_Length || !IsDigit(m_p[m_At]))
				return Fail(m_At, "expected a digit");
			fractionStart = m_At;
			SkipDigits();
			fractionEnd = m_At;
		}
		int64_t llExponent = 0;
		if (m_At < m_Length && (m_p[m_At] == 'e' || m_p[m_At] == 'E'))
		{
			bInteger = false;
			++m_At;
			bool bNegativeExponent = false;
			if (m_At < m_Length && (m_p[m_At] == '+' || m_p[m_At] == '-'))
				bNegativeExponent = m_p[m_At++] == '-';
			if (m_At >= m_Length || !IsDigit(m_p[m_At]))
				return Fail(m_At, "expected a digit");
			for (; m_At < m_Length && IsDigit(m_p[m_At]); ++m_At)
				llExponent = std::min<int64_t>(llExponent * 10 + (m_p[m_At] - '0'), 1000000000);
			if (bNegativeExponent)
				llExponent = -llExponent;
		}
		const char* pFirst = reinterpret_cast<const char*>(m_p + start);
		const char* pLast = reinterpret_cast<const char*>(m_p + m_At);
		if (bInteger)
		{
			int64_t llValue = 0;
			// Numbers with no fraction and no exponent become integers: 5 gives a 32-bit integer,
			// and 3000000000 gives a long integer.
			std::from_chars_result result = std::from_chars(pFirst, pLast, llValue);
			if (result.ec == std::errc() && result.ptr == pLast)
			{
				if (llValue >= INT32_MIN && llValue <= INT32_MAX)
					return new CArgumentInteger(static_cast<int32_t>(llValue));
				return new CArgumentLongInteger(llValue);
			}
			// Past 64 bits: a double, as in the other numbers.
		}
		double dValue = 0;
		std::from_chars_result result = std::from_chars(pFirst, pLast, dValue);
		if (result.ec == std::errc::result_out_of_range)
		{
			// Too small a number reads as zero; too large has no value here (encode refuses infinity).
			if (DecimalMagnitude(integerStart, integerEnd, fractionStart, fractionEnd, llExponent) > 0)
				return Fail(start, "number out of range");
			// Keeps the sign, so "-1e-400" reads as negative zero.
			dValue = bNegative ? -0.0 : 0.0;
		}
		else if (result.ec != std::errc() || result.ptr != pLast)
			return Fail(start, "invalid number");
		return new CArgumentDouble(dValue);
	}

	// Where the first significant digit lies: above zero for numbers of 1 and more.
	int64_t DecimalMagnitude(size_t integerStart, size_t integerEnd, size_t fractionStart, size_t fractionEnd, int64_t llExponent) const
	{
		// "12.5e3" gives 2 integer digits plus 3 = 5, matching the five integer digits of 12500.
		// "0.001e2" gives 2 - 2 = 0, so 0.1 is not counted as large.
		size_t i = integerStart;
		while (i < integerEnd && m_p[i] == '0')
			++i;
		if (i < integerEnd)
			return static_cast<int64_t>(integerEnd - i) + llExponent;
		size_t zeros = 0;
		while (fractionStart + zeros < fractionEnd && m_p[fractionStart + zeros] == '0')
			++zeros;
		if (fractionStart + zeros == fractionEnd)
			return INT64_MIN;
		return llExponent - static_cast<int64_t>(zeros);
	}

	// Called with m_At on the opening quote, and leaves m_At just past the closing one. Decoded
	// bytes are appended to strOut.
	bool String(std::string& strOut)
	{
		++m_At;
		for (;;)
		{
			size_t run = m_At;
			while (run < m_Length && m_p[run] >= 0x20 && m_p[run] < 0x80 && m_p[run] != '"' && m_p[run] != '\\')
				++run;
			strOut.append(reinterpret_cast<const char*>(m_p + m_At), run - m_At);
			m_At = run;
			if (m_At >= m_Length)
				return FailBool(m_At, "unterminated string");
			unsigned char c = m_p[m_At];
			if (c == '"')
			{
				++m_At;
				return true;
			}
			// Raw control bytes, tabs and newlines included, must be escaped in JSON.
			if (c < 0x20)
				return FailBool(m_At, "control character in a string");
			if (c >= 0x80)
			{
				size_t sequence = ValidUTF8SequenceLength(m_p + m_At, m_Length - m_At);
				if (!sequence)
					return FailBool(m_At, "invalid UTF-8");
				strOut.append(reinterpret_cast<const char*>(m_p + m_At), sequence);
				m_At += sequence;
				continue;
			}
			if (!Escape(strOut))
				return false;
		}
	}

	bool Escape(std::string& strOut)
	{
		// The offset of the backslash, so every escape error points at the start of the escape.
		size_t start = m_At;
		if (m_At + 1 >= m_Length)
			return FailBool(m_At + 1, "unterminated string");
		char c = static_cast<char>(m_p[m_At + 1]);
		m_At += 2;
		switch (c)
		{
		case '"': strOut += '"'; return true;
		case '\\': strOut += '\\'; return true;
		// "\/" is a legal JSON escape for '/', even though the encoder never writes it.
		case '/': strOut += '/'; return true;
		case 'b': strOut += '\b'; return true;
		case 'f': strOut += '\f'; return true;
		case 'n': strOut += '\n'; return true;
		case 'r': strOut += '\r'; return true;
		case 't': strOut += '\t'; return true;
		case 'u': break;
		default: return FailBool(start, "invalid escape");
		}
		uint32_t uiCode;
		if (!Hex4(start, &uiCode))
			return false;
		if (uiCode >= 0xDC00 && uiCode <= 0xDFFF)
			return FailBool(start, "unpaired surrogate in a \\u escape");
		if (uiCode >= 0xD800 && uiCode <= 0xDBFF)
		{
			// Text is UTF-8 here: half of a pair has no form in it.
			uint32_t uiLow = 0;
			size_t second = m_At;
			if (m_Length - m_At < 2 || m_p[m_At] != '\\' || m_p[m_At + 1] != 'u')
				return FailBool(start, "unpaired surrogate in a \\u escape");
			m_At += 2;
			if (!Hex4(second, &uiLow))
				return false;
			if (uiLow < 0xDC00 || uiLow > 0xDFFF)
				return FailBool(start, "unpaired surrogate in a \\u escape");
			uiCode = 0x10000 + ((uiCode - 0xD800) << 10) + (uiLow - 0xDC00);
		}
		AppendUTF8(strOut, uiCode);
		return true;
	}

	bool Hex4(size_t escape, uint32_t* pCode)
	{
		if (m_Length - m_At < 4)
			return FailBool(escape, "invalid \\u escape");
		uint32_t uiCode = 0;
		for (int i = 0; i < 4; ++i)
		{
			unsigned char c = m_p[m_At + i];
			// 16 marks a character that is not a hex digit; both letter cases are accepted.
			uint32_t digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
			if (digit == 16)
				return FailBool(escape, "invalid \\u escape");
			uiCode = uiCode << 4 | digit;
		}
		m_At += 4;
		*pCode = uiCode;
		return true;
	}


	static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
	void SkipDigits()
	{
		while (m_At < m_Length && IsDigit(m_p[m_At]))
			++m_At;
	}
	void SkipSpace()
	{
		// Only the four JSON whitespace bytes count; form feed and vertical tab are errors.
		while (m_At < m_Length && (m_p[m_At] == ' ' || m_p[m_At] == '\t' || m_p[m_At] == '\n' || m_p[m_At] == '\r'))
			++m_At;
	}

	CArgument* Unexpected(const char* szWhere)
	{
		// Callers call this only while m_At < m_Length, so the read stays inside the text.
		unsigned char c = m_p[m_At];
		const char* szSpace = *szWhere ? " " : "";
		// Printable ASCII is quoted in the message, and anything else is shown in hex.
		if (c > 0x20 && c < 0x7F)
			return Fail(m_At, "unexpected character '%c'%s%s", c, szSpace, szWhere);
		return Fail(m_At, "unexpected byte 0x%02X%s%s", c, szSpace, szWhere);
	}

	CArgument* Fail(size_t at, const char* szFormat, ...) __attribute__((format(printf, 3, 4)))
	{
		va_list args;
		va_start(args, szFormat);
		m_strError = Format(szFormat, args) + " at offset " + std::to_string(at);
		va_end(args);
		return nullptr;
	}
	// Lets the bool-returning string parsers report an error in one statement.
	bool FailBool(size_t at, const char* szText)
	{
		Fail(at, "%s", szText);
		return false;
	}

	const unsigned char* m_p;
	size_t m_Length;
	size_t m_At = 0;
	// Counts down for each value parsed; zero ends the parse.
	uint32_t m_uiValuesLeft = SCRIPT_VALUE_MAX_COUNT;
	std::string& m_strError;
};

}

// Prints a finite number as JavaScript does, and returns an empty string for NaN and infinity.
std::string FormatNumber(double dValue, bool bSingle)
{
	if (!std::isfinite(dValue))
		return std::string();
	// Negative zero too, as JavaScript prints it.
	if (dValue == 0)
		return "0";
	// Scientific form with no precision gives the shortest digits that read back to the same
	// value. The last byte is kept free for the terminator.
	char szScientific[64];
	char* pEnd = szScientific + sizeof(szScientific) - 1;
	std::to_chars_result result = bSingle ? std::to_chars(szScientific, pEnd, static_cast<float>(dValue), std::chars_format::scientific)
										  : std::to_chars(szScientific, pEnd, dValue, std::chars_format::scientific);
	*result.ptr = '\0';
	// The shortest digits that read back to the value, and the power of ten of the first.
	std::string strDigits;
	const char* p = szScientific;
	bool bNegative = *p == '-';
	if (bNegative)
		++p;
	for (; p < result.ptr && *p != 'e'; ++p)
		if (*p != '.')
			strDigits += *p;
	// 1234.5 gives "1.2345e+03", so the digits are "12345" and the exponent is 3.
	int iExponent = p < result.ptr ? atoi(p + 1) : 0;
	// Laid out as JavaScript's Number.prototype.toString does: k digits, the point after n.
	int k = static_cast<int>(strDigits.size());
	// n is the position of the decimal point counted from the first digit; 1234.5 has k = 5 and n
	// = 4.
	int n = iExponent + 1;
	std::string strOut = bNegative ? "-" : "";
	// Integers of up to 21 digits, padded with zeros: 1e20 has k = 1 and n = 21 and prints as
	// 100000000000000000000.
	if (k <= n && n <= 21)
	{
		strOut += strDigits;
		strOut.append(static_cast<size_t>(n - k), '0');
	}
	else if (0 < n && n <= 21)
	{
		strOut.append(strDigits, 0, static_cast<size_t>(n));
		strOut += '.';
		strOut.append(strDigits, static_cast<size_t>(n), std::string::npos);
	}
	else if (-6 < n && n <= 0)
	{
		strOut += "0.";
		strOut.append(static_cast<size_t>(-n), '0');
		strOut += strDigits;
	}
	else
	{
		strOut += strDigits[0];
		if (k > 1)
		{
			strOut += '.';
			strOut.append(strDigits, 1, std::string::npos);
		}
		strOut += n - 1 < 0 ? "e-" : "e+";
		strOut += std::to_string(std::abs(n - 1));
	}
	return strOut;
}

bool Encode(const CArgument* pValue, std::string& strText, std::string& strError)
{
	strText.clear();
	CEncoder encoder(strText, strError);
	// A null value is written as JSON null rather than treated as an error.
	if (!pValue)
	{
		strText = "null";
		return true;
	}
	if (!encoder.Value(pValue, 0))
	{
		strText.clear();
		return false;
	}
	// Caught here as well as in Array and Map, because a top-level scalar passes through neither.
	if (encoder.TooLong())
	{
		strText.clear();
		return encoder.FailTooLong();
	}
	return true;
}

CArgument* Decode(const char* pText, size_t length, std::string& strError)
{
	// Rejected before any parsing, with the same message the encoder uses.
	if (length > MAX_TEXT_BYTES)
	{
		strError = "text longer than " + std::to_string(MAX_TEXT_BYTES) + " bytes";
		return nullptr;
	}
	CDecoder decoder(pText, length, strError);
	return decoder.Document();
}

}
}
