/*
 * Byte streams over memory, a growable buffer, a C FILE and a window of another stream, all
 * sharing the base Stream's length and seek arithmetic. Each subclass supplies Read, Write, Seek
 * and Tell. The base derives GetLength by seeking to the end and back, and GetRemaining from that;
 * ResolveSeek turns an origin and offset into an absolute position that each subclass then bounds
 * for itself. Reads and writes return the number of bytes moved, and 0 when refused. Packet and
 * ReadPacketHeader frame a message with a header of two 32-bit words, a magic value then an id,
 * through the binary writer and reader.
 */
#include "Engine/AstrelStream.h"

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Astrel3D {

// Moves the position to the end to learn the length and then back to where it was, so it changes
// state briefly and needs a seekable stream. If the seek to the end fails, the current position is
// returned as the length.
uint64_t Stream::GetLength()
{
	uint64_t position = Tell();
	if (!Seek(0, SEEK_ORIGIN_END))
		return position;
	uint64_t length = Tell();
	Seek(static_cast<int64_t>(position), SEEK_ORIGIN_BEGIN);
	return length;
}

// The base stream cannot set a modification time, so it always reports failure.
bool Stream::SetModifiedTime(time_t)
{
	return false;
}

uint64_t Stream::GetRemaining()
{
	uint64_t position = Tell();
	uint64_t length = GetLength();
	// Clamped at 0 for a position past the end, which a FILE stream allows after a seek beyond its
	// length.
	return length > position ? length - position : 0;
}

// Gives -1 for an unknown origin, for an overflowing sum, or for a result before the start; upper
// bounds are left to each caller. For example, position 10 with offset -4 from CURRENT gives 6,
// while offset -1 from BEGIN gives -1.
int64_t Stream::ResolveSeek(int64_t offset, int whence, uint64_t position, uint64_t length)
{
	int64_t base;
	switch (whence)
	{
	case SEEK_ORIGIN_BEGIN: base = 0; break;
	case SEEK_ORIGIN_CURRENT: base = static_cast<int64_t>(position); break;
	case SEEK_ORIGIN_END: base = static_cast<int64_t>(length); break;
	default: return -1;
	}
	int64_t result;
	if (__builtin_add_overflow(base, offset, &result) || result < 0)
		return -1;
	return result;
}

// A null buffer forces the length to 0, so every read and write then returns 0. Bit 1 of m_Access
// allows reads and bit 2 allows writes.
CMemoryStream::CMemoryStream(void* pData, size_t length, bool bReadable, bool bWritable)
	: m_pData(static_cast<unsigned char*>(pData)), m_Length(pData ? length : 0),
	  m_Access(static_cast<uint8_t>((bReadable ? 1 : 0) | (bWritable ? 2 : 0)))
{
}

// Only the read bit is set, so Write refuses every call and the const data is never written
// through the cast.
CMemoryStream::CMemoryStream(const void* pData, size_t length)
	: CMemoryStream(const_cast<void*>(pData), length, true, false)
{
}

size_t CMemoryStream::Read(void* pBuffer, size_t count)
{
	if (!(m_Access & 1) || m_Position >= m_Length)
		return 0;
	size_t n = std::min(count, m_Length - m_Position);
	if (n)
		std::memcpy(pBuffer, m_pData + m_Position, n);
	m_Position += n;
	return n;
}

size_t CMemoryStream::Write(const void* pData, size_t count)
{
	// All or nothing: a write that does not fit in the fixed window writes no bytes. With length 8
	// and position 6, a write of 3 bytes returns 0.
	if (!(m_Access & 2) || m_Position > m_Length || count > m_Length - m_Position)
		return 0;
	if (count)
		std::memcpy(m_pData + m_Position, pData, count);
	m_Position += count;
	return count;
}

bool CMemoryStream::Seek(int64_t offset, int whence)
{
	// Past the end is refused: the window cannot grow, and a later read must not leave it.
	int64_t target = ResolveSeek(offset, whence, m_Position, m_Length);
	if (target < 0 || static_cast<uint64_t>(target) > m_Length)
		return false;
	m_Position = static_cast<size_t>(target);
	return true;
}

CUnlimitedStream::CUnlimitedStream() : m_pData(m_Inline)
{
}

CUnlimitedStream::~CUnlimitedStream()
{
	if (m_pData != m_Inline)
		std::free(m_pData);
}

// The first growth moves off the inline buffer with malloc and copies the m_Length bytes in use;
// later growth uses realloc. On failure the old buffer and capacity stay as they were.
bool CUnlimitedStream::Reserve(size_t capacity)
{
	if (capacity <= m_Capacity)
		return true;
	unsigned char* pNew;
	if (m_pData == m_Inline)
	{
		pNew = static_cast<unsigned char*>(std::malloc(capacity));
		if (!pNew)
			return false;
		std::memcpy(pNew, m_Inline, m_Length);
	}
	else
	{
		pNew = static_cast<unsigned char*>(std::realloc(m_pData, capacity));
		if (!pNew)
			return false;
	}
	m_pData = pNew;
	m_Capacity = capacity;
	return true;
}

bool CUnlimitedStream::GrowTo(size_t newLength)
{
	if (newLength > m_Capacity)
	{
		// Capacity doubles from the current one, or from 1 when empty, until it covers the new
		// length. For example, capacity 64 and a new length of 200 give 128 and then 256. Near the
		// size_t limit it takes the exact length, so the doubling cannot overflow.
		size_t capacity = m_Capacity ? m_Capacity : 1;
		while (capacity < newLength)
		{
			if (capacity > std::numeric_limits<size_t>::max() / 2)
			{
				capacity = newLength;
				break;
			}
			capacity *= 2;
		}
		if (!Reserve(capacity))
			return false;
	}
	// New bytes between the old and new length are zeroed. GrowTo never shortens the stream.
	if (newLength > m_Length)
	{
		std::memset(m_pData + m_Length, 0, newLength - m_Length);
		m_Length = newLength;
	}
	return true;
}

size_t CUnlimitedStream::Write(const void* pData, size_t count)
{
	if (count == 0)
		return 0;
	size_t end;
	// Position plus count is checked for overflow before growing. A write before the end
	// overwrites bytes in place and extends the length only past the old end.
	if (__builtin_add_overflow(m_Position, count, &end) || !GrowTo(end))
		return 0;
	std::memcpy(m_pData + m_Position, pData, count);
	m_Position = end;
	return count;
}

size_t CUnlimitedStream::Read(void* pBuffer, size_t count)
{
	// The buffer has no access bits, so reads are limited only by the length.
	if (m_Position >= m_Length)
		return 0;
	size_t n = std::min(count, m_Length - m_Position);
	std::memcpy(pBuffer, m_pData + m_Position, n);
	m_Position += n;
	return n;
}

bool CUnlimitedStream::Seek(int64_t offset, int whence)
{
	int64_t target = ResolveSeek(offset, whence, m_Position, m_Length);
	if (target < 0)
		return false;
	// Seeking past the end raises the length; the gap is stored as zeros so reads stay in bounds.
	if (static_cast<uint64_t>(target) > m_Length && !GrowTo(static_cast<size_t>(target)))
		return false;
	m_Position = static_cast<size_t>(target);
	return true;
}

bool CUnlimitedStream::WriteTo(Stream* pTarget, size_t offset, size_t length)
{
	// The range is checked as length > m_Length - offset, so offset plus length cannot overflow.
	// An empty range succeeds without touching the target.
	if (!pTarget || offset > m_Length || length > m_Length - offset)
		return false;
	if (length == 0)
		return true;
	return pTarget->Write(m_pData + offset, length) == length;
}

Packet::Packet(uint32_t uiId)
{
	// The header is written into the packet itself at construction: the magic word first, then the
	// id.
	CBinaryWriter writer(this);
	writer.WriteUInt32(PACKET_MAGIC);
	writer.WriteUInt32(uiId);
}

bool ReadPacketHeader(Stream* pStream, uint32_t* puiId)
{
	CBinaryReader reader(pStream);
	uint32_t uiMagic = 0, uiId = 0;
	reader.ReadUInt32(&uiMagic);
	reader.ReadUInt32(&uiId);
	// HasFailed covers a short read of either word. *puiId is left untouched on any failure.
	if (reader.HasFailed() || uiMagic != PACKET_MAGIC)
		return false;
	*puiId = uiId;
	return true;
}

CStandardStream::CStandardStream(FILE* pFile) : m_pFile(pFile)
{
}

// The stream owns the FILE and closes it when destroyed. A null FILE makes every operation return
// 0 or false.
CStandardStream::~CStandardStream()
{
	if (m_pFile)
		fclose(m_pFile);
}

size_t CStandardStream::Read(void* pBuffer, size_t count)
{
	return m_pFile ? fread(pBuffer, 1, count, m_pFile) : 0;
}

size_t CStandardStream::Write(const void* pData, size_t count)
{
	return m_pFile ? fwrite(pData, 1, count, m_pFile) : 0;
}

bool CStandardStream::Seek(int64_t offset, int whence)
{
	if (!m_pFile)
		return false;
	int iWhence;
	switch (whence)
	{
	case SEEK_ORIGIN_BEGIN: iWhence = SEEK_SET; break;
	case SEEK_ORIGIN_CURRENT: iWhence = SEEK_CUR; break;
	case SEEK_ORIGIN_END: iWhence = SEEK_END; break;
	default: return false;
	}
	// The engine's origins map onto the C SEEK_ constants, and any other value is refused before
	// fseeko is called.
	return fseeko(m_pFile, static_cast<off_t>(offset), iWhence) == 0;
}

uint64_t CStandardStream::Tell()
{
	if (!m_pFile)
		return 0;
	off_t position = ftello(m_pFile);
	// An ftello error (-1) is reported as position 0.
	return position < 0 ? 0 : static_cast<uint64_t>(position);
}

// A window of length bytes that begins at offset in the parent. m_Position is relative to the
// window's start.
CStreamRangeStream::CStreamRangeStream(Stream* pParent, uint64_t offset, uint64_t length)
	: m_pParent(pParent), m_Offset(offset), m_Length(length)
{
}

size_t CStreamRangeStream::Read(void* pBuffer, size_t count)
{
	if (m_pParent.IsNull() || m_Position >= m_Length)
		return 0;
	// The parent is seeked to the absolute place before every read, so other users of the same
	// parent cannot leave this window reading from the wrong place.
	if (!m_pParent->Seek(static_cast<int64_t>(m_Offset + m_Position), SEEK_ORIGIN_BEGIN))
		return 0;
	size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_Length - m_Position));
	n = m_pParent->Read(pBuffer, n);
	m_Position += n;
	return n;
}

size_t CStreamRangeStream::Write(const void* pData, size_t count)
{
	// As with the memory stream, a write that would cross the window's end is refused whole. The
	// position advances by what the parent actually wrote.
	if (m_pParent.IsNull() || m_Position > m_Length || count > m_Length - m_Position)
		return 0;
	if (!m_pParent->Seek(static_cast<int64_t>(m_Offset + m_Position), SEEK_ORIGIN_BEGIN))
		return 0;
	size_t n = m_pParent->Write(pData, count);
	m_Position += n;
	return n;
}

bool CStreamRangeStream::Seek(int64_t offset, int whence)
{
	int64_t target = ResolveSeek(offset, whence, m_Position, m_Length);
	// A position equal to the length is allowed, but nothing beyond it.
	if (target < 0 || static_cast<uint64_t>(target) > m_Length)
		return false;
	m_Position = static_cast<uint64_t>(target);
	return true;
}

}
