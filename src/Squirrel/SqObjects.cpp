#include "Squirrel/SqObjects.h"

#include <vector>

#include "Squirrel/SqVM.h"

namespace Squirrel {

void* SqObject::operator new(size_t size)
{
	SqHeap::Charge(size);
	try
	{
		return ::operator new(size);
	}
	catch (...)
	{
		SqHeap::Refund(size);
		throw;
	}
}

void SqObject::operator delete(void* p, size_t size) noexcept
{
	SqHeap::Refund(size);
	::operator delete(p);
}

const char* TypeName(SqType type)
{
	switch (type)
	{
	case SqType::Null: return "null";
	case SqType::Integer: return "integer";
	case SqType::Float: return "float";
	case SqType::Bool: return "bool";
	case SqType::UserPointer: return "userpointer";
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

namespace {

// Containers made on this thread.
thread_local SqObject* g_pTracked = nullptr;

}

void SqObject::Track()
{
	m_pGcNext = g_pTracked;
	if (g_pTracked)
		g_pTracked->m_pGcPrev = this;
	g_pTracked = this;
	m_bTracked = true;
}

SqObject::~SqObject()
{
	if (!m_bTracked)
		return;
	if (m_pGcPrev)
		m_pGcPrev->m_pGcNext = m_pGcNext;
	else if (g_pTracked == this)
		g_pTracked = m_pGcNext;
	if (m_pGcNext)
		m_pGcNext->m_pGcPrev = m_pGcPrev;
}

void SqTable::Traverse(const std::function<void(SqValue&)>& visit)
{
	for (SqValue& value : m_Array)
		visit(value);
	for (auto& entry : m_Entries)
	{
		visit(entry.first);
		visit(entry.second);
	}
	visit(m_Delegate);
}

void SqClosure::Traverse(const std::function<void(SqValue&)>& visit)
{
	for (SqValue& value : m_Outers)
		visit(value);
	for (SqValue& value : m_Defaults)
		visit(value);
	visit(m_Root);
	visit(m_Base);
	visit(m_Env);
}

void SqClosure::ClearReferences()
{
	SqValueList outers, defaults;
	outers.swap(m_Outers);
	defaults.swap(m_Defaults);
	SqValue root = std::move(m_Root), base = std::move(m_Base), env = std::move(m_Env);
	m_Root.Clear();
	m_Base.Clear();
	m_Env.Clear();
}

void SqClass::Traverse(const std::function<void(SqValue&)>& visit)
{
	for (SqValue& value : m_Order)
		visit(value);
	for (tMember& member : m_Members)
		visit(member.m_Attributes);
	for (SqValue& value : m_Defaults)
		visit(value);
	for (SqValue& value : m_Values)
		visit(value);
	visit(m_Base);
	visit(m_Attributes);
	visit(m_Constructor);
}

void SqClass::ClearReferences()
{
	SqValueList defaults, values;
	defaults.swap(m_Defaults);
	values.swap(m_Values);
	for (tMember& member : m_Members)
		member.m_Attributes.Clear();
	// Members stay (their records index the lists now empty): a cleared class is never used again.
	m_Members.clear();
	m_Order.clear();
	m_Index.Clear();
	SqValue base = std::move(m_Base), attributes = std::move(m_Attributes), constructor = std::move(m_Constructor);
	m_Base.Clear();
	m_Attributes.Clear();
	m_Constructor.Clear();
}

size_t CountContainers()
{
	size_t count = 0;
	for (SqObject* p = g_pTracked; p; p = p->m_pGcNext)
		++count;
	return count;
}

size_t CollectCycles()
{
	return CollectCycles(nullptr);
}

size_t CollectCycles(SqValueList* pResurrected)
{
	// Each container's references minus those other containers hold: what is left is held from
	// outside (the host, a machine's stack or roots).
	std::vector<SqObject*> objects;
	for (SqObject* p = g_pTracked; p; p = p->m_pGcNext)
	{
		p->m_llGcRefs = p->m_uiRefs;
		objects.push_back(p);
	}
	auto counted = [](const SqValue& value) { return value.IsObject() && value.u.o->m_bTracked; };
	for (SqObject* p : objects)
		p->Traverse([&](SqValue& value) {
			if (counted(value))
				--value.u.o->m_llGcRefs;
		});
	// Everything reachable from an object held from outside is alive.
	std::vector<SqObject*> pending;
	for (SqObject* p : objects)
		if (p->m_llGcRefs > 0)
		{
			p->m_llGcRefs = -1;
			pending.push_back(p);
		}
	while (!pending.empty())
	{
		SqObject* p = pending.back();
		pending.pop_back();
		p->Traverse([&](SqValue& value) {
			if (counted(value) && value.u.o->m_llGcRefs >= 0)
			{
				value.u.o->m_llGcRefs = -1;
				pending.push_back(value.u.o);
			}
		});
	}
	// The rest is garbage in cycles: held while they are cleared, then let go. The list is not
	// counted against the memory limit: collecting is how a script gets back under it.
	std::vector<SqValue> garbage;
	for (SqObject* p : objects)
		if (p->m_llGcRefs >= 0)
			garbage.emplace_back(p);
	if (pResurrected)
	{
		// Kept, not freed: whoever asked holds them now.
		size_t count = garbage.size();
		for (SqValue& value : garbage)
			pResurrected->push_back(std::move(value));
		return count;
	}
	for (SqValue& value : garbage)
		value.u.o->ClearReferences();
	size_t count = garbage.size();
	garbage.clear();
	return count;
}

namespace {

// Objects whose last reference went while another was being freed: freed after it, in a loop,
// so a chain of a million nested arrays does not recurse a million deep.
thread_local bool g_bFreeing = false;
thread_local std::vector<SqObject*>* g_pPendingFrees = nullptr;

}

void SqObject::Destroy()
{
	if (m_pWeak)
	{
		m_pWeak->m_pTarget = nullptr;
		m_pWeak = nullptr;
	}
	if (g_bFreeing)
	{
		g_pPendingFrees->push_back(this);
		return;
	}
	std::vector<SqObject*> pending;
	g_pPendingFrees = &pending;
	g_bFreeing = true;
	delete this;
	while (!pending.empty())
	{
		SqObject* pNext = pending.back();
		pending.pop_back();
		delete pNext;
	}
	g_bFreeing = false;
	g_pPendingFrees = nullptr;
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
	SqHeap::Refund(m_Charged);
	if (m_pVM && m_bInterned)
		m_pVM->ForgetString(this);
}

SqTable::~SqTable()
{
	Clear();
}

bool SqTable::Remove(const SqValue& key, SqValue* pOld)
{
	if (!m_Array.empty() && Find(key))
	{
		// The array part keeps no keys: its slots become ordinary ones, in the same order, first.
		SqList<std::pair<SqValue, SqValue>> entries;
		entries.reserve(m_Array.size() + m_Entries.size());
		for (size_t i = 0; i < m_Array.size(); ++i)
			entries.emplace_back(SqValue::Int(static_cast<int64_t>(i)), std::move(m_Array[i]));
		for (auto& entry : m_Entries)
			entries.push_back(std::move(entry));
		SqValueList().swap(m_Array);
		m_Entries.swap(entries);
		m_Index.Clear();
		for (size_t i = 0; i < m_Entries.size(); ++i)
			m_Index.Insert(KeyHash(m_Entries[i].first), static_cast<uint32_t>(i));
	}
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

SqList<std::pair<SqValue, SqValue>> SqTable::Slots() const
{
	SqList<std::pair<SqValue, SqValue>> slots;
	slots.reserve(Size());
	for (size_t i = 0; i < m_Array.size(); ++i)
		slots.emplace_back(SqValue::Int(static_cast<int64_t>(i)), m_Array[i]);
	slots.insert(slots.end(), m_Entries.begin(), m_Entries.end());
	return slots;
}

void SqTable::CopyTo(SqTable* pOther) const
{
	pOther->m_Array = m_Array;
	pOther->m_Entries = m_Entries;
	pOther->m_Index = m_Index;
}

void SqTable::Clear()
{
	// Values are released after the table is empty, so their release cannot see it half-cleared.
	SqList<std::pair<SqValue, SqValue>> entries;
	entries.swap(m_Entries);
	SqValueList array;
	array.swap(m_Array);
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
