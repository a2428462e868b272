/*
 * Binds natives to scripts and checks their arguments. ScriptFunction stores a name, an argument
 * mask and either a plain native pointer or a module function dispatched through
 * g_pfnCallModuleFunction; Call tries the native one first. CNativeState's Check helpers fetch an
 * argument by zero-based index and verify its kind. On a mismatch they record an error through
 * Error, which sets m_bHasError and returns false so a native can return that result directly. The
 * Return helpers append results to m_RVal, and a null object or stream becomes a null return.
 */
#include "Engine/AstrelNative.h"

#include <cstdarg>
#include <cstdio>

#include "Engine/Context.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

// Until this hook is set, every module function fails with "Cannot call".
bool (*g_pfnCallModuleFunction)(tModuleFunction pfnFunction, CNativeState* pState, int32_t iArgumentCount, void* pUser) = nullptr;

ScriptFunction::ScriptFunction(const char* szName, const char* szMask, tNativeFunction pfnNative)
{
	Set(szName, szMask, pfnNative);
}

// Each setter clears the other pointer, so a ScriptFunction holds at most one callable.
void ScriptFunction::Set(const char* szName, const char* szMask, tNativeFunction pfnNative)
{
	m_strName = szName ? szName : "";
	m_strMask = szMask ? szMask : "";
	m_pfnNative = pfnNative;
	m_pfnModule = nullptr;
}

void ScriptFunction::SetModule(const char* szName, const char* szMask, tModuleFunction pfnModule)
{
	m_strName = szName ? szName : "";
	m_strMask = szMask ? szMask : "";
	m_pfnNative = nullptr;
	m_pfnModule = pfnModule;
}

bool ScriptFunction::Call(CNativeState* pState, int32_t iArgumentCount, void* pUser) const
{
	if (m_pfnNative)
		return m_pfnNative(pState, iArgumentCount, pUser);
	if (m_pfnModule && g_pfnCallModuleFunction)
		return g_pfnCallModuleFunction(m_pfnModule, pState, iArgumentCount, pUser);
	SetError("Cannot call %s", m_strName.c_str());
	return false;
}

// Counts mask characters other than 't' up to the first '|' or '*'; for example "tsi|b" gives 2.
int32_t ScriptFunction::CalcArgumentCount(const char* szMask)
{
	int32_t iCount = 0;
	for (const char* p = szMask; p && *p && *p != '|' && *p != '*'; ++p)
		if (*p != 't')
			++iCount;
	return iCount;
}

// Releases the pooled spare values and argument lists the cache still holds.
CArgumentListCache::~CArgumentListCache()
{
	for (size_t i = 0; i < m_SpareIntegers; ++i)
		m_rgpSpareIntegers[i]->Release();
	for (size_t i = 0; i < m_SpareDoubles; ++i)
		m_rgpSpareDoubles[i]->Release();
	for (CArgumentArray* pArguments : m_Spare)
		pArguments->Release();
}

bool CNativeState::IsNull(int32_t iIndex) const
{
	CArgument* pArgument = GetArgument(iIndex);
	// A missing argument counts as null.
	return !pArgument || pArgument->IsNull();
}

bool CNativeState::Error(const char* szFormat, ...)
{
	char szMessage[4096];
	va_list args;
	va_start(args, szFormat);
	// Messages are cut to 4095 characters; passing them on through "%s" stops a '%' in the text
	// from being read as a format.
	vsnprintf(szMessage, sizeof(szMessage), szFormat, args);
	va_end(args);
	SetError("%s", szMessage);
	m_bHasError = true;
	return false;
}

bool CNativeState::TypeError(const char* szType, int32_t iIndex)
{
	// The argument number is shown one-based: index 0 is reported as "argument 1".
	return Error("Expected %s for argument %d", szType, iIndex + 1);
}

bool CNativeState::CheckBoolean(int32_t iIndex, bool* pValue)
{
	CArgument* pArgument = GetArgument(iIndex);
	if (!pArgument || !pArgument->IsBoolean())
		return TypeError("boolean", iIndex);
	*pValue = pArgument->ToBoolean();
	return true;
}

const char* CNativeState::CheckString(int32_t iIndex, size_t* pLength)
{
	CArgument* pArgument = GetArgument(iIndex);
	if (!pArgument || !pArgument->IsString())
	{
		TypeError("string", iIndex);
		return nullptr;
	}
	return pArgument->ToString(pLength);
}

const uint8_t* CNativeState::CheckBytes(int32_t iIndex, size_t* pLength)
{
	CArgument* pArgument = GetArgument(iIndex);
	if (!pArgument || !pArgument->IsBytes())
	{
		TypeError("bytes", iIndex);
		return nullptr;
	}
	return pArgument->ToBytes(pLength);
}

