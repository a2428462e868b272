// Byte streams: memory windows, growable buffers, packets, files and ranges.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "Engine/AstrelReference.h"

namespace Astrel3D {

enum eSeekOrigin : int
{
	SEEK_ORIGIN_BEGIN = 0,
	SEEK_ORIGIN_CURRENT = 1,
	SEEK_ORIGIN_END = 2,
};

class Stream : public CBaseObject
{
public:
	virtual size_t Read(void* pBuffer, size_t count) = 0;
	virtual size_t Write(const void* pData, size_t count) = 0;
	virtual bool Seek(int64_t offset, int whence) = 0;
	virtual uint64_t Tell() = 0;
	virtual uint64_t GetLength();
	virtual bool SetModifiedTime(time_t time);

	bool Rewind() { return Seek(0, SEEK_ORIGIN_BEGIN); }
	// Bytes between the position and the end; what a length field is checked against.
	uint64_t GetRemaining();

protected:
	// The position a seek asks for, or -1 when it is negative or overflows.
	static int64_t ResolveSeek(int64_t offset, int whence, uint64_t position, uint64_t length);
};

// A fixed window over memory the stream does not own.
class CMemoryStream : public Stream
{
public:
	CMemoryStream(void* pData, size_t length, bool bReadable, bool bWritable);
	CMemoryStream(const void* pData, size_t length);

	size_t Read(void* pBuffer, size_t count) override;
	size_t Write(const void* pData, size_t count) override;
	bool Seek(int64_t offset, int whence) override;
	uint64_t Tell() override { return m_Position; }
	uint64_t GetLength() override { return m_Length; }

	const unsigned char* GetData() const { return m_pData; }

private:
	unsigned char* m_pData;
	size_t m_Length;
	size_t m_Position = 0;
	uint8_t m_Access;
};

// A growable buffer that owns its memory; the first 256 bytes live inline.
class CUnlimitedStream : public Stream
{
public:
	static constexpr size_t INLINE_SIZE = 256;

	CUnlimitedStream();
	~CUnlimitedStream() override;

	size_t Read(void* pBuffer, size_t count) override;
	size_t Write(const void* pData, size_t count) override;
	bool Seek(int64_t offset, int whence) override;
	uint64_t Tell() override { return m_Position; }
	uint64_t GetLength() override { return m_Length; }

	bool Reserve(size_t capacity);
	// Empties the stream and keeps its storage for reuse.
	void Clear() { m_Position = m_Length = 0; }
	// Copies length bytes from offset to another stream; false when the range is not all there.
	bool WriteTo(Stream* pTarget, size_t offset, size_t length);

	const unsigned char* GetData() const { return m_pData; }
	size_t GetCapacity() const { return m_Capacity; }
	bool IsInline() const { return m_pData == m_Inline; }

private:
	// Grows the storage to hold newLength bytes; the gap past the old length is zero-filled.
	bool GrowTo(size_t newLength);

	unsigned char m_Inline[INLINE_SIZE];
	unsigned char* m_pData;
	size_t m_Capacity = INLINE_SIZE;
	size_t m_Position = 0;
	size_t m_Length = 0;
};

constexpr uint32_t PACKET_MAGIC = 0x54523402;
constexpr size_t PACKET_HEADER_SIZE = 8;

class Packet : public CUnlimitedStream
{
public:
	Packet() = default;
	explicit Packet(uint32_t uiId);
};

// Reads the eight-byte header; false when it is short or the magic differs.
bool ReadPacketHeader(Stream* pStream, uint32_t* puiId);

// A standard I/O file; the stream closes it.
class CStandardStream : public Stream
{
public:
	explicit CStandardStream(FILE* pFile);
	~CStandardStream() override;

	size_t Read(void* pBuffer, size_t count) override;
	size_t Write(const void* pData, size_t count) override;
	bool Seek(int64_t offset, int whence) override;
	uint64_t Tell() override;
	FILE* GetFile() const { return m_pFile; }

private:
	FILE* m_pFile;
};

// A window of another stream.
class CStreamRangeStream : public Stream
{
public:
	CStreamRangeStream(Stream* pParent, uint64_t offset, uint64_t length);

	size_t Read(void* pBuffer, size_t count) override;
	size_t Write(const void* pData, size_t count) override;
	bool Seek(int64_t offset, int whence) override;
	uint64_t Tell() override { return m_Position; }
	uint64_t GetLength() override { return m_Length; }

private:
	Strong<Stream> m_pParent;
	uint64_t m_Offset;
	uint64_t m_Length;
	uint64_t m_Position = 0;
};

}
