// Calling reflected functions the way an engine does, for tests of the scripting core.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Engine/Context.h"
#include "Engine/Scripting.h"

namespace ScriptingTest {

using namespace Astrel3D;

// A native function standing in for a script closure: records its calls, returns a value.
class CTestFunction : public CFunction
{
public:
	// pScripting defaults to null for tests that need no scripting instance.
	explicit CTestFunction(CScripting* pScripting = nullptr) : CFunction(pScripting) {}
	// Keeps a clone of each argument list, or an empty list when given none, so tests can inspect
	// it after the caller frees the original. Adds m_pResult only when a result holder is given
	// and a value is preset, and returns true in every case.
	bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) override
	{
		Strong<CArgument> pCopy;
		pCopy.New(pArguments ? pArguments->Clone() : new CArgumentArray());
		m_Calls.push_back(pCopy);
		if (pResult && !m_pResult.IsNull())
			pResult->Add(m_pResult);
		return true;
	}
	// One entry per call, in call order; each is a CArgumentArray held as CArgument, which tests
	// static_cast back.
	std::vector<Strong<CArgument>> m_Calls;
	// Left null, calls return nothing.
	Strong<CArgument> m_pResult;
};

// One call's outcome: the native's answer, its first result, and the last-error text.
struct tOutcome
{
	bool m_bResult = false;
	// A clone of the first returned value, or null when the native returned none.
	Strong<CArgument> m_pValue;
	// Read after the call without being reset first, so on success it can hold an earlier
	// failure's text.
	std::string m_strError;
};

// Runs a native the way an engine frame does: it builds a CNativeState, sets 'this', passes the
// list's length as the count, checks the result-versus-error contract and captures the first
// result and g_szError. A null argument list is replaced by an empty one.
inline tOutcome CallFunction(CScripting* pScripting, const ScriptFunction& function, void* pUser, CBaseObject* pThis, CArgumentArray* pArguments,
	CResource* pResource = nullptr)
{
	tOutcome outcome;
	// Holds the substitute list until return; without it pArguments would point at a freed array.
	Strong<CArgumentArray> pEmpty;
	if (!pArguments)
	{
		pEmpty = Adopt(new CArgumentArray());
		pArguments = pEmpty;
	}
	CNativeState state(pScripting, pResource, pArguments);
	state.m_pThis = pThis;
	// The count is the list's length, for example 3 for Args().Int(1).Int(2).Int(3).
	outcome.m_bResult = function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), pUser);
	// The frame's contract: false exactly when an error was raised.
	EXPECT_EQ(outcome.m_bResult, !state.m_bHasError) << function.GetName();
	if (state.m_RVal.GetArrayCount() > 0)
		outcome.m_pValue.New(state.m_RVal.GetAt(0)->Clone());
	outcome.m_strError = g_szError;
	return outcome;
}

// Calls a function of a namespace by name.
inline tOutcome CallGlobal(CScripting* pScripting, ReflectedNamespace* pNamespace, const char* szName, CArgumentArray* pArguments = nullptr,
	CResource* pResource = nullptr)
{
	// A missing name records a test failure and yields a default outcome: result false, no value,
	// empty error.
	ReflectedFunction* pFunction = pNamespace->GetFunction(szName);
	EXPECT_NE(pFunction, nullptr) << szName;
	if (!pFunction)
		return tOutcome();
	return CallFunction(pScripting, pFunction->m_Function, pFunction->m_pUser, nullptr, pArguments, pResource);
}

// Calls a method of an object's class by name.
inline tOutcome CallMethod(CScripting* pScripting, CBaseObject* pObject, const char* szName, CArgumentArray* pArguments = nullptr)
{
	// Looks up through the object's class and passes the object as 'this'; the object must have a
	// reflected class, since the result is used without a null check.
	ReflectedFunction* pFunction = pObject->GetReflectedClass()->GetFunction(szName);
	EXPECT_NE(pFunction, nullptr) << szName;
	if (!pFunction)
		return tOutcome();
	return CallFunction(pScripting, pFunction->m_Function, pFunction->m_pUser, pObject, pArguments);
}

inline tOutcome GetProperty(CScripting* pScripting, CBaseObject* pObject, const char* szName)
{
	ReflectedProperty* pProperty = pObject->GetReflectedClass()->GetProperty(szName);
	EXPECT_NE(pProperty, nullptr) << szName;
	if (!pProperty)
		return tOutcome();
	// The getter runs with the object as 'this' and no arguments.
	return CallFunction(pScripting, pProperty->m_Getter, pProperty->m_pUser, pObject, nullptr);
}

// A new object of a class through its constructor.
inline Strong<CBaseObject> Construct(CScripting* pScripting, ReflectedClass* pClass, CArgumentArray* pArguments = nullptr)
{
	Strong<CBaseObject> pObject;
	// Null when construction fails, with the reason in g_szError.
	pObject.New(Reflection::Construct(pScripting, pClass, pArguments));
	return pObject;
}

