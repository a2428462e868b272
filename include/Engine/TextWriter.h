// Writes UTF-8 text; a write at position 0 starts with the byte-order mark.
#pragma once

#include <cstddef>

#include "Engine/AstrelStream.h"

namespace Astrel3D {

class CTextWriter
{
public:
	explicit CTextWriter(Stream* pStream) : m_pStream(pStream) {}

	bool Write(const char* szText, size_t length);
	bool Print(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	bool WriteBOM();

private:
	Strong<Stream> m_pStream;
};

}
