/*
 * Binds one Squirrel machine to the host's reflection-based scripting layer and shares that
 * machine among every resource. Each CSqScriptEnvironment has its own root table, constant table,
 * error handler and debug hook. CSqEngine::Enter swaps these into the machine before a compile or
 * call, and Leave saves them back and restores what was there before. Values cross the boundary
 * through ToNative (machine value to CArgument) and ToScript (the reverse), both bounded by
 * nesting depth, and ToNative also by a value count. Reflected classes become sealed machine
 * classes and namespaces become tables. Their metamethods, functions and property delegates all go
 * through CallReflected into native callbacks. CSqHandle registers every value held from native
 * code with the engine, so Close can drop them before the machine is destroyed; CSqScripting is
 * the facade's entry point that starts the engine on the first environment, applies limits and
 * measures memory.
 */
#include "SqEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Engine/Context.h"
#include "Engine/DefineHandlers.h"
#include "Engine/TextReader.h"
#include "Squirrel/SqStdLib.h"

namespace Astrel3D {

using Squirrel::SqArray;
using Squirrel::SqClass;
using Squirrel::SqInstance;
using Squirrel::SqNativeClosure;
using Squirrel::SqNativeFunction;
using Squirrel::SqString;
using Squirrel::SqTable;
using Squirrel::SqType;
using Squirrel::SqValue;
using Squirrel::SqValueList;
using Squirrel::SqVM;
using Squirrel::SqWeakRef;

namespace {

// Arrays and tables nested deeper than this (or holding themselves) are refused, not followed.
constexpr uint32_t MAX_VALUE_DEPTH = SCRIPT_VALUE_MAX_DEPTH;

// What every resource's root table holds of the machine's, and nothing else: no stdin, whose
// reads would wait for the server's console.
const char* const ROOT_ENTRIES[] = {"seterrorhandler", "setdebughook", "enabledebuginfo", "getstackinfos", "getroottable", "setroottable",
	"getconsttable", "setconsttable", "assert", "print", "error", "compilestring", "newthread", "suspend", "array", "type", "callee", "dummy",
	"collectgarbage", "resurrectunreachable", "_versionnumber_", "_version_", "_charsize_", "_intsize_", "_floatsize_", "blob", "casti2f",
	"castf2i", "swap2", "swap4", "swapfloat", "sqrt", "sin", "cos", "asin", "acos", "log", "log10", "tan", "atan", "atan2", "pow", "floor",
	"ceil", "exp", "srand", "rand", "fabs", "abs", "RAND_MAX", "PI", "clock", "time", "date", "regexp", "format", "strip", "lstrip", "rstrip",
	"split", "escape", "startswith", "endswith", "stdout", "stderr"};

// Taken out of the machine's root table: they reach files and the system.
const char* const REMOVED_ENTRIES[] = {"file", "system", "remove", "rename", "loadfile", "dofile", "writeclosuretofile"};

// Start seals each name here that is a class in the machine's root table, so no resource can
// change it for the others. File is sealed before it is removed from the root, because it stays
// reachable through stdout and stderr.
const char* const SHARED_CLASSES[] = {"blob", "regexp", "file"};

// Sends print and error output to the context's log, and does nothing while there is no context.
// Only one trailing line end is stripped: "hi\n" logs "hi", and "hi\n\n" logs "hi\n".
void LogText(bool bError, const std::string& strText)
{
	if (!GGlobal.m_pContext)
		return;
	// print adds no line end of its own; scripts usually give one, the log adds its own.
	std::string strLine = strText;
	if (!strLine.empty() && strLine.back() == '\n')
		strLine.pop_back();
	if (bError)
		GGlobal.m_pContext->LogError("%s", strLine.c_str());
	else
		GGlobal.m_pContext->Log("%s", strLine.c_str());
}

// An instance made here owns one reference to its native object, let go of with the instance.
void ReleaseInstance(void* pUser)
{
	// ToObject takes this function's address in m_pfnRelease as the mark of an instance that wraps
	// a CBaseObject, so every instance made by Attach must use it.
	static_cast<CBaseObject*>(pUser)->Release();
}

// Wraps a native callback into a new native closure value that carries szName as its name.
SqValue Native(const char* szName, SqNativeFunction function)
{
	return SqValue(new SqNativeClosure(szName, std::move(function)));
}

// The per-engine record of a reflected class is kept in the class's user data under the engine id.
// It is null for a null class or for a class not yet defined in this engine.
tSqClass* ClassData(ReflectedClass* pClass, uint32_t uiEngineId)
{
	return pClass ? static_cast<tSqClass*>(pClass->m_UserData.GetUserData(uiEngineId)) : nullptr;
}

// Gives the instance its native object, whose reference the caller hands over.
void Attach(SqInstance* pInstance, CBaseObject* pObject)
{
	pInstance->m_pUser = pObject;
	pInstance->m_pfnRelease = ReleaseInstance;
	// An object keeps one CSqScriptReference, made on its first attach. The record holds only a
	// weak reference to the instance, so ToInstance can return the same instance while it lives
	// without keeping it alive.
	CSqScriptReference* pRecord = static_cast<CSqScriptReference*>(pObject->GetSqScriptReference());
	if (!pRecord)
	{
		pRecord = new CSqScriptReference();
		pObject->AddSqScriptReference(pRecord);
	}
	// Reuses the instance's existing weak reference when it has one, so an instance never gets a
	// second one.
	pRecord->m_Instance = pInstance->m_pWeak ? SqValue(pInstance->m_pWeak) : SqValue(new SqWeakRef(pInstance));
}

}

// ---- handles --------------------------------------------------------------------------------------

CSqHandle::CSqHandle(CSqEngine* pEngine, const SqValue& value) : m_pEngine(pEngine), m_Value(value)
{
	// Registered handles are the ones Close drops before it destroys the machine. A handle made
	// with a null engine is never tracked.
	if (m_pEngine)
		m_pEngine->m_Handles.insert(this);
}

CSqHandle::~CSqHandle()
{
	// After Drop, m_pEngine is null and the engine may already be gone, so a dropped handle does
	// not touch the engine's set.
	if (m_pEngine)
		m_pEngine->m_Handles.erase(this);
}

// A dropped handle reads as dead from then on: CArgumentSqRef::Clone, CSqFunction and
// CSqScriptEnvironment all test m_pEngine.
void CSqHandle::Drop()
{
	m_Value.Clear();
	m_pEngine = nullptr;
}

// Carries a machine value that has no native mapping. It is held through a CSqHandle and tagged
// with the engine id.
CArgumentSqRef::CArgumentSqRef(CSqEngine* pEngine, const SqValue& value)
	: CArgument(ARGUMENT_SQREF), m_Handle(pEngine, value), m_uiEngineId(pEngine->m_pVM->GetEngineId())
{
}

CArgument* CArgumentSqRef::Clone() const
{
	// Once the engine has closed, a copy becomes nil instead of a reference into a machine that no
	// longer exists.
	if (!m_Handle.m_pEngine)
		return new CArgument(ARGUMENT_NIL);
	return new CArgumentSqRef(m_Handle.m_pEngine, m_Handle.Get());
}

// ---- values -------------------------------------------------------------------------------------

CBaseObject* CSqEngine::ToObject(const SqValue& value)
{
	// Only instances attached by this file count. Blobs and script-defined class instances give
	// null.
	if (value.m_Type != SqType::Instance)
		return nullptr;
	SqInstance* pInstance = value.As<SqInstance>();
	return pInstance->m_pfnRelease == ReleaseInstance ? static_cast<CBaseObject*>(pInstance->m_pUser) : nullptr;
}

CArgument* CSqEngine::ToNative(const SqValue& value)
{
	// The budget is reset for each top-level conversion and restored afterwards. A conversion
	// started inside another one therefore gets its own full count, and the outer one keeps what
	// it had left.
	uint32_t uiOuter = m_uiValuesLeft;
	m_uiValuesLeft = SCRIPT_VALUE_MAX_COUNT;
	CArgument* pValue = ToNative(value, 0);
	m_uiValuesLeft = uiOuter;
	return pValue;
}

// On failure this returns null with m_strConvertError set. Errors that begin with "value" (too
// deep, too many) abort the whole conversion, while other failures inside containers become
// undefined elements.
CArgument* CSqEngine::ToNative(const SqValue& value, uint32_t uiDepth)
{
	// Arrays and tables that hold one value many times are followed each time: the count ends that.
	if (m_uiValuesLeft == 0)
	{
		m_strConvertError = "value holds more than " + std::to_string(SCRIPT_VALUE_MAX_COUNT) + " values";
		return nullptr;
	}
	--m_uiValuesLeft;
	switch (value.m_Type)
	{
	case SqType::Null: return new CArgument(ARGUMENT_NIL);
	case SqType::Bool: return new CArgumentBoolean(value.u.b);
	case SqType::Integer:
		// 32 bits from INT32_MIN to 2147483646, 64 bits past that.
		if (value.u.i >= INT32_MIN && value.u.i <= 2147483646)
			return new CArgumentInteger(static_cast<int32_t>(value.u.i));
		return new CArgumentLongInteger(value.u.i);
	case SqType::Float: return new CArgumentFloat(value.u.f);
	case SqType::String:
	{
		// Copied with its explicit length, so embedded zero bytes survive.
		const std::string& strText = value.As<SqString>()->m_strText;
		return new CArgumentString(strText.data(), strText.size());
	}
	case SqType::Array:
	{
		// Only containers are limited by depth; a scalar at the deepest level still converts.
		if (uiDepth >= MAX_VALUE_DEPTH)
		{
			m_strConvertError = "value nested deeper than " + std::to_string(MAX_VALUE_DEPTH) + " levels";
			return nullptr;
		}
		const SqValueList& values = value.As<SqArray>()->m_Values;
		// The size handed to the constructor is at most 4096 even for a larger array, which then
		// grows as elements are added.
		Strong<CArgumentArray> pArray = Adopt(new CArgumentArray(std::min<size_t>(values.size(), 4096)));
		for (size_t i = 0; i < values.size(); ++i)
		{
			CArgument* pElement = ToNative(values[i], uiDepth + 1);
			if (!pElement)
			{
				// Too deep or too many stays an error; a value with no mapping is left out as undefined.
				if (m_strConvertError.compare(0, 5, "value") == 0)
					return nullptr;
				pElement = new CArgument(ARGUMENT_UNDEFINED);
			}
			pArray->AddAndOwn(pElement);
		}
		// Adopt took the object's first reference and Strong gives it up at scope end, so this
		// AddRef leaves exactly one reference for the caller.
		pArray->AddRef();
		return pArray;
	}
	case SqType::Table:
	{
		if (uiDepth >= MAX_VALUE_DEPTH)
		{
			m_strConvertError = "value nested deeper than " + std::to_string(MAX_VALUE_DEPTH) + " levels";
			return nullptr;
		}
		SqTable* pTable = value.As<SqTable>();
		Strong<CArgumentMap> pMap = Adopt(new CArgumentMap(std::min<size_t>(pTable->Size(), 4096)));
		for (size_t i = 0; i < pTable->Size(); ++i)
		{
			// String keys are used as they are and integer keys as decimal text, so 3 becomes "3";
			// keys of any other type are skipped silently. An integer key 1 and a string key "1"
			// both map to "1".
			SqValue key = pTable->KeyAt(i);
			std::string strKey;
			if (key.m_Type == SqType::String)
				strKey = key.As<SqString>()->m_strText;
			else if (key.m_Type == SqType::Integer)
				strKey = std::to_string(key.u.i);
			else
				continue;
			CArgument* pElement = ToNative(pTable->ValueAt(i), uiDepth + 1);
			if (!pElement)
			{
				// As in arrays: too deep or too many stays an error, a value with no mapping is undefined.
				if (m_strConvertError.compare(0, 5, "value") == 0)
					return nullptr;
				pElement = new CArgument(ARGUMENT_UNDEFINED);
			}
			pMap->SetAndOwn(strKey, pElement);
		}
		pMap->AddRef();
		return pMap;
	}
	case SqType::Closure:
	{
		// The closure can only be called later inside an environment, so outside any entered
		// environment it becomes undefined.
		CSqScriptEnvironment* pEnvironment = GetCurrentEnvironment();
		if (!pEnvironment)
			return new CArgument(ARGUMENT_UNDEFINED);
		Strong<CSqFunction> pFunction = Adopt(new CSqFunction(pEnvironment, value));
		return new CArgumentFunction(pFunction);
	}
	case SqType::Instance:
	{
		// Native objects go through reflection, and blobs are copied out as bytes. Any other
		// instance, such as one of a script-defined class, is an error.
		if (CBaseObject* pObject = ToObject(value))
			return Reflection::ToArgument(pObject, m_pScripting);
		if (const Squirrel::SqList<uint8_t>* pBytes = Squirrel::BlobBytes(value))
			return new CArgumentBytes(pBytes->data(), pBytes->size());
		m_strConvertError = "the object is not a class instance";
		return nullptr;
	}
	// Every remaining type is kept as an opaque reference to the machine value, held through a
	// CSqHandle.
	default: return new CArgumentSqRef(this, value);
	}
}

// The inverse of ToNative. A null argument, or an array or map at the depth limit, yields null,
// and so does any type without a mapping.
SqValue CSqEngine::ToScript(const CArgument* pValue, uint32_t uiDepth)
{
	SqVM& vm = *m_pMachine;
	// Callers refuse values nested too deeply before converting any part of them.
	if (!pValue || (uiDepth >= MAX_VALUE_DEPTH && (pValue->IsArray() || pValue->GetType() == ARGUMENT_MAP)))
		return SqValue();
	switch (pValue->GetType())
	{
	case ARGUMENT_BOOLEAN: return SqValue::Bool(pValue->ToBoolean());
	case ARGUMENT_STRING:
	{
		size_t length = 0;
		const char* pText = pValue->ToString(&length);
		// Strings go through the machine's intern table, so equal texts share one string value.
		return vm.Intern(std::string(pText, length));
	}
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
	{
		int64_t ll = 0;
		pValue->ToNumber(&ll);
		return SqValue::Int(ll);
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
	{
		double d = 0;
		pValue->ToNumber(&d);
		// Doubles are narrowed to float on the way in.
		return SqValue::Float(static_cast<float>(d));
	}
	case ARGUMENT_NETOBJECT:
	case ARGUMENT_OBJECT: return ToInstance(pValue->ToObject());
	case ARGUMENT_VECTOR2D:
	{
		// Vector and matrix values become fresh reflected objects that copy the value, then are
		// wrapped like any other object.
		Strong<CScriptVector2D> p = Adopt(new CScriptVector2D(m_pScripting->GetVector2DClass()));
		pValue->ToVector2D(&p->m_Value);
		return ToInstance(p);
	}
	case ARGUMENT_VECTOR3D:
	{
		Strong<CScriptVector3D> p = Adopt(new CScriptVector3D(m_pScripting->GetVector3DClass()));
		pValue->ToVector3D(&p->m_Value);
		return ToInstance(p);
	}
	case ARGUMENT_MATRIX4X4:
	{
		Strong<CScriptMatrix4x4> p = Adopt(new CScriptMatrix4x4(m_pScripting->GetMatrix4x4Class()));
		pValue->ToMatrix4x4(&p->m_Value);
		return ToInstance(p);
	}
	case ARGUMENT_ARRAY:
	{
		const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pValue);
		SqArray* pOut = new SqArray();
		// The new array is owned by a value from the start, before the elements are converted into
		// it.
		SqValue out(pOut);
		pOut->m_Values.reserve(pArray->GetArrayCount());
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
			pOut->m_Values.push_back(ToScript(pArray->GetAt(i), uiDepth + 1));
		return out;
	}
	case ARGUMENT_MAP:
	{
		SqTable* pOut = new SqTable();
		SqValue out(pOut);
		for (const auto& entry : static_cast<const CArgumentMap*>(pValue)->GetMap())
			pOut->NewSlot(vm.Intern(entry.first), ToScript(entry.second, uiDepth + 1));
		return out;
	}
	case ARGUMENT_BYTES:
	{
		size_t length = 0;
		const void* pData = pValue->ToBytes(&length);
		SqValue out;
		// If the blob cannot be made, the value becomes null rather than failing the call.
		if (!Squirrel::NewBlob(vm, m_BlobClass, pData, length, out))
			return SqValue();
		return out;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pValue->ToFunction();
		if (!pFunction)
			return SqValue();
		// A function of this resource is its own closure; any other is called through the
		// facade, so that its resource's stop is noticed.
		CSqFunction* pOwn = dynamic_cast<CSqFunction*>(pFunction);
		if (pOwn && pOwn->m_pEnvironment == GetCurrentEnvironment())
			return pOwn->m_Closure.Get();
		// The closure keeps its own reference to the function for as long as the closure lives.
		// Calls go through CallReflected with no this object.
		Strong<CFunction> pHeld(pFunction);
		return Native("function", [this, pHeld](SqVM& machine, const SqValue* pArgs, int iCount, SqValue& result) {
			return CallReflected(CScripting::GetGenericCallback(), pHeld.GetPointer(), pArgs, iCount, false, result);
		});
	}
	// Values of this engine with no other mapping stay on the native side.
	default: return SqValue();
	}
}

// Returns the object's existing instance while its weak reference still points at one. Otherwise
// it makes a new instance of the class defined for this engine, and gives null for null objects or
// classes unknown here.
SqValue CSqEngine::ToInstance(CBaseObject* pObject)
{
	if (!pObject)
		return SqValue();
	if (CSqScriptReference* pRecord = static_cast<CSqScriptReference*>(pObject->GetSqScriptReference()))
	{
		if (pRecord->m_Instance.m_Type == SqType::WeakRef)
		{
			if (Squirrel::SqObject* pTarget = pRecord->m_Instance.As<SqWeakRef>()->m_pTarget)
				return SqValue(pTarget);
		}
	}
	tSqClass* pClass = ClassData(pObject->GetReflectedClass(), m_pVM->GetEngineId());
	if (!pClass)
		return SqValue();
	SqClass* pSqClass = pClass->m_Class.As<SqClass>();
	// The class is marked locked before its first instance is made.
	pSqClass->m_bLocked = true;
	SqInstance* pInstance = new SqInstance(pSqClass);
	SqValue instance(pInstance);
	// Attach takes over one reference, which ReleaseInstance gives back when the instance goes.
	pObject->AddRef();
	Attach(pInstance, pObject);
	return instance;
}

// ---- calls from scripts into native functions -------------------------------------------------

bool CSqEngine::ConvertArguments(const SqValue* pArgs, int iCount, CArgumentArray* pArguments)
{
	// Slot 0 holds the this value, so a call with iCount 3 yields two native arguments. Methods
	// read slot 0 separately in CallReflected.
	for (int i = 1; i < iCount; ++i)
	{
		const SqValue& value = pArgs[i];
		// Numbers, the commonest arguments, come from the engine's reused values.
		CArgument* pValue = value.m_Type == SqType::Integer && value.u.i <= 2147483646 && value.u.i >= INT32_MIN
			? m_ArgumentLists.MakeInteger(static_cast<int32_t>(value.u.i))
			: ToNative(value);
		if (!pValue)
			return false;
		pArguments->AddAndOwn(pValue);
	}
	return true;
}

// Converts the arguments, finds the native this for methods, runs the callback with a
// CNativeState, and converts its first result back. Every failure is reported through vm.Fail, and
// a callback that returns nothing leaves result unchanged.
bool CSqEngine::CallReflected(const ScriptFunction& function, void* pUser, const SqValue* pArgs, int iCount, bool bMethod, SqValue& result)
{
	SqVM& vm = *m_pMachine;
	// Argument and result lists come from m_ArgumentLists, as do the reused integers that
	// ConvertArguments hands out.
	CCachedArguments pArguments(m_ArgumentLists);
	if (!ConvertArguments(pArgs, iCount, pArguments))
		return vm.Fail(m_strConvertError);
	CBaseObject* pThis = nullptr;
	if (bMethod)
	{
		pThis = ToObject(pArgs[0]);
		if (!pThis)
			return vm.Fail("the object is not a class instance");
	}
	CSqScriptEnvironment* pEnvironment = GetCurrentEnvironment();
	CCachedArguments pResults(m_ArgumentLists);
	CNativeState state(m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments, pResults.AsResult());
	state.m_pValueCache = &m_ArgumentLists;
	// With m_bHoldInteger set, an integer result can come back in m_iHeldInteger with no CArgument
	// made; that path is checked first below.
	state.m_bHoldInteger = true;
	state.m_pThis = pThis;
	state.m_pCaller = m_pVM;
	bool bResult = function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), pUser);
	// The callback's return value and its error flag must agree; a mismatch shows an assertion
	// before the return value is acted on.
	if (bResult != !state.m_bHasError)
		_GShowAssert("bResult != State.m_bHasError", __FILE__, __func__, __LINE__);
	if (!bResult)
		return vm.Fail(g_szError);
	if (state.m_bHeldInteger)
		result = SqValue::Int(state.m_iHeldInteger);
	else if (state.m_RVal.GetArrayCount() > 0)
	{
		// Checked before converting, because ToScript would silently turn the too-deep parts into
		// null.
		if (CArgument::NestsDeeperThan(state.m_RVal.GetAt(0), MAX_VALUE_DEPTH))
			return vm.Fail("value nested deeper than " + std::to_string(MAX_VALUE_DEPTH) + " levels");
		result = ToScript(state.m_RVal.GetAt(0));
	}
	return true;
}

