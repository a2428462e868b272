// JSON text and script values: each row a text read and written again, or a value written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Engine/Json.h"

using namespace Astrel3D;

namespace {

// One row of the round-trip table. m_Type is checked only on rows that do not expect an error.
struct tRoundTrip
{
	// The text handed to Decode with its exact length, so it may hold zero bytes.
	std::string m_strText;
	// What the value read is written as, or the error when it cannot be read.
	std::string m_strExpected;
	uint8_t m_Type = ARGUMENT_NIL;
};

std::string Nested(size_t levels)
{
	// Opens and closes the given number of arrays; Nested(2) is "[[]]", nested two levels deep.
	return std::string(levels, '[') + std::string(levels, ']');
}

// The text written for the text read, or "error: ..." when either fails.
std::string RoundTrip(const std::string& strText, uint8_t* pType = nullptr)
{
	std::string strError;
	Strong<CArgument> pValue;
	// Decode returns a value that the holder takes over, or null with strError filled in. The type
	// is read before Encode, so it describes the value read, not the text written.
	pValue.New(Json::Decode(strText.data(), strText.size(), strError));
	if (pValue.IsNull())
		return "error: " + strError;
	if (pType)
		*pType = pValue->GetType();
	std::string strOut;
	if (!Json::Encode(pValue, strOut, strError))
		return "error: " + strError;
	return strOut;
}

std::string Encoded(CArgument* pValue)
{
	// The holder takes over pValue, so every row value is released after encoding, including the
	// ones that fail.
	Strong<CArgument> pHeld;
	pHeld.New(pValue);
	std::string strText, strError;
	if (!Json::Encode(pValue, strText, strError))
		return "error: " + strError;
	return strText;
}

}

