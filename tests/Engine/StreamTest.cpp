/*
 * Checks the byte streams: the header a Packet starts with and that ReadPacketHeader parses, the
 * growable CUnlimitedStream with its inline buffer, the fixed CMemoryStream with its read and
 * write flags, a CStreamRangeStream window over a parent, and CStandardStream over a temporary
 * FILE. Each test writes, seeks and reads through the shared Stream calls, then checks lengths,
 * positions and bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "Engine/AstrelStream.h"

using namespace Astrel3D;

// Copies exactly GetLength bytes from GetData, so the result holds what was written and none of
// the spare capacity.
static std::vector<unsigned char> Contents(CUnlimitedStream& stream)
{
	return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetLength());
}

TEST(Stream, PacketHeaderBytes)
{
	Strong<Packet> packet = Adopt(new Packet(7));
	// A new packet holds only its header: four fixed bytes, then the id 7 as a four-byte value
	// with its low byte first.
	EXPECT_EQ(Contents(*packet), (std::vector<unsigned char>{0x02, 0x34, 0x52, 0x54, 0x07, 0, 0, 0}));
	// The header write left the position at the end, where ReadPacketHeader would find nothing, so
	// the stream is rewound first.
	packet->Rewind();
	uint32_t uiId = 0;
	EXPECT_TRUE(ReadPacketHeader(packet, &uiId));
	EXPECT_EQ(uiId, 7u);
}

TEST(Stream, PacketHeaderRejectsShortAndForeign)
{
	// One byte short of the eight-byte header.
	const unsigned char shortHeader[] = {0x02, 0x34, 0x52, 0x54, 0x07};
	// Differs from a real header only in its fourth byte.
	const unsigned char foreign[] = {0x02, 0x34, 0x52, 0x55, 0x07, 0, 0, 0};
	// Seeded with 99 to show that a failed read leaves the id untouched.
	uint32_t uiId = 99;
	Strong<Stream> a = Adopt<Stream>(new CMemoryStream(shortHeader, sizeof(shortHeader)));
	Strong<Stream> b = Adopt<Stream>(new CMemoryStream(foreign, sizeof(foreign)));
	EXPECT_FALSE(ReadPacketHeader(a, &uiId));
	EXPECT_FALSE(ReadPacketHeader(b, &uiId));
	EXPECT_EQ(uiId, 99u);
}

TEST(Stream, UnlimitedStaysInlineUpTo256Bytes)
{
	CUnlimitedStream* pStream = new CUnlimitedStream();
	Strong<CUnlimitedStream> ref = Adopt(pStream);
	std::vector<unsigned char> data(256, 0xAB);
	EXPECT_EQ(pStream->Write(data.data(), data.size()), 256u);
	EXPECT_TRUE(pStream->IsInline());
	EXPECT_EQ(pStream->Write(data.data(), 1), 1u);
	EXPECT_FALSE(pStream->IsInline());
	// One byte past the 256 inline bytes moves the data to the heap, and the capacity becomes 512,
	// twice the inline size, not the 257 needed.
	EXPECT_EQ(pStream->GetCapacity(), 512u);
	EXPECT_EQ(pStream->GetLength(), 257u);
	// The content survives the move to the heap.
	EXPECT_EQ(Contents(*pStream), std::vector<unsigned char>(257, 0xAB));
}

TEST(Stream, UnlimitedSeekPastEndZeroFills)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	stream->Write("ab", 2);
	// Seeking to 1000, past the two written bytes, extends the length to 1000; bytes 2 to 999 read
	// back as zero.
	ASSERT_TRUE(stream->Seek(1000, SEEK_ORIGIN_BEGIN));
	EXPECT_EQ(stream->GetLength(), 1000u);
	stream->Write("z", 1);
	stream->Rewind();
	std::vector<unsigned char> buffer(2000, 0xFF);
	// The buffer asks for 2000 bytes but only 1001 come back: the 1000 from the seek plus the z.
	EXPECT_EQ(stream->Read(buffer.data(), buffer.size()), 1001u);
	EXPECT_EQ(buffer[0], 'a');
	EXPECT_EQ(buffer[2], 0);
	EXPECT_EQ(buffer[999], 0);
	EXPECT_EQ(buffer[1000], 'z');
	// A negative absolute position and an origin value outside the known ones both fail.
	EXPECT_FALSE(stream->Seek(-1, SEEK_ORIGIN_BEGIN));
	EXPECT_FALSE(stream->Seek(0, 3));
}

TEST(Stream, MemoryStreamBounds)
{
	unsigned char data[4] = {1, 2, 3, 4};
	Strong<CMemoryStream> stream = Adopt(new CMemoryStream(data, sizeof(data), true, true));
	// The three bytes fill positions 0 to 2 and leave the position at 3.
	EXPECT_EQ(stream->Write("xyz", 3), 3u);
	// A write that would cross the end writes nothing.
	EXPECT_EQ(stream->Write("xy", 2), 0u);
	// The fourth byte keeps its old value, so nothing was partly written.
	EXPECT_EQ(data[3], 4);
	EXPECT_EQ(stream->Tell(), 3u);
	// A seek past the end fails and leaves the position, so later reads stay inside.
	EXPECT_FALSE(stream->Seek(100, SEEK_ORIGIN_CURRENT));
	EXPECT_EQ(stream->Tell(), 3u);
	// Seeking exactly to the end is allowed, and a read there returns 0.
	EXPECT_TRUE(stream->Seek(4, SEEK_ORIGIN_BEGIN));
	unsigned char byte;
	EXPECT_EQ(stream->Read(&byte, 1), 0u);
	// Seeking -1 from the end lands on the last byte, position 3.
	EXPECT_TRUE(stream->Seek(-1, SEEK_ORIGIN_END));
	EXPECT_EQ(stream->Read(&byte, 1), 1u);
	EXPECT_EQ(byte, 4);
}

TEST(Stream, MemoryStreamAccessFlags)
{
	unsigned char data[2] = {1, 2};
	Strong<CMemoryStream> readOnly = Adopt(new CMemoryStream(data, 2, true, false));
	Strong<CMemoryStream> writeOnly = Adopt(new CMemoryStream(data, 2, false, true));
	unsigned char byte;
	// Each flag alone gates its own direction, and neither stream changed the shared buffer.
	EXPECT_EQ(readOnly->Write("x", 1), 0u);
	EXPECT_EQ(writeOnly->Read(&byte, 1), 0u);
	EXPECT_EQ(data[0], 1);
}

TEST(Stream, RangeStreamWindow)
{
	Strong<CUnlimitedStream> parent = Adopt(new CUnlimitedStream());
	parent->Write("0123456789", 10);
	// A window of four bytes starting at parent offset 3.
	Strong<CStreamRangeStream> range = Adopt(new CStreamRangeStream(parent, 3, 4));
	char buffer[16] = {};
	// Reading stops at the window's end even though the buffer has room for 16.
	EXPECT_EQ(range->Read(buffer, sizeof(buffer)), 4u);
	EXPECT_STREQ(buffer, "3456");
	EXPECT_EQ(range->GetLength(), 4u);
	// 5 lies past the window's length of 4.
	EXPECT_FALSE(range->Seek(5, SEEK_ORIGIN_BEGIN));
	EXPECT_TRUE(range->Seek(-2, SEEK_ORIGIN_END));
	// From window position 2 (parent offset 5), three bytes would cross the window's end, so
	// nothing is written; the two that fit land at parent offsets 5 and 6.
	EXPECT_EQ(range->Write("abc", 3), 0u);
	EXPECT_EQ(range->Write("ab", 2), 2u);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(parent->GetData()), 10), "01234ab789");
}

TEST(Stream, StandardStreamReadWriteSeek)
{
	FILE* pFile = tmpfile();
	ASSERT_NE(pFile, nullptr);
	Strong<CStandardStream> stream = Adopt(new CStandardStream(pFile));
	EXPECT_EQ(stream->Write("hello", 5), 5u);
	EXPECT_EQ(stream->GetLength(), 5u);
	EXPECT_EQ(stream->Tell(), 5u);
	EXPECT_TRUE(stream->Seek(1, SEEK_ORIGIN_BEGIN));
	char buffer[8] = {};
	EXPECT_EQ(stream->Read(buffer, 8), 4u);
	EXPECT_STREQ(buffer, "ello");
	// An unknown origin fails. After the four-byte read the position is already at 5, the length,
	// so nothing remains.
	EXPECT_FALSE(stream->Seek(0, 7));
	EXPECT_EQ(stream->GetRemaining(), 0u);
}
