/*
 * Accumulates a CRC-32 over bytes and strings through zlib's crc32, keeping the register
 * uninverted between calls so that data can be fed in any number of pieces with the same result.
 * Strings can be folded to ASCII lower case on the way in, and NameKey builds on that to give a
 * case-insensitive 32-bit key for a name.
 */
#include "Engine/CRC32Hash.h"

#include <cstring>

#include <zlib.h>

namespace Astrel3D {

void CRC32Hash::Add(const void* pData, size_t length)
{
	// zlib's crc32 applies the pre- and post-inversion itself; undo them to keep a raw accumulator.
	const unsigned char* p = static_cast<const unsigned char*>(pData);
	while (length > 0)
	{
		// crc32 takes a uInt length, so a size_t length is fed in slices of at most 1 GiB rather
		// than being truncated when it exceeds that type.
		uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
		m_uiHash = static_cast<uint32_t>(crc32(m_uiHash ^ 0xFFFFFFFFu, p, chunk)) ^ 0xFFFFFFFFu;
		p += chunk;
		length -= chunk;
	}
}

void CRC32Hash::AddUTF8String(const char* szText, size_t length, bool bLowerCase)
{
	if (!szText)
		return;
	// Lower-cased bytes are batched 256 at a time so a long string costs one crc32 call per 256
	// bytes, not one per byte.
	unsigned char buffer[256];
	size_t n = 0;
	// Stops at the given length or at the first NUL, whichever comes first; only ASCII A to Z are
	// folded, so UTF-8 multibyte bytes pass through unchanged.
	for (size_t i = 0; i < length && szText[i]; ++i)
	{
		unsigned char c = static_cast<unsigned char>(szText[i]);
		if (bLowerCase && c >= 'A' && c <= 'Z')
			c = static_cast<unsigned char>(c - 'A' + 'a');
		buffer[n++] = c;
		if (n == sizeof(buffer))
		{
			Add(buffer, n);
			n = 0;
		}
	}
	// Flushes the last partial batch; with n at zero Add does nothing.
	Add(buffer, n);
}

void CRC32Hash::AddString(const char* szText, bool bLowerCase)
{
	if (szText)
		AddUTF8String(szText, std::strlen(szText), bLowerCase);
}

uint32_t CRC32Hash::NameKey(const char* szName)
{
	CRC32Hash hash;
	hash.AddString(szName, true);
	// The result is the inverted register, so two names that differ only in ASCII case give the
	// same key.
	return ~hash.Get();
}

}
