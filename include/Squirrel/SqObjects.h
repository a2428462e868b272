// The interpreter's values and heap objects. Objects are reference counted: the last
// reference going frees them at once (and runs their release hooks).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Squirrel {

class SqVM;

// What the interpreter's values hold on this thread: the text of strings and the lists of
// arrays, tables, classes, instances and closures. Past the limit (0: none) an allocation throws
// std::bad_alloc, which a running script gets as the error "out of memory"; a host that makes
// values outside a script catches it.
struct SqHeap
{
	static inline thread_local int64_t s_llBytes = 0;
	static inline thread_local int64_t s_llLimit = 0;
	static void Charge(size_t bytes)
	{
		EnsureRoom(bytes);
		s_llBytes += static_cast<int64_t>(bytes);
	}
	// Throws as Charge would, charging nothing: for a buffer built before it becomes a value.
	static void EnsureRoom(size_t bytes)
	{
		if (s_llLimit && s_llBytes + static_cast<int64_t>(bytes) > s_llLimit)
			throw std::bad_alloc();
	}
	static void Refund(size_t bytes) { s_llBytes -= static_cast<int64_t>(bytes); }
};

template<class T>
struct SqAllocator
{
	using value_type = T;
	SqAllocator() = default;
	template<class U>
	SqAllocator(const SqAllocator<U>&) noexcept
	{
	}
	T* allocate(size_t n)
	{
		SqHeap::Charge(n * sizeof(T));
		try
		{
			return std::allocator<T>().allocate(n);
		}
		catch (...)
		{
			SqHeap::Refund(n * sizeof(T));
			throw;
		}
	}
	void deallocate(T* p, size_t n) noexcept
	{
		SqHeap::Refund(n * sizeof(T));
		std::allocator<T>().deallocate(p, n);
	}
	template<class U>
	bool operator==(const SqAllocator<U>&) const noexcept
	{
		return true;
	}
	template<class U>
	bool operator!=(const SqAllocator<U>&) const noexcept
	{
		return false;
	}
};

// A list whose memory counts against the interpreter's limit.
template<class T>
using SqList = std::vector<T, SqAllocator<T>>;
struct SqValue;
using SqValueList = SqList<SqValue>;

enum class SqType : uint8_t
{
	Null,
	Integer,
	Float,
	Bool,
	// A host's pointer, passed by value (never an object).
	UserPointer,
	String,
	Table,
	Array,
	Closure,
	NativeClosure,
	FuncProto,
	Outer,
	Class,
	Instance,
	Generator,
	WeakRef,
	Thread,
};

const char* TypeName(SqType type);

class SqWeakRef;

struct SqValue;

class SqObject
{
public:
	explicit SqObject(SqType type) : m_Type(type) {}
	virtual ~SqObject();
	SqObject(const SqObject&) = delete;
	SqObject& operator=(const SqObject&) = delete;

	void AddRef() { ++m_uiRefs; }
	void Release()
	{
		if (--m_uiRefs == 0)
			Destroy();
	}

	// An object counts against the memory limit with its own size, as the lists and text it
	// holds do: small objects by the million are memory too.
	// Defined out of line: inlined into a caller, GCC's optimiser reads the class new and the
	// global delete inside it as a mismatched pair and warns in release builds.
	static void* operator new(size_t size);
	static void operator delete(void* p, size_t size) noexcept;

	SqType m_Type;
	uint32_t m_uiRefs = 0;
	// The one weak reference to this object, if any was asked for; it is nulled when this goes.
	SqWeakRef* m_pWeak = nullptr;

	// The cycle collector: containers are listed per thread, say what they hold, and can let
	// go of it.
	virtual void Traverse(const std::function<void(SqValue&)>& visit) {}
	virtual void ClearReferences() {}
	SqObject* m_pGcPrev = nullptr;
	SqObject* m_pGcNext = nullptr;
	int64_t m_llGcRefs = 0;
	bool m_bTracked = false;

protected:
	// Called by containers' constructors.
	void Track();

private:
	void Destroy();
};

// Frees the reference cycles among this thread's containers that nothing outside them holds;
// the number of objects freed.
size_t CollectCycles();
// The same, but the unreachable objects are handed over instead of freed.
size_t CollectCycles(SqValueList* pResurrected);
// Containers alive on this thread (for tests and the host's statistics).
size_t CountContainers();

struct SqValue
{
	SqType m_Type = SqType::Null;
	union
	{
		int64_t i;
		float f;
		bool b;
		void* p;
		SqObject* o;
	} u{};