// ---- classes ------------------------------------------------------------------------------------

bool CSqEngine::DefineClass(ReflectedClass* pReflected)
{
	// Defining is idempotent per engine. Base classes are defined first, recursively, so their
	// record exists when the derived class needs it.
	uint32_t uiId = m_pVM->GetEngineId();
	if (pReflected->m_UserData.GetUserData(uiId))
		return true;
	if (pReflected->GetBase() && !DefineClass(pReflected->GetBase()))
		return false;
	SqVM& vm = *m_pMachine;
	tSqClass* pBase = ClassData(pReflected->GetBase(), uiId);
	if (pReflected->GetBase() && !pBase)
	{
		_GShowAssert("pSqType", __FILE__, __func__, __LINE__);
		return false;
	}
	SqValue cls;
	// The new class extends the base's class value when there is one.
	if (!vm.HostNewClass(pBase ? &pBase->m_Class : nullptr, cls))
		return false;
	// The deleter frees the record and clears the slot when the reflected class drops this
	// engine's user data.
	void** ppData = pReflected->m_UserData.AddUserData(uiId, [](void** pp) {
		delete static_cast<tSqClass*>(*pp);
		*pp = nullptr;
	});
	if (!ppData)
		return false;
	tSqClass* pClass = new tSqClass{pReflected, cls};
	*ppData = pClass;
	// The type tag points back at the record.
	cls.As<SqClass>()->m_pTypeTag = pClass;

	auto add = [&](const char* szName, SqNativeFunction function) {
		return vm.AddClassMember(cls, vm.Intern(szName), Native(szName, std::move(function)), false, nullptr);
	};
	bool bOk = true;
	// A script class extending a reflected class makes this fail. Only while DefineClasses runs
	// (m_bDefining) can reflected classes extend one another.
	bOk &= add("_inherited", [this](SqVM& machine, const SqValue*, int, SqValue&) {
		return m_bDefining || machine.Fail("this class cannot be inherited");
	});
	if (pReflected->m_Clone.m_Function.IsSet())
	{
		// Runs on the fresh copy made by clone: slot 0 is the new instance, which must have no
		// native object yet, and slot 1 is the original. The reference Reflection::Clone returns
		// is handed to Attach with no AddRef, unlike the constructor below.
		bOk &= add("_cloned", [this](SqVM& machine, const SqValue* pArgs, int iCount, SqValue&) {
			CBaseObject* pOriginal = iCount == 2 ? ToObject(pArgs[1]) : nullptr;
			if (!pOriginal || pArgs[0].m_Type != SqType::Instance || pArgs[0].As<SqInstance>()->m_pUser)
				return machine.Fail("the object is not a class instance");
			CBaseObject* pClone = Reflection::Clone(m_pScripting, pOriginal);
			if (!pClone)
				return machine.Fail(g_szError);
			Attach(pArgs[0].As<SqInstance>(), pClone);
			return true;
		});
	}
	else
	{
		bOk &= add("_cloned", [](SqVM& machine, const SqValue*, int, SqValue&) {
			return machine.Fail("instances of this class cannot be cloned");
		});
	}
	if (pReflected->m_Constructor.m_Function.IsSet())
	{
		// Refuses an instance that already has a native object. The native constructor must return
		// a reflected object in its first result, and the AddRef gives the instance its own
		// reference beside the one the result list holds.
		bOk &= add("constructor", [this, pReflected](SqVM& machine, const SqValue* pArgs, int iCount, SqValue&) {
			if (pArgs[0].m_Type != SqType::Instance || pArgs[0].As<SqInstance>()->m_pUser)
				return machine.Fail("the object is not a class instance");
			CCachedArguments pArguments(m_ArgumentLists);
			if (!ConvertArguments(pArgs, iCount, pArguments))
				return machine.Fail(m_strConvertError);
			CSqScriptEnvironment* pEnvironment = GetCurrentEnvironment();
			CNativeState state(m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments);
			state.m_pCaller = m_pVM;
			const tReflectedSpecial& constructor = pReflected->m_Constructor;
			if (!constructor.m_Function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), constructor.m_pUser))
				return machine.Fail(g_szError);
			CArgument* pResult = state.m_RVal.GetAt(0);
			CBaseObject* pObject = pResult && pResult->IsObject() ? pResult->ToObject() : nullptr;
			if (!pObject)
			{
				_GShowAssert("State.m_RVal.GetReturnArgument()->IsObject()", __FILE__, __func__, __LINE__);
				return machine.Fail("Constructor failed!");
			}
			if (!ClassData(pObject->GetReflectedClass(), m_pVM->GetEngineId()))
				return machine.Fail("Class not part of reflection");
			pObject->AddRef();
			Attach(pArgs[0].As<SqInstance>(), pObject);
			return true;
		});
	}
	if (pReflected->m_ToString.m_Function.IsSet())
	{
		bOk &= add("_tostring", [this](SqVM& machine, const SqValue* pArgs, int, SqValue& result) {
			CBaseObject* pObject = ToObject(pArgs[0]);
			std::string strText;
			if (!pObject || !Reflection::ToString(m_pScripting, pObject, strText))
				return machine.Fail(pObject ? g_szError : "the object is not a class instance");
			result = machine.Intern(std::move(strText));
			return true;
		});
	}
	// Makes typeof give the reflected class's name.
	bOk &= add("_typeof", [pReflected](SqVM& machine, const SqValue*, int, SqValue& result) {
		result = machine.Intern(pReflected->GetName());
		return true;
	});
	// A name that is not a readable property is reported as not found, so the usual missing-member
	// error follows. Only slot 0 is passed on, as this.
	bOk &= add("_get", [this, pReflected](SqVM& machine, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 2 || pArgs[1].m_Type != SqType::String)
			return machine.FailNotFound();
		ReflectedProperty* pProperty = pReflected->GetProperty(pArgs[1].As<SqString>()->m_strText.c_str());
		if (!pProperty || !pProperty->m_Getter.IsSet())
			return machine.FailNotFound();
		return CallReflected(pProperty->m_Getter, pProperty->m_pUser, pArgs, 1, true, result);
	});
	// An unknown name is not found, while a known property without a setter is a readonly error.
	// The setter receives this and the new value, which is slot 2.
	bOk &= add("_set", [this, pReflected](SqVM& machine, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 3 || pArgs[1].m_Type != SqType::String)
			return machine.FailNotFound();
		const char* szName = pArgs[1].As<SqString>()->m_strText.c_str();
		ReflectedProperty* pProperty = pReflected->GetProperty(szName);
		if (!pProperty)
			return machine.FailNotFound();
		if (!pProperty->m_Setter.IsSet())
			return machine.Fail(std::string("property '") + szName + "' readonly");
		SqValue arguments[2] = {pArgs[0], pArgs[2]};
		SqValue ignored;
		return CallReflected(pProperty->m_Setter, pProperty->m_pUser, arguments, 2, true, ignored);
	});
	// Every reflected function becomes a method that requires a native this.
	for (const auto& pFunction : pReflected->GetFunctions())
	{
		ReflectedFunction* pReflectedFunction = pFunction.get();
		bOk &= add(pReflectedFunction->m_Function.GetName(), [this, pReflectedFunction](SqVM&, const SqValue* pArgs, int iCount, SqValue& result) {
			return CallReflected(pReflectedFunction->m_Function, pReflectedFunction->m_pUser, pArgs, iCount, true, result);
		});
	}
	if (!bOk)
		LogText(true, "sqvm: class " + std::string(pReflected->GetName()) + " could not be defined: " + vm.GetError());
	// One class serves every resource: none may change it under the others.
	cls.As<SqClass>()->Seal(pReflected->GetName());
	return bOk;
}

