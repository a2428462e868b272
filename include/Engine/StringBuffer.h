/*
 * Keeps text and its length in a fixed array of N chars, so appending never allocates.
 */
#pragma once

#include <cstddef>

namespace Astrel3D {

// Fixed-capacity text, always terminated; appends past the capacity are dropped.
template<size_t N>
class CStringBuffer
{
	static_assert(N > 0, "room for the terminator");

public:
	CStringBuffer() { m_szBuffer[0] = '\0'; }

	bool Append(char c)
	{
		// One byte stays free for the terminator: with N of 4, three characters fit and a fourth
		// Append returns false.
		if (m_Length + 1 >= N)
			return false;
		m_szBuffer[m_Length++] = c;
		m_szBuffer[m_Length] = '\0';
		return true;
	}
	void Clear()
	{
		m_Length = 0;
		m_szBuffer[0] = '\0';
	}
	const char* Get() const { return m_szBuffer; }
	size_t GetLength() const { return m_Length; }
	static constexpr size_t GetCapacity() { return N; }

private:
	char m_szBuffer[N];
	size_t m_Length = 0;
};

}