	SqValue() = default;
	static SqValue Int(int64_t v)
	{
		SqValue r;
		r.m_Type = SqType::Integer;
		r.u.i = v;
		return r;
	}
	static SqValue Float(float v)
	{
		SqValue r;
		r.m_Type = SqType::Float;
		r.u.f = v;
		return r;
	}
	static SqValue UserPointer(void* v)
	{
		SqValue r;
		r.m_Type = SqType::UserPointer;
		r.u.p = v;
		return r;
	}
	static SqValue Bool(bool v)
	{
		SqValue r;
		r.m_Type = SqType::Bool;
		r.u.b = v;
		return r;
	}
	explicit SqValue(SqObject* pObject)
	{
		if (pObject)
		{
			m_Type = pObject->m_Type;
			u.o = pObject;
			pObject->AddRef();
		}
	}
	SqValue(const SqValue& other) : m_Type(other.m_Type), u(other.u)
	{
		if (IsObject())
			u.o->AddRef();
	}
	SqValue(SqValue&& other) noexcept : m_Type(other.m_Type), u(other.u) { other.m_Type = SqType::Null; }
	SqValue& operator=(const SqValue& other)
	{
		// Read before clearing: other may be this value itself.
		SqType type = other.m_Type;
		auto value = other.u;
		if (other.IsObject())
			other.u.o->AddRef();
		Clear();
		m_Type = type;
		u = value;
		return *this;
	}
	SqValue& operator=(SqValue&& other) noexcept
	{
		if (this != &other)
		{
			Clear();
			m_Type = other.m_Type;
			u = other.u;
			other.m_Type = SqType::Null;
		}
		return *this;
	}
	~SqValue() { Clear(); }

	bool IsObject() const { return m_Type >= SqType::String; }
	bool IsNumber() const { return m_Type == SqType::Integer || m_Type == SqType::Float; }
	void Clear()
	{
		if (IsObject())
		{
			SqType type = m_Type;
			m_Type = SqType::Null;
			(void)type;
			u.o->Release();
		}
		m_Type = SqType::Null;
	}
	// Null, false, 0 and 0.0 are false.
	bool IsFalse() const
	{
		switch (m_Type)
		{
		case SqType::Null: return true;
		case SqType::Integer: return u.i == 0;
		case SqType::Float: return u.f == 0.0f;
		case SqType::Bool: return !u.b;
		default: return false;
		}
	}
	template<class T>
	T* As() const
	{
		return static_cast<T*>(u.o);
	}
};

// Keys compare by identity for objects, strings by content (short ones are interned: the same
// text is the same object).
bool RawEqualStrings(const SqValue& a, const SqValue& b);
inline bool RawEqual(const SqValue& a, const SqValue& b)
{
	if (a.m_Type != b.m_Type)
		return false;
	switch (a.m_Type)
	{
	case SqType::Null: return true;
	case SqType::Integer: return a.u.i == b.u.i;
	case SqType::Float: return a.u.f == b.u.f;
	case SqType::Bool: return a.u.b == b.u.b;
	case SqType::String: return a.u.o == b.u.o || RawEqualStrings(a, b);
	default: return a.u.o == b.u.o;
	}
}

size_t StringHash(const SqValue& v);

// A float as an integer the way conversions here do it: truncated, and 0 when it has no
// integer value (NaN, infinity, or beyond 64 bits), never the undefined cast.
inline int64_t SqFloatToInteger(float f)
{
	return std::isfinite(f) && std::fabs(f) < 9.2e18f ? static_cast<int64_t>(f) : 0;
}

struct SqValueHash
{
	size_t operator()(const SqValue& v) const
	{
		switch (v.m_Type)
		{
		case SqType::Integer: return std::hash<int64_t>()(v.u.i);
		case SqType::Float: return std::hash<float>()(v.u.f);
		case SqType::Bool: return v.u.b ? 1 : 2;
		case SqType::Null: return 0;
		case SqType::String: return StringHash(v);
		default: return std::hash<const void*>()(v.u.o);
		}
	}
};

struct SqValueEqual
{
	bool operator()(const SqValue& a, const SqValue& b) const { return RawEqual(a, b); }
};

// Short strings are interned: equal text is the same object. Long ones are not (building them
// by concatenation would otherwise hash every step); they compare by content.
class SqString : public SqObject
{
public:
	static constexpr size_t INTERNED_MAX = 40;

