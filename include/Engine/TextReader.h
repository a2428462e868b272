// Reads text files of any of the common encodings as UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/AstrelStream.h"

namespace Astrel3D {

enum eTextEncoding
{
	TEXT_ENCODING_UTF8,
	TEXT_ENCODING_UTF16LE,
	TEXT_ENCODING_UTF16BE,
	TEXT_ENCODING_UTF32BE,
};

class CTextReader
{
public:
	// Text files bigger than this are not read; none of the server's come close.
	static constexpr uint64_t MAX_TEXT_SIZE = 64ull * 1024 * 1024;

	explicit CTextReader(Stream* pStream) : m_pStream(pStream) {}

	size_t Read(void* pBuffer, size_t count);
	// One UTF-8 character; false at the end or on a broken sequence.
	bool ReadCharacter(uint32_t* pCharacter);
	// The next line without its line feed and one carriage return before it. False at
	// the end of the text, and when the line does not fit in size - 1 bytes (the reader
	// then stays at the start of that line).
	bool ReadLine(char* szBuffer, size_t size, size_t* pLength = nullptr);

	uint64_t Tell();
	bool Seek(int64_t offset, int whence);
	uint64_t GetLength();
	eTextEncoding GetEncoding();
	// The whole text from its start, loading it first; null when no text could be loaded.
	const std::string* LoadText();

private:
	bool Load();

	Strong<Stream> m_pStream;
	bool m_bLoaded = false;
	eTextEncoding m_eEncoding = TEXT_ENCODING_UTF8;
	std::string m_strText;
	size_t m_Position = 0;
};

}
