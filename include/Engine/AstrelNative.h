// The native call frame: every script-callable function is written once against CNativeState,
// and each script engine calls it through the same frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Engine/AstrelArguments.h"
#include "Engine/Context.h"

namespace Interfaces {
class INativeState;
}

namespace Astrel3D {

class CNativeState;
class CScripting;
class CResource;
class CScriptingVM;
class ReflectedClass;

// Returns true on success, false after raising an error through CNativeState::Error.
typedef bool (*tNativeFunction)(CNativeState* pState, int32_t iArgumentCount, void* pUser);
// The same shape for functions of native modules.
typedef bool (*tModuleFunction)(Interfaces::INativeState* pState, int32_t iArgumentCount, void* pUser);

// Runs a module function with a module-interface frame; the module interface sets it.
extern bool (*g_pfnCallModuleFunction)(tModuleFunction pfnFunction, CNativeState* pState, int32_t iArgumentCount, void* pUser);

// The registration record of one native function: its script name, argument mask and code.
class ScriptFunction
{
public:
	ScriptFunction() = default;
	ScriptFunction(const char* szName, const char* szMask, tNativeFunction pfnNative);

	const char* GetName() const { return m_strName.c_str(); }
	const char* GetMask() const { return m_strMask.c_str(); }
	void SetName(const char* szName) { m_strName = szName ? szName : ""; }
	void Set(const char* szName, const char* szMask, tNativeFunction pfnNative);
	void SetModule(const char* szName, const char* szMask, tModuleFunction pfnModule);
	bool IsSet() const { return m_pfnNative || m_pfnModule; }
	bool Call(CNativeState* pState, int32_t iArgumentCount, void* pUser) const;

	// The required arguments: mask characters before the first '|' or '*', not counting 't'.
	static int32_t CalcArgumentCount(const char* szMask);
	int32_t GetRequiredArguments() const { return CalcArgumentCount(GetMask()); }

	tNativeFunction m_pfnNative = nullptr;
	tModuleFunction m_pfnModule = nullptr;

private:
	std::string m_strName;
	std::string m_strMask;
};

// Argument lists for engines' calls into natives, reused: most calls have a few arguments and
// finish, and a list a native kept a reference to becomes its own.
class CArgumentListCache
{
public:
	CArgumentListCache() = default;
	~CArgumentListCache();
	CArgumentListCache(const CArgumentListCache&) = delete;
	CArgumentListCache& operator=(const CArgumentListCache&) = delete;

	// Lists are result lists too: each is a CReturnValue.
	CArgumentArray* Take()
	{
		if (m_Spare.empty())
			return new CReturnValue();
		CArgumentArray* pArguments = m_Spare.back();
		m_Spare.pop_back();
		return pArguments;
	}
	void Give(CArgumentArray* pArguments)
	{
		// 16 lists cover calls nested that deep.
		if (pArguments->GetPlainRefCount() == 1 && m_Spare.size() < 16)
		{
			Recycle(pArguments);
			m_Spare.push_back(pArguments);
		}
		else
			pArguments->Release();
	}

	// Number values for calls, reused once nothing else holds them: most natives take and
	// give a number or two, and each would otherwise cost an allocation and a free.
	CArgument* MakeInteger(int32_t iValue)
	{
		if (m_SpareIntegers == 0)
			return new CArgumentInteger(iValue);
		CArgumentInteger* pValue = static_cast<CArgumentInteger*>(m_rgpSpareIntegers[--m_SpareIntegers]);
		pValue->m_Value = iValue;
		return pValue;
	}
	CArgument* MakeDouble(double dValue)
	{
		if (m_SpareDoubles == 0)
			return new CArgumentDouble(dValue);
		CArgumentDouble* pValue = static_cast<CArgumentDouble*>(m_rgpSpareDoubles[--m_SpareDoubles]);
		pValue->m_Value = dValue;
		return pValue;
	}
	// Empties the list, keeping the numbers only it held.
	void Recycle(CArgumentArray* pList)
	{
		while (CArgument* pValue = pList->PopBack())
		{
			// A value someone else still holds, or that carries a context, is theirs to release.
			bool bLone = pValue->GetPlainRefCount() == 1 && !pValue->m_pContext;
			if (bLone && pValue->GetType() == ARGUMENT_INTEGER && m_SpareIntegers < SPARE_NUMBERS)
				m_rgpSpareIntegers[m_SpareIntegers++] = pValue;
			else if (bLone && pValue->GetType() == ARGUMENT_DOUBLE && m_SpareDoubles < SPARE_NUMBERS)
				m_rgpSpareDoubles[m_SpareDoubles++] = pValue;
			else
				pValue->Release();
		}
	}

private:
	static constexpr size_t SPARE_NUMBERS = 32;

