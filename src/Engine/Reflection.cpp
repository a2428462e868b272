/*
 * Builds and queries the tree that describes what scripts can see. Namespaces own classes, child
 * namespaces, functions and properties through unique_ptr vectors. A class may point to a base
 * class, whose functions and properties are searched after its own. Registration returns the new
 * entry so callers can chain Doc on it, and removing an entry destroys it, leaving raw pointers to
 * it dangling. The Reflection functions at the end use a class's special slots (constructor,
 * clone, move, toString) and its named functions and properties to act on live objects. They
 * report each failure through SetError.
 */
#include "Engine/Reflection.h"

#include <cstring>

#include "Engine/Context.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

void** ReflectedUserData::AddUserData(uint32_t uiEngineId, tDestructor pfnDestructor)
{
	// Full array: asserts and returns null. Otherwise it hands back the address of the new slot's
	// data pointer, which starts null, for the caller to fill. No check is made for an existing
	// entry with the same engine id, and GetUserData returns the earliest such entry.
	if (m_UserDataCount >= CAPACITY)
	{
		_GShowAssert("m_UserDataCount < ARRAY_COUNT(m_rgUserData)", __FILE__, __func__, __LINE__);
		return nullptr;
	}
	tEntry& entry = m_rgUserData[m_UserDataCount++];
	entry = {uiEngineId, pfnDestructor, nullptr};
	return &entry.m_pData;
}

void* ReflectedUserData::GetUserData(uint32_t uiEngineId) const
{
	for (size_t i = 0; i < m_UserDataCount; ++i)
		if (m_rgUserData[i].m_uiEngineId == uiEngineId)
			return m_rgUserData[i].m_pData;
	return nullptr;
}

// Only the first entry with the id is removed. Its destructor receives the address of the data
// pointer, and later entries shift down one place, so their order is kept and the used slots stay
// packed at the front.
void ReflectedUserData::RemoveUserData(uint32_t uiEngineId)
{
	for (size_t i = 0; i < m_UserDataCount; ++i)
	{
		if (m_rgUserData[i].m_uiEngineId != uiEngineId)
			continue;
		if (m_rgUserData[i].m_pfnDestructor)
			m_rgUserData[i].m_pfnDestructor(&m_rgUserData[i].m_pData);
		for (size_t k = i + 1; k < m_UserDataCount; ++k)
			m_rgUserData[k - 1] = m_rgUserData[k];
		--m_UserDataCount;
		return;
	}
}

// Runs each entry's destructor in insertion order, then empties the array in one step without
// shifting.
void ReflectedUserData::Clear()
{
	for (size_t i = 0; i < m_UserDataCount; ++i)
		if (m_rgUserData[i].m_pfnDestructor)
			m_rgUserData[i].m_pfnDestructor(&m_rgUserData[i].m_pData);
	m_UserDataCount = 0;
}

namespace {

// Turns a null documentation argument into an empty string, because constructing std::string from
// a null pointer is undefined.
std::string Text(const char* sz)
{
	return sz ? sz : "";
}

}

ReflectedFunction* ReflectedFunction::Doc(const char* szParameters, const char* szReturns, const char* szDescription, const char* szExample)
{
	m_Doc.m_strParameters = Text(szParameters);
	m_Doc.m_strReturns = Text(szReturns);
	m_Doc.m_strDescription = Text(szDescription);
	m_Doc.m_strExample = Text(szExample);
	return this;
}

// The property's type text is stored in the returns field of the shared doc record.
ReflectedProperty* ReflectedProperty::Doc(const char* szDescription, const char* szType, const char* szExample)
{
	m_Doc.m_strDescription = Text(szDescription);
	m_Doc.m_strReturns = Text(szType);
	m_Doc.m_strExample = Text(szExample);
	return this;
}

tReflectedSpecial* tReflectedSpecial::Doc(const char* szParameters, const char* szDescription, const char* szExample)
{
	m_Doc.m_strParameters = Text(szParameters);
	m_Doc.m_strDescription = Text(szDescription);
	m_Doc.m_strExample = Text(szExample);
	return this;
}

