/*
 * Writes binary values to a stream in the formats CBinaryReader reads, including the 7-bit length
 * prefix and strings framed by it. The size helpers give the byte counts a value will take without
 * writing it.
 */
#include "Engine/BinaryWriter.h"

namespace Astrel3D {

bool CBinaryWriter::Write(const void* pData, size_t count)
{
	if (m_pStream.IsNull())
		return false;
	if (count == 0)
		return true;
	// Any write of more than 0 bytes counts as success here.
	return m_pStream->Write(pData, count) > 0;
}

bool CBinaryWriter::WriteVector3D(const CVector3D& value)
{
	bool bX = WriteSingle(value.x);
	bool bY = WriteSingle(value.y);
	bool bZ = WriteSingle(value.z);
	return bX || bY || bZ;
}

bool CBinaryWriter::WriteVector3D(const CVector3D* p, size_t count)
{
	bool bAny = false;
	for (size_t i = 0; i < count; ++i)
		bAny = WriteVector3D(p[i]) || bAny;
	return count == 0 || bAny;
}

bool CBinaryWriter::Write7BitEncodedInt(uint32_t value)
{
	unsigned char bytes[5];
	size_t n = 0;
	// Emits seven bits at a time, low bits first, setting the high bit on every byte except the
	// last; 300 becomes 0xAC 0x02.
	while (value > 127)
	{
		bytes[n++] = static_cast<unsigned char>((value & 0x7F) | 0x80);
		value >>= 7;
	}
	bytes[n++] = static_cast<unsigned char>(value);
	return Write(bytes, n);
}

bool CBinaryWriter::WriteString(const char* szText)
{
	return WriteString(szText, szText ? std::strlen(szText) : 0);
}

bool CBinaryWriter::WriteString(const char* szText, size_t length)
{
	if (!szText)
		length = 0;
	// The length prefix is 32 bits wide; longer text cannot be framed.
	if (length > UINT32_MAX)
		return false;
	if (!Write7BitEncodedInt(static_cast<uint32_t>(length)))
		return false;
	if (length == 0)
		return true;
	return m_pStream->Write(szText, length) == length;
}

size_t CBinaryWriter::Get7BitEncodedIntSize(uint32_t value)
{
	size_t n = 1;
	while (value > 127)
	{
		value >>= 7;
		++n;
	}
	return n;
}

size_t CBinaryWriter::GetStringSize(size_t length)
{
	// The prefix size plus the text itself; a 200-byte string takes 2 + 200 = 202 bytes.
	return Get7BitEncodedIntSize(static_cast<uint32_t>(length)) + length;
}

}