	std::vector<CArgumentArray*> m_Spare;
	CArgument* m_rgpSpareIntegers[SPARE_NUMBERS] = {};
	CArgument* m_rgpSpareDoubles[SPARE_NUMBERS] = {};
	size_t m_SpareIntegers = 0;
	size_t m_SpareDoubles = 0;
};

// Takes a list from a cache for one call and gives it back at the end.
class CCachedArguments
{
public:
	explicit CCachedArguments(CArgumentListCache& cache) : m_Cache(cache), m_pArguments(cache.Take()) {}
	~CCachedArguments() { m_Cache.Give(m_pArguments); }
	CCachedArguments(const CCachedArguments&) = delete;
	CCachedArguments& operator=(const CCachedArguments&) = delete;
	operator CArgumentArray*() const { return m_pArguments; }
	// The list as a result list (every cached list is one).
	CReturnValue* AsResult() const { return static_cast<CReturnValue*>(m_pArguments); }
	CArgumentArray* operator->() const { return m_pArguments; }

private:
	CArgumentListCache& m_Cache;
	CArgumentArray* m_pArguments;
};

class CNativeState
{
public:
	// The arguments stay the caller's; the frame only reads them. Results go to the given list
	// (an engine's reused one), or to a list of the frame's own.
	// Inline: every native call from a script makes one.
	CNativeState(CScripting* pScripting, CResource* pResource, CArgumentArray* pArguments, CReturnValue* pResult = nullptr)
		: m_pScripting(pScripting), m_pResource(pResource), m_pArguments(pArguments), m_RVal(pResult ? *pResult : m_OwnResult.emplace())
	{
		g_szError[0] = '\0';
	}
	~CNativeState()
	{
		if (m_pValueCache)
			m_pValueCache->Recycle(&m_RVal);
	}
	CNativeState(const CNativeState&) = delete;
	CNativeState& operator=(const CNativeState&) = delete;

	CScripting* GetScripting() const { return m_pScripting; }
	CResource* GetResource() const { return m_pResource; }
	int32_t GetArgumentCount() const { return m_pArguments ? static_cast<int32_t>(m_pArguments->GetArrayCount()) : 0; }
	// The value at the index (no reference given), null at or past the count.
	CArgument* GetArgument(int32_t iIndex) const
	{
		return m_pArguments && iIndex >= 0 ? m_pArguments->GetAt(static_cast<size_t>(iIndex)) : nullptr;
	}
	// True for a nil or undefined argument, and for an index past the count.
	bool IsNull(int32_t iIndex) const;

	// Argument checks: true (or non-null) with the value stored; otherwise Error with
	// "Expected %s for argument %d" and false (or null).
	bool CheckBoolean(int32_t iIndex, bool* pValue);
	template<class T>
	bool CheckNumber(int32_t iIndex, T* pValue);
	// The bytes stay valid while the frame lives.
	const char* CheckString(int32_t iIndex, size_t* pLength = nullptr);
	const uint8_t* CheckBytes(int32_t iIndex, size_t* pLength);
	bool CheckVector2D(int32_t iIndex, CVector2D* pValue);
	bool CheckVector3D(int32_t iIndex, CVector3D* pValue);
	bool CheckMatrix4x4(int32_t iIndex, CMatrix4x4* pValue);
	CBaseObject* CheckReferenceable(int32_t iIndex);
	CFunction* CheckFunction(int32_t iIndex);
	// An object of the class or one derived from it; with bNullable a nil or undefined gives null.
	bool CheckClass(ReflectedClass* pClass, int32_t iIndex, bool bNullable, CBaseObject** ppObject);
	template<class T>
	bool CheckClass(ReflectedClass* pClass, int32_t iIndex, bool bNullable, T** ppObject)
	{
		CBaseObject* pObject = nullptr;
		if (!CheckClass(pClass, iIndex, bNullable, &pObject))
			return false;
		*ppObject = static_cast<T*>(pObject);
		return true;
	}
	// The stream an open script Stream object holds.
	Stream* CheckStream(int32_t iIndex);

	// The object a method was called on, of the class (or any object when none is given).
	bool GetThis(ReflectedClass* pClass, CBaseObject** ppObject);
	template<class T>
	bool GetThis(ReflectedClass* pClass, T** ppObject)
	{
		CBaseObject* pObject = nullptr;
		if (!GetThis(pClass, &pObject))
			return false;
		*ppObject = static_cast<T*>(pObject);
		return true;
	}