ReflectedClass* ReflectedClass::Doc(const char* szDescription, const char* szExample)
{
	m_Doc.m_strDescription = Text(szDescription);
	m_Doc.m_strExample = Text(szExample);
	return this;
}

namespace {

// A module function takes priority: the native pointer is used only when pfnModule is null.
ReflectedFunction* MakeFunction(const char* szName, const char* szMask, tNativeFunction pfnNative, tModuleFunction pfnModule, void* pUser,
	bool bObsolete)
{
	ReflectedFunction* pFunction = new ReflectedFunction();
	if (pfnModule)
		pFunction->m_Function.SetModule(szName, szMask, pfnModule);
	else
		pFunction->m_Function.Set(szName, szMask, pfnNative);
	pFunction->m_pUser = pUser;
	pFunction->m_bObsolete = bObsolete;
	return pFunction;
}

// Getter and setter both get an empty name and the given mask. A null accessor leaves that side
// unset, which GetProperty and SetProperty below treat as not readable and as read-only.
ReflectedProperty* MakeProperty(void* pUser, const char* szName, uint8_t type, tNativeFunction pfnGetter, tNativeFunction pfnSetter,
	bool bObsolete, const char* szMask)
{
	ReflectedProperty* pProperty = new ReflectedProperty();
	pProperty->m_pUser = pUser;
	pProperty->m_strName = szName ? szName : "";
	pProperty->m_Type = type;
	pProperty->m_bObsolete = bObsolete;
	if (pfnGetter)
		pProperty->m_Getter.Set("", szMask, pfnGetter);
	if (pfnSetter)
		pProperty->m_Setter.Set("", szMask, pfnSetter);
	return pProperty;
}

// Linear scan returning the first match, so with duplicate names the earliest registration wins.
// szName goes straight to strcmp and must not be null.
template<class T>
T* FindByName(const std::vector<std::unique_ptr<T>>& list, const char* szName, const char* (*pfnName)(const T&))
{
	for (const auto& pEntry : list)
		if (std::strcmp(pfnName(*pEntry), szName) == 0)
			return pEntry.get();
	return nullptr;
}

const char* FunctionName(const ReflectedFunction& f) { return f.m_Function.GetName(); }
const char* PropertyName(const ReflectedProperty& p) { return p.m_strName.c_str(); }
const char* ClassName(const ReflectedClass& c) { return c.GetName(); }
const char* NamespaceName(const ReflectedNamespace& n) { return n.GetName(); }

}

ReflectedFunction* ReflectedClass::RegisterFunction(const char* szName, const char* szMask, tNativeFunction pfnNative, void* pUser, bool bObsolete)
{
	m_Functions.emplace_back(MakeFunction(szName, szMask, pfnNative, nullptr, pUser, bObsolete));
	return m_Functions.back().get();
}

ReflectedFunction* ReflectedClass::RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnModule, void* pUser, bool bObsolete)
{
	m_Functions.emplace_back(MakeFunction(szName, szMask, nullptr, pfnModule, pUser, bObsolete));
	return m_Functions.back().get();
}

ReflectedProperty* ReflectedClass::AddProperty(void* pUser, const char* szName, uint8_t type, tNativeFunction pfnGetter, tNativeFunction pfnSetter,
	bool bObsolete)
{
	// Class properties are registered with mask "t", while namespace properties get an empty mask.
	m_Properties.emplace_back(MakeProperty(pUser, szName, type, pfnGetter, pfnSetter, bObsolete, "t"));
	return m_Properties.back().get();
}

tReflectedSpecial* ReflectedClass::RegisterConstructor(const char* szMask, tNativeFunction pfnNative, void* pUser)
{
	// The constructor is named after the class and overwrites any earlier one, since a class has a
	// single constructor slot.
	m_Constructor.m_Function.Set(GetName(), szMask, pfnNative);
	m_Constructor.m_pUser = pUser;
	return &m_Constructor;
}

void ReflectedClass::RegisterClone(tNativeFunction pfnNative, void* pUser)
{
	m_Clone.m_Function.Set("clone", "t", pfnNative);
	m_Clone.m_pUser = pUser;
}