	SqString(SqVM* pVM, std::string strText, bool bInterned) : SqObject(SqType::String), m_pVM(pVM), m_strText(std::move(strText)), m_bInterned(bInterned)
	{
		SqHeap::Charge(m_strText.size());
		m_Charged = m_strText.size();
	}
	~SqString() override;

	size_t Hash() const
	{
		if (!m_bHashed)
		{
			m_Hash = std::hash<std::string>()(m_strText);
			m_bHashed = true;
		}
		return m_Hash;
	}

	SqVM* m_pVM;
	std::string m_strText;
	size_t m_Charged = 0;
	bool m_bInterned;
	mutable bool m_bHashed = false;
	mutable size_t m_Hash = 0;
};

// A hash index over a list kept elsewhere: open addressing, linear probing, entries by position.
// The caller says what "equal" means for a position.
class SqIndex
{
public:
	static size_t Mix(size_t h)
	{
		h ^= h >> 33;
		h *= 0xff51afd7ed558ccdull;
		h ^= h >> 33;
		return h;
	}

	template<class Eq>
	int32_t Find(size_t hash, Eq eq) const
	{
		if (m_Slots.empty())
			return -1;
		size_t mask = m_Slots.size() - 1;
		for (size_t i = hash & mask;; i = (i + 1) & mask)
		{
			const tSlot& slot = m_Slots[i];
			if (slot.m_uiEntry == EMPTY)
				return -1;
			if (slot.m_uiEntry != DELETED && slot.m_Hash == hash && eq(slot.m_uiEntry))
				return static_cast<int32_t>(slot.m_uiEntry);
		}
	}
	void Insert(size_t hash, uint32_t uiEntry)
	{
		if ((m_Used + 1) * 2 > m_Slots.size())
			Rehash(m_Count + 1);
		size_t mask = m_Slots.size() - 1;
		size_t i = hash & mask;
		while (m_Slots[i].m_uiEntry != EMPTY && m_Slots[i].m_uiEntry != DELETED)
			i = (i + 1) & mask;
		if (m_Slots[i].m_uiEntry == EMPTY)
			++m_Used;
		m_Slots[i] = {uiEntry, hash};
		++m_Count;
	}
	// Changes the position a present entry points to (the entry itself found by eq).
	template<class Eq>
	void Move(size_t hash, Eq eq, uint32_t uiEntry)
	{
		size_t mask = m_Slots.size() - 1;
		for (size_t i = hash & mask;; i = (i + 1) & mask)
		{
			tSlot& slot = m_Slots[i];
			if (slot.m_uiEntry != DELETED && slot.m_Hash == hash && eq(slot.m_uiEntry))
			{
				slot.m_uiEntry = uiEntry;
				return;
			}
		}
	}
	template<class Eq>
	void Erase(size_t hash, Eq eq)
	{
		size_t mask = m_Slots.size() - 1;
		for (size_t i = hash & mask;; i = (i + 1) & mask)
		{
			tSlot& slot = m_Slots[i];
			if (slot.m_uiEntry != DELETED && slot.m_Hash == hash && eq(slot.m_uiEntry))
			{
				slot.m_uiEntry = DELETED;
				--m_Count;
				return;
			}
		}
	}
	void Clear()
	{
		m_Slots.clear();
		m_Used = m_Count = 0;
	}

private:
	static constexpr uint32_t EMPTY = 0xFFFFFFFFu;
	static constexpr uint32_t DELETED = 0xFFFFFFFEu;
	struct tSlot
	{
		uint32_t m_uiEntry;
		size_t m_Hash;
	};
	void Rehash(size_t count)
	{
		size_t size = 8;
		while (size < count * 4)
			size <<= 1;
		SqList<tSlot> old;
		old.swap(m_Slots);
		m_Slots.assign(size, tSlot{EMPTY, 0});
		m_Used = m_Count = 0;
		for (const tSlot& slot : old)
			if (slot.m_uiEntry != EMPTY && slot.m_uiEntry != DELETED)
				Insert(slot.m_Hash, slot.m_uiEntry);
	}

	SqList<tSlot> m_Slots;
	size_t m_Used = 0;
	size_t m_Count = 0;
};

