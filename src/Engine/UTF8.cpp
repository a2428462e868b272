/*
 * Validates single UTF-8 sequences and encodes single code points as UTF-8.
 */
#include "Engine/UTF8.h"

#include <cstdint>

namespace Astrel3D {

// Returns the byte length of a well-formed sequence at p, or 0 for empty input, a bad lead or
// continuation byte, a sequence cut off by available, an overlong form, a surrogate, or a value
// past U+10FFFF.
size_t ValidUTF8SequenceLength(const unsigned char* p, size_t available)
{
	if (available == 0)
		return 0;
	unsigned char c = p[0];
	size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
	// extra >= available means the continuation bytes would run past the buffer.
	if (extra == 4 || extra >= available)
		return 0;
	uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
	for (size_t k = 1; k <= extra; ++k)
	{
		if ((p[k] & 0xC0) != 0x80)
			return 0;
		cp = cp << 6 | (p[k] & 0x3Fu);
	}
	// The minimum value for each length rejects overlong forms: C0 80 decodes to 0, which is below
	// 0x80, so it fails.
	static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
	if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
		return 0;
	return extra + 1;
}

void AppendUTF8(std::string& strOut, uint32_t uiCode)
{
	// Picks the byte count by range and does not check the value itself: 0xE9 gives C3 A9.
	if (uiCode < 0x80)
		strOut += static_cast<char>(uiCode);
	else if (uiCode < 0x800)
	{
		strOut += static_cast<char>(0xC0 | (uiCode >> 6));
		strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
	}
	else if (uiCode < 0x10000)
	{
		strOut += static_cast<char>(0xE0 | (uiCode >> 12));
		strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
		strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
	}
	else
	{
		strOut += static_cast<char>(0xF0 | (uiCode >> 18));
		strOut += static_cast<char>(0x80 | ((uiCode >> 12) & 0x3F));
		strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
		strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
	}
}

}
