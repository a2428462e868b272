/*
 * Checks CTextReader and CTextWriter over an in-memory CUnlimitedStream: byte order mark detection
 * with conversion to UTF-8, line splitting, lines too long for the buffer, and UTF-8 character
 * decoding. StreamOf fills a stream and rewinds it so the reader starts at the first byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/TextReader.h"
#include "Engine/TextWriter.h"

using namespace Astrel3D;

namespace {

Strong<CUnlimitedStream> StreamOf(const std::string& strBytes)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	stream->Write(strBytes.data(), strBytes.size());
	stream->Rewind();
	return stream;
}

std::vector<std::string> AllLines(CTextReader& reader)
{
	std::vector<std::string> lines;
	char szLine[256];
	size_t length;
	// The length that ReadLine reports lets each line be copied whole; a false return ends the
	// loop.
	while (reader.ReadLine(szLine, sizeof(szLine), &length))
		lines.emplace_back(szLine, length);
	return lines;
}

struct EncodingCase
{
	const char* m_szName;
	std::string m_strBytes;
	eTextEncoding m_eEncoding;
};

}

class TextEncoding : public testing::TestWithParam<EncodingCase>
{
};

TEST_P(TextEncoding, DetectedAndConvertedToUTF8)
{
	// Every case holds the same two lines in its own encoding and must read back as the same
	// UTF-8.
	CTextReader reader(StreamOf(GetParam().m_strBytes));
	EXPECT_EQ(reader.GetEncoding(), GetParam().m_eEncoding);
	EXPECT_EQ(AllLines(reader), (std::vector<std::string>{"h\xC3\xA9", "x"}));
}

// The UTF-16 and UTF-32 literals get explicit lengths because they contain NUL bytes, which would
// end a plain C string; the last lambda names each case after m_szName.
INSTANTIATE_TEST_SUITE_P(ByteOrderMarks, TextEncoding, testing::Values(
	EncodingCase{"Plain", std::string("h\xC3\xA9\nx"), TEXT_ENCODING_UTF8},
	EncodingCase{"Utf8Bom", std::string("\xEF\xBB\xBFh\xC3\xA9\nx"), TEXT_ENCODING_UTF8},
	EncodingCase{"Utf16LE", std::string("\xFF\xFEh\0\xE9\0\n\0x\0", 10), TEXT_ENCODING_UTF16LE},
	EncodingCase{"Utf16BE", std::string("\xFE\xFF\0h\0\xE9\0\n\0x", 10), TEXT_ENCODING_UTF16BE},
	EncodingCase{"Utf32BE", std::string("\0\0\xFE\xFF\0\0\0h\0\0\0\xE9\0\0\0\n\0\0\0x", 20), TEXT_ENCODING_UTF32BE}),
	[](const testing::TestParamInfo<EncodingCase>& info) { return info.param.m_szName; });

TEST(TextReader, LineEndings)
{
	CTextReader reader(StreamOf("one\r\ntwo\n\nthree\r\r\nlast"));
	// \r\n and \n each end a line. A lone \r before \r\n stays in the line, and a last line with
	// no ending still comes back.
	EXPECT_EQ(AllLines(reader), (std::vector<std::string>{"one", "two", "", "three\r", "last"}));
}

TEST(TextReader, LineThatDoesNotFitFails)
{
	CTextReader reader(StreamOf("abcdef\nxy\n"));
	char szSmall[4];
	// abcdef plus its NUL needs seven bytes, more than the four available.
	EXPECT_FALSE(reader.ReadLine(szSmall, sizeof(szSmall)));
	char szBig[16];
	// The failed call did not consume the line, so the next read returns it whole.
	EXPECT_TRUE(reader.ReadLine(szBig, sizeof(szBig)));
	EXPECT_STREQ(szBig, "abcdef");
}

TEST(TextReader, Characters)
{
	// A, e-acute, euro sign, an emoji, then a lead byte whose continuation is missing.
	CTextReader reader(StreamOf("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82"));
	uint32_t c = 0;
	std::vector<uint32_t> characters;
	while (reader.ReadCharacter(&c))
		characters.push_back(c);
	// The incomplete last sequence ends the loop and adds nothing.
	EXPECT_EQ(characters, (std::vector<uint32_t>{'A', 0xE9, 0x20AC, 0x1F600}));
}

TEST(TextReader, BrokenContinuationStops)
{
	CTextReader reader(StreamOf("\xC3Z"));
	uint32_t c;
	// A lead byte followed by an ASCII byte does not form a character.
	EXPECT_FALSE(reader.ReadCharacter(&c));
}

TEST(TextWriter, ByteOrderMarkOnlyAtStart)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CTextWriter writer(stream);
	EXPECT_TRUE(writer.Print("%s=%d\n", "a", 1));
	EXPECT_TRUE(writer.Write("b", 1));
	// The UTF-8 byte order mark appears once, before the first output, and not again before the
	// second write.
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetLength()), "\xEF\xBB\xBF" "a=1\nb");
}