TEST(Json, TextReadAndWrittenAgain)
{
	// Integers that fit in 32 bits read as INTEGER and wider ones up to 64 bits as LONGINTEGER.
	// Anything larger reads as DOUBLE: 9223372036854775808, one past INT64_MAX, comes back
	// rounded. Error offsets are byte positions: in "[1, -1e999]" the bad number starts at byte 4,
	// and Nested(33) fails at byte 32, where the 33rd '[' opens a level past the limit. Map keys
	// are written in byte order with a later duplicate replacing the earlier one, and surrogate
	// pairs become four-byte UTF-8.
	const tRoundTrip rows[] = {
		{"0", "0", ARGUMENT_INTEGER},
		{"-0", "0", ARGUMENT_INTEGER},
		{"42", "42", ARGUMENT_INTEGER},
		{"-2147483648", "-2147483648", ARGUMENT_INTEGER},
		{"2147483647", "2147483647", ARGUMENT_INTEGER},
		{"2147483648", "2147483648", ARGUMENT_LONGINTEGER},
		{"-9223372036854775808", "-9223372036854775808", ARGUMENT_LONGINTEGER},
		{"9223372036854775808", "9223372036854776000", ARGUMENT_DOUBLE},
		{"1.0", "1", ARGUMENT_DOUBLE},
		{"1.5", "1.5", ARGUMENT_DOUBLE},
		{"-0.25", "-0.25", ARGUMENT_DOUBLE},
		{"0.1", "0.1", ARGUMENT_DOUBLE},
		{"1e3", "1000", ARGUMENT_DOUBLE},
		{"1E-7", "1e-7", ARGUMENT_DOUBLE},
		{"0.000001", "0.000001", ARGUMENT_DOUBLE},
		{"1e21", "1e+21", ARGUMENT_DOUBLE},
		{"123456789012345678901", "123456789012345680000", ARGUMENT_DOUBLE},
		{"1.7976931348623157e308", "1.7976931348623157e+308", ARGUMENT_DOUBLE},
		{"5e-324", "5e-324", ARGUMENT_DOUBLE},
		{"1e-400", "0", ARGUMENT_DOUBLE},
		{"1e400", "error: number out of range at offset 0"},
		{"[1, -1e999]", "error: number out of range at offset 4"},
		{"true", "true", ARGUMENT_BOOLEAN},
		{"false", "false", ARGUMENT_BOOLEAN},
		{"null", "null", ARGUMENT_NIL},
		{"\"\"", "\"\"", ARGUMENT_STRING},
		{"\"a\\u00e9\\u20AC\\ud83d\\ude00\"", "\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", ARGUMENT_STRING},
		{"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\"", ARGUMENT_STRING},
		{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u001F\\u007f\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\"", ARGUMENT_STRING},
		{"\"a\\u0000b\"", "\"a\\u0000b\"", ARGUMENT_STRING},
		{" \t\r\n[ 1 , [ 2 , [ ] ] , { } ] \n", "[1,[2,[]],{}]", ARGUMENT_ARRAY},
		{"{\"b\":1,\"a\":[true,false,null],\"B\":{},\"\xC3\xA9\":0}", "{\"B\":{},\"a\":[true,false,null],\"b\":1,\"\xC3\xA9\":0}", ARGUMENT_MAP},
		{"{\"a\":1,\"a\":2}", "{\"a\":2}", ARGUMENT_MAP},
		{"{\"\":0}", "{\"\":0}", ARGUMENT_MAP},
		{Nested(32), Nested(32), ARGUMENT_ARRAY},
		{Nested(33), "error: value nested deeper than 32 levels at offset 32"},
		{std::string(32, '[') + "{}" + std::string(32, ']'), "error: value nested deeper than 32 levels at offset 32"},
		// Malformed text: the reason and the byte where it was found.
		{"", "error: unexpected end of text at offset 0"},
		{"   ", "error: unexpected end of text at offset 3"},
		{"[1,]", "error: unexpected character ']' at offset 3"},
		{"[1 2]", "error: expected ',' or ']' at offset 3"},
		{"[1", "error: expected ',' or ']' at offset 2"},
		{"{\"a\" 1}", "error: expected ':' at offset 5"},
		{"{\"a\":1,}", "error: expected a string key at offset 7"},
		{"{1:2}", "error: expected a string key at offset 1"},
		{"{\"a\":1", "error: expected ',' or '}' at offset 6"},
		{"1 2", "error: unexpected character '2' after the value at offset 2"},
		{"01", "error: leading zero in a number at offset 0"},
		{"-", "error: expected a digit at offset 1"},
		{"1.", "error: expected a digit at offset 2"},
		{"1.e5", "error: expected a digit at offset 2"},
		{"1e", "error: expected a digit at offset 2"},
		{"+1", "error: unexpected character '+' at offset 0"},
		{".5", "error: unexpected character '.' at offset 0"},
		{"NaN", "error: unexpected character 'N' at offset 0"},
		{"Infinity", "error: unexpected character 'I' at offset 0"},
		{"tru", "error: expected 'true' at offset 0"},
		{"[nul]", "error: expected 'null' at offset 1"},
		{"\"abc", "error: unterminated string at offset 4"},
		{"\"abc\\", "error: unterminated string at offset 5"},
		{"\"\\x\"", "error: invalid escape at offset 1"},
		{"\"\\u12\"", "error: invalid \\u escape at offset 1"},
		{"\"\\u12g4\"", "error: invalid \\u escape at offset 1"},
		{"\"\\ud800\"", "error: unpaired surrogate in a \\u escape at offset 1"},
		{"\"\\ud800\\u0041\"", "error: unpaired surrogate in a \\u escape at offset 1"},
		{"\"a\\udc00\"", "error: unpaired surrogate in a \\u escape at offset 2"},
		{"\"\\ud83d\\u12\"", "error: invalid \\u escape at offset 7"},
		{"\"a\tb\"", "error: control character in a string at offset 2"},
		{"\"\xFF\"", "error: invalid UTF-8 at offset 1"},
		{"\"\xC0\x80\"", "error: invalid UTF-8 at offset 1"},
		{"\"\xED\xA0\x80\"", "error: invalid UTF-8 at offset 1"},
		{"\"\xE2\x82\"", "error: invalid UTF-8 at offset 1"},
		{"\xEF\xBB\xBF" "1", "error: unexpected byte 0xEF at offset 0"},
		{std::string("[1,\0]", 5), "error: unexpected byte 0x00 at offset 3"},
		{"'a'", "error: unexpected character ''' at offset 0"},
	};
	for (const tRoundTrip& row : rows)
	{
		// ARGUMENT_COUNT is a placeholder that RoundTrip overwrites whenever the text decodes.
		uint8_t type = ARGUMENT_COUNT;
		// Only the first 80 bytes of a row's text are printed on failure, which keeps the long
		// nested rows readable.
		EXPECT_EQ(RoundTrip(row.m_strText, &type), row.m_strExpected) << row.m_strText.substr(0, 80);
		// Rows that expect an error have no type to check.
		if (row.m_strExpected.compare(0, 6, "error:") != 0)
		{
			EXPECT_EQ(type, row.m_Type) << row.m_strText.substr(0, 80);
		}
	}
}

