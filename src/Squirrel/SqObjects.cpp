#include "Squirrel/SqObjects.h"

#include "Squirrel/SqVM.h"

namespace Squirrel {

const char* TypeName(SqType type)
{
	switch (type)
	{
	case SqType::Null: return "null";
	case SqType::Integer: return "integer";
	case SqType::Float: return "float";
	case SqType::Bool: return "bool";
	case SqType::String: return "string";
	case SqType::Table: return "table";
	case SqType::Array: return "array";
	case SqType::Closure:
	case SqType::NativeClosure: return "function";
	case SqType::FuncProto: return "funcproto";
	case SqType::Outer: return "outer";
	case SqType::Class: return "class";
	case SqType::Instance: return "instance";
	case SqType::Generator: return "generator";
	case SqType::WeakRef: return "weakref";
	case SqType::Thread: return "thread";
	}
	return "unknown";
}

void SqObject::Destroy()
{
	if (m_pWeak)
	{
		m_pWeak->m_pTarget = nullptr;
		m_pWeak = nullptr;
	}
	delete this;
}

bool RawEqualStrings(const SqValue& a, const SqValue& b)
{
	const SqString* x = a.As<SqString>();
	const SqString* y = b.As<SqString>();
	// Two interned strings are equal only when they are the same object.
	if (x->m_bInterned && y->m_bInterned)
		return false;
	return x->m_strText == y->m_strText;
}

size_t StringHash(const SqValue& v)
{
	return v.As<SqString>()->Hash();
}

SqString::~SqString()
{
	if (m_pVM && m_bInterned)
		m_pVM->ForgetString(this);
}

SqTable::~SqTable()
{
	Clear();
}

bool SqTable::Remove(const SqValue& key, SqValue* pOld)
{
	size_t hash = KeyHash(key);
	int32_t iPosition = Position(key, hash);
	if (iPosition < 0)
		return false;
	uint32_t uiIndex = static_cast<uint32_t>(iPosition);
	m_Index.Erase(hash, [&](uint32_t e) { return e == uiIndex; });
	// The value may hold the last reference to this table: keep it alive until the table is consistent.
	SqValue old = std::move(m_Entries[uiIndex].second);
	SqValue oldKey = std::move(m_Entries[uiIndex].first);
	uint32_t uiLast = static_cast<uint32_t>(m_Entries.size() - 1);
	if (uiIndex != uiLast)
	{
		m_Index.Move(KeyHash(m_Entries[uiLast].first), [&](uint32_t e) { return e == uiLast; }, uiIndex);
		m_Entries[uiIndex] = std::move(m_Entries[uiLast]);
	}
	m_Entries.pop_back();
	if (pOld)
		*pOld = std::move(old);
	return true;
}

void SqTable::Clear()
{
	// Values are released after the table is empty, so their release cannot see it half-cleared.
	std::vector<std::pair<SqValue, SqValue>> entries;
	entries.swap(m_Entries);
	m_Index.Clear();
	m_Delegate.Clear();
}

int SqFuncProto::LineOf(uint32_t uiPc) const
{
	int iLine = 0;
	for (const tLineInfo& info : m_Lines)
	{
		if (info.m_uiPc > uiPc)
			break;
		iLine = info.m_iLine;
	}
	return iLine;
}

}