void ReflectedClass::RegisterMove(tNativeFunction pfnNative, void* pUser)
{
	// Move alone takes mask "tx"; Reflection::Move supplies the source object as its one argument.
	m_Move.m_Function.Set("move", "tx", pfnNative);
	m_Move.m_pUser = pUser;
}

void ReflectedClass::RegisterToString(tNativeFunction pfnNative, void* pUser)
{
	m_ToString.m_Function.Set("toString", "t", pfnNative);
	m_ToString.m_pUser = pUser;
}

// Searches only this class, not its bases, and looks at functions before properties, so a name
// used by both aliases the function. The alias is a full copy sharing the same user pointer, so
// later changes to the original don't reach it.
bool ReflectedClass::RegisterAlias(const char* szAlias, const char* szExisting)
{
	if (ReflectedFunction* pFunction = FindByName(m_Functions, szExisting, FunctionName))
	{
		ReflectedFunction* pAlias = new ReflectedFunction(*pFunction);
		pAlias->m_Function.SetName(szAlias);
		m_Functions.emplace_back(pAlias);
		return true;
	}
	if (ReflectedProperty* pProperty = FindByName(m_Properties, szExisting, PropertyName))
	{
		ReflectedProperty* pAlias = new ReflectedProperty(*pProperty);
		pAlias->m_strName = szAlias ? szAlias : "";
		m_Properties.emplace_back(pAlias);
		return true;
	}
	return false;
}

ReflectedFunction* ReflectedClass::GetFunction(const char* szName) const
{
	// Walks from this class up the base chain, so an entry in a derived class hides a base entry
	// of the same name. Unlike GetProperty, it sets no error text when nothing is found.
	for (const ReflectedClass* pClass = this; pClass; pClass = pClass->m_pBase)
		if (ReflectedFunction* pFunction = FindByName(pClass->m_Functions, szName, FunctionName))
			return pFunction;
	return nullptr;
}

ReflectedProperty* ReflectedClass::GetProperty(const char* szName) const
{
	for (const ReflectedClass* pClass = this; pClass; pClass = pClass->m_pBase)
		if (ReflectedProperty* pProperty = FindByName(pClass->m_Properties, szName, PropertyName))
			return pProperty;
	SetError("Property %s not found.", szName);
	return nullptr;
}

// A class counts as itself, so IsA(this) is true. A null pOther never matches, because the loop
// stops before pClass becomes null.
bool ReflectedClass::IsA(const ReflectedClass* pOther) const
{
	for (const ReflectedClass* pClass = this; pClass; pClass = pClass->m_pBase)
		if (pClass == pOther)
			return true;
	return false;
}

// Resetting the specials makes IsSet false for each, so Construct, Clone, Move and ToString fail
// for this class afterwards. The user-data destructors run last.
void ReflectedClass::Clear()
{
	m_Functions.clear();
	m_Properties.clear();
	m_Constructor = {};
	m_Clone = {};
	m_Move = {};
	m_ToString = {};
	m_UserData.Clear();
}

ReflectedFunction* ReflectedNamespace::RegisterFunction(const char* szName, const char* szMask, tNativeFunction pfnNative, void* pUser,
	bool bObsolete)
{
	m_Functions.emplace_back(MakeFunction(szName, szMask, pfnNative, nullptr, pUser, bObsolete));
	return m_Functions.back().get();
}

ReflectedFunction* ReflectedNamespace::RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnModule, void* pUser,
	bool bObsolete)
{
	m_Functions.emplace_back(MakeFunction(szName, szMask, nullptr, pfnModule, pUser, bObsolete));
	return m_Functions.back().get();
}

ReflectedProperty* ReflectedNamespace::AddProperty(void* pUser, const char* szName, uint8_t type, tNativeFunction pfnGetter,
	tNativeFunction pfnSetter, bool bObsolete)
{
	m_Properties.emplace_back(MakeProperty(pUser, szName, type, pfnGetter, pfnSetter, bObsolete, ""));
	return m_Properties.back().get();
}

