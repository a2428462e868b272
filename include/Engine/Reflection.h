// The reflected API tree: namespaces holding native functions, properties and classes, from
// which each script engine builds its bindings and the documentation is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/AstrelNative.h"

namespace Astrel3D {

class CScripting;

// What a script author reads about a member, written beside its registration so the two cannot
// drift apart. Types come from one vocabulary: bool, int, float, string, function, Vec2, Vec3,
// map, any, a class name, "T[]" for a list and "T?" for a value that may be null.
struct tReflectedDoc
{
	// "name: Type" per argument, comma-separated, one per mask character ("...name: Type" for a
	// '*'); the type may be left out where the mask names it (every character but 'x' and '.').
	std::string m_strParameters;
	// Empty for nothing.
	std::string m_strReturns;
	std::string m_strDescription;
	std::string m_strExample;
	// The client's view of the API that the server carries too: always empty or null here.
	bool m_bClientOnly = false;

	bool IsDocumented() const { return !m_strDescription.empty(); }
};

class ReflectedFunction
{
public:
	// Chained at the registration: pNamespace->RegisterFunction(...)->Doc(...).
	ReflectedFunction* Doc(const char* szParameters, const char* szReturns, const char* szDescription, const char* szExample = nullptr);
	ReflectedFunction* ClientOnly()
	{
		m_Doc.m_bClientOnly = true;
		return this;
	}

	bool m_bObsolete = false;
	ScriptFunction m_Function;
	void* m_pUser = nullptr;
	tReflectedDoc m_Doc;
};

class ReflectedProperty
{
public:
	bool IsReadOnly() const { return !m_Setter.IsSet(); }
	// The type is needed only where the value tag does not say it (objects, lists, maps).
	ReflectedProperty* Doc(const char* szDescription, const char* szType = nullptr, const char* szExample = nullptr);
	ReflectedProperty* ClientOnly()
	{
		m_Doc.m_bClientOnly = true;
		return this;
	}

	tReflectedDoc m_Doc;
	bool m_bObsolete = false;
	ScriptFunction m_Getter;
	ScriptFunction m_Setter;
	std::string m_strName;
	// A script value tag describing the property (0 for no value).
	uint8_t m_Type = 0;
	void* m_pUser = nullptr;
};

// A class's constructor, clone, move or toString function.
struct tReflectedSpecial
{
	// For a constructor: its arguments and what it makes.
	tReflectedSpecial* Doc(const char* szParameters, const char* szDescription, const char* szExample = nullptr);

	ScriptFunction m_Function;
	void* m_pUser = nullptr;
	tReflectedDoc m_Doc;
};

// Per-engine class records, stored under the engine's id.
class ReflectedUserData
{
public:
	typedef void (*tDestructor)(void** ppData);
	static constexpr size_t CAPACITY = 16;

	~ReflectedUserData() { Clear(); }
	// The address of the new entry's data pointer, for the caller to fill; null when full.
	void** AddUserData(uint32_t uiEngineId, tDestructor pfnDestructor);
	void* GetUserData(uint32_t uiEngineId) const;
	// Destroys and forgets one engine's entry (an engine going before the tree).
	void RemoveUserData(uint32_t uiEngineId);
	void Clear();

private:
	struct tEntry
	{
		uint32_t m_uiEngineId;
		tDestructor m_pfnDestructor;
		void* m_pData;
	};
	size_t m_UserDataCount = 0;
	tEntry m_rgUserData[CAPACITY] = {};
};

class ReflectedClass
{
public:
	ReflectedClass(const char* szName, ReflectedClass* pBase) : m_strName(szName ? szName : ""), m_pBase(pBase) {}
	ReflectedClass(const ReflectedClass&) = delete;
	ReflectedClass& operator=(const ReflectedClass&) = delete;

	ReflectedFunction* RegisterFunction(const char* szName, const char* szMask, tNativeFunction pfnNative, void* pUser = nullptr, bool bObsolete = false);
	ReflectedFunction* RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnModule, void* pUser, bool bObsolete);
	ReflectedProperty* AddProperty(void* pUser, const char* szName, uint8_t type, tNativeFunction pfnGetter, tNativeFunction pfnSetter,
		bool bObsolete = false);
	// The constructor's own documentation (its parameters, what it makes) goes on m_Constructor.
	tReflectedSpecial* RegisterConstructor(const char* szMask, tNativeFunction pfnNative, void* pUser = nullptr);
	void RegisterClone(tNativeFunction pfnNative, void* pUser = nullptr);
	void RegisterMove(tNativeFunction pfnNative, void* pUser = nullptr);
	void RegisterToString(tNativeFunction pfnNative, void* pUser = nullptr);
	// A second name for an existing function or property of this class; false when there is none.
	bool RegisterAlias(const char* szAlias, const char* szExisting);
	// Take back one member registered here (a failed module's); false when it is not here.
	bool Remove(ReflectedFunction* pFunction);
	bool Remove(ReflectedProperty* pProperty);

	// This class's own members first, then its bases', the first match winning.
	ReflectedFunction* GetFunction(const char* szName) const;
	ReflectedProperty* GetProperty(const char* szName) const;
	bool IsA(const ReflectedClass* pOther) const;
	ReflectedClass* Doc(const char* szDescription, const char* szExample = nullptr);
	const char* GetName() const { return m_strName.c_str(); }
	ReflectedClass* GetBase() const { return m_pBase; }
	void Clear();
	// Made by a native module. The server's own classes are C++ types their functions cast to: a
	// module's class may not derive from one, nor a module give one to another kind of object.
	bool m_bModuleClass = false;

	const std::vector<std::unique_ptr<ReflectedFunction>>& GetFunctions() const { return m_Functions; }
	const std::vector<std::unique_ptr<ReflectedProperty>>& GetProperties() const { return m_Properties; }

