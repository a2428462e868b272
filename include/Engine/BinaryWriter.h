// Writes the primitive encodings: little-endian numbers, 7-bit integers, strings.
#pragma once

#include <cstdint>
#include <cstring>

#include "Engine/AstrelStream.h"
#include "Engine/Vector3D.h"

namespace Astrel3D {

// Writes through the single stream given at construction; a write that reports true may still have
// been cut short, since only at least one accepted byte is checked.
class CBinaryWriter
{
public:
	explicit CBinaryWriter(Stream* pStream) : m_pStream(pStream) {}

	Stream* GetStream() const { return m_pStream; }

	// Each write is true when the stream accepted at least one byte.
	bool Write(const void* pData, size_t count);
	bool WriteInt8(int8_t value) { return WriteRaw(value); }
	bool WriteUInt8(uint8_t value) { return WriteRaw(value); }
	bool WriteInt16(int16_t value) { return WriteRaw(value); }
	bool WriteUInt16(uint16_t value) { return WriteRaw(value); }
	bool WriteInt32(int32_t value) { return WriteRaw(value); }
	bool WriteUInt32(uint32_t value) { return WriteRaw(value); }
	bool WriteInt64(int64_t value) { return WriteRaw(value); }
	bool WriteUInt64(uint64_t value) { return WriteRaw(value); }
	bool WriteSingle(float value) { return WriteRaw(value); }
	bool WriteDouble(double value) { return WriteRaw(value); }
	// One byte on the wire: 1 for true, 0 for false.
	bool WriteBoolean(bool value) { return WriteUInt8(value ? 1 : 0); }
	bool WriteVector3D(const CVector3D& value);

	// Array forms: elements back to back, no count in front.
	bool WriteUInt8(const uint8_t* p, size_t count) { return WriteArray(p, count); }
	bool WriteUInt16(const uint16_t* p, size_t count) { return WriteArray(p, count); }
	bool WriteInt32(const int32_t* p, size_t count) { return WriteArray(p, count); }
	bool WriteUInt32(const uint32_t* p, size_t count) { return WriteArray(p, count); }
	bool WriteSingle(const float* p, size_t count) { return WriteArray(p, count); }
	bool WriteVector3D(const CVector3D* p, size_t count);

	bool Write7BitEncodedInt(uint32_t value);
	// The signed value is reinterpreted as unsigned, so -1 goes out as the encoding of 0xFFFFFFFF.
	bool Write7BitEncodedInt(int32_t value) { return Write7BitEncodedInt(static_cast<uint32_t>(value)); }
	// True when the length prefix was written and every text byte was accepted.
	bool WriteString(const char* szText);
	bool WriteString(const char* szText, size_t length);

	static size_t Get7BitEncodedIntSize(uint32_t value);
	static size_t GetStringSize(size_t length);

private:
	template<class T>
	bool WriteRaw(T value)
	{
		// Copying the value's native bytes matches the wire order only on little-endian hosts, so
		// other builds fail to compile.
		static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is little-endian");
		unsigned char bytes[sizeof(T)];
		// Copying into a byte array reads the value's representation without type-punning through
		// a pointer.
		std::memcpy(bytes, &value, sizeof(T));
		return Write(bytes, sizeof(T));
	}

	template<class T>
	bool WriteArray(const T* p, size_t count)
	{
		bool bAny = false;
		for (size_t i = 0; i < count; ++i)
			bAny = WriteRaw(p[i]) || bAny;
		// An empty array counts as success; otherwise, with three elements of which only the first
		// is accepted, the result is still true.
		return count == 0 || bAny;
	}

	Strong<Stream> m_pStream;
};

}