TEST(Json, ValuesWritten)
{
	// The insertion order differs from the expected output, where keys follow byte order: the
	// empty key first, "10" before "9", "B" before "a", and the two-byte key last.
	CArgumentMap* pKeys = new CArgumentMap();
	for (const char* szKey : {"b", "a", "\xC3\xA9", "B", "10", "9", ""})
		pKeys->SetAndOwn(szKey, new CArgumentInteger(1));
	CArgumentMap* pBadKey = new CArgumentMap();
	// A key that is not valid UTF-8 fails the whole map, reported as byte 0 of that key.
	pBadKey->SetAndOwn("\xFF", new CArgument(ARGUMENT_NIL));
	CArgumentArray* pDeep = new CArgumentArray();
	CArgumentArray* pInner = pDeep;
	// pDeep ends up as 33 nested arrays, the outer one plus 32, which is one past the encoder's
	// 32-level limit and matches Nested(33) on the read side.
	for (int i = 0; i < 32; ++i)
	{
		CArgumentArray* pNext = new CArgumentArray();
		pInner->AddAndOwn(pNext);
		pInner = pNext;
	}
	CArgumentArray* pHoles = new CArgumentArray();
	// An undefined element and a null element both write as null.
	pHoles->AddUndefined();
	pHoles->AddNull();
	// Floats are written with the fewest digits that read back as the same float: 0.1f gives "0.1"
	// and 1.0f/3 gives "0.33333334", against sixteen threes for the double. Negative zero writes
	// as "0". For strings, the error names the offending byte: in "a\xE2\x82\xAC\xFF" the 'a' is
	// byte 0 and the three-byte character is bytes 1 to 3, so 0xFF is byte 4.
	const struct
	{
		CArgument* m_pValue;
		const char* m_szExpected;
	} rows[] = {
		{new CArgumentFloat(0.1f), "0.1"},
		{new CArgumentDouble(0.1), "0.1"},
		{new CArgumentFloat(1.0f / 3), "0.33333334"},
		{new CArgumentDouble(1.0 / 3), "0.3333333333333333"},
		{new CArgumentFloat(16777216.0f), "16777216"},
		{new CArgumentFloat(3e9f), "3000000000"},
		{new CArgumentFloat(1e-7f), "1e-7"},
		{new CArgumentFloat(-0.0f), "0"},
		{new CArgumentDouble(1e21), "1e+21"},
		{new CArgumentDouble(123e-20), "1.23e-18"},
		{new CArgumentDouble(9007199254740992.0), "9007199254740992"},
		{new CArgumentDouble(std::numeric_limits<double>::quiet_NaN()), "error: a number is not finite (NaN or infinity)"},
		{new CArgumentDouble(-std::numeric_limits<double>::infinity()), "error: a number is not finite (NaN or infinity)"},
		{new CArgumentFloat(std::numeric_limits<float>::infinity()), "error: a number is not finite (NaN or infinity)"},
		{new CArgumentLongInteger(INT64_MIN), "-9223372036854775808"},
		{new CArgumentInteger(-7), "-7"},
		{new CArgument(ARGUMENT_UNDEFINED), "null"},
		{pHoles, "[null,null]"},
		{pKeys, "{\"\":1,\"10\":1,\"9\":1,\"B\":1,\"a\":1,\"b\":1,\"\xC3\xA9\":1}"},
		{new CArgumentString("a\xE2\x82\xAC\xFF"), "error: a string is not valid UTF-8 (byte 4 of it)"},
		{new CArgumentString("\xF4\x90\x80\x80"), "error: a string is not valid UTF-8 (byte 0 of it)"},
		{pBadKey, "error: a string is not valid UTF-8 (byte 0 of it)"},
		{pDeep, "error: value nested deeper than 32 levels"},
		{new CArgumentFunction(), "error: a function cannot be encoded"},
		{new CArgumentVector3D(CVector3D(1, 2, 3)), "error: a Vec3 cannot be encoded"},
		{new CArgumentBytes("ab", 2), "error: bytes cannot be encoded"},
		{new CArgument(ARGUMENT_JSVALUE), "error: a script value of this kind cannot be encoded"},
	};
	// Each m_pValue is made inside the table and given to Encoded, which releases it.
	for (const auto& row : rows)
		EXPECT_EQ(Encoded(row.m_pValue), row.m_szExpected);
}

