// Reference-counted base objects, strong and weak references.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "Engine/Assert.h"

namespace Astrel3D {

class Pool;
class ReflectedClass;
class CBaseObject;
class CArgument;

// Root of engine classes; the class-level allocation operators live here.
class CBase
{
public:
	static void* operator new(size_t size);
	// Sized: small blocks are kept for reuse by size (virtual destructors pass the real size).
	static void operator delete(void* p, size_t size) noexcept;
	static void* operator new(size_t size, Pool& pool);
	static void operator delete(void* p, Pool& pool) noexcept;
	static void* operator new(size_t size, const char* file, int line);
	static void operator delete(void* p, const char* file, int line) noexcept;
	// Placement form, used by containers and pools.
	static void* operator new(size_t, void* where) noexcept { return where; }
	static void operator delete(void*, void*) noexcept {}
};

// A fixed-size slot allocator. Nothing in the server allocates script-visible
// objects from one; it exists so Obliterate can honour m_pPool.
class Pool
{
public:
	Pool(size_t slotSize, size_t slotCount);
	~Pool();
	Pool(const Pool&) = delete;
	Pool& operator=(const Pool&) = delete;

	void* Allocate(size_t size);
	void Delete(void* p);
	bool Exists(const void* p) const;
	size_t GetSlotSize() const { return m_SlotSize; }
	size_t GetFreeCount() const { return m_FreeCount; }

private:
	size_t m_SlotSize;
	size_t m_SlotCount;
	size_t m_FreeCount;
	unsigned char* m_pMemory;
	void* m_pFreeList;
};

class CRefCounted : public CBase
{
public:
	CRefCounted() : m_iRefCount(1) {}
	virtual ~CRefCounted() = default;
	CRefCounted(const CRefCounted&) = delete;
	CRefCounted& operator=(const CRefCounted&) = delete;

	virtual int32_t GetRefCount() const { return m_iRefCount.load(); }
	// The count as it is, for classes that never count references elsewhere (plain values).
	int32_t GetPlainRefCount() const { return m_iRefCount.load(std::memory_order_relaxed); }
	virtual int32_t AddRef() { return m_iRefCount.fetch_add(1) + 1; }
	virtual int32_t Release();

protected:
	std::atomic<int32_t> m_iRefCount;
};

// An engine's bookkeeping record attached to an object.
class IUserData
{
public:
	virtual ~IUserData() = default;
	// True when the record keeps the object alive past a count of zero.
	virtual bool Destruct() { return false; }
};

class CBaseObject : public CRefCounted
{
public:
	CBaseObject();
	~CBaseObject() override;

	int32_t Release() override;
	virtual ReflectedClass* GetReflectedClass() { return m_pClass; }
	// A new script value that refers to this object ("instance"; elements override it).
	virtual CArgument* CreateArgument();

	void CreateReference(CBaseObject** pSlot);
	void RemoveReference(CBaseObject** pSlot);
	void Obliterate();

	void AddUserData(IUserData* pData);
	IUserData* GetUser() const { return m_pUser; }
	void AddScriptReference(IUserData* pData);
	IUserData* GetScriptReference() const { return m_pScriptReference; }
	void AddJSScriptReference(IUserData* pData);
	IUserData* GetJSScriptReference() const { return m_pJSScriptReference; }
	void ClearJSScriptReference() { m_pJSScriptReference = nullptr; }
	void AddSqScriptReference(IUserData* pData);
	IUserData* GetSqScriptReference() const { return m_pSqScriptReference; }

	void SetPrivate(void* p) { m_pPrivate = p; }
	void* GetPrivate() const { return m_pPrivate; }

	void SetReflectedClass(ReflectedClass* pClass) { m_pClass = pClass; }
	bool IsDestroying() const { return m_bDestroying; }
	size_t GetWeakReferenceCount() const { return m_WeakReferences.size(); }