	void ReturnNull()
	{
		FlushHeld();
		m_RVal.AddNull();
	}
	void ReturnUndefined()
	{
		FlushHeld();
		m_RVal.AddUndefined();
	}
	void ReturnBoolean(bool bValue)
	{
		FlushHeld();
		m_RVal.AddBoolean(bValue);
	}
	template<class T>
	void ReturnNumber(T value)
	{
		FlushHeld();
		if constexpr (std::is_same<T, int32_t>::value)
		{
			if (m_bHoldInteger && m_RVal.GetArrayCount() == 0)
			{
				m_bHeldInteger = true;
				m_iHeldInteger = value;
				return;
			}
			if (m_pValueCache)
				return m_RVal.AddAndOwn(m_pValueCache->MakeInteger(value));
		}
		else if constexpr (std::is_same<T, double>::value)
		{
			if (m_pValueCache)
				return m_RVal.AddAndOwn(m_pValueCache->MakeDouble(value));
		}
		m_RVal.AddNumber(value);
	}
	void ReturnString(const char* szText)
	{
		FlushHeld();
		m_RVal.AddString(szText ? szText : "");
	}
	void ReturnString(const char* pText, size_t length)
	{
		FlushHeld();
		m_RVal.AddString(pText, length);
	}
	void ReturnBytes(const void* pData, size_t length)
	{
		FlushHeld();
		m_RVal.AddBytes(pData, length);
	}
	void ReturnVector2D(const CVector2D& v)
	{
		FlushHeld();
		m_RVal.AddVector2D(v);
	}
	void ReturnVector3D(const CVector3D& v)
	{
		FlushHeld();
		m_RVal.AddVector3D(v);
	}
	void ReturnMatrix4x4(const CMatrix4x4& m)
	{
		FlushHeld();
		m_RVal.AddMatrix4x4(m);
	}
	// The object's own value (an element value for elements); null for no object.
	void ReturnObject(CBaseObject* pObject);
	// A new script Stream object holding the stream.
	void ReturnStream(Stream* pStream);
	// A clone of the value.
	void Return(const CArgument* pValue)
	{
		FlushHeld();
		m_RVal.Add(pValue);
	}
	// Takes over the caller's reference.
	void ReturnAndOwn(CArgument* pValue)
	{
		FlushHeld();
		m_RVal.AddAndOwn(pValue);
	}
	// The held integer (see m_bHoldInteger) joins the result list, in its place: first.
	void FlushHeld()
	{
		if (!m_bHeldInteger)
			return;
		m_bHeldInteger = false;
		m_RVal.AddAndOwn(m_pValueCache ? m_pValueCache->MakeInteger(m_iHeldInteger) : new CArgumentInteger(m_iHeldInteger));
	}

	// Formats the message into the last-error text, marks the frame failed; always false.
	bool Error(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	bool TypeError(const char* szType, int32_t iIndex);

	CScripting* m_pScripting;
	CResource* m_pResource;
	CArgumentArray* m_pArguments;
	std::optional<CReturnValue> m_OwnResult;
	CReturnValue& m_RVal;
	bool m_bHasError = false;
	Weak<CBaseObject> m_pThis;
	// Where an engine's call takes its number results from and gives them back to; may be null.
	CArgumentListCache* m_pValueCache = nullptr;
	// Set by an engine that takes an integer result straight from the frame: a first result that
	// is an integer (what most natives give) waits in m_iHeldInteger instead of becoming a value
	// object; anything returned after it, or FlushHeld, puts it in the list first. Whoever reads
	// m_RVal of such a frame flushes first.
	bool m_bHoldInteger = false;
	bool m_bHeldInteger = false;
	int32_t m_iHeldInteger = 0;
	// The engine whose script made this call and that engine's handle on the calling script (a
	// Lua thread), asked only when a warning names the script's place; null for native callers.
	const CScriptingVM* m_pCaller = nullptr;
	void* m_pCallerFrame = nullptr;
};

template<class T>
bool CNativeState::CheckNumber(int32_t iIndex, T* pValue)
{
	static_assert(std::is_arithmetic<T>::value, "numbers only");
	CArgument* pArgument = GetArgument(iIndex);
	if (!pArgument || !pArgument->IsNumber())
		return TypeError(std::is_floating_point<T>::value ? "number" : "integer", iIndex);
	return pArgument->ToNumber(pValue);
}

}