// m_bClassesDefined is set even with no machine, so a later Start defines the classes then.
bool CSqEngine::DefineClasses()
{
	m_bClassesDefined = true;
	if (!m_pMachine)
		return true;
	m_bDefining = true;
	// Child namespaces are defined before this namespace's classes, and the first failure stops
	// the whole walk.
	std::function<bool(ReflectedNamespace*)> defineIn = [&](ReflectedNamespace* pNamespace) {
		for (const auto& pChild : pNamespace->GetNamespaces())
			if (!defineIn(pChild.get()))
				return false;
		for (const auto& pClass : pNamespace->GetClasses())
			if (!DefineClass(pClass.get()))
				return false;
		return true;
	};
	bool bResult = false;
	try
	{
		bResult = defineIn(m_pScripting->GetGlobal());
	}
	catch (const std::bad_alloc&)
	{
		LogText(true, "sqvm: out of memory.");
	}
	m_bDefining = false;
	return bResult;
}

// ---- namespaces ---------------------------------------------------------------------------------

bool CSqEngine::DefineNamespace(const SqValue& target, ReflectedNamespace* pNamespace, bool bRoot)
{
	SqVM& vm = *m_pMachine;
	SqTable* pTarget = target.As<SqTable>();
	for (const auto& pFunction : pNamespace->GetFunctions())
	{
		ReflectedFunction* pReflected = pFunction.get();
		pTarget->NewSlot(vm.Intern(pReflected->m_Function.GetName()),
			Native(pReflected->m_Function.GetName(), [this, pReflected](SqVM&, const SqValue* pArgs, int iCount, SqValue& result) {
				return CallReflected(pReflected->m_Function, pReflected->m_pUser, pArgs, iCount, false, result);
			}));
	}
	for (const auto& pClass : pNamespace->GetClasses())
		if (tSqClass* pData = ClassData(pClass.get(), m_pVM->GetEngineId()))
			pTarget->NewSlot(vm.Intern(pClass->GetName()), pData->m_Class);
	for (const auto& pChild : pNamespace->GetNamespaces())
	{
		SqValue child(new SqTable());
		DefineNamespace(child, pChild.get(), false);
		if (*pChild->GetAlias())
			pTarget->NewSlot(vm.Intern(pChild->GetAlias()), child);
		pTarget->NewSlot(vm.Intern(pChild->GetName()), child);
	}
	// The root namespace gets a delegate only if it has properties; every other namespace always
	// gets one.
	if (bRoot && pNamespace->GetProperties().empty())
		return true;
	// Properties are read and written through the table's delegate. A name that is no property
	// is "not there" (the usual missing-index error, and 'in' still works); writing an unknown
	// name of a namespace is an error of its own.
	SqValue delegate(new SqTable());
	SqTable* pDelegate = delegate.As<SqTable>();
	pDelegate->NewSlot(vm.Intern("_get"), Native("_get", [this, pNamespace](SqVM& machine, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 2 || pArgs[1].m_Type != SqType::String)
			return machine.FailNotFound();
		ReflectedProperty* pProperty = pNamespace->GetProperty(pArgs[1].As<SqString>()->m_strText.c_str());
		if (!pProperty || !pProperty->m_Getter.IsSet())
			return machine.FailNotFound();
		return CallReflected(pProperty->m_Getter, pProperty->m_pUser, pArgs, 1, false, result);
	}));
	pDelegate->NewSlot(vm.Intern("_set"), Native("_set", [this, pNamespace, bRoot](SqVM& machine, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 3 || pArgs[1].m_Type != SqType::String)
			return machine.FailNotFound();
		const std::string& strName = pArgs[1].As<SqString>()->m_strText;
		ReflectedProperty* pProperty = pNamespace->GetProperty(strName.c_str());
		if (!pProperty)
			return bRoot ? machine.FailNotFound() : machine.Fail("Property " + strName + " not found.");
		if (!pProperty->m_Setter.IsSet())
			return machine.Fail("property '" + strName + "' readonly");
		SqValue arguments[2] = {pArgs[0], pArgs[2]};
		SqValue ignored;
		return CallReflected(pProperty->m_Setter, pProperty->m_pUser, arguments, 2, false, ignored);
	}));
	// Replaces any delegate the table had.
	pTarget->m_Delegate = delegate;
	return true;
}