// Integers keep their order (consecutive keys land in consecutive slots, which the cache likes);
// strings have their own well mixed hash; pointers and the rest are mixed.
inline size_t KeyHash(const SqValue& key)
{
	switch (key.m_Type)
	{
	case SqType::Integer: return static_cast<size_t>(key.u.i) ^ (static_cast<size_t>(key.u.i) >> 32);
	case SqType::String: return StringHash(key);
	default: return SqIndex::Mix(SqValueHash()(key));
	}
}

// Slots are kept in a dense list (in the order they were made, until one is deleted) with an
// index by key, so iteration goes by position and survives changes to the table. Integer keys
// 0, 1, 2... made before any other key are kept by position alone (the array part): half the
// memory and no index, and they still come first, as they were made first.
class SqTable : public SqObject
{
public:
	SqTable() : SqObject(SqType::Table) { Track(); }
	~SqTable() override;
	void Traverse(const std::function<void(SqValue&)>& visit) override;
	void ClearReferences() override { Clear(); }

	int32_t Position(const SqValue& key, size_t hash) const
	{
		return m_Index.Find(hash, [&](uint32_t e) { return RawEqual(m_Entries[e].first, key); });
	}
	bool InArray(const SqValue& key) const { return key.m_Type == SqType::Integer && static_cast<uint64_t>(key.u.i) < m_Array.size(); }
	const SqValue* Find(const SqValue& key) const
	{
		if (InArray(key))
			return &m_Array[static_cast<size_t>(key.u.i)];
		int32_t i = Position(key, KeyHash(key));
		return i < 0 ? nullptr : &m_Entries[static_cast<size_t>(i)].second;
	}
	bool Get(const SqValue& key, SqValue& out) const
	{
		const SqValue* pValue = Find(key);
		if (!pValue)
			return false;
		out = *pValue;
		return true;
	}
	// Only an existing slot.
	bool Set(const SqValue& key, const SqValue& value)
	{
		if (InArray(key))
		{
			m_Array[static_cast<size_t>(key.u.i)] = value;
			return true;
		}
		int32_t i = Position(key, KeyHash(key));
		if (i < 0)
			return false;
		m_Entries[static_cast<size_t>(i)].second = value;
		return true;
	}
	void NewSlot(const SqValue& key, const SqValue& value)
	{
		if (key.m_Type == SqType::Integer && m_Entries.empty() && static_cast<uint64_t>(key.u.i) <= m_Array.size())
		{
			if (static_cast<uint64_t>(key.u.i) == m_Array.size())
				m_Array.push_back(value);
			else
				m_Array[static_cast<size_t>(key.u.i)] = value;
			return;
		}
		if (InArray(key))
		{
			m_Array[static_cast<size_t>(key.u.i)] = value;
			return;
		}
		size_t hash = KeyHash(key);
		int32_t i = Position(key, hash);
		if (i >= 0)
		{
			m_Entries[static_cast<size_t>(i)].second = value;
			return;
		}
		m_Index.Insert(hash, static_cast<uint32_t>(m_Entries.size()));
		m_Entries.emplace_back(key, value);
	}
	bool Remove(const SqValue& key, SqValue* pOld);
	void Clear();
	size_t Size() const { return m_Array.size() + m_Entries.size(); }
	// Slots by position, the array part first.
	SqValue KeyAt(size_t position) const { return position < m_Array.size() ? SqValue::Int(static_cast<int64_t>(position)) : m_Entries[position - m_Array.size()].first; }
	SqValue& ValueAt(size_t position) { return position < m_Array.size() ? m_Array[position] : m_Entries[position - m_Array.size()].second; }
	// Every slot in order.
	SqList<std::pair<SqValue, SqValue>> Slots() const;
	// Gives a copy of this table's slots to another (empty) table.
	void CopyTo(SqTable* pOther) const;

	SqValueList m_Array;
	SqList<std::pair<SqValue, SqValue>> m_Entries;
	SqIndex m_Index;
	SqValue m_Delegate;
};

class SqArray : public SqObject
{
public:
	SqArray() : SqObject(SqType::Array) { Track(); }
	void Traverse(const std::function<void(SqValue&)>& visit) override
	{
		for (SqValue& value : m_Values)
			visit(value);
	}
	void ClearReferences() override
	{
		SqValueList values;
		values.swap(m_Values);
	}
	SqValueList m_Values;
};

// A compiled function: its code, constants and nested functions.
class SqFuncProto : public SqObject
{
public:
	SqFuncProto() : SqObject(SqType::FuncProto) {}

	struct tOuterInfo
	{
		// From the enclosing function's registers (true) or its own outers (false).
		bool m_bFromStack;
		uint16_t m_usIndex;
	};
	struct tLineInfo
	{
		uint32_t m_uiPc;
		int m_iLine;
	};

