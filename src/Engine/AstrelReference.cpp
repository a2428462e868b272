#include "Engine/AstrelReference.h"

#include <cstdlib>
#include <new>

namespace Astrel3D {

namespace {

// Script values, packets and frames are small, short-lived and made on every call: each thread
// keeps freed blocks of the small sizes for reuse. (Sanitizer builds go to the heap every
// time, so that freed objects are still caught.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool USE_BLOCK_CACHE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool USE_BLOCK_CACHE = false;
#else
constexpr bool USE_BLOCK_CACHE = true;
#endif
#else
constexpr bool USE_BLOCK_CACHE = true;
#endif
constexpr size_t GRANULE = 16;
constexpr size_t SIZE_CLASSES = 8; // blocks of 16 to 128 bytes
// Blocks kept per size class and thread; the rest go back to the heap.
constexpr size_t MAX_CACHED = 4096;

// Trivially destructible, so reaching it costs no guard: a thread's few kept blocks stay with
// the process when the thread ends (at most MAX_CACHED a size class).
struct tBlockCache
{
	void* m_rgpHead[SIZE_CLASSES];
	size_t m_rgCount[SIZE_CLASSES];
};

thread_local tBlockCache t_BlockCache = {};

size_t SizeClass(size_t size)
{
	return size ? (size - 1) / GRANULE : 0;
}

}

void* CBase::operator new(size_t size)
{
	if (!USE_BLOCK_CACHE || size > GRANULE * SIZE_CLASSES)
		return ::operator new(size);
	size_t sizeClass = SizeClass(size);
	tBlockCache& cache = t_BlockCache;
	if (void* p = cache.m_rgpHead[sizeClass])
	{
		cache.m_rgpHead[sizeClass] = *static_cast<void**>(p);
		--cache.m_rgCount[sizeClass];
		return p;
	}
	return ::operator new((sizeClass + 1) * GRANULE);
}

void CBase::operator delete(void* p, size_t size) noexcept
{
	if (!p)
		return;
	if (!USE_BLOCK_CACHE || size > GRANULE * SIZE_CLASSES)
	{
		::operator delete(p);
		return;
	}
	size_t sizeClass = SizeClass(size);
	tBlockCache& cache = t_BlockCache;
	if (cache.m_rgCount[sizeClass] >= MAX_CACHED)
	{
		::operator delete(p);
		return;
	}
	*static_cast<void**>(p) = cache.m_rgpHead[sizeClass];
	cache.m_rgpHead[sizeClass] = p;
	++cache.m_rgCount[sizeClass];
}

void* CBase::operator new(size_t size, Pool& pool)
{
	void* p = pool.Allocate(size);
	if (!p)
		throw std::bad_alloc();
	return p;
}

void CBase::operator delete(void* p, Pool& pool) noexcept
{
	pool.Delete(p);
}

void* CBase::operator new(size_t size, const char*, int)
{
	return ::operator new(size);
}

void CBase::operator delete(void* p, const char*, int) noexcept
{
	::operator delete(p);
}

Pool::Pool(size_t slotSize, size_t slotCount)
	: m_SlotSize((slotSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t)),
	  m_SlotCount(slotCount),
	  m_FreeCount(slotCount),
	  m_pMemory(static_cast<unsigned char*>(std::calloc(slotCount, m_SlotSize ? m_SlotSize : 1))),
	  m_pFreeList(nullptr)
{
	if (!m_pMemory)
	{
		m_SlotCount = m_FreeCount = 0;
		return;
	}
	for (size_t i = slotCount; i-- > 0;)
	{
		void* pSlot = m_pMemory + i * m_SlotSize;
		*static_cast<void**>(pSlot) = m_pFreeList;
		m_pFreeList = pSlot;
	}
}

Pool::~Pool()
{
	std::free(m_pMemory);
}

void* Pool::Allocate(size_t size)
{
	if (size > m_SlotSize || !m_pFreeList)
		return nullptr;
	void* p = m_pFreeList;
	m_pFreeList = *static_cast<void**>(p);
	--m_FreeCount;
	return p;
}

bool Pool::Exists(const void* p) const
{
	const unsigned char* pByte = static_cast<const unsigned char*>(p);
	if (!m_pMemory || pByte < m_pMemory || pByte >= m_pMemory + m_SlotCount * m_SlotSize)
		return false;
	return static_cast<size_t>(pByte - m_pMemory) % m_SlotSize == 0;
}

void Pool::Delete(void* p)
{
	_GAssert(Exists(p));
	if (!Exists(p))
		return;
	*static_cast<void**>(p) = m_pFreeList;
	m_pFreeList = p;
	++m_FreeCount;
}

// The sole owner needs no atomic read-modify-write: no other thread can take a reference to an
// object only the caller holds. Values made and dropped within one call are the common case.
static int32_t DropReference(std::atomic<int32_t>& count)
{
	if (count.load(std::memory_order_acquire) == 1)
	{
		count.store(0, std::memory_order_relaxed);
		return 1;
	}
	return count.fetch_sub(1);
}

int32_t CRefCounted::Release()
{
	int32_t iBefore = DropReference(m_iRefCount);
	if (iBefore > 1)
		return iBefore - 1;
	delete this;
	return 0;
}

CBaseObject::CBaseObject() = default;

CBaseObject::~CBaseObject()
{
	m_bDestroying = true;
	for (CBaseObject** pSlot : m_WeakReferences)
		*pSlot = nullptr;
	m_WeakReferences.clear();
	delete m_pUser;
	m_pUser = nullptr;
	delete m_pScriptReference;
	m_pScriptReference = nullptr;
	delete m_pJSScriptReference;
	m_pJSScriptReference = nullptr;
	delete m_pSqScriptReference;
	m_pSqScriptReference = nullptr;
}

int32_t CBaseObject::Release()
{
	int32_t iBefore = DropReference(m_iRefCount);
	if (iBefore > 1)
		return iBefore - 1;
	if (m_bDestroying)
		return 0;
	// A live JavaScript wrapper keeps the object dormant until the collector finalises it.
	if (m_pJSScriptReference && m_pJSScriptReference->Destruct())
		return 0;
	Obliterate();
	return 0;
}

void CBaseObject::Obliterate()
{
	m_bDestroying = true;
	if (!m_pPool)
	{
		delete this;
		return;
	}
	Pool* pPool = m_pPool;
	this->~CBaseObject();
	pPool->Delete(this);
}

void CBaseObject::CreateReference(CBaseObject** pSlot)
{
	m_WeakReferences.insert(pSlot);
}

void CBaseObject::RemoveReference(CBaseObject** pSlot)
{
	m_WeakReferences.erase(pSlot);
}

void CBaseObject::AddUserData(IUserData* pData)
{
	_GAssert(!m_pUser);
	if (!m_pUser)
		m_pUser = pData;
}

void CBaseObject::AddScriptReference(IUserData* pData)
{
	_GAssert(!m_pScriptReference);
	if (!m_pScriptReference)
		m_pScriptReference = pData;
}

void CBaseObject::AddJSScriptReference(IUserData* pData)
{
	_GAssert(!m_pJSScriptReference);
	if (!m_pJSScriptReference)
		m_pJSScriptReference = pData;
}

void CBaseObject::AddSqScriptReference(IUserData* pData)
{
	_GAssert(!m_pSqScriptReference);
	if (!m_pSqScriptReference)
		m_pSqScriptReference = pData;
}

}