// ---- the engine ---------------------------------------------------------------------------------

CSqEngine::CSqEngine(CSqScripting* pVM, CScripting* pScripting) : m_pVM(pVM), m_pScripting(pScripting)
{
}

CSqEngine::~CSqEngine()
{
	Close();
}

void CSqEngine::Close()
{
	if (!m_pMachine)
		return;
	// Marking every live environment destroyed makes their CSqFunction objects refuse calls from
	// now on.
	for (CSqScriptEnvironment* pEnvironment : m_LiveEnvironments)
		pEnvironment->m_bDestroyed = true;
	// Values still held from outside go first, while the machine can take them back.
	for (CSqHandle* pHandle : std::vector<CSqHandle*>(m_Handles.begin(), m_Handles.end()))
		pHandle->Drop();
	m_Handles.clear();
	m_BlobClass.Clear();
	m_pMachine.reset();
	SqVM::SetMemoryLimit(0);
}

// Does nothing when the machine exists. Otherwise it makes the machine, registers the standard
// libraries, replaces error, seals the shared classes and removes the listed entries. It then
// keeps the blob class, applies the stored time and memory limits, and defines classes if
// DefineClasses was asked for earlier.
bool CSqEngine::Start()
{
	if (m_pMachine)
		return true;
	m_pMachine = std::make_unique<SqVM>();
	SqVM& vm = *m_pMachine;
	vm.SetPrint([](const std::string& strText) { LogText(false, strText); });
	Squirrel::RegisterBlobLib(vm);
	Squirrel::RegisterIoLib(vm, false);
	Squirrel::RegisterMathLib(vm);
	Squirrel::RegisterSystemLib(vm, false);
	Squirrel::RegisterRegexpLib(vm);
	Squirrel::RegisterStringLib(vm);
	// Replaces the library's error so its text reaches the log as an error. It takes exactly one
	// argument besides this.
	vm.RegisterNative(vm.GetRoot(), "error", [](SqVM& machine, const SqValue* pArgs, int iCount, SqValue&) {
		if (iCount != 2)
			return machine.Fail("wrong number of parameters");
		LogText(true, machine.ToText(pArgs[1]));
		return true;
	});
	// The library's classes are shared by every resource too (file through stdout and stderr).
	for (const char* szName : SHARED_CLASSES)
	{
		SqValue cls;
		if (vm.GetRoot()->Get(vm.Intern(szName), cls) && cls.m_Type == SqType::Class)
			cls.As<SqClass>()->Seal(szName);
	}
	for (const char* szName : REMOVED_ENTRIES)
		vm.GetRoot()->Remove(vm.Intern(szName), nullptr);
	// Looked up after the removals, since blob is not among them. ToScript needs it to make blobs.
	vm.GetRoot()->Get(vm.Intern("blob"), m_BlobClass);
	// The limits were stored by SetTimeLimit and SetMemoryLimit, possibly before the machine
	// existed.
	vm.SetRunawayGuard(m_uiTimeLimitMs, 0);
	SqVM::SetMemoryLimit(static_cast<int64_t>(m_MemoryLimit));
	Squirrel::CollectCycles();
	return !m_bClassesDefined || DefineClasses();
}