// There is no duplicate check: a second class with the same name is added too, and GetClass still
// finds the first. The cached Stream, Matrix4x4, Vec2 or Vec3 pointer moves to the newest class of
// that name.
ReflectedClass* ReflectedNamespace::NewClass(const char* szName, ReflectedClass* pBase)
{
	m_Classes.emplace_back(new ReflectedClass(szName, pBase));
	ReflectedClass* pClass = m_Classes.back().get();
	if (std::strcmp(pClass->GetName(), "Stream") == 0)
		m_pStreamClass = pClass;
	else if (std::strcmp(pClass->GetName(), "Matrix4x4") == 0)
		m_pMatrix4x4Class = pClass;
	else if (std::strcmp(pClass->GetName(), "Vec2") == 0)
		m_pVector2DClass = pClass;
	else if (std::strcmp(pClass->GetName(), "Vec3") == 0)
		m_pVector3DClass = pClass;
	return pClass;
}

// Returns the existing child of that name, so calling it twice yields one namespace and separate
// registrations can add to the same one.
ReflectedNamespace* ReflectedNamespace::AddNamespace(const char* szName)
{
	if (ReflectedNamespace* pExisting = FindByName(m_Namespaces, szName, NamespaceName))
		return pExisting;
	m_Namespaces.emplace_back(new ReflectedNamespace(szName));
	return m_Namespaces.back().get();
}

ReflectedNamespace* ReflectedNamespace::GetNamespace(const char* szName) const
{
	ReflectedNamespace* pNamespace = FindByName(m_Namespaces, szName, NamespaceName);
	if (!pNamespace)
		SetError("Namespace %s not found.", szName);
	return pNamespace;
}

ReflectedFunction* ReflectedNamespace::GetFunction(const char* szName) const
{
	return FindByName(m_Functions, szName, FunctionName);
}

ReflectedProperty* ReflectedNamespace::GetProperty(const char* szName) const
{
	ReflectedProperty* pProperty = FindByName(m_Properties, szName, PropertyName);
	if (!pProperty)
		SetError("Property %s not found.", szName);
	return pProperty;
}

ReflectedClass* ReflectedNamespace::GetClass(const char* szName) const
{
	return FindByName(m_Classes, szName, ClassName);
}

namespace {

// Erasing the unique_ptr destroys the entry. When pItem isn't owned here, it returns false and
// destroys nothing.
template<class T>
bool RemoveOwned(std::vector<std::unique_ptr<T>>& items, T* pItem)
{
	for (auto it = items.begin(); it != items.end(); ++it)
	{
		if (it->get() == pItem)
		{
			items.erase(it);
			return true;
		}
	}
	return false;
}

}

bool ReflectedClass::Remove(ReflectedFunction* pFunction)
{
	return RemoveOwned(m_Functions, pFunction);
}

bool ReflectedClass::Remove(ReflectedProperty* pProperty)
{
	return RemoveOwned(m_Properties, pProperty);
}

bool ReflectedNamespace::Remove(ReflectedFunction* pFunction)
{
	return RemoveOwned(m_Functions, pFunction);
}

bool ReflectedNamespace::Remove(ReflectedProperty* pProperty)
{
	return RemoveOwned(m_Properties, pProperty);
}

bool ReflectedNamespace::Remove(ReflectedClass* pClass)
{
	// The cached well-known class pointers are cleared before the class is destroyed, so they
	// can't be left pointing at freed memory.
	if (pClass == m_pStreamClass)
		m_pStreamClass = nullptr;
	if (pClass == m_pMatrix4x4Class)
		m_pMatrix4x4Class = nullptr;
	if (pClass == m_pVector2DClass)
		m_pVector2DClass = nullptr;
	if (pClass == m_pVector3DClass)
		m_pVector3DClass = nullptr;
	return RemoveOwned(m_Classes, pClass);
}

// Depth first: this namespace's classes, then each child namespace's classes, in registration
// order.
void ReflectedNamespace::ForEachClass(const std::function<void(ReflectedClass*)>& visit) const
{
	for (const auto& pClass : m_Classes)
		visit(pClass.get());
	for (const auto& pChild : m_Namespaces)
		pChild->ForEachClass(visit);
}

bool ReflectedNamespace::RemoveNamespace(ReflectedNamespace* pNamespace)
{
	for (auto it = m_Namespaces.begin(); it != m_Namespaces.end(); ++it)
	{
		if (it->get() == pNamespace)
		{
			m_Namespaces.erase(it);
			return true;
		}
	}
	return false;
}

