/*
 * Reads a whole stream into memory as UTF-8 text on first use, then serves bytes, characters and
 * lines from that buffer. Load detects a UTF-8, UTF-32BE, UTF-16LE or UTF-16BE byte order mark,
 * strips it and converts the rest to UTF-8; without a mark the bytes are kept unchanged. Every
 * public method calls Load first, so the stream is read at most once and m_Position indexes the
 * converted text, not the source.
 */
#include "Engine/TextReader.h"

#include "Engine/UTF8.h"

#include <cstring>
#include <vector>

namespace Astrel3D {

// A code point the text cannot hold (a lone surrogate, past U+10FFFF) becomes U+FFFD.
static void AppendCodePoint(std::string& str, uint32_t c)
{
	AppendUTF8(str, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
}

static void ConvertUTF16(const unsigned char* p, size_t n, bool bBigEndian, std::string& out)
{
	// Builds one 16-bit unit from two bytes in the chosen byte order.
	auto unit = [&](size_t i) -> uint32_t {
		return bBigEndian ? (static_cast<uint32_t>(p[i]) << 8 | p[i + 1]) : (static_cast<uint32_t>(p[i + 1]) << 8 | p[i]);
	};
	size_t i = 0;
	// A trailing odd byte is dropped.
	for (; i + 1 < n; i += 2)
	{
		uint32_t c = unit(i);
		// A high surrogate joins the next unit only when that unit is a low surrogate; otherwise
		// it stands alone and becomes U+FFFD. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
		// 0x1F600.
		if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n)
		{
			uint32_t low = unit(i + 2);
			if (low >= 0xDC00 && low <= 0xDFFF)
			{
				c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
				i += 2;
			}
		}
		AppendCodePoint(out, c);
	}
}

static void ConvertUTF32BE(const unsigned char* p, size_t n, std::string& out)
{
	// Up to three trailing bytes that fall short of a full unit are dropped.
	for (size_t i = 0; i + 3 < n; i += 4)
		AppendCodePoint(out, static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
			static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3]);
}

const std::string* CTextReader::LoadText()
{
	return Load() ? &m_strText : nullptr;
}

bool CTextReader::Load()
{
	if (m_bLoaded)
		return true;
	// The flag is set before any failure, so a missing or oversized stream is never read again,
	// and later calls return true with the text as it stands.
	m_bLoaded = true;
	if (m_pStream.IsNull())
		return false;
	uint64_t remaining = m_pStream->GetRemaining();
	if (remaining > MAX_TEXT_SIZE)
		return false;
	std::vector<unsigned char> raw(static_cast<size_t>(remaining));
	// After a short read, only the bytes actually read are kept.
	size_t n = raw.empty() ? 0 : m_pStream->Read(raw.data(), raw.size());
	raw.resize(n);

	const unsigned char* p = raw.data();
	if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
		m_strText.assign(reinterpret_cast<const char*>(p + 3), n - 3);
	else if (n >= 4 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0xFE && p[3] == 0xFF)
	{
		m_eEncoding = TEXT_ENCODING_UTF32BE;
		ConvertUTF32BE(p + 4, n - 4, m_strText);
	}
	else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
	{
		m_eEncoding = TEXT_ENCODING_UTF16LE;
		ConvertUTF16(p + 2, n - 2, false, m_strText);
	}
	else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
	{
		m_eEncoding = TEXT_ENCODING_UTF16BE;
		ConvertUTF16(p + 2, n - 2, true, m_strText);
	}
	else
		m_strText.assign(reinterpret_cast<const char*>(p), n);
	return true;
}

eTextEncoding CTextReader::GetEncoding()
{
	Load();
	return m_eEncoding;
}

size_t CTextReader::Read(void* pBuffer, size_t count)
{
	Load();
	if (m_Position >= m_strText.size())
		return 0;
	size_t n = std::min(count, m_strText.size() - m_Position);
	std::memcpy(pBuffer, m_strText.data() + m_Position, n);
	m_Position += n;
	return n;
}

bool CTextReader::ReadCharacter(uint32_t* pCharacter)
{
	Load();
	if (m_Position >= m_strText.size())
		return false;
	const unsigned char* p = reinterpret_cast<const unsigned char*>(m_strText.data());
	size_t size = m_strText.size();
	unsigned char lead = p[m_Position];
	if (lead < 0x80)
	{
		*pCharacter = lead;
		++m_Position;
		return true;
	}
	size_t extra;
	uint32_t c;
	if ((lead & 0xE0) == 0xC0) { extra = 1; c = lead & 0x1F; }
	else if ((lead & 0xF0) == 0xE0) { extra = 2; c = lead & 0x0F; }
	else if ((lead & 0xF8) == 0xF0) { extra = 3; c = lead & 0x07; }
	else
	{
		// A stray continuation or invalid lead byte stands for itself.
		*pCharacter = lead;
		++m_Position;
		return true;
	}
	// A sequence must fit before the end: with a lead of 0xC3 as the last byte, extra is 1 and
	// size - m_Position is 1, so the call fails and the position stays put.
	if (extra >= size - m_Position)
		return false;
	for (size_t i = 1; i <= extra; ++i)
	{
		unsigned char b = p[m_Position + i];
		// A bad continuation byte fails without moving the position, so the next call meets the
		// same lead byte again.
		if ((b & 0xC0) != 0x80)
			return false;
		c = c << 6 | (b & 0x3F);
	}
	m_Position += extra + 1;
	*pCharacter = c;
	return true;
}

bool CTextReader::ReadLine(char* szBuffer, size_t size, size_t* pLength)
{
	Load();
	if (m_Position >= m_strText.size() || size == 0)
		return false;
	// Lines end at '\n' and a '\r' just before it is dropped, so CRLF and LF both work; a lone
	// '\r' stays in the line.
	size_t end = m_strText.find('\n', m_Position);
	bool bLineFeed = end != std::string::npos;
	if (!bLineFeed)
		end = m_strText.size();
	size_t next = bLineFeed ? end + 1 : end;
	size_t length = end - m_Position;
	if (bLineFeed && length > 0 && m_strText[end - 1] == '\r')
		--length;
	// A line that does not fit with its terminating NUL fails and leaves the position unchanged,
	// so the caller can retry with a larger buffer.
	if (length > size - 1)
		return false;
	std::memcpy(szBuffer, m_strText.data() + m_Position, length);
	szBuffer[length] = '\0';
	if (pLength)
		*pLength = length;
	m_Position = next;
	return true;
}

uint64_t CTextReader::Tell()
{
	Load();
	return m_Position;
}

bool CTextReader::Seek(int64_t offset, int whence)
{
	Load();
	int64_t base;
	switch (whence)
	{
	case SEEK_ORIGIN_BEGIN: base = 0; break;
	case SEEK_ORIGIN_CURRENT: base = static_cast<int64_t>(m_Position); break;
	case SEEK_ORIGIN_END: base = static_cast<int64_t>(m_strText.size()); break;
	default: return false;
	}
	int64_t target;
	// The target must lie between 0 and the text length inclusive; seeking exactly to the end is
	// allowed.
	if (__builtin_add_overflow(base, offset, &target) || target < 0 || static_cast<uint64_t>(target) > m_strText.size())
		return false;
	m_Position = static_cast<size_t>(target);
	return true;
}

uint64_t CTextReader::GetLength()
{
	Load();
	return m_strText.size();
}

}