// Saves the machine's current tables, error handler and debug hook, then installs the
// environment's own. A null environment only saves, so the state in force stays as it is. Every
// Enter must be matched by a Leave.
void CSqEngine::Enter(CSqScriptEnvironment* pEnvironment)
{
	SqVM& vm = *m_pMachine;
	m_Environments.push_back({pEnvironment, vm.GetRootValue(), vm.GetConstValue(), vm.GetErrorHandler(), vm.GetDebugHook()});
	if (pEnvironment)
	{
		vm.SetRootValue(pEnvironment->m_Root.Get());
		vm.SetConstValue(pEnvironment->m_Consts.Get());
		vm.SetErrorHandler(pEnvironment->m_ErrorHandler.Get());
		// The debug hook is only set when either hook is non-null, so the common case of no hooks
		// skips the call.
		if (vm.GetDebugHook().m_Type != SqType::Null || pEnvironment->m_DebugHook.Get().m_Type != SqType::Null)
			vm.SetDebugHook(pEnvironment->m_DebugHook.Get());
	}
	// Timing starts only at the outermost Enter.
	if (m_iDepth++ == 0)
		m_EntryStart = std::chrono::steady_clock::now();
}

// Writes the machine's current root and constant tables (only if they are still tables), error
// handler and debug hook back into the environment, then restores what Enter saved.
void CSqEngine::Leave()
{
	SqVM& vm = *m_pMachine;
	tEntry entry = std::move(m_Environments.back());
	m_Environments.pop_back();
	// What the scripts made of the tables (setroottable, new constants and enums) and of the
	// error handler and debug hook stays theirs: another resource's scripts never call them.
	if (entry.m_pEnvironment)
	{
		if (vm.GetRootValue().m_Type == SqType::Table)
			entry.m_pEnvironment->m_Root.Set(vm.GetRootValue());
		if (vm.GetConstValue().m_Type == SqType::Table)
			entry.m_pEnvironment->m_Consts.Set(vm.GetConstValue());
		entry.m_pEnvironment->m_ErrorHandler.Set(vm.GetErrorHandler());
		entry.m_pEnvironment->m_DebugHook.Set(vm.GetDebugHook());
	}
	vm.SetRootValue(entry.m_SavedRoot);
	vm.SetConstValue(entry.m_SavedConsts);
	vm.SetErrorHandler(entry.m_SavedErrorHandler);
	if (vm.GetDebugHook().m_Type != SqType::Null || entry.m_SavedDebugHook.m_Type != SqType::Null)
		vm.SetDebugHook(entry.m_SavedDebugHook);
	// Only the outermost Leave adds time, all of it to that entry's environment. So if resource A
	// calls a function of resource B, the whole time counts for A and for the machine's total.
	if (--m_iDepth == 0)
	{
		auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_EntryStart).count();
		if (entry.m_pEnvironment)
			entry.m_pEnvironment->m_ullRunMicroseconds += static_cast<uint64_t>(elapsed);
		m_pVM->m_ullRunMicroseconds += static_cast<uint64_t>(elapsed);
	}
}

