/*
 * Reads binary values through a stream, with a failure flag that stays set: after any short read,
 * or any read with no stream, every later Read returns 0. Callers can chain several reads and
 * check HasFailed once at the end. Lengths and strings use a 7-bit variable-length prefix.
 */
#include "Engine/BinaryReader.h"

#include <new>

namespace Astrel3D {

size_t CBinaryReader::Read(void* pBuffer, size_t count)
{
	if (count == 0)
		return 0;
	if (m_bFailed || m_pStream.IsNull())
	{
		m_bFailed = true;
		return 0;
	}
	size_t n = m_pStream->Read(pBuffer, count);
	if (n < count)
		m_bFailed = true;
	return n;
}

bool CBinaryReader::ReadVector3D(CVector3D* p, size_t count)
{
	// Every component is attempted even after a failure. The result is true when count is 0 or
	// when at least one component read succeeded, so HasFailed is the check that covers all of
	// them.
	bool bAny = count == 0;
	for (size_t i = 0; i < count; ++i)
	{
		bool bX = ReadSingle(&p[i].x);
		bool bY = ReadSingle(&p[i].y);
		bool bZ = ReadSingle(&p[i].z);
		bAny = bAny || bX || bY || bZ;
	}
	return bAny;
}

bool CBinaryReader::ReadBoolean(bool* p)
{
	uint8_t byte = 0;
	if (!ReadUInt8(&byte))
		return false;
	*p = byte != 0;
	return true;
}

bool CBinaryReader::Read7BitEncodedInt(uint32_t* p)
{
	uint32_t value = 0;
	// Little-endian groups of seven bits, each byte's high bit marking that another byte follows.
	// For example, 0xAC 0x02 gives 0x2C | (2 << 7) = 300.
	for (int i = 0; i < 5; ++i)
	{
		uint8_t byte;
		if (Read(&byte, 1) != 1)
			return false;
		value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
		if (!(byte & 0x80))
		{
			*p = value;
			return true;
		}
	}
	// A fifth byte with its continuation bit set: not a 32-bit value.
	m_bFailed = true;
	return false;
}

bool CBinaryReader::Read7BitEncodedInt(int32_t* p)
{
	uint32_t value;
	if (!Read7BitEncodedInt(&value))
		return false;
	*p = static_cast<int32_t>(value);
	return true;
}

char* CBinaryReader::ReadString(size_t* pLength, size_t maxLength)
{
	uint32_t uiLength;
	if (!Read7BitEncodedInt(&uiLength))
		return nullptr;
	size_t length = uiLength;
	uint64_t remaining = GetRemaining();
	// The length is checked against what the stream still holds and against maxLength before
	// anything is allocated.
	if (length > remaining || length > maxLength)
	{
		// Consume what was there, as a short read would, without trusting the length.
		if (m_pStream)
			m_pStream->Seek(0, SEEK_ORIGIN_END);
		m_bFailed = true;
		return nullptr;
	}
	// The caller owns the returned buffer and frees it with delete[]. It holds length bytes plus a
	// terminator.
	char* szText = new (std::nothrow) char[length + 1];
	if (!szText)
	{
		m_bFailed = true;
		return nullptr;
	}
	if (Read(szText, length) != length)
	{
		delete[] szText;
		return nullptr;
	}
	szText[length] = '\0';
	if (pLength)
		*pLength = length;
	return szText;
}

bool CBinaryReader::ReadString(std::string& strOut, size_t maxLength)
{
	size_t length = 0;
	char* szText = ReadString(&length, maxLength);
	if (!szText)
		return false;
	// Assigning with the explicit length keeps any NUL bytes inside the text.
	strOut.assign(szText, length);
	delete[] szText;
	return true;
}

}