// Children are cleared first; the cached class pointers are reset because the classes they named
// are gone.
void ReflectedNamespace::Clear()
{
	m_Namespaces.clear();
	m_Classes.clear();
	m_Properties.clear();
	m_Functions.clear();
	m_pStreamClass = m_pMatrix4x4Class = m_pVector2DClass = m_pVector3DClass = nullptr;
}

namespace Reflection {

// A null argument list becomes an empty owned array, so the call always sees a valid count. pThis
// travels in the state, not in the arguments. Only the first returned value is appended to
// pResult, and pResult may be null when the caller needs no result.
bool CallFunction(CScripting* pScripting, const ScriptFunction& function, void* pUser, CBaseObject* pThis, CArgumentArray* pArguments,
	CReturnValue* pResult)
{
	Strong<CArgumentArray> pEmpty;
	if (!pArguments)
	{
		pEmpty = Adopt(new CArgumentArray());
		pArguments = pEmpty;
	}
	CNativeState state(pScripting, nullptr, pArguments);
	state.m_pThis = pThis;
	if (!function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), pUser))
		return false;
	if (pResult && state.m_RVal.GetArrayCount() > 0)
		pResult->Add(state.m_RVal.GetAt(0));
	return true;
}

// The first result as an object, with the message for each way it is not one.
static CBaseObject* ObjectResult(CReturnValue& result, const char* szNothing, const char* szNotObject, const char* szNull)
{
	CArgument* pValue = result.GetAt(0);
	if (!pValue)
	{
		SetError("%s", szNothing);
		return nullptr;
	}
	if (!pValue->IsObject())
	{
		SetError("%s", szNotObject);
		return nullptr;
	}
	CBaseObject* pObject = pValue->ToObject();
	if (!pObject)
		SetError("%s", szNull);
	return pObject;
}

// The object's class when it has the special function; null with the reason in the last-error text.
static ReflectedClass* ClassWith(CBaseObject* pObject, tReflectedSpecial ReflectedClass::*pSpecial, const char* szMissing)
{
	ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
	if (!pClass)
	{
		SetError("Class not part of reflection");
		return nullptr;
	}
	// pSpecial selects the slot to test, e.g. &ReflectedClass::m_Clone, so one check serves Clone,
	// Move and ToString.
	if (!(pClass->*pSpecial).m_Function.IsSet())
	{
		SetError("%s", szMissing);
		return nullptr;
	}
	return pClass;
}

// The returned object carries one extra reference added here, which the caller owns and must
// release.
CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass, CArgumentArray* pArguments)
{
	if (!pClass || !pClass->m_Constructor.m_Function.IsSet())
	{
		SetError("Class is not constructable");
		return nullptr;
	}
	CReturnValue result;
	if (!CallFunction(pScripting, pClass->m_Constructor.m_Function, pClass->m_Constructor.m_pUser, nullptr, pArguments, &result))
		return nullptr;
	CBaseObject* pObject = ObjectResult(result, "Constructor didn't return anything", "Constructor didn't return object", "Constructor returned null");
	if (pObject)
		pObject->AddRef();
	return pObject;
}

CBaseObject* Clone(CScripting* pScripting, CBaseObject* pObject)
{
	ReflectedClass* pClass = ClassWith(pObject, &ReflectedClass::m_Clone, "Class is not cloneable");
	if (!pClass)
		return nullptr;
	CReturnValue result;
	if (!CallFunction(pScripting, pClass->m_Clone.m_Function, pClass->m_Clone.m_pUser, pObject, nullptr, &result))
		return nullptr;
	CBaseObject* pClone = ObjectResult(result, "Clone didn't return anything", "Clone didn't return anything", "Clone didn't return anything");
	if (pClone)
		pClone->AddRef();
	return pClone;
}

bool Move(CScripting* pScripting, CBaseObject* pTarget, CBaseObject* pSource)
{
	// Checked before the class lookup, so moving an object onto itself fails with this message
	// even when its class can't move.
	if (pTarget == pSource)
	{
		SetError("Cannot move to same place");
		return false;
	}
	ReflectedClass* pClass = ClassWith(pTarget, &ReflectedClass::m_Move, "Class is not movable");
	if (!pClass)
		return false;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->AddObject(pSource);
	return CallFunction(pScripting, pClass->m_Move.m_Function, pClass->m_Move.m_pUser, pTarget, pArguments, nullptr);
}