TEST(Json, TheTextIsLimitedBothWays)
{
	// The error text below puts this limit at 16777216 bytes.
	const size_t limit = Json::MAX_TEXT_BYTES;
	std::string strError;
	// Read: a longer text is refused before any of it is read; as long a text is read.
	std::string strText = "\"" + std::string(limit - 2, 'x') + "\"";
	Strong<CArgument> pValue;
	pValue.New(Json::Decode(strText.data(), strText.size(), strError));
	EXPECT_FALSE(pValue.IsNull()) << strError;
	strText += " ";
	pValue.New(Json::Decode(strText.data(), strText.size(), strError));
	EXPECT_TRUE(pValue.IsNull());
	EXPECT_EQ(strError, "text longer than 16777216 bytes");

	// Written: the string as it is, and one whose escapes make it too long.
	EXPECT_EQ(Encoded(new CArgumentString(std::string(limit - 2, 'x').c_str())).size(), limit);
	// limit - 1 x's plus the quotes come to one byte over the limit.
	EXPECT_EQ(Encoded(new CArgumentString(std::string(limit - 1, 'x').c_str())).substr(0, 60), "error: text longer than 16777216 bytes");
	EXPECT_EQ(Encoded(new CArgumentString(std::string(limit / 4, '\x01').c_str())).substr(0, 60), "error: text longer than 16777216 bytes");
	CArgumentArray* pMany = new CArgumentArray();
	for (int i = 0; i < 5; ++i)
		pMany->AddString(std::string(limit / 4, 'x').c_str());
	// Each string fits on its own, but five of a quarter limit each go past it together.
	EXPECT_EQ(Encoded(pMany).substr(0, 60), "error: text longer than 16777216 bytes");

	// Values, the array among them: as many as a script value may hold, and not one more.
	std::string strMany = "[";
	// Starting i at 2 writes SCRIPT_VALUE_MAX_COUNT - 2 zeros with commas. The final zero brings
	// the count to SCRIPT_VALUE_MAX_COUNT - 1 numbers, which with the array itself is exactly the
	// maximum.
	for (uint32_t i = 2; i < SCRIPT_VALUE_MAX_COUNT; ++i)
		strMany += "0,";
	strMany += "0]";
	pValue.New(Json::Decode(strMany.data(), strMany.size(), strError));
	EXPECT_FALSE(pValue.IsNull()) << strError;
	// One more "0," after the '[' adds the value that goes over. The error offset, size minus 2,
	// is the last '0', where the count first passes the limit.
	strMany.insert(1, "0,");
	pValue.New(Json::Decode(strMany.data(), strMany.size(), strError));
	EXPECT_TRUE(pValue.IsNull());
	EXPECT_EQ(strError, "more than 1048576 values at offset " + std::to_string(strMany.size() - 2));
}

// Checks that FormatNumber gives the JavaScript layout: plain decimals from 0.000001 up to 1e20,
// exponent form outside that with '+' on positive exponents, and the fewest digits that read back
// as the same double.
TEST(Json, NumbersAreLaidOutAsJavaScriptPrintsThem)
{
	// Number.prototype.toString's answers for these doubles.
	const struct
	{
		double m_dValue;
		const char* m_szText;
	} rows[] = {
		{1, "1"},
		{-1.5, "-1.5"},
		{123.456, "123.456"},
		{100, "100"},
		{1e20, "100000000000000000000"},
		{1e21, "1e+21"},
		{1.5e300, "1.5e+300"},
		{0.000001, "0.000001"},
		{0.0000015, "0.0000015"},
		{1e-7, "1e-7"},
		{-1.25e-7, "-1.25e-7"},
		{5e-324, "5e-324"},
		{1.7976931348623157e308, "1.7976931348623157e+308"},
		{0.1 + 0.2, "0.30000000000000004"},
		{4294967295.0, "4294967295"},
	};
	for (const auto& row : rows)
		EXPECT_EQ(Json::FormatNumber(row.m_dValue, false), row.m_szText) << row.m_dValue;
	// A NaN gives an empty string.
	EXPECT_EQ(Json::FormatNumber(std::nan(""), false), "");
}