	std::vector<uint32_t> m_Code;
	// Per instruction, where a constant key was last found in a table's slot list: a guess,
	// checked before use.
	std::vector<uint32_t> m_Hints;
	SqValueList m_Constants;
	SqValueList m_Functions;
	std::vector<tOuterInfo> m_Outers;
	std::vector<tLineInfo> m_Lines;
	std::string m_strName;
	std::string m_strSource;
	std::vector<std::string> m_ParameterNames;
	// Each named local: its register and the code where it is alive.
	struct tLocalInfo
	{
		std::string m_strName;
		int m_iRegister;
		uint32_t m_uiStart;
		uint32_t m_uiEnd;
	};
	std::vector<tLocalInfo> m_LocalInfos;
	// Parameters including "this"; varargs collect the rest into vargv.
	int m_iParameters = 1;
	// The last this many parameters have default values, taken when the closure is made.
	int m_iDefaults = 0;
	bool m_bVarArgs = false;
	// Holds a yield: a call makes a suspended generator instead of running it.
	bool m_bGenerator = false;
	int m_iStackSize = 2;
	int LineOf(uint32_t uiPc) const;
};

// A captured local: points into the stack while its scope lives, then holds the value itself.
class SqOuter : public SqObject
{
public:
	SqOuter() : SqObject(SqType::Outer) { Track(); }
	// While open the value is a stack slot, which the stack owns.
	void Traverse(const std::function<void(SqValue&)>& visit) override
	{
		if (m_pValue == &m_Closed)
			visit(m_Closed);
	}
	void ClearReferences() override
	{
		if (m_pValue == &m_Closed)
		{
			SqValue value = std::move(m_Closed);
			m_Closed.Clear();
		}
	}
	SqValue* m_pValue = nullptr;
	SqValue m_Closed;
	size_t m_StackIndex = 0;
	SqOuter* m_pNextOpen = nullptr;
};

class SqClosure : public SqObject
{
public:
	explicit SqClosure(SqFuncProto* pProto) : SqObject(SqType::Closure), m_Proto(pProto) { Track(); }
	void Traverse(const std::function<void(SqValue&)>& visit) override;
	void ClearReferences() override;
	SqValue m_Proto;
	SqValueList m_Outers;
	SqValueList m_Defaults;
	SqValue m_Root;
	// For a method: the base class of the class it was declared in ("base").
	SqValue m_Base;
	// Set by bindenv: this, whatever the caller gives.
	SqValue m_Env;
	SqFuncProto* Proto() const { return m_Proto.As<SqFuncProto>(); }
};

// A class: members by name, each a field (every instance has its own value, this is the default)
// or a method or static (one value, in the class).
class SqClass : public SqObject
{
public:
	SqClass() : SqObject(SqType::Class) { Track(); }
	void Traverse(const std::function<void(SqValue&)>& visit) override;
	void ClearReferences() override;

	struct tMember
	{
		bool m_bField;
		bool m_bStatic;
		// The field's index, or the value's index in m_Values.
		uint32_t m_uiIndex;
		SqValue m_Attributes;
	};

	tMember* FindMember(const SqValue& key)
	{
		int32_t i = m_Index.Find(KeyHash(key), [&](uint32_t e) { return RawEqual(m_Order[e], key); });
		return i < 0 ? nullptr : &m_Members[static_cast<size_t>(i)];
	}
	tMember* AddMemberRecord(const SqValue& key, const tMember& member)
	{
		m_Index.Insert(KeyHash(key), static_cast<uint32_t>(m_Order.size()));
		m_Order.push_back(key);
		m_Members.push_back(member);
		return &m_Members.back();
	}
	const SqValue& ValueOf(const tMember& member) const { return member.m_bField ? m_Defaults[member.m_uiIndex] : m_Values[member.m_uiIndex]; }

	// Names in the order they were declared, and each one's record at the same position.
	SqValueList m_Order;
	std::vector<tMember> m_Members;
	SqIndex m_Index;
	SqValueList m_Defaults;
	SqValueList m_Values;
	SqValue m_Base;
	SqValue m_Attributes;
	// Once instantiated no field can be added.
	bool m_bLocked = false;
	// Set by a host on a class every script shares, so that none can change it for the others.
	bool m_bSealed = false;
	std::string m_strSealedName;
	void Seal(std::string strName)
	{
		m_bSealed = true;
		m_strSealedName = std::move(strName);
	}
	std::string SealedError() const { return "class '" + m_strSealedName + "' cannot be changed"; }
	// Set by a host to recognise its own classes (and those derived from them).
	const void* m_pTypeTag = nullptr;
	// Metamethods and the constructor, found once.
	SqValue m_Constructor;
};

