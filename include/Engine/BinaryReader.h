// Reads the primitive encodings. A read that comes up short marks the reader failed,
// and later reads deliver nothing, so a handler can read a whole message and check once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Engine/AstrelStream.h"
#include "Engine/Vector3D.h"

namespace Astrel3D {

class CBinaryReader
{
public:
	explicit CBinaryReader(Stream* pStream) : m_pStream(pStream) {}

	Stream* GetStream() const { return m_pStream; }
	bool HasFailed() const { return m_bFailed; }
	// Marks the message bad, for checks the caller makes beyond the byte counts.
	void SetFailed() { m_bFailed = true; }
	uint64_t GetRemaining() const { return m_pStream.IsNull() ? 0 : m_pStream->GetRemaining(); }

	// Reads up to count bytes; returns how many arrived.
	size_t Read(void* pBuffer, size_t count);

	// Each is true when the stream delivered at least one byte; bytes that arrived
	// fill the low-order positions, so a zeroed destination reads a missing field as 0.
	bool ReadInt8(int8_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadUInt8(uint8_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadInt16(int16_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadUInt16(uint16_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadInt32(int32_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadUInt32(uint32_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadInt64(int64_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadUInt64(uint64_t* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadSingle(float* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadDouble(double* p, size_t count = 1) { return ReadArray(p, count); }
	bool ReadVector3D(CVector3D* p, size_t count = 1);
	bool ReadBoolean(bool* p);

	bool Read7BitEncodedInt(uint32_t* p);
	bool Read7BitEncodedInt(int32_t* p);

	// A new NUL-terminated copy (free with delete[]) or null. The declared length is
	// checked against the bytes left before anything is allocated.
	char* ReadString(size_t* pLength = nullptr, size_t maxLength = SIZE_MAX);
	bool ReadString(std::string& strOut, size_t maxLength = SIZE_MAX);

private:
	template<class T>
	bool ReadArray(T* p, size_t count)
	{
		static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is little-endian");
		if (count == 0)
			return true;
		if (count > SIZE_MAX / sizeof(T))
		{
			m_bFailed = true;
			return false;
		}
		return Read(p, count * sizeof(T)) > 0;
	}

	Strong<Stream> m_pStream;
	bool m_bFailed = false;
};

}
