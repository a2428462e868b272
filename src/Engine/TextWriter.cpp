/*
 * Writes UTF-8 text to a stream and puts a byte order mark first whenever a write starts at offset
 * 0. Print formats into a fixed buffer and sends the result through Write.
 */
#include "Engine/TextWriter.h"

#include <cstdarg>
#include <cstdio>

#include "Engine/Context.h"

namespace Astrel3D {

static const unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

bool CTextWriter::WriteBOM()
{
	return !m_pStream.IsNull() && m_pStream->Write(UTF8_BOM, sizeof(UTF8_BOM)) == sizeof(UTF8_BOM);
}

bool CTextWriter::Write(const char* szText, size_t length)
{
	if (m_pStream.IsNull())
		return false;
	// A new file gets the mark; appending to an existing one does not.
	if (m_pStream->Tell() == 0 && !WriteBOM())
		return false;
	if (length == 0)
		return true;
	return m_pStream->Write(szText, length) == length;
}

bool CTextWriter::Print(const char* szFormat, ...)
{
	char szBuffer[LOG_MESSAGE_SIZE];
	va_list args;
	va_start(args, szFormat);
	int n = vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
	va_end(args);
	if (n < 0)
		return false;
	// vsnprintf returns the full length it wanted, so longer output is cut to the buffer size
	// minus one, leaving room for the NUL.
	size_t length = static_cast<size_t>(n) < sizeof(szBuffer) ? static_cast<size_t>(n) : sizeof(szBuffer) - 1;
	return Write(szBuffer, length);
}

}