bool ToString(CScripting* pScripting, CBaseObject* pObject, std::string& strOut)
{
	ReflectedClass* pClass = ClassWith(pObject, &ReflectedClass::m_ToString, "Class doesn't implement ToString");
	if (!pClass)
		return false;
	CReturnValue result;
	if (!CallFunction(pScripting, pClass->m_ToString.m_Function, pClass->m_ToString.m_pUser, pObject, nullptr, &result))
		return false;
	CArgument* pValue = result.GetAt(0);
	if (!pValue)
	{
		SetError("ToString didn't return anything");
		return false;
	}
	if (!pValue->IsString())
	{
		SetError("ToString didn't return a string");
		return false;
	}
	size_t length = 0;
	const char* szText = pValue->ToString(&length);
	// Copies by length, so text with embedded zero bytes survives.
	strOut.assign(szText, length);
	return true;
}

// Returns a new argument that the caller owns. Matrix and vector objects become value arguments
// holding a copy of m_Value. They are tested matrix first, then Vec3, then Vec2, each through IsA,
// so subclasses qualify. Other objects, and any object when the class or pScripting is missing, go
// through CreateArgument.
CArgument* ToArgument(CBaseObject* pObject, CScripting* pScripting)
{
	if (!pObject)
		return new CArgument(ARGUMENT_NIL);
	ReflectedClass* pClass = pObject->GetReflectedClass();
	if (pClass && pScripting)
	{
		if (pScripting->GetMatrix4x4Class() && pClass->IsA(pScripting->GetMatrix4x4Class()))
			return new CArgumentMatrix4x4(static_cast<CScriptMatrix4x4*>(pObject)->m_Value);
		if (pScripting->GetVector3DClass() && pClass->IsA(pScripting->GetVector3DClass()))
			return new CArgumentVector3D(static_cast<CScriptVector3D*>(pObject)->m_Value);
		if (pScripting->GetVector2DClass() && pClass->IsA(pScripting->GetVector2DClass()))
			return new CArgumentVector2D(static_cast<CScriptVector2D*>(pObject)->m_Value);
	}
	return pObject->CreateArgument();
}

bool Call(CScripting* pScripting, CBaseObject* pObject, const char* szName, CArgumentArray* pArguments, CReturnValue* pResult)
{
	// A null object, an unreflected class and an unknown name all end in the same not-found error.
	ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
	ReflectedFunction* pFunction = pClass ? pClass->GetFunction(szName) : nullptr;
	if (!pFunction)
	{
		SetError("Function %s not found.", szName);
		return false;
	}
	return CallFunction(pScripting, pFunction->m_Function, pFunction->m_pUser, pObject, pArguments, pResult);
}

bool GetProperty(CScripting* pScripting, CBaseObject* pObject, const char* szName, CReturnValue* pResult)
{
	ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
	ReflectedProperty* pProperty = pClass ? pClass->GetProperty(szName) : nullptr;
	// A property without a getter is reported exactly like a missing one.
	if (!pProperty || !pProperty->m_Getter.IsSet())
	{
		SetError("Property %s not found.", szName);
		return false;
	}
	return CallFunction(pScripting, pProperty->m_Getter, pProperty->m_pUser, pObject, nullptr, pResult);
}

bool SetProperty(CScripting* pScripting, CBaseObject* pObject, const char* szName, const CArgument* pValue)
{
	ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
	ReflectedProperty* pProperty = pClass ? pClass->GetProperty(szName) : nullptr;
	// When the class lacks the property, ReflectedClass::GetProperty has already set the not-found
	// text. A null object or an unreflected class returns false with no new text.
	if (!pProperty)
		return false;
	if (!pProperty->m_Setter.IsSet())
	{
		SetError("Property %s is read-only.", szName);
		return false;
	}
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->Add(pValue);
	return CallFunction(pScripting, pProperty->m_Setter, pProperty->m_pUser, pObject, pArguments, nullptr);
}

}

}
