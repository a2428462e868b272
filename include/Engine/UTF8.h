// UTF-8 validity, shared by everything that must hand on or accept only well-formed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Astrel3D {

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of the bytes, or 0 when
// it is broken, overlong, a surrogate or past U+10FFFF.
size_t ValidUTF8SequenceLength(const unsigned char* p, size_t available);

// Appends the code point (at most U+10FFFF) as UTF-8.
void AppendUTF8(std::string& strOut, uint32_t uiCode);

}