// Logs the error, then the stack. With more than 32 frames only the first and last 16 are shown:
// for 100 frames, frames 0 to 15, then "... 68 more frames ...", then 84 to 99.
void CSqEngine::LogRuntimeError()
{
	SqVM& vm = *m_pMachine;
	LogText(true, "sqvm: " + vm.GetError() + ".");
	const auto& stack = vm.GetErrorStack();
	if (stack.empty())
		return;
	LogText(true, "Stack Dump:");
	// A runaway recursion has thousands of frames: the innermost and the outermost tell the story.
	constexpr size_t EDGE_FRAMES = 16;
	for (size_t i = 0; i < stack.size(); ++i)
	{
		if (i == EDGE_FRAMES && stack.size() > 2 * EDGE_FRAMES)
		{
			LogText(true, "... " + std::to_string(stack.size() - 2 * EDGE_FRAMES) + " more frames ...");
			// The loop body goes on to print frame stack.size() - 16 in this same pass.
			i = stack.size() - EDGE_FRAMES;
		}
		const SqVM::tStackEntry& entry = stack[i];
		// Each frame line is cut at 1023 characters.
		char szLine[1024];
		std::snprintf(szLine, sizeof(szLine), "[%d]: function [%s()] %s line [%d]", static_cast<int>(i),
			entry.m_strFunction.empty() ? "unknown_function" : entry.m_strFunction.c_str(),
			entry.m_strSource.empty() ? "unknown_source_file" : entry.m_strSource.c_str(), entry.m_iLine);
		LogText(true, szLine);
	}
}

// Runs the function with the given this. Running out of memory is logged without a stack dump; any
// other failure logs the error and the stack.
bool CSqEngine::Call(const SqValue& function, const SqValue& thisValue, const SqValue* pArguments, int iCount, SqValue& result)
{
	try
	{
		if (m_pMachine->CallFunction(function, thisValue, pArguments, iCount, result))
			return true;
	}
	catch (const std::bad_alloc&)
	{
		LogText(true, "sqvm: out of memory.");
		return false;
	}
	LogRuntimeError();
	return false;
}

// ---- environments ---------------------------------------------------------------------------------

CSqScriptEnvironment::CSqScriptEnvironment(CSqEngine* pEngine, const char* szName)
	: m_pEngine(pEngine), m_strName(szName ? szName : ""), m_Root(pEngine, SqValue()), m_Consts(pEngine, SqValue()), m_ErrorHandler(pEngine, SqValue()),
	  m_DebugHook(pEngine, SqValue())
{
	// Registered so Close can mark it destroyed and MeasureMemory can walk it.
	pEngine->m_LiveEnvironments.insert(this);
}

CSqScriptEnvironment::~CSqScriptEnvironment()
{
	// Once Close has dropped the handles, m_Root has no engine, and the engine may be gone, so it
	// is left alone.
	if (m_Root.m_pEngine)
		m_pEngine->m_LiveEnvironments.erase(this);
}

// Builds the environment's root from the listed entries that exist in the machine's root, copies
// the machine's constants, and adds the host's integer defines. It then defines the global
// namespace into the root and aliases module namespaces at the root.
bool CSqScriptEnvironment::Initialise()
{
	SqVM& vm = *m_pEngine->m_pMachine;
	// The machine's own tables: no environment is entered while one is made.
	SqTable* pMaster = vm.GetRoot();
	SqValue root(new SqTable());
	for (const char* szName : ROOT_ENTRIES)
	{
		SqValue key = vm.Intern(szName), value;
		if (pMaster->Get(key, value))
			root.As<SqTable>()->NewSlot(key, value);
	}
	// The machine's version hands over every resource's unreachable cycles: here it collects
	// them and gives nothing (as when there are none), so no resource sees another's values.
	root.As<SqTable>()->NewSlot(vm.Intern("resurrectunreachable"), Native("resurrectunreachable", [](SqVM&, const SqValue*, int, SqValue& result) {
		Squirrel::CollectCycles();
		result = SqValue();
		return true;
	}));
	SqValue consts(new SqTable());
	vm.GetConstTable()->CopyTo(consts.As<SqTable>());
	if (CDefineHandlers* pDefines = m_pEngine->m_pScripting->GetDefineHandlers())
	{
		for (const CDefineHandlers::tIntDefine& define : pDefines->GetDefines())
		{
			// Signed defines are taken as 32-bit and widened, so a stored 0xFFFFFFFF becomes -1;
			// unsigned ones stay 4294967295.
			int64_t llValue = define.m_bUnsigned ? static_cast<int64_t>(define.m_uiValue) : static_cast<int64_t>(static_cast<int32_t>(define.m_uiValue));
			consts.As<SqTable>()->NewSlot(vm.Intern(define.m_strName), SqValue::Int(llValue));
		}
	}
	ReflectedNamespace* pGlobal = m_pEngine->m_pScripting->GetGlobal();
	m_pEngine->DefineNamespace(root, pGlobal, true);
	// Modules' namespaces are also at the root under their own names, where those are free.
	if (ReflectedNamespace* pModules = m_pEngine->m_pScripting->GetModuleNamespace())
	{
		SqValue modules;
		if (root.As<SqTable>()->Get(vm.Intern(pModules->GetName()), modules) && modules.m_Type == SqType::Table)
		{
			for (const auto& pModule : pModules->GetNamespaces())
			{
				SqValue key = vm.Intern(pModule->GetName()), value;
				// Only modules with a root alias are added, and only under names the root does not
				// already use.
				if (pModule->HasRootAlias() && !root.As<SqTable>()->Find(key) && modules.As<SqTable>()->Get(key, value))
					root.As<SqTable>()->NewSlot(key, value);
			}
		}
	}
	m_Root.Set(root);
	m_Consts.Set(consts);
	return true;
}

