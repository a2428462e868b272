/*
 * Checks CBinaryWriter and CBinaryReader over in-memory streams. The cases cover 7-bit
 * variable-length integers at their size boundaries, little-endian fixed-width primitives and
 * vectors, and count-free array forms. They also cover length-prefixed strings and how the reader
 * fails on truncated, overlong or over-limit input. A writer fills a CUnlimitedStream that is
 * rewound and read back, while hand-built byte vectors are wrapped by Reading to feed malformed
 * data. After a failure the reader reports HasFailed, and later reads deliver nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"

using namespace Astrel3D;

namespace {

std::vector<unsigned char> Bytes(CUnlimitedStream* pStream)
{
	// Copies everything written so far, from the start of the stream's buffer.
	return std::vector<unsigned char>(pStream->GetData(), pStream->GetData() + pStream->GetLength());
}

Strong<Stream> Reading(const std::vector<unsigned char>& bytes)
{
	// The stream points at the vector; tests keep it alive for the stream's life.
	return Adopt<Stream>(new CMemoryStream(bytes.data(), bytes.size()));
}

// One boundary case: a value and the exact bytes its 7-bit encoding must produce.
struct SevenBitCase
{
	uint32_t m_uiValue;
	std::vector<unsigned char> m_Bytes;
};

}

class SevenBitEncoding : public testing::TestWithParam<SevenBitCase>
{
};

TEST_P(SevenBitEncoding, RoundTrip)
{
	const SevenBitCase& c = GetParam();
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(stream);
	EXPECT_TRUE(writer.Write7BitEncodedInt(c.m_uiValue));
	EXPECT_EQ(Bytes(stream), c.m_Bytes);
	// The size helper must agree with the bytes actually written.
	EXPECT_EQ(CBinaryWriter::Get7BitEncodedIntSize(c.m_uiValue), c.m_Bytes.size());

	stream->Rewind();
	CBinaryReader reader(stream);
	// Seeded with 12345 so a read that stores nothing would be caught.
	uint32_t uiValue = 12345;
	EXPECT_TRUE(reader.Read7BitEncodedInt(&uiValue));
	EXPECT_EQ(uiValue, c.m_uiValue);
	EXPECT_FALSE(reader.HasFailed());
}

// Low 7 bits come first, with 0x80 set on every byte but the last; e.g. 300 = 2 × 128 + 44, giving
// 44 | 0x80 = 0xAC, then 0x02.
INSTANTIATE_TEST_SUITE_P(Boundaries, SevenBitEncoding, testing::Values(
	SevenBitCase{0, {0x00}},
	SevenBitCase{127, {0x7F}},
	SevenBitCase{128, {0x80, 0x01}},
	SevenBitCase{300, {0xAC, 0x02}},
	SevenBitCase{16383, {0xFF, 0x7F}},
	SevenBitCase{16384, {0x80, 0x80, 0x01}},
	SevenBitCase{0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}),
	[](const testing::TestParamInfo<SevenBitCase>& info) { return "Value" + std::to_string(info.param.m_uiValue); });

TEST(BinaryStream, NegativeSevenBitIsFiveBytes)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(stream);
	// -1 is written as its 32-bit pattern, so it needs the full five bytes and reads back as -1
	// into an int32_t.
	writer.Write7BitEncodedInt(-1);
	EXPECT_EQ(Bytes(stream), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
	stream->Rewind();
	CBinaryReader reader(stream);
	int32_t iValue = 0;
	EXPECT_TRUE(reader.Read7BitEncodedInt(&iValue));
	EXPECT_EQ(iValue, -1);
}

TEST(BinaryStream, SevenBitFailures)
{
	// A fifth byte that still has its continuation bit set is not a 32-bit value.
	std::vector<unsigned char> tooLong = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
	CBinaryReader reader(Reading(tooLong));
	uint32_t uiValue = 7;
	EXPECT_FALSE(reader.Read7BitEncodedInt(&uiValue));
	// The failed read leaves the output untouched at 7, and the reader stays failed.
	EXPECT_EQ(uiValue, 7u);
	EXPECT_TRUE(reader.HasFailed());

	std::vector<unsigned char> cut = {0x80, 0x80};
	CBinaryReader cutReader(Reading(cut));
	// Two continuation bytes and then the end of data also fail.
	EXPECT_FALSE(cutReader.Read7BitEncodedInt(&uiValue));
}

TEST(BinaryStream, PrimitivesRoundTripLittleEndian)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(stream);
	writer.WriteInt8(-2);
	writer.WriteUInt8(200);
	writer.WriteInt16(-300);
	writer.WriteUInt16(0xBEEF);
	writer.WriteInt32(-70000);
	writer.WriteUInt32(0xDEADBEEF);
	writer.WriteInt64(-5000000000LL);
	writer.WriteUInt64(0x0102030405060708ULL);
	writer.WriteSingle(1.5f);
	writer.WriteDouble(-2.25);
	writer.WriteBoolean(true);
	writer.WriteVector3D(CVector3D(1.0f, -2.0f, 3.5f));

	std::vector<unsigned char> bytes = Bytes(stream);
	// 1+1+2+2+4+4+8+8+4+8+1+12 = 55 bytes, with no padding between fields.
	ASSERT_EQ(bytes.size(), 1u + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8 + 1 + 12);
	// The UInt16 starts at offset 1+1+2 = 4 and comes low byte first; the UInt32 spans offsets
	// 10..13; the UInt64 starts at 22 with its lowest byte.
	EXPECT_EQ(bytes[4], 0xEF);
	EXPECT_EQ(bytes[5], 0xBE);
	EXPECT_EQ(bytes[10], 0xEF);
	EXPECT_EQ(bytes[13], 0xDE);
	EXPECT_EQ(bytes[22], 0x08);

	stream->Rewind();
	CBinaryReader reader(stream);
	int8_t i8 = 0; uint8_t u8 = 0; int16_t i16 = 0; uint16_t u16 = 0; int32_t i32 = 0; uint32_t u32 = 0;
	int64_t i64 = 0; uint64_t u64 = 0; float f = 0; double d = 0; bool b = false; CVector3D v;
	reader.ReadInt8(&i8); reader.ReadUInt8(&u8); reader.ReadInt16(&i16); reader.ReadUInt16(&u16);
	reader.ReadInt32(&i32); reader.ReadUInt32(&u32); reader.ReadInt64(&i64); reader.ReadUInt64(&u64);
	reader.ReadSingle(&f); reader.ReadDouble(&d); reader.ReadBoolean(&b); reader.ReadVector3D(&v);
	EXPECT_FALSE(reader.HasFailed());
	EXPECT_EQ(i8, -2); EXPECT_EQ(u8, 200); EXPECT_EQ(i16, -300); EXPECT_EQ(u16, 0xBEEF);
	EXPECT_EQ(i32, -70000); EXPECT_EQ(u32, 0xDEADBEEFu); EXPECT_EQ(i64, -5000000000LL);
	EXPECT_EQ(u64, 0x0102030405060708ULL); EXPECT_EQ(f, 1.5f); EXPECT_EQ(d, -2.25); EXPECT_TRUE(b);
	EXPECT_EQ(v, CVector3D(1.0f, -2.0f, 3.5f));
	// Every written byte was consumed by the matching reads.
	EXPECT_EQ(reader.GetRemaining(), 0u);
}

TEST(BinaryStream, ArrayFormsHaveNoCount)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(stream);
	const uint16_t values[3] = {1, 2, 0x0300};
	// No length prefix: three UInt16 values give exactly six bytes, low byte first, and the reader
	// must be told the count.
	writer.WriteUInt16(values, 3);
	EXPECT_EQ(Bytes(stream), (std::vector<unsigned char>{1, 0, 2, 0, 0, 3}));
	stream->Rewind();
	CBinaryReader reader(stream);
	uint16_t out[3] = {};
	EXPECT_TRUE(reader.ReadUInt16(out, 3));
	EXPECT_EQ(out[2], 0x0300);
}

TEST(BinaryStream, BooleanReadsAnyNonZeroAsTrue)
{
	// Booleans are read from single bytes: 0 gives false and 2 gives true.
	std::vector<unsigned char> bytes = {0x00, 0x02};
	CBinaryReader reader(Reading(bytes));
	bool a = true, b = false;
	reader.ReadBoolean(&a);
	reader.ReadBoolean(&b);
	EXPECT_FALSE(a);
	EXPECT_TRUE(b);
}

TEST(BinaryStream, ShortNumberKeepsLowBytesAndMarksFailure)
{
	std::vector<unsigned char> bytes = {0x34, 0x12};
	CBinaryReader reader(Reading(bytes));
	uint32_t uiValue = 0;
	// Only two of the four bytes exist; the call still returns true, fills the low bytes
	// little-endian as 0x1234, and sets the failure flag.
	EXPECT_TRUE(reader.ReadUInt32(&uiValue));
	EXPECT_EQ(uiValue, 0x1234u);
	EXPECT_TRUE(reader.HasFailed());
	// After a short read every later read delivers nothing.
	uint8_t byte = 0;
	EXPECT_FALSE(reader.ReadUInt8(&byte));
}

TEST(BinaryStream, StringEncodings)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(stream);
	EXPECT_TRUE(writer.WriteString("abc"));
	EXPECT_TRUE(writer.WriteString(""));
	EXPECT_TRUE(writer.WriteString(nullptr));
	// "abc" gets a one-byte length prefix; the empty string and nullptr each write a lone zero
	// length.
	EXPECT_EQ(Bytes(stream), (std::vector<unsigned char>{0x03, 'a', 'b', 'c', 0x00, 0x00}));
	EXPECT_EQ(CBinaryWriter::GetStringSize(3), 4u);
	// A length of 200 needs a two-byte 7-bit prefix, so 200 + 2.
	EXPECT_EQ(CBinaryWriter::GetStringSize(200), 202u);

	stream->Rewind();
	CBinaryReader reader(stream);
	size_t length = 99;
	// The returned buffer is terminated, is freed by the caller with delete[], and length receives
	// the character count.
	char* szText = reader.ReadString(&length);
	ASSERT_NE(szText, nullptr);
	EXPECT_STREQ(szText, "abc");
	EXPECT_EQ(length, 3u);
	delete[] szText;
	std::string strEmpty = "x";
	EXPECT_TRUE(reader.ReadString(strEmpty));
	EXPECT_EQ(strEmpty, "");
}

TEST(BinaryStream, StringLengthPastEndAllocatesNothing)
{
	// A declared length of 4 GiB - 1 with three bytes behind it: no allocation, no wrap of L + 1.
	std::vector<unsigned char> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a', 'b', 'c'};
	CBinaryReader reader(Reading(bytes));
	EXPECT_EQ(reader.ReadString(), nullptr);
	EXPECT_TRUE(reader.HasFailed());
	// The reader is left with nothing remaining.
	EXPECT_EQ(reader.GetRemaining(), 0u);

	std::vector<unsigned char> shortText = {0x05, 'a', 'b'};
	CBinaryReader shortReader(Reading(shortText));
	std::string str;
	// A length of 5 with only two bytes behind it fails as well.
	EXPECT_FALSE(shortReader.ReadString(str));
}

TEST(BinaryStream, StringOverCallerLimitFails)
{
	std::vector<unsigned char> bytes = {0x04, 'n', 'a', 'm', 'e'};
	CBinaryReader reader(Reading(bytes));
	std::string str;
	// A declared length of 4 over a limit of 3 is refused, while a limit equal to the length is
	// accepted.
	EXPECT_FALSE(reader.ReadString(str, 3));
	CBinaryReader exact(Reading(bytes));
	EXPECT_TRUE(exact.ReadString(str, 4));
	EXPECT_EQ(str, "name");
}