	tReflectedSpecial m_Constructor;
	tReflectedSpecial m_Clone;
	tReflectedSpecial m_Move;
	tReflectedSpecial m_ToString;
	ReflectedUserData m_UserData;
	tReflectedDoc m_Doc;

private:
	std::string m_strName;
	ReflectedClass* m_pBase;
	std::vector<std::unique_ptr<ReflectedFunction>> m_Functions;
	std::vector<std::unique_ptr<ReflectedProperty>> m_Properties;
};

class ReflectedNamespace
{
public:
	explicit ReflectedNamespace(const char* szName) : m_strName(szName ? szName : "") {}
	ReflectedNamespace(const ReflectedNamespace&) = delete;
	ReflectedNamespace& operator=(const ReflectedNamespace&) = delete;

	ReflectedFunction* RegisterFunction(const char* szName, const char* szMask, tNativeFunction pfnNative, void* pUser = nullptr, bool bObsolete = false);
	ReflectedFunction* RegisterFunction(const char* szName, const char* szMask, tModuleFunction pfnModule, void* pUser, bool bObsolete);
	ReflectedProperty* AddProperty(void* pUser, const char* szName, uint8_t type, tNativeFunction pfnGetter, tNativeFunction pfnSetter,
		bool bObsolete = false);
	ReflectedClass* NewClass(const char* szName, ReflectedClass* pBase);
	// The existing sub-namespace of the name, or a new one.
	ReflectedNamespace* AddNamespace(const char* szName);

	// Exact, case-sensitive names; the first match wins. Misses set the last-error text.
	ReflectedNamespace* GetNamespace(const char* szName) const;
	ReflectedFunction* GetFunction(const char* szName) const;
	ReflectedProperty* GetProperty(const char* szName) const;
	ReflectedClass* GetClass(const char* szName) const;

	const char* GetName() const { return m_strName.c_str(); }
	ReflectedNamespace* Doc(const char* szDescription)
	{
		m_Doc.m_strDescription = szDescription ? szDescription : "";
		return this;
	}
	tReflectedDoc m_Doc;
	void SetAlias(const char* szAlias) { m_strAlias = szAlias ? szAlias : ""; }
	// Empty when the namespace has no second name.
	const char* GetAlias() const { return m_strAlias.c_str(); }
	// Removes a sub-namespace (and everything in it); false when it is not here.
	bool RemoveNamespace(ReflectedNamespace* pNamespace);
	// Take back one member registered here (a failed module's); false when it is not here.
	bool Remove(ReflectedFunction* pFunction);
	bool Remove(ReflectedProperty* pProperty);
	bool Remove(ReflectedClass* pClass);
	// Scripts see this namespace at their root too, under its own name, unless the root has
	// that name already (a module's namespace, "module.NAME", is also "NAME").
	void SetRootAlias(bool bRootAlias) { m_bRootAlias = bRootAlias; }
	bool HasRootAlias() const { return m_bRootAlias; }
	void Clear();

	const std::vector<std::unique_ptr<ReflectedFunction>>& GetFunctions() const { return m_Functions; }
	const std::vector<std::unique_ptr<ReflectedProperty>>& GetProperties() const { return m_Properties; }
	const std::vector<std::unique_ptr<ReflectedClass>>& GetClasses() const { return m_Classes; }
	const std::vector<std::unique_ptr<ReflectedNamespace>>& GetNamespaces() const { return m_Namespaces; }
	// Every class here and in the namespaces below, this namespace's first.
	void ForEachClass(const std::function<void(ReflectedClass*)>& visit) const;

	// The built-in classes, found by name when they are created here.
	ReflectedClass* m_pStreamClass = nullptr;
	ReflectedClass* m_pMatrix4x4Class = nullptr;
	ReflectedClass* m_pVector2DClass = nullptr;
	ReflectedClass* m_pVector3DClass = nullptr;

private:
	std::string m_strName;
	std::string m_strAlias;
	bool m_bRootAlias = false;
	std::vector<std::unique_ptr<ReflectedFunction>> m_Functions;
	std::vector<std::unique_ptr<ReflectedProperty>> m_Properties;
	std::vector<std::unique_ptr<ReflectedClass>> m_Classes;
	std::vector<std::unique_ptr<ReflectedNamespace>> m_Namespaces;
};

// Generic operations on reflected objects.
namespace Reflection {

// A new object of the class through its constructor (one reference for the caller), or null
// with the last-error text saying why.
CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass, CArgumentArray* pArguments = nullptr);
// A new object through the class's clone function, or null (last-error text set).
CBaseObject* Clone(CScripting* pScripting, CBaseObject* pObject);
bool Move(CScripting* pScripting, CBaseObject* pTarget, CBaseObject* pSource);
// The class's text for the object; false (last-error text set) when it has none.
bool ToString(CScripting* pScripting, CBaseObject* pObject, std::string& strOut);
// The value a script object travels as: vectors and matrices as plain values, anything else
// as its own value.
CArgument* ToArgument(CBaseObject* pObject, CScripting* pScripting);
// Calls a function of the object's class by name, or a property accessor.
bool Call(CScripting* pScripting, CBaseObject* pObject, const char* szName, CArgumentArray* pArguments, CReturnValue* pResult);
bool GetProperty(CScripting* pScripting, CBaseObject* pObject, const char* szName, CReturnValue* pResult);
bool SetProperty(CScripting* pScripting, CBaseObject* pObject, const char* szName, const CArgument* pValue);
// Runs one registered function in a fresh frame; the first result goes to pResult.
bool CallFunction(CScripting* pScripting, const ScriptFunction& function, void* pUser, CBaseObject* pThis, CArgumentArray* pArguments,
	CReturnValue* pResult);

}

}