// Marks the environment destroyed so its functions refuse calls, forgets its resource, and gives
// up the caller's reference.
void CSqScriptEnvironment::Destroy()
{
	m_bDestroyed = true;
	m_pResource = nullptr;
	Release();
}

bool CSqScriptEnvironment::DoFile(Stream* pStream, const char* szName)
{
	CTextReader reader(pStream);
	const std::string* pText = reader.LoadText();
	if (!pText)
	{
		LogText(true, "sqvm: the script could not be read.");
		return false;
	}
	return DoString(*pText, szName);
}

bool CSqScriptEnvironment::DoString(const std::string& strText, const char* szName)
{
	// Returns false once the engine has closed.
	if (!m_Root.m_pEngine)
		return false;
	SqVM& vm = *m_pEngine->m_pMachine;
	// Keeps the environment alive while its script runs, even if the script's effects release the
	// other references.
	Strong<CSqScriptEnvironment> pHold(this);
	std::string strName = szName ? szName : "";
	// Entering before compiling makes this environment's tables the machine's during compilation
	// as well as the run.
	m_pEngine->Enter(this);
	SqValue closure;
	int iLine = 0, iColumn = 0;
	bool bResult = false;
	bool bCompiled = false;
	try
	{
		bCompiled = vm.Compile(strText, strName, closure, &iLine, &iColumn);
	}
	catch (const std::bad_alloc&)
	{
		LogText(true, "sqvm: out of memory.");
		// Leave must balance Enter on this early return too.
		m_pEngine->Leave();
		return false;
	}
	if (!bCompiled)
	{
		// The description without the "name:line: " the compiler puts before it.
		std::string strMessage = vm.GetError();
		std::string strPrefix = strName + ":" + std::to_string(iLine) + ": ";
		if (strMessage.compare(0, strPrefix.size(), strPrefix) == 0)
			strMessage.erase(0, strPrefix.size());
		char szLine[256];
		std::snprintf(szLine, sizeof(szLine), "' (Ln:%d Col:%d) : ", iLine, iColumn);
		LogText(true, "sqvm: '" + strName + szLine + strMessage + ".");
	}
	else
	{
		SqValue result;
		// The compiled top level runs with the environment's root as this.
		bResult = m_pEngine->Call(closure, m_Root.Get(), nullptr, 0, result);
	}
	m_pEngine->Leave();
	return bResult;
}

// The closure is held through a CSqHandle, so Close can drop it; the environment is kept as a
// plain pointer.
CSqFunction::CSqFunction(CSqScriptEnvironment* pEnvironment, const SqValue& closure)
	: CFunction(pEnvironment->m_pEngine->m_pScripting), m_pEnvironment(pEnvironment), m_Closure(pEnvironment->m_pEngine, closure)
{
}

bool CSqFunction::IsCallable() const
{
	// Callable only while the environment is not destroyed and the closure's handle has not been
	// dropped.
	return !m_pEnvironment->m_bDestroyed && m_Closure.m_pEngine;
}

bool CSqFunction::Call(const CArgumentArray* pArguments, CReturnValue* pResult)
{
	// After the engine has closed, the call fails without logging.
	if (!m_Closure.m_pEngine)
		return false;
	CSqEngine* pEngine = m_pEnvironment->m_pEngine;
	if (!IsCallable())
	{
		pEngine->m_pScripting->GetContext()->LogError("sqvm: a function of the stopped resource %s was called.",
			CleanLogText(m_pEnvironment->m_strName.c_str()).c_str());
		return false;
	}
	// Keeps the function alive while it runs.
	Strong<CSqFunction> pHold(this);
	pEngine->Enter(m_pEnvironment);
	bool bResult = false;
	// Values made here count against the memory limit too.
	try
	{
		bResult = CallEntered(pArguments, pResult);
	}
	catch (const std::bad_alloc&)
	{
		LogText(true, "sqvm: out of memory.");
	}
	pEngine->Leave();
	return bResult;
}

// Fits the native arguments to the closure's parameters (m_iParameters counts this). For
// function(a, b): 3 arguments give count 2 and wanted 2, while 1 argument gives wanted 2 with b
// null. For function(a, b = 5): 1 argument gives wanted 1, so the default applies. A vararg
// closure keeps every argument.
bool CSqFunction::CallEntered(const CArgumentArray* pArguments, CReturnValue* pResult)
{
	CSqEngine* pEngine = m_pEnvironment->m_pEngine;
	size_t count = pArguments ? pArguments->GetArrayCount() : 0;
	// A handler may name fewer or more parameters than the event gives, as in the other
	// languages: extra values are left out, missing ones are null (or their defaults).
	size_t wanted = count;
	const SqValue& closure = m_Closure.Get();
	if (closure.m_Type == SqType::Closure)
	{
		const Squirrel::SqFuncProto* pProto = closure.As<Squirrel::SqClosure>()->Proto();
		size_t parameters = static_cast<size_t>(std::max(pProto->m_iParameters - 1, 0));
		size_t required = static_cast<size_t>(std::max(pProto->m_iParameters - 1 - pProto->m_iDefaults, 0));
		if (!pProto->m_bVarArgs)
			count = std::min(count, parameters);
		wanted = std::max(count, required);
	}
	for (size_t i = 0; i < count; ++i)
	{
		// Every argument is checked before any is converted, so a refused call converts nothing.
		if (CArgument::NestsDeeperThan(pArguments->GetAt(i), MAX_VALUE_DEPTH))
		{
			LogText(true, "sqvm: value nested deeper than " + std::to_string(MAX_VALUE_DEPTH) + " levels.");
			return false;
		}
	}
	SqValueList arguments;
	arguments.reserve(wanted);
	for (size_t i = 0; i < count; ++i)
		arguments.push_back(pEngine->ToScript(pArguments->GetAt(i)));
	// Pads the missing required parameters with null.
	arguments.resize(wanted);
	count = wanted;
	SqValue result;
	bool bResult = pEngine->Call(m_Closure.Get(), m_pEnvironment->m_Root.Get(), arguments.data(), static_cast<int>(count), result);
	if (bResult && pResult)
	{
		// The result is converted only when the caller wants it, and a result that cannot be
		// converted makes the call fail.
		CArgument* pValue = pEngine->ToNative(result);
		if (!pValue)
		{
			LogText(true, "sqvm: " + pEngine->m_strConvertError + ".");
			bResult = false;
		}
		else
			pResult->AddAndOwn(pValue);
	}
	return bResult;
}

// ---- the facade's view ------------------------------------------------------------------------

CSqScripting::CSqScripting(CScripting* pScripting)
	: CScriptingVM(pScripting, LANGUAGE), m_pEngine(new CSqEngine(this, pScripting))
{
}

CSqScripting::~CSqScripting()
{
	Shutdown();
}

void CSqScripting::Shutdown()
{
	// Class records hold values of this machine: they go before it.
	ForgetClassRecords();
	// Close also drops the handles still held from outside and destroys the machine.
	m_pEngine->Close();
}