	// Marks an object that lives in a pool; Obliterate gives its memory back there.
	void SetPool(Pool* pPool) { m_pPool = pPool; }

private:
	bool m_bDestroying = false;
	void* m_pPrivate = nullptr;
	IUserData* m_pUser = nullptr;
	IUserData* m_pScriptReference = nullptr;
	IUserData* m_pJSScriptReference = nullptr;
	IUserData* m_pSqScriptReference = nullptr;
	std::unordered_set<CBaseObject**> m_WeakReferences;
	Pool* m_pPool = nullptr;
	ReflectedClass* m_pClass = nullptr;
};

template<class T>
class Strong
{
public:
	Strong() : m_pRef(nullptr) {}
	// Adds a reference: the caller keeps its own. A freshly made object goes through Adopt.
	explicit Strong(T* p) : m_pRef(p) { if (m_pRef) m_pRef->AddRef(); }
	Strong(const Strong& other) : Strong(other.m_pRef) {}
	template<class U>
	Strong(const Strong<U>& other) : Strong(static_cast<T*>(other.GetPointer())) {}
	Strong(Strong&& other) noexcept : m_pRef(other.m_pRef) { other.m_pRef = nullptr; }
	~Strong() { SetNull(); }

	Strong& operator=(T* p)
	{
		if (p == m_pRef)
			return *this;
		if (p)
			p->AddRef();
		T* pOld = m_pRef;
		m_pRef = p;
		if (pOld)
			pOld->Release();
		return *this;
	}
	Strong& operator=(const Strong& other) { return *this = other.m_pRef; }
	template<class U>
	Strong& operator=(const Strong<U>& other) { return *this = other.GetPointer(); }
	Strong& operator=(Strong&& other) noexcept
	{
		if (this != &other)
		{
			T* pOld = m_pRef;
			m_pRef = other.m_pRef;
			other.m_pRef = nullptr;
			if (pOld)
				pOld->Release();
		}
		return *this;
	}

	// Takes over the creator's reference of a freshly made object.
	void New(T* p)
	{
		T* pOld = m_pRef;
		m_pRef = p;
		if (pOld)
			pOld->Release();
	}

	void SetNull()
	{
		T* pOld = m_pRef;
		m_pRef = nullptr;
		if (pOld)
			pOld->Release();
	}

	T* operator->() const
	{
		_GAssert(m_pRef);
		return m_pRef;
	}
	T& operator*() const { return *operator->(); }
	operator T*() const { return m_pRef; }
	T* GetPointer() const { return m_pRef; }
	bool IsNull() const { return m_pRef == nullptr; }

	template<class U>
	Strong<U> StaticCast() const { return Strong<U>(static_cast<U*>(m_pRef)); }

private:
	T* m_pRef;
};

// Takes over the creator's reference of a freshly made object (count 1) without adding one:
// `Strong<T> p = Adopt(new T);`.
template<class T>
Strong<T> Adopt(T* p)
{
	Strong<T> ref;
	ref.New(p);
	return ref;
}

// A reference that owns nothing and reads null once its object has died.
template<class T>
class Weak
{
public:
	Weak() = default;
	Weak(T* p) { Set(p); }
	Weak(const Weak& other) { Set(other.GetPointer()); }
	~Weak() { Set(nullptr); }

	Weak& operator=(T* p) { Set(p); return *this; }
	Weak& operator=(const Weak& other) { Set(other.GetPointer()); return *this; }

	T* operator->() const
	{
		_GAssert(m_pRef);
		return GetPointer();
	}
	operator T*() const { return GetPointer(); }
	T* GetPointer() const { return static_cast<T*>(m_pRef); }
	bool IsNull() const { return m_pRef == nullptr; }

	template<class U>
	Weak<U> StaticCast() const { return Weak<U>(static_cast<U*>(GetPointer())); }

private:
	void Set(T* p)
	{
		CBaseObject* pNew = p;
		if (pNew == m_pRef)
			return;
		if (m_pRef)
			m_pRef->RemoveReference(&m_pRef);
		m_pRef = pNew;
		if (m_pRef)
			m_pRef->CreateReference(&m_pRef);
	}

	// Kept as the base type so the object can clear the slot without knowing T.
	CBaseObject* m_pRef = nullptr;
};

// Single owner of a plain, non-counted object.
template<class T>
class AutoDelete
{
public:
	AutoDelete() = default;
	explicit AutoDelete(T* p) : m_p(p) {}
	~AutoDelete() { delete m_p; }
	AutoDelete(const AutoDelete&) = delete;
	AutoDelete& operator=(const AutoDelete&) = delete;

	void Reset(T* p = nullptr) { if (p != m_p) { delete m_p; m_p = p; } }
	T* Detach() { T* p = m_p; m_p = nullptr; return p; }
	T* operator->() const { return m_p; }
	operator T*() const { return m_p; }
	T* GetPointer() const { return m_p; }

private:
	T* m_p = nullptr;
};

}
