// CRC-32 (IEEE 802.3) accumulator; the caller starts with all bits set and inverts the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Astrel3D {

class CRC32Hash
{
public:
	explicit CRC32Hash(uint32_t uiStart = 0xFFFFFFFFu) : m_uiHash(uiStart) {}

	void Add(const void* pData, size_t length);
	// Feeds up to length bytes, stopping at a zero byte; optionally lower-cases ASCII letters.
	void AddUTF8String(const char* szText, size_t length, bool bLowerCase);
	void AddString(const char* szText, bool bLowerCase);
	uint32_t Get() const { return m_uiHash; }

	// The key of a name: CRC-32 of its lower-cased bytes, so names are case-insensitive.
	static uint32_t NameKey(const char* szName);

private:
	uint32_t m_uiHash;
};

}