bool CSqScripting::DefineClasses()
{
	return m_pEngine->DefineClasses();
}

void CSqScripting::CollectGarbage()
{
	// Collects only while a machine exists.
	if (m_pEngine->m_pMachine)
		Squirrel::CollectCycles();
}

uint64_t CSqScripting::GetMemoryUsed() const
{
	// A negative count from the machine is reported as 0.
	return static_cast<uint64_t>(std::max<int64_t>(SqVM::GetMemoryUsed(), 0));
}

namespace {

// What one value holds as the machine's memory limit counts it: the object itself, a string's
// text, the lists of the containers and a blob's bytes (so a resource's figure is part of the
// engine's total).
uint64_t SizeOf(Squirrel::SqObject* pObject)
{
	switch (pObject->m_Type)
	{
	case SqType::String: return sizeof(SqString) + static_cast<SqString*>(pObject)->m_Charged;
	case SqType::Table:
	{
		SqTable* pTable = static_cast<SqTable*>(pObject);
		return sizeof(SqTable) + pTable->m_Array.capacity() * sizeof(SqValue) + pTable->m_Entries.capacity() * sizeof(std::pair<SqValue, SqValue>);
	}
	case SqType::Array: return sizeof(SqArray) + static_cast<SqArray*>(pObject)->m_Values.capacity() * sizeof(SqValue);
	case SqType::Instance:
	{
		uint64_t ullBytes = sizeof(SqInstance) + static_cast<SqInstance*>(pObject)->m_Fields.capacity() * sizeof(SqValue);
		// A blob instance is also charged for the capacity of its byte list.
		if (const Squirrel::SqList<uint8_t>* pBlob = Squirrel::BlobBytes(SqValue(pObject)))
			ullBytes += pBlob->capacity();
		return ullBytes;
	}
	case SqType::Closure:
	{
		Squirrel::SqClosure* pClosure = static_cast<Squirrel::SqClosure*>(pObject);
		return sizeof(Squirrel::SqClosure) + (pClosure->m_Outers.capacity() + pClosure->m_Defaults.capacity()) * sizeof(SqValue);
	}
	case SqType::Class:
	{
		SqClass* pClass = static_cast<SqClass*>(pObject);
		return sizeof(SqClass) + (pClass->m_Order.capacity() + pClass->m_Defaults.capacity() + pClass->m_Values.capacity()) * sizeof(SqValue) +
			pClass->m_Members.capacity() * sizeof(SqClass::tMember);
	}
	case SqType::Generator:
		return sizeof(Squirrel::SqGenerator) + static_cast<Squirrel::SqGenerator*>(pObject)->m_Registers.capacity() * sizeof(SqValue);
	case SqType::NativeClosure: return sizeof(SqNativeClosure);
	case SqType::Outer: return sizeof(Squirrel::SqOuter);
	case SqType::WeakRef: return sizeof(SqWeakRef);
	// Other types are counted as 0 bytes.
	default: return 0;
	}
}

// Every value reachable from the start that is not in `shared`, once; they go into `seen`.
uint64_t Walk(const std::vector<Squirrel::SqObject*>& start, const std::unordered_set<Squirrel::SqObject*>& shared,
	std::unordered_set<Squirrel::SqObject*>& seen)
{
	// Uses an explicit stack rather than recursion, so deep structures cannot exhaust the native
	// stack. The seen set stops cycles and counts each object once.
	uint64_t ullBytes = 0;
	std::vector<Squirrel::SqObject*> pending;
	for (Squirrel::SqObject* pObject : start)
		if (pObject && !shared.count(pObject) && seen.insert(pObject).second)
			pending.push_back(pObject);
	while (!pending.empty())
	{
		Squirrel::SqObject* pObject = pending.back();
		pending.pop_back();
		ullBytes += SizeOf(pObject);
		pObject->Traverse([&](SqValue& value) {
			if (value.IsObject() && !shared.count(value.u.o) && seen.insert(value.u.o).second)
				pending.push_back(value.u.o);
		});
	}
	return ullBytes;
}

}

void CSqScripting::MeasureMemory()
{
	// All resources share one machine: a resource's figure is what its root and constant tables
	// reach, less what every resource reaches (the libraries and the API's classes). It walks
	// the whole heap, so callers keep it rare, as for JavaScript.
	if (!m_pEngine->m_pMachine)
		return;
	SqVM& vm = *m_pEngine->m_pMachine;
	// The first walk excludes nothing (unused stays empty) and fills shared with everything the
	// common roots reach.
	std::unordered_set<Squirrel::SqObject*> shared, unused;
	// The machine's root and constant tables, plus the class value of every reflected class this
	// engine has defined.
	std::vector<Squirrel::SqObject*> common = {vm.GetRoot(), vm.GetConstTable()};
	m_pScripting->GetGlobal()->ForEachClass([&](ReflectedClass* pClass) {
		if (tSqClass* pData = ClassData(pClass, GetEngineId()))
			common.push_back(pData->m_Class.u.o);
	});
	Walk(common, unused, shared);
	for (CSqScriptEnvironment* pEnvironment : m_pEngine->m_LiveEnvironments)
	{
		std::unordered_set<Squirrel::SqObject*> seen;
		// Each environment gets a fresh seen set, so an object reached by two environments but not
		// by the common roots counts for both.
		pEnvironment->m_ullMemoryBytes = Walk({pEnvironment->m_Root.Get().u.o, pEnvironment->m_Consts.Get().u.o}, shared, seen);
		pEnvironment->m_bMemoryMeasured = true;
	}
}

// Starts the engine on first use. An environment that fails to initialise, including on running
// out of memory, is released and null is returned.
CScriptEnvironment* CSqScripting::CreateEnvironment(const char* szName)
{
	if (!m_pEngine->Start())
		return nullptr;
	CSqScriptEnvironment* pEnvironment = new CSqScriptEnvironment(m_pEngine.get(), szName);
	bool bInitialised = false;
	try
	{
		bInitialised = pEnvironment->Initialise();
	}
	catch (const std::bad_alloc&)
	{
		LogText(true, "sqvm: out of memory.");
	}
	if (!bInitialised)
	{
		pEnvironment->Release();
		return nullptr;
	}
	return pEnvironment;
}

bool CSqScripting::GetCallerLocation(void*, tScriptLocation& location) const
{
	Squirrel::SqVM::tStackEntry entry;
	// Resources share one machine: its innermost running frame is the caller's.
	if (!m_pEngine || !m_pEngine->m_pMachine || !m_pEngine->m_pMachine->GetStackInfo(0, entry) || entry.m_iLine <= 0)
		return false;
	location.m_strFile = entry.m_strSource;
	location.m_uiLine = static_cast<uint32_t>(entry.m_iLine);
	return true;
}

void CSqScripting::SetTimeLimit(uint32_t uiMilliseconds)
{
	// The limit is stored for a later Start, and applied at once if the machine is running.
	m_pEngine->m_uiTimeLimitMs = uiMilliseconds;
	if (m_pEngine->m_pMachine)
		m_pEngine->m_pMachine->SetRunawayGuard(uiMilliseconds, 0);
}

void CSqScripting::SetMemoryLimit(size_t bytes)
{
	// Stored for a later Start. The machine's limit is set through a static call, so it is applied
	// at once only while a machine exists.
	m_pEngine->m_MemoryLimit = bytes;
	if (m_pEngine->m_pMachine)
		SqVM::SetMemoryLimit(static_cast<int64_t>(bytes));
}

}
