// Builds and reads game protocol messages independently of the server's own stream code,
// so tests pin the wire format from the outside.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TestClient {

constexpr uint32_t PACKET_MAGIC = 0x54523402;

class MessageWriter
{
public:
	// An empty writer, for payloads built without the magic and id header.
	MessageWriter() = default;
	// Starts a game packet: the magic and the id.
	explicit MessageWriter(uint32_t uiId)
	{
		U32(PACKET_MAGIC);
		U32(uiId);
	}

	// Fixed-width values are copied in host byte order, with no conversion.
	MessageWriter& U8(uint8_t v) { return Raw(&v, 1); }
	MessageWriter& U16(uint16_t v) { return Raw(&v, 2); }
	MessageWriter& U32(uint32_t v) { return Raw(&v, 4); }
	MessageWriter& I32(int32_t v) { return Raw(&v, 4); }
	MessageWriter& U64(uint64_t v) { return Raw(&v, 8); }
	MessageWriter& F32(float v) { return Raw(&v, 4); }
	// Seven bits per byte, lowest group first, with the high bit meaning more follows: 300 becomes
	// 0xAC (44 | 0x80), then 0x02.
	MessageWriter& VarInt(uint32_t v)
	{
		while (v > 127)
		{
			U8(static_cast<uint8_t>((v & 0x7F) | 0x80));
			v >>= 7;
		}
		return U8(static_cast<uint8_t>(v));
	}
	MessageWriter& String(const std::string& str)
	{
		// A VarInt length followed by the raw bytes, with no terminator.
		VarInt(static_cast<uint32_t>(str.size()));
		return Raw(str.data(), str.size());
	}
	MessageWriter& Raw(const void* p, size_t n)
	{
		// Empty copies return early, so memcpy never gets the data pointer of an empty string.
		if (n == 0)
			return *this;
		size_t at = m_Bytes.size();
		m_Bytes.resize(at + n);
		std::memcpy(m_Bytes.data() + at, p, n);
		return *this;
	}

	const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
	std::vector<uint8_t> m_Bytes;
};

class MessageReader
{
public:
	explicit MessageReader(const std::vector<uint8_t>& bytes, size_t offset = 0) : m_Bytes(bytes), m_Offset(offset) {}

	bool U8(uint8_t* p) { return Raw(p, 1); }
	bool U16(uint16_t* p) { return Raw(p, 2); }
	bool U32(uint32_t* p) { return Raw(p, 4); }
	bool I32(int32_t* p) { return Raw(p, 4); }
	bool F32(float* p) { return Raw(p, 4); }
	bool VarInt(uint32_t* p)
	{
		uint32_t v = 0;
		// At most five bytes (35 bits cover 32); a fifth byte that still has its high bit set
		// fails.
		for (int i = 0; i < 5; ++i)
		{
			uint8_t b;
			if (!U8(&b))
				return false;
			v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
			if (!(b & 0x80))
			{
				*p = v;
				return true;
			}
		}
		return false;
	}
	bool String(std::string* p)
	{
		uint32_t n;
		// A length longer than what is left fails before any string byte is consumed.
		if (!VarInt(&n) || n > Left())
			return false;
		p->assign(reinterpret_cast<const char*>(m_Bytes.data() + m_Offset), n);
		m_Offset += n;
		return true;
	}
	bool Raw(void* p, size_t n)
	{
		if (n > Left())
			return false;
		std::memcpy(p, m_Bytes.data() + m_Offset, n);
		m_Offset += n;
		return true;
	}
	size_t Left() const { return m_Bytes.size() - m_Offset; }

private:
	// Only a reference is held: the vector must outlive the reader.
	const std::vector<uint8_t>& m_Bytes;
	size_t m_Offset;
};

}
