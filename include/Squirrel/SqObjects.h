// The interpreter's values and heap objects. Objects are reference counted: the last
// reference going frees them at once (and runs their release hooks).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Squirrel {

class SqVM;

enum class SqType : uint8_t
{
	Null,
	Integer,
	Float,
	Bool,
	String,
	Table,
	Array,
	Closure,
	NativeClosure,
	FuncProto,
	Outer,
	Class,
	Instance,
};

const char* TypeName(SqType type);

class SqObject
{
public:
	explicit SqObject(SqType type) : m_Type(type) {}
	virtual ~SqObject() = default;
	SqObject(const SqObject&) = delete;
	SqObject& operator=(const SqObject&) = delete;

	void AddRef() { ++m_uiRefs; }
	void Release()
	{
		if (--m_uiRefs == 0)
			delete this;
	}

	SqType m_Type;
	uint32_t m_uiRefs = 0;
};

struct SqValue
{
	SqType m_Type = SqType::Null;
	union
	{
		int64_t i;
		float f;
		bool b;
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
		if (other.IsObject())
			other.u.o->AddRef();
		Clear();
		m_Type = other.m_Type;
		u = other.u;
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

// Keys compare by identity for objects (strings are interned, so equal text is the same object).
bool RawEqual(const SqValue& a, const SqValue& b);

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
		default: return std::hash<const void*>()(v.u.o);
		}
	}
};

struct SqValueEqual
{
	bool operator()(const SqValue& a, const SqValue& b) const { return RawEqual(a, b); }
};

class SqString : public SqObject
{
public:
	SqString(SqVM* pVM, std::string strText, size_t hash) : SqObject(SqType::String), m_pVM(pVM), m_strText(std::move(strText)), m_Hash(hash) {}
	~SqString() override;

	SqVM* m_pVM;
	std::string m_strText;
	size_t m_Hash;
};

// Slots are kept in a dense list (in the order they were made, until one is deleted) with an
// index by key, so iteration goes by position and survives changes to the table.
class SqTable : public SqObject
{
public:
	SqTable() : SqObject(SqType::Table) {}
	~SqTable() override;

	const SqValue* Find(const SqValue& key) const
	{
		auto it = m_Index.find(key);
		return it == m_Index.end() ? nullptr : &m_Entries[it->second].second;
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
		auto it = m_Index.find(key);
		if (it == m_Index.end())
			return false;
		m_Entries[it->second].second = value;
		return true;
	}
	void NewSlot(const SqValue& key, const SqValue& value)
	{
		auto it = m_Index.find(key);
		if (it != m_Index.end())
		{
			m_Entries[it->second].second = value;
			return;
		}
		m_Index.emplace(key, static_cast<uint32_t>(m_Entries.size()));
		m_Entries.emplace_back(key, value);
	}
	bool Remove(const SqValue& key, SqValue* pOld);
	void Clear();
	size_t Size() const { return m_Entries.size(); }

	std::vector<std::pair<SqValue, SqValue>> m_Entries;
	std::unordered_map<SqValue, uint32_t, SqValueHash, SqValueEqual> m_Index;
	SqValue m_Delegate;
};

class SqArray : public SqObject
{
public:
	SqArray() : SqObject(SqType::Array) {}
	std::vector<SqValue> m_Values;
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
	std::vector<SqValue> m_Constants;
	std::vector<SqValue> m_Functions;
	std::vector<tOuterInfo> m_Outers;
	std::vector<tLineInfo> m_Lines;
	std::string m_strName;
	std::string m_strSource;
	// Parameters including "this"; varargs collect the rest into vargv.
	int m_iParameters = 1;
	// The last this many parameters have default values, taken when the closure is made.
	int m_iDefaults = 0;
	bool m_bVarArgs = false;
	int m_iStackSize = 2;
	int LineOf(uint32_t uiPc) const;
};

// A captured local: points into the stack while its scope lives, then holds the value itself.
class SqOuter : public SqObject
{
public:
	SqOuter() : SqObject(SqType::Outer) {}
	SqValue* m_pValue = nullptr;
	SqValue m_Closed;
	size_t m_StackIndex = 0;
	SqOuter* m_pNextOpen = nullptr;
};

class SqClosure : public SqObject
{
public:
	explicit SqClosure(SqFuncProto* pProto) : SqObject(SqType::Closure), m_Proto(pProto) {}
	SqValue m_Proto;
	std::vector<SqValue> m_Outers;
	std::vector<SqValue> m_Defaults;
	SqValue m_Root;
	// For a method: the base class of the class it was declared in ("base").
	SqValue m_Base;
	SqFuncProto* Proto() const { return m_Proto.As<SqFuncProto>(); }
};

// A class: members by name, each a field (every instance has its own value, this is the default)
// or a method or static (one value, in the class).
class SqClass : public SqObject
{
public:
	SqClass() : SqObject(SqType::Class) {}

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
		auto it = m_Members.find(key);
		return it == m_Members.end() ? nullptr : &it->second;
	}
	const SqValue& ValueOf(const tMember& member) const { return member.m_bField ? m_Defaults[member.m_uiIndex] : m_Values[member.m_uiIndex]; }

	std::unordered_map<SqValue, tMember, SqValueHash, SqValueEqual> m_Members;
	// Names in the order they were declared, for iteration.
	std::vector<SqValue> m_Order;
	std::vector<SqValue> m_Defaults;
	std::vector<SqValue> m_Values;
	SqValue m_Base;
	SqValue m_Attributes;
	// Once instantiated no field can be added.
	bool m_bLocked = false;
	// Metamethods and the constructor, found once.
	SqValue m_Constructor;
};

class SqInstance : public SqObject
{
public:
	explicit SqInstance(SqClass* pClass) : SqObject(SqType::Instance), m_Class(pClass), m_Fields(pClass->m_Defaults) {}
	SqClass* Class() const { return m_Class.As<SqClass>(); }
	SqValue m_Class;
	std::vector<SqValue> m_Fields;
};

// A host function: it reads its arguments (this first) and returns a value or fails with a message.
using SqNativeFunction = std::function<bool(SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result)>;

class SqNativeClosure : public SqObject
{
public:
	SqNativeClosure(std::string strName, SqNativeFunction function) : SqObject(SqType::NativeClosure), m_strName(std::move(strName)), m_Function(std::move(function)) {}
	std::string m_strName;
	SqNativeFunction m_Function;
};

}