// An array of exactly the count of values that are all numbers, read as floats.
static bool ReadNumberArray(const CArgument* pArgument, float* pOut, size_t count)
{
	if (!pArgument->IsArray())
		return false;
	const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pArgument);
	if (pArray->GetArrayCount() != count)
		return false;
	for (size_t i = 0; i < count; ++i)
		if (!pArray->GetAt(i)->IsNumber() || !pArray->GetAt(i)->ToNumber(&pOut[i]))
			return false;
	return true;
}

bool CNativeState::CheckVector2D(int32_t iIndex, CVector2D* pValue)
{
	CArgument* pArgument = GetArgument(iIndex);
	float rg[2];
	// Accepts a real Vector2D or an array of exactly two numbers, so [1, 2.5] gives (1, 2.5) while
	// [1, 2, 3] is a type error.
	if (pArgument && pArgument->IsVector2D())
		return pArgument->ToVector2D(pValue);
	if (!pArgument || !ReadNumberArray(pArgument, rg, 2))
		return TypeError("Vector2D", iIndex);
	*pValue = CVector2D(rg[0], rg[1]);
	return true;
}

bool CNativeState::CheckVector3D(int32_t iIndex, CVector3D* pValue)
{
	CArgument* pArgument = GetArgument(iIndex);
	float rg[3];
	if (pArgument && pArgument->IsVector3D())
		return pArgument->ToVector3D(pValue);
	if (!pArgument || !ReadNumberArray(pArgument, rg, 3))
		return TypeError("Vector3D", iIndex);
	*pValue = CVector3D(rg[0], rg[1], rg[2]);
	return true;
}

bool CNativeState::CheckMatrix4x4(int32_t iIndex, CMatrix4x4* pValue)
{
	CArgument* pArgument = GetArgument(iIndex);
	if (!pArgument || !pArgument->IsMatrix4x4())
		return TypeError("Matrix4x4", iIndex);
	return pArgument->ToMatrix4x4(pValue);
}

CBaseObject* CNativeState::CheckReferenceable(int32_t iIndex)
{
	CArgument* pArgument = GetArgument(iIndex);
	if (!pArgument || !pArgument->IsObject())
	{
		TypeError("Instance", iIndex);
		return nullptr;
	}
	return pArgument->ToObject();
}

CFunction* CNativeState::CheckFunction(int32_t iIndex)
{
	CArgument* pArgument = GetArgument(iIndex);
	CFunction* pFunction = pArgument && pArgument->IsFunction() ? pArgument->ToFunction() : nullptr;
	// An argument of function kind whose function pointer is null is also reported as a type
	// error.
	if (!pFunction)
		TypeError("Function", iIndex);
	return pFunction;
}

bool CNativeState::CheckClass(ReflectedClass* pClass, int32_t iIndex, bool bNullable, CBaseObject** ppObject)
{
	CArgument* pArgument = GetArgument(iIndex);
	// When bNullable is set, a null value passes and yields nullptr; a missing argument still
	// fails.
	if (bNullable && pArgument && pArgument->IsNull())
	{
		*ppObject = nullptr;
		return true;
	}
	CBaseObject* pObject = pArgument && pArgument->IsObject() ? pArgument->ToObject(pClass) : nullptr;
	if (!pObject)
		return TypeError(pClass ? pClass->GetName() : "Instance", iIndex);
	*ppObject = pObject;
	return true;
}

Stream* CNativeState::CheckStream(int32_t iIndex)
{
	CScriptStream* pObject = nullptr;
	// When scripting exists, CheckClass has already reported the type error, so only the
	// no-scripting case reports one here.
	if (!m_pScripting || !CheckClass(m_pScripting->GetStreamClass(), iIndex, false, &pObject))
	{
		if (!m_pScripting)
			TypeError("Stream", iIndex);
		return nullptr;
	}
	// A stream object whose stream has been released reports "Stream closed" instead of a type
	// error.
	if (pObject->m_Value.IsNull())
	{
		Error("Stream closed");
		return nullptr;
	}
	return pObject->m_Value;
}

bool CNativeState::GetThis(ReflectedClass* pClass, CBaseObject** ppObject)
{
	CBaseObject* pObject = m_pThis;
	if (!pObject)
		return Error("'this' is null");
	// With no class given, any non-null 'this' is accepted.
	if (pClass)
	{
		ReflectedClass* pOwn = pObject->GetReflectedClass();
		if (!pOwn || !pOwn->IsA(pClass))
			return Error("%s expected for 'this'", pClass->GetName());
	}
	*ppObject = pObject;
	return true;
}

void CNativeState::ReturnObject(CBaseObject* pObject)
{
	if (!pObject)
	{
		ReturnNull();
		return;
	}
	FlushHeld();
	m_RVal.AddAndOwn(pObject->CreateArgument());
}

void CNativeState::ReturnStream(Stream* pStream)
{
	if (!pStream || !m_pScripting)
	{
		ReturnNull();
		return;
	}
	// The new stream object is adopted into a strong reference, and the return list holds it
	// through the argument that ReturnObject creates.
	Strong<CScriptStream> pObject = Adopt(new CScriptStream(m_pScripting->GetStreamClass(), pStream));
	ReturnObject(pObject);
}

}
