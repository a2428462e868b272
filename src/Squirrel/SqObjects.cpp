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
	}
	return "unknown";
}

bool RawEqual(const SqValue& a, const SqValue& b)
{
	if (a.m_Type != b.m_Type)
		return false;
	switch (a.m_Type)
	{
	case SqType::Null: return true;
	case SqType::Integer: return a.u.i == b.u.i;
	case SqType::Float: return a.u.f == b.u.f;
	case SqType::Bool: return a.u.b == b.u.b;
	default: return a.u.o == b.u.o;
	}
}

SqString::~SqString()
{
	if (m_pVM)
		m_pVM->ForgetString(this);
}

SqTable::~SqTable()
{
	Clear();
}

bool SqTable::Remove(const SqValue& key, SqValue* pOld)
{
	auto it = m_Index.find(key);
	if (it == m_Index.end())
		return false;
	uint32_t uiIndex = it->second;
	m_Index.erase(it);
	// The value may hold the last reference to this table: keep it alive until the table is consistent.
	SqValue old = std::move(m_Entries[uiIndex].second);
	if (uiIndex + 1 != m_Entries.size())
	{
		m_Entries[uiIndex] = std::move(m_Entries.back());
		m_Index[m_Entries[uiIndex].first] = uiIndex;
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
	m_Index.clear();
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
