// A vector of trivially copyable items that keeps its first few in place: script argument lists
// are made on every call, and most hold a handful of values.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Astrel3D {

template<class T, size_t INLINE>
class CSmallVector
{
	static_assert(std::is_trivially_copyable<T>::value, "items are moved with memcpy");

public:
	CSmallVector() = default;
	~CSmallVector()
	{
		if (IsOnHeap())
			delete[] m_pData;
	}
	// Copying is deleted because a copy's m_pData would still point into the source's inline
	// array.
	CSmallVector(const CSmallVector&) = delete;
	CSmallVector& operator=(const CSmallVector&) = delete;

	size_t size() const { return m_Size; }
	bool empty() const { return m_Size == 0; }
	T& operator[](size_t index) { return m_pData[index]; }
	const T& operator[](size_t index) const { return m_pData[index]; }
	T& back() { return m_pData[m_Size - 1]; }
	T* begin() { return m_pData; }
	T* end() { return m_pData + m_Size; }
	const T* begin() const { return m_pData; }
	const T* end() const { return m_pData + m_Size; }

	void reserve(size_t capacity)
	{
		if (capacity > m_Capacity)
			Grow(capacity);
	}
	// Doubles the capacity when full: with INLINE of 4, the fifth push moves the four items to a
	// heap block of 8.
	void push_back(const T& item)
	{
		if (m_Size == m_Capacity)
			Grow(m_Capacity * 2);
		m_pData[m_Size++] = item;
	}
	void pop_back() { --m_Size; }
	// Heap blocks change hands by pointer alone; when either side is inline, its items must be
	// copied, since m_pData cannot point into another object's array, so they pass through a
	// temporary.
	void swap(CSmallVector& other)
	{
		if (IsOnHeap() && other.IsOnHeap())
		{
			std::swap(m_pData, other.m_pData);
			std::swap(m_Size, other.m_Size);
			std::swap(m_Capacity, other.m_Capacity);
			return;
		}
		CSmallVector temporary;
		temporary.TakeFrom(*this);
		TakeFrom(other);
		other.TakeFrom(temporary);
	}

private:
	bool IsOnHeap() const { return m_pData != m_rgInline; }
	// The old block is freed only when it is not the inline array.
	void Grow(size_t capacity)
	{
		T* pData = new T[capacity];
		std::memcpy(static_cast<void*>(pData), m_pData, m_Size * sizeof(T));
		if (IsOnHeap())
			delete[] m_pData;
		m_pData = pData;
		m_Capacity = capacity;
	}
	// Leaves the other empty.
	void TakeFrom(CSmallVector& other)
	{
		// Frees this vector's own heap block first; the other's heap block is then taken over by
		// pointer, while inline items are copied.
		if (IsOnHeap())
			delete[] m_pData;
		m_pData = m_rgInline;
		m_Capacity = INLINE;
		m_Size = 0;
		if (other.IsOnHeap())
		{
			m_pData = other.m_pData;
			m_Capacity = other.m_Capacity;
			m_Size = other.m_Size;
		}
		else
		{
			std::memcpy(static_cast<void*>(m_rgInline), other.m_rgInline, other.m_Size * sizeof(T));
			m_Size = other.m_Size;
		}
		// Resetting the other to its inline array keeps its destructor from freeing the block now
		// owned here.
		other.m_pData = other.m_rgInline;
		other.m_Capacity = INLINE;
		other.m_Size = 0;
	}

	T m_rgInline[INLINE];
	T* m_pData = m_rgInline;
	size_t m_Size = 0;
	size_t m_Capacity = INLINE;
};

}