class SqInstance : public SqObject
{
public:
	explicit SqInstance(SqClass* pClass) : SqObject(SqType::Instance), m_Class(pClass), m_Fields(pClass->m_Defaults) { Track(); }
	void Traverse(const std::function<void(SqValue&)>& visit) override
	{
		visit(m_Class);
		for (SqValue& value : m_Fields)
			visit(value);
	}
	void ClearReferences() override
	{
		SqValueList fields;
		fields.swap(m_Fields);
		SqValue cls = std::move(m_Class);
		m_Class.Clear();
	}
	~SqInstance() override
	{
		if (m_pfnRelease && m_pUser)
			m_pfnRelease(m_pUser);
		if (m_pfnHostRelease)
			m_pfnHostRelease(m_pUser, 0);
	}
	SqClass* Class() const { return m_Class.As<SqClass>(); }
	// The class (or a base) has the tag.
	bool HasTag(const void* pTag) const
	{
		for (const SqClass* pClass = Class(); pClass; pClass = pClass->m_Base.m_Type == SqType::Class ? pClass->m_Base.As<SqClass>() : nullptr)
			if (pClass->m_pTypeTag == pTag)
				return true;
		return false;
	}
	SqValue m_Class;
	SqValueList m_Fields;
	// A host's data for this instance, and what frees it when the instance goes.
	void* m_pUser = nullptr;
	void (*m_pfnRelease)(void*) = nullptr;
	// The embedding interface's release hook (user pointer, size), called even for a null pointer.
	int64_t (*m_pfnHostRelease)(void*, int64_t) = nullptr;
};

// A generator: a function's registers and place while it is suspended.
class SqGenerator : public SqObject
{
public:
	enum eState
	{
		SUSPENDED,
		RUNNING,
		DEAD,
	};
	explicit SqGenerator(SqClosure* pClosure) : SqObject(SqType::Generator), m_Closure(pClosure) { Track(); }
	void Traverse(const std::function<void(SqValue&)>& visit) override
	{
		visit(m_Closure);
		for (SqValue& value : m_Registers)
			visit(value);
	}
	void ClearReferences() override
	{
		SqValueList registers;
		registers.swap(m_Registers);
		m_eState = DEAD;
	}
	SqValue m_Closure;
	SqValueList m_Registers;
	size_t m_Pc = 0;
	// Open try blocks: the catch register and the catch code's place.
	std::vector<std::pair<size_t, size_t>> m_Traps;
	eState m_eState = SUSPENDED;
};

// Points at an object without keeping it alive; null once the object is gone.
class SqWeakRef : public SqObject
{
public:
	explicit SqWeakRef(SqObject* pTarget) : SqObject(SqType::WeakRef), m_pTarget(pTarget) { pTarget->m_pWeak = this; }
	~SqWeakRef() override
	{
		if (m_pTarget)
			m_pTarget->m_pWeak = nullptr;
	}
	SqObject* m_pTarget;
};

// A weak reference to the value's object (each object has at most one); a scalar as it is.
inline SqValue WeakOf(const SqValue& value)
{
	if (!value.IsObject() || value.m_Type == SqType::WeakRef)
		return value;
	SqObject* pObject = value.u.o;
	return SqValue(pObject->m_pWeak ? static_cast<SqObject*>(pObject->m_pWeak) : new SqWeakRef(pObject));
}

// A host function: it reads its arguments (this first) and returns a value or fails with a message.
using SqNativeFunction = std::function<bool(SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result)>;

class SqNativeClosure : public SqObject
{
public:
	SqNativeClosure(std::string strName, SqNativeFunction function) : SqObject(SqType::NativeClosure), m_strName(std::move(strName)), m_Function(std::move(function)) {}
	bool TakesThis(SqType type) const { return !m_uiThisTypes || ((m_uiThisTypes >> static_cast<unsigned>(type)) & 1u); }
	std::string m_strName;
	SqNativeFunction m_Function;
	// The types its this may be, a bit for each (0: any); the machine refuses a call with another.
	uint32_t m_uiThisTypes = 0;
};

}