// An argument list built from a few values.
class Args
{
public:
	// Each builder appends one value and returns *this for chaining. The conversion yields a raw
	// pointer valid only while this Args lives, so tests that keep a frame store the Args in a
	// variable first.
	Args() : m_pArray(Adopt(new CArgumentArray())) {}
	Args& Int(int32_t i) { m_pArray->AddNumber(i); return *this; }
	Args& Int64(int64_t i) { m_pArray->AddNumber(i); return *this; }
	Args& Float(float f) { m_pArray->AddNumber(f); return *this; }
	Args& Double(double d) { m_pArray->AddNumber(d); return *this; }
	Args& Bool(bool b) { m_pArray->AddBoolean(b); return *this; }
	Args& Str(const char* sz) { m_pArray->AddString(sz); return *this; }
	Args& Bytes(const std::string& str) { m_pArray->AddBytes(str.data(), str.size()); return *this; }
	Args& Null() { m_pArray->AddNull(); return *this; }
	Args& Undefined() { m_pArray->AddUndefined(); return *this; }
	Args& Vec2(float x, float y) { m_pArray->AddVector2D(CVector2D(x, y)); return *this; }
	Args& Vec3(float x, float y, float z) { m_pArray->AddVector3D(CVector3D(x, y, z)); return *this; }
	Args& Matrix(const CMatrix4x4& m) { m_pArray->AddMatrix4x4(m); return *this; }
	// Object and Function wrap the pointer in a new argument owned by the list.
	Args& Object(CBaseObject* p) { m_pArray->AddAndOwn(new CArgumentObject(p)); return *this; }
	Args& Function(CFunction* p) { m_pArray->AddAndOwn(new CArgumentFunction(p)); return *this; }
	// Takes ownership of an argument the caller created with new.
	Args& Value(CArgument* pOwned) { m_pArray->AddAndOwn(pOwned); return *this; }
	operator CArgumentArray*() const { return m_pArray; }

private:
	Strong<CArgumentArray> m_pArray;
};

// The natives the engine tests call: add(a, b), echo(v), bytes() and record(v), which keeps a
// copy of what it is given.
inline void RegisterTestNatives(ReflectedNamespace* pGlobal, std::vector<Strong<CArgument>>* pRecorded)
{
	pGlobal->RegisterFunction("add", "ii", [](CNativeState* pState, int32_t, void*) {
		int32_t a, b;
		// A non-integer operand fails its check and returns false with the error already raised.
		if (!pState->CheckNumber(0, &a) || !pState->CheckNumber(1, &b))
			return false;
		pState->ReturnNumber(a + b);
		return true;
	});
	pGlobal->RegisterFunction("echo", ".", [](CNativeState* pState, int32_t, void*) {
		pState->Return(pState->GetArgument(0));
		return true;
	});
	pGlobal->RegisterFunction("bytes", "", [](CNativeState* pState, int32_t, void*) {
		// Three bytes including a zero, so only a length-carrying return keeps all of them.
		pState->ReturnBytes("\x01\x00\x03", 3);
		return true;
	});
	pGlobal->RegisterFunction("record", ".", [](CNativeState* pState, int32_t, void* pUser) {
		// Clones argument 0 into the vector passed as user data when registered.
		static_cast<std::vector<Strong<CArgument>>*>(pUser)->push_back(Adopt(pState->GetArgument(0)->Clone()));
		return true;
	}, pRecorded);
}

// A value as a test expects it: integers bare, 64-bit ones with L, floats with f, doubles with d,
// strings quoted, maps with their keys sorted, other kinds by name.
inline std::string Describe(const CArgument* pValue)
{
	if (!pValue)
		return "<none>";
	switch (pValue->GetType())
	{
	case ARGUMENT_NIL: return "null";
	case ARGUMENT_UNDEFINED: return "undefined";
	case ARGUMENT_BOOLEAN: return pValue->ToBoolean() ? "true" : "false";
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
	{
		int64_t ll = 0;
		pValue->ToNumber(&ll);
		return std::to_string(ll) + (pValue->GetType() == ARGUMENT_LONGINTEGER ? "L" : "");
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
	{
		double d = 0;
		pValue->ToNumber(&d);
		char szText[64];
		snprintf(szText, sizeof(szText), "%.17g%s", d, pValue->GetType() == ARGUMENT_FLOAT ? "f" : "d");
		return szText;
	}
	case ARGUMENT_STRING:
	{
		size_t length = 0;
		const char* pText = pValue->ToString(&length);
		return "'" + std::string(pText, length) + "'";
	}
	case ARGUMENT_ARRAY:
	{
		const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pValue);
		std::string strOut = "[";
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
			strOut += (i ? "," : "") + Describe(pArray->GetAt(i));
		return strOut + "]";
	}
	case ARGUMENT_MAP:
	{
		// Copying into std::map sorts the keys, so output does not depend on the map's own order.
		std::map<std::string, const CArgument*> sorted;
		for (const auto& entry : static_cast<const CArgumentMap*>(pValue)->GetMap())
			sorted[entry.first] = entry.second;
		std::string strOut = "{";
		for (const auto& entry : sorted)
			strOut += (strOut.size() > 1 ? "," : "") + entry.first + ":" + Describe(entry.second);
		return strOut + "}";
	}
	case ARGUMENT_VECTOR3D: return "Vec3";
	default: return pValue->GetTypeName();
	}
}

inline std::string Text(const tOutcome& outcome)
{
	// Yields "<not a string>" when there is no value or it is not a string, and otherwise uses the
	// length so zeros are kept.
	if (outcome.m_pValue.IsNull() || !outcome.m_pValue->IsString())
		return "<not a string>";
	size_t length = 0;
	const char* sz = outcome.m_pValue->ToString(&length);
	return std::string(sz, length);
}

template<class T>
T Number(const tOutcome& outcome)
{
	// Stays T(), that is zero, when there is no numeric value, so a missing result reads the same
	// as a real zero.
	T value = T();
	if (!outcome.m_pValue.IsNull() && outcome.m_pValue->IsNumber())
		outcome.m_pValue->ToNumber(&value);
	return value;
}

}
