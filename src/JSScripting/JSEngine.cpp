#include "JSEngine.h"

#include <js/MemoryFunctions.h>
#include <js/MemoryMetrics.h>

#include <js/Array.h>
#include <js/ContextOptions.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/Realm.h>
#include <js/Symbol.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "Engine/Context.h"
#include "JSClassFace.h"

namespace Astrel3D {

namespace {

// Values nested deeper than this (or arrays that hold themselves) are refused, not followed.
constexpr uint32_t MAX_VALUE_DEPTH = SCRIPT_VALUE_MAX_DEPTH;

// Reserved slots of the binding's native functions.
enum eFunctionSlot
{
	SLOT_RECORD = 0, // the ReflectedFunction, ReflectedProperty or CJSScriptingClass
	SLOT_CLASS = 1,  // the class a method or accessor belongs to, for the receiver check
};

JSClass s_GlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

bool s_bInitialised = false;

int64_t NowMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The engine last started: a process has one at a time, and every native call asks for it.
CJSEngine* s_pLatestEngine = nullptr;

CJSEngine* EngineOf(JSContext* cx)
{
	if (s_pLatestEngine && s_pLatestEngine->m_cx == cx)
		return s_pLatestEngine;
	return static_cast<CJSEngine*>(JS_GetContextPrivate(cx));
}

void* FunctionSlot(const JS::CallArgs& args, size_t slot)
{
	const JS::Value& value = js::GetFunctionNativeReserved(&args.callee(), slot);
	return value.isUndefined() ? nullptr : value.toPrivate();
}

JSFunction* NewNative(JSContext* cx, JSNative pfnNative, unsigned nargs, unsigned flags, const char* szName, void* pRecord, void* pClass)
{
	JSFunction* pFunction = js::NewFunctionWithReserved(cx, pfnNative, nargs, flags, szName);
	if (!pFunction)
		return nullptr;
	JSObject* pObject = JS_GetFunctionObject(pFunction);
	js::SetFunctionNativeReserved(pObject, SLOT_RECORD, JS::PrivateValue(pRecord));
	js::SetFunctionNativeReserved(pObject, SLOT_CLASS, pClass ? JS::PrivateValue(pClass) : JS::UndefinedValue());
	return pFunction;
}

bool WrapperAddProperty(JSContext* cx, JS::HandleObject, JS::HandleId id, JS::HandleValue)
{
	JS::RootedValue name(cx);
	std::string strName = "?";
	if (JS_IdToValue(cx, id, &name) && name.isString())
	{
		JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, JS::RootedString(cx, name.toString()));
		if (chars)
			strName = chars.get();
	}
	JS_ReportErrorUTF8(cx, "can't define property \"%s\": Object is not extensible", strName.c_str());
	return false;
}

// What a wrapper keeps alive outside the JS heap, as the collector is told: the native object and
// its record. Without it, scripts that make many short-lived objects (an event a frame) grow the
// process while the small wrappers never push the JS heap to a collection.
constexpr size_t WRAPPED_NATIVE_BYTES = 512;

void WrapperFinalize(JS::GCContext*, JSObject* pObject)
{
	CJSReferenceable* pRecord = JS::GetMaybePtrFromReservedSlot<CJSReferenceable>(pObject, 0);
	if (!pRecord)
		return;
	JS::RemoveAssociatedMemory(pObject, WRAPPED_NATIVE_BYTES, JS::MemoryUse::Embedding1);
	pRecord->m_pWrapper = nullptr;
	CBaseObject* pNative = pRecord->m_pObject;
	if (pNative->GetRefCount() <= 0)
	{
		// Dormant: only the script held it. It goes now, and the record with it.
		pNative->Obliterate();
		return;
	}
	// Native code still holds it: it lives on without a wrapper.
	pNative->ClearJSScriptReference();
	delete pRecord;
}

// The string's text as UTF-8, by its length: NULs stay, as the other engines keep them.
bool ToUTF8(JSContext* cx, JSString* pString, std::string& strOut)
{
	JSLinearString* pLinear = JS_EnsureLinearString(cx, pString);
	if (!pLinear)
		return false;
	strOut.assign(JS::GetDeflatedUTF8StringLength(pLinear), '\0');
	strOut.resize(JS::DeflateStringToUTF8Buffer(pLinear, mozilla::Span<char>(&strOut[0], strOut.size())));
	return true;
}

// A string of the UTF-8 text; bytes from outside need not be UTF-8, and malformed sequences
// become U+FFFD rather than failing the handler that was to receive them.
JSString* FromUTF8(JSContext* cx, const char* pText, size_t length)
{
	JSString* pString = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(pText, length));
	if (!pString && JS_IsExceptionPending(cx))
	{
		JS_ClearPendingException(cx);
		size_t chars = 0;
		JS::TwoByteCharsZ text = JS::LossyUTF8CharsToNewTwoByteCharsZ(cx, JS::UTF8Chars(pText, length), &chars, js::MallocArena);
		pString = text ? JS_NewUCString(cx, JS::UniqueTwoByteChars(text.get()), chars) : nullptr;
	}
	return pString;
}

// Whether the object is one a script wrote as {...} or made with Object.create(null). Proxies
// are not asked anything: their traps would run script code.
bool IsPlainObject(JSContext* cx, JS::HandleObject object, bool* pPlain)
{
	*pPlain = false;
	if (js::IsProxy(object))
		return true;
	js::ESClass builtin;
	if (!JS::GetBuiltinClass(cx, object, &builtin))
		return false;
	if (builtin != js::ESClass::Object)
		return true;
	JS::RootedObject prototype(cx);
	if (!JS_GetPrototype(cx, object, &prototype))
		return false;
	// The Object.prototype of the object's own realm: a class's methods run in another.
	JSAutoRealm realm(cx, object);
	*pPlain = !prototype || prototype == JS::GetRealmObjectPrototype(cx);
	return true;
}

const JSClassOps s_WrapperOps = {WrapperAddProperty, nullptr, nullptr, nullptr, nullptr, nullptr, WrapperFinalize, nullptr, nullptr, nullptr};

// ---- the API's classes, shared by every resource, refuse every write ------------------------

// Wrappers inherit from the real prototype, which scripts can still reach through
// Object.getPrototypeOf: once built, it takes no new property. Slot 0 holds the class.
bool PrototypeAddProperty(JSContext* cx, JS::HandleObject object, JS::HandleId, JS::HandleValue)
{
	CJSScriptingClass* pClass = JS::GetMaybePtrFromReservedSlot<CJSScriptingClass>(object, 0);
	return !pClass || !pClass->m_bLocked || ReportClassLocked(cx, pClass->m_strName.c_str());
}

const JSClassOps s_PrototypeOps = {PrototypeAddProperty, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const JSClass s_PrototypeClass = {"Prototype", JSCLASS_HAS_RESERVED_SLOTS(1), &s_PrototypeOps, nullptr, nullptr, nullptr};

// Notes where the running script was stopped.
void NoteStoppedAt(JSContext* cx, CJSEngine* pEngine)
{
	JS::AutoFilename filename;
	unsigned line = 0, column = 0;
	if (JS::DescribeScriptedCaller(cx, &filename, &line, &column))
	{
		pEngine->m_strTimeoutFile = filename.get() ? filename.get() : "";
		pEngine->m_uiTimeoutLine = line;
		pEngine->m_uiTimeoutColumn = column;
	}
}

bool InterruptCallback(JSContext* cx)
{
	CJSEngine* pEngine = EngineOf(cx);
	if (!pEngine)
		return true;
	if (pEngine->m_bMeasureDue && !pEngine->m_bOutOfMemory && !pEngine->m_bTimedOut)
	{
		pEngine->m_bMeasureDue = false;
		if (pEngine->Measure() > CJSScripting::LANGUAGE.m_ullMemoryLimit)
		{
			pEngine->m_bOutOfMemory = true;
			NoteStoppedAt(cx, pEngine);
		}
	}
	if (!pEngine->m_bTimedOut && !pEngine->m_bOutOfMemory)
		return true;
	if (pEngine->m_bTimedOut && !pEngine->m_bOutOfMemory)
		NoteStoppedAt(cx, pEngine);
	// Uncatchable: the script ends here, whatever try blocks it is in. Asked again at once, so
	// every frame of the entry fails in turn: the one that called a native that called back, and
	// each promise job after it.
	JS_RequestInterruptCallback(cx);
	return false;
}

void CollectionDone(JSContext* cx, JSGCStatus status, JS::GCReason reason, void*)
{
	CJSEngine* pEngine = EngineOf(cx);
	if (!pEngine || status != JSGC_END || reason != JS::GCReason::TOO_MUCH_MALLOC)
		return;
	pEngine->m_bMeasureDue = true;
	JS_RequestInterruptCallback(cx);
}

void PromiseRejected(JSContext* cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state, void*)
{
	if (state != JS::PromiseRejectionHandlingState::Unhandled)
		return;
	JS::RootedValue result(cx, JS::GetPromiseResult(promise));
	JS::RootedString text(cx, JS::ToString(cx, result));
	JS::UniqueChars chars = text ? JS_EncodeStringToUTF8(cx, text) : nullptr;
	JS_ClearPendingException(cx);
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->LogError("Uncaught (in promise) %s", chars ? chars.get() : "?");
}

// ---- calls from scripts into native functions -------------------------------------------------

// Converts the call's arguments; false with an exception pending when one cannot be.
__attribute__((always_inline)) inline bool ConvertArguments(CJSEngine* pEngine, const JS::CallArgs& args, CArgumentArray* pArguments)
{
	for (unsigned i = 0; i < args.length(); ++i)
	{
		// Numbers, the commonest arguments, come from the engine's reused values.
		CArgument* pValue = args[i].isInt32() ? pEngine->m_ArgumentLists.MakeInteger(args[i].toInt32())
			: args[i].isDouble()              ? pEngine->m_ArgumentLists.MakeDouble(args[i].toDouble())
											  : pEngine->ToNative(args[i]);
		if (!pValue)
			return false;
		pArguments->AddAndOwn(pValue);
	}
	return true;
}

// Runs a reflected function for a script; the receiver is `this` for methods.
bool CallReflected(JSContext* cx, const JS::CallArgs& args, const ScriptFunction& function, void* pUser, CJSScriptingClass* pClass)
{
	CJSEngine* pEngine = EngineOf(cx);
	CCachedArguments pArguments(pEngine->m_ArgumentLists);
	if (!ConvertArguments(pEngine, args, pArguments))
		return false;
	CJSScriptEnvironment* pEnvironment = pEngine->GetCurrentEnvironment();
	CCachedArguments pResults(pEngine->m_ArgumentLists);
	CNativeState state(pEngine->m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments, pResults.AsResult());
	state.m_pValueCache = &pEngine->m_ArgumentLists;
	state.m_bHoldInteger = true;
	state.m_pCaller = pEngine->m_pVM;
	if (pClass)
	{
		JSObject* pThis = args.thisv().isObject() ? &args.thisv().toObject() : nullptr;
		if (!pThis || !pEngine->IsWrapper(pThis))
		{
			JS_ReportErrorUTF8(cx, "'%s' called on an object that does not implement interface %s.", function.GetName(),
				pClass->m_strName.c_str());
			return false;
		}
		state.m_pThis = pEngine->Unwrap(pThis);
	}
	bool bResult = function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), pUser);
	_GAssert(bResult != state.m_bHasError);
	if (!bResult)
	{
		JS_ReportErrorUTF8(cx, "%s", g_szError);
		return false;
	}
	// Integers, the commonest results, need no value object and no trip through the general conversion.
	if (state.m_bHeldInteger)
	{
		args.rval().setInt32(state.m_iHeldInteger);
		return true;
	}
	if (state.m_RVal.GetArrayCount() == 0)
	{
		args.rval().setUndefined();
		return true;
	}
	const CArgument* pResult = state.m_RVal.GetAt(0);
	if (pResult->GetType() == ARGUMENT_INTEGER)
	{
		args.rval().setInt32(static_cast<const CArgumentInteger*>(pResult)->m_Value);
		return true;
	}
	return pEngine->ToJS(pResult, args.rval(), true);
}

bool FunctionNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	ReflectedFunction* pFunction = static_cast<ReflectedFunction*>(FunctionSlot(args, SLOT_RECORD));
	return CallReflected(cx, args, pFunction->m_Function, pFunction->m_pUser, static_cast<CJSScriptingClass*>(FunctionSlot(args, SLOT_CLASS)));
}

// A function outside any class has no receiver to check: one slot read fewer on every call.
bool FreeFunctionNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	ReflectedFunction* pFunction = static_cast<ReflectedFunction*>(FunctionSlot(args, SLOT_RECORD));
	return CallReflected(cx, args, pFunction->m_Function, pFunction->m_pUser, nullptr);
}

bool GetterNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	ReflectedProperty* pProperty = static_cast<ReflectedProperty*>(FunctionSlot(args, SLOT_RECORD));
	return CallReflected(cx, args, pProperty->m_Getter, pProperty->m_pUser, static_cast<CJSScriptingClass*>(FunctionSlot(args, SLOT_CLASS)));
}

bool SetterNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	ReflectedProperty* pProperty = static_cast<ReflectedProperty*>(FunctionSlot(args, SLOT_RECORD));
	return CallReflected(cx, args, pProperty->m_Setter, pProperty->m_pUser, static_cast<CJSScriptingClass*>(FunctionSlot(args, SLOT_CLASS)));
}

bool ConstructorNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	CJSScriptingClass* pClass = static_cast<CJSScriptingClass*>(FunctionSlot(args, SLOT_RECORD));
	CJSEngine* pEngine = EngineOf(cx);
	if (!args.isConstructing())
	{
		JS_ReportErrorUTF8(cx, "Constructor %s requires 'new'", pClass->m_strName.c_str());
		return false;
	}
	const tReflectedSpecial& constructor = pClass->m_pReflected->m_Constructor;
	if (!constructor.m_Function.IsSet())
	{
		JS_ReportErrorUTF8(cx, "Illegal constructor.");
		return false;
	}
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(args.length()));
	if (!ConvertArguments(pEngine, args, pArguments))
		return false;
	CJSScriptEnvironment* pEnvironment = pEngine->GetCurrentEnvironment();
	CNativeState state(pEngine->m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments);
	state.m_pCaller = pEngine->m_pVM;
	if (!constructor.m_Function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), constructor.m_pUser))
	{
		JS_ReportErrorUTF8(cx, "%s", g_szError);
		return false;
	}
	CArgument* pResult = state.m_RVal.GetAt(0);
	CBaseObject* pObject = pResult && pResult->IsObject() ? pResult->ToObject() : nullptr;
	JSObject* pWrapper = pObject ? pEngine->Wrap(pObject) : nullptr;
	if (!pWrapper)
	{
		JS_ReportErrorUTF8(cx, "Constructor failed!");
		return false;
	}
	args.rval().setObject(*pWrapper);
	return true;
}

// Wrappers inherit from the real prototype, script objects from its face: either makes an instance.
bool HasInstanceNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	CJSScriptingClass* pClass = static_cast<CJSScriptingClass*>(FunctionSlot(args, SLOT_RECORD));
	args.rval().setBoolean(false);
	if (!args.get(0).isObject())
		return true;
	JS::RootedObject object(cx, &args[0].toObject()), prototype(cx);
	while (true)
	{
		// Script proxies can make the chain endless.
		if (!JS_CheckForInterrupt(cx) || !JS_GetPrototype(cx, object, &prototype))
			return false;
		if (!prototype)
			return true;
		if (prototype == pClass->m_pPrototype || prototype == pClass->m_pVisiblePrototype)
		{
			args.rval().setBoolean(true);
			return true;
		}
		object = prototype;
	}
}

// A function value that native code gave a script: it calls the native function back.
bool CallbackNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	// The wrapper of the CFunction sits in the reserved slot and keeps it alive.
	JS::Value holder = js::GetFunctionNativeReserved(&args.callee(), SLOT_RECORD);
	CJSEngine* pEngine = EngineOf(cx);
	CBaseObject* pFunction = holder.isObject() ? pEngine->Unwrap(&holder.toObject()) : nullptr;
	if (!pFunction)
	{
		JS_ReportErrorUTF8(cx, "Function is gone");
		return false;
	}
	return CallReflected(cx, args, CScripting::GetGenericCallback(), pFunction, nullptr);
}

}

// ---- classes and wrappers ---------------------------------------------------------------------

CJSScriptingClass::CJSScriptingClass(JSContext* cx, ReflectedClass* pClass)
	: m_strName(pClass ? pClass->GetName() : "Referenceable"), m_pReflected(pClass), m_pPrototype(cx), m_pVisiblePrototype(cx), m_pConstructor(cx)
{
	m_Class = {m_strName.c_str(), JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &s_WrapperOps, nullptr, nullptr, nullptr};
}

CJSReferenceable::CJSReferenceable(CJSEngine* pEngine, CBaseObject* pObject, JSObject* pWrapper, CJSScriptingClass* pClass)
	: m_pEngine(pEngine), m_pObject(pObject), m_pWrapper(pWrapper), m_pClass(pClass)
{
	m_pEngine->m_Wrappers.insert(this);
	Root();
}

CJSReferenceable::~CJSReferenceable()
{
	m_pRoot.reset();
	if (m_pWrapper)
		JS::SetReservedSlot(m_pWrapper, 0, JS::UndefinedValue());
	m_pEngine->m_Wrappers.erase(this);
}

void CJSReferenceable::Root()
{
	if (!m_pRoot && m_pWrapper)
		m_pRoot.reset(new JS::PersistentRootedObject(m_pEngine->m_cx, m_pWrapper));
}

bool CJSReferenceable::Destruct()
{
	m_pRoot.reset();
	return m_pWrapper != nullptr;
}

JSObject* CJSEngine::Wrap(CBaseObject* pObject)
{
	if (!pObject)
		return nullptr;
	if (CJSReferenceable* pRecord = static_cast<CJSReferenceable*>(pObject->GetJSScriptReference()))
	{
		if (pRecord->m_pWrapper)
		{
			// Native code holds the object again: so must the engine.
			if (pObject->GetRefCount() > 0)
				pRecord->Root();
			return pRecord->m_pWrapper;
		}
	}
	ReflectedClass* pReflected = pObject->GetReflectedClass();
	CJSScriptingClass* pClass = pReflected ? GetClass(pReflected) : nullptr;
	if (!pClass)
		return nullptr;
	JS::RootedObject prototype(m_cx, pClass->m_pPrototype);
	JS::RootedObject wrapper(m_cx, JS_NewObjectWithGivenProto(m_cx, &pClass->m_Class, prototype));
	if (!wrapper)
		return nullptr;
	CJSReferenceable* pRecord = new CJSReferenceable(this, pObject, wrapper, pClass);
	JS::SetReservedSlot(wrapper, 0, JS::PrivateValue(pRecord));
	JS::AddAssociatedMemory(wrapper, WRAPPED_NATIVE_BYTES, JS::MemoryUse::Embedding1);
	pObject->AddJSScriptReference(pRecord);
	return wrapper;
}

bool CJSEngine::IsWrapper(JSObject* pObject) const
{
	return pObject && JS::GetClass(pObject)->cOps == &s_WrapperOps;
}

CBaseObject* CJSEngine::Unwrap(JSObject* pObject) const
{
	if (!IsWrapper(pObject))
		return nullptr;
	CJSReferenceable* pRecord = JS::GetMaybePtrFromReservedSlot<CJSReferenceable>(pObject, 0);
	return pRecord ? pRecord->m_pObject : nullptr;
}

CJSScriptingClass* CJSEngine::GetClass(ReflectedClass* pClass) const
{
	return static_cast<CJSScriptingClass*>(pClass->m_UserData.GetUserData(m_pVM->GetEngineId()));
}

// ---- values -----------------------------------------------------------------------------------

CArgument* CJSEngine::ToNative(JS::HandleValue value)
{
	// A getter may convert a value of its own meanwhile: each conversion keeps its own count.
	uint32_t uiOuter = m_uiValuesLeft;
	m_uiValuesLeft = SCRIPT_VALUE_MAX_COUNT;
	CArgument* pValue = ToNative(value, 0);
	m_uiValuesLeft = uiOuter;
	return pValue;
}

bool CJSEngine::TakeValue()
{
	if (m_uiValuesLeft == 0)
	{
		JS_ReportErrorUTF8(m_cx, "value holds more than %u values", SCRIPT_VALUE_MAX_COUNT);
		return false;
	}
	--m_uiValuesLeft;
	return true;
}

CArgument* CJSEngine::ToNative(JS::HandleValue value, uint32_t uiDepth)
{
	JSContext* cx = m_cx;
	if (!TakeValue())
		return nullptr;
	if (value.isUndefined())
		return new CArgument(ARGUMENT_UNDEFINED);
	if (value.isNull())
		return new CArgument(ARGUMENT_NIL);
	if (value.isInt32())
		return new CArgumentInteger(value.toInt32());
	if (value.isDouble())
		return new CArgumentDouble(value.toDouble());
	if (value.isBoolean())
		return new CArgumentBoolean(value.toBoolean());
	if (value.isString())
	{
		std::string strText;
		if (!ToUTF8(cx, value.toString(), strText))
			return nullptr;
		return new CArgumentString(strText.data(), strText.size());
	}
	if (!value.isObject())
		return new CArgument(ARGUMENT_UNDEFINED);
	JS::RootedObject object(cx, &value.toObject());
	if (IsWrapper(object))
	{
		CBaseObject* pNative = Unwrap(object);
		return pNative ? Reflection::ToArgument(pNative, m_pScripting) : new CArgument(ARGUMENT_UNDEFINED);
	}
	if (JS::IsCallable(object))
	{
		CJSScriptEnvironment* pEnvironment = GetCurrentEnvironment();
		if (!pEnvironment)
			return new CArgument(ARGUMENT_UNDEFINED);
		Strong<CJSFunction> pFunction = Adopt(new CJSFunction(pEnvironment, object));
		return new CArgumentFunction(pFunction);
	}
	if (JS::IsArrayBufferObject(object))
	{
		// A copy: the buffer may change or go after the call, the value must not.
		size_t length = JS::GetArrayBufferByteLength(object);
		bool bShared = false;
		JS::AutoCheckCannotGC nogc;
		const uint8_t* pData = JS::GetArrayBufferData(object, &bShared, nogc);
		return new CArgumentBytes(pData, length);
	}
	bool bArray = false;
	if (!JS::IsArrayObject(cx, object, &bArray))
		return nullptr;
	if (bArray)
	{
		if (uiDepth >= MAX_VALUE_DEPTH)
		{
			JS_ReportErrorUTF8(cx, "value nested deeper than %u levels", MAX_VALUE_DEPTH);
			return nullptr;
		}
		uint32_t length = 0;
		if (!JS::GetArrayLength(cx, object, &length))
			return nullptr;
		Strong<CArgumentArray> pArray = Adopt(new CArgumentArray(std::min<uint32_t>(length, 4096)));
		JS::RootedValue element(cx);
		for (uint32_t i = 0; i < length; ++i)
		{
			if (!JS_GetElement(cx, object, i, &element))
				return nullptr;
			CArgument* pElement = ToNative(element, uiDepth + 1);
			if (!pElement)
				return nullptr;
			pArray->AddAndOwn(pElement);
		}
		pArray->AddRef();
		return pArray;
	}
	bool bPlain = false;
	if (!IsPlainObject(cx, object, &bPlain))
		return nullptr;
	if (bPlain)
		return ToMap(object, uiDepth);
	return new CArgumentJSValue(cx, value);
}

CArgument* CJSEngine::ToMap(JS::HandleObject object, uint32_t uiDepth)
{
	JSContext* cx = m_cx;
	if (uiDepth >= MAX_VALUE_DEPTH)
	{
		JS_ReportErrorUTF8(cx, "value nested deeper than %u levels", MAX_VALUE_DEPTH);
		return nullptr;
	}
	// Own enumerable string keys only (symbols are left out), taken before any getter runs: a
	// getter that adds or deletes properties changes what later ones read, never the walk.
	JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
	if (!JS_Enumerate(cx, object, &ids))
		return nullptr;
	Strong<CArgumentMap> pMap = Adopt(new CArgumentMap(std::min<size_t>(ids.length(), 4096)));
	JS::RootedId id(cx);
	JS::RootedValue element(cx);
	std::string strKey;
	for (size_t i = 0; i < ids.length(); ++i)
	{
		id = ids[i];
		if (id.isInt())
			strKey = std::to_string(id.toInt());
		else if (!id.isString() || !ToUTF8(cx, id.toString(), strKey))
			continue;
		// Getters run here, under the entry's time limit like any script code.
		if (!JS_GetPropertyById(cx, object, id, &element))
			return nullptr;
		if (element.isUndefined())
			continue;
		CArgument* pValue = ToNative(element, uiDepth + 1);
		if (!pValue)
			return nullptr;
		pMap->SetAndOwn(strKey, pValue);
	}
	pMap->AddRef();
	return pMap;
}

bool CJSEngine::ToJS(const CArgument* pValue, JS::MutableHandleValue out, bool bResult, uint32_t uiDepth)
{
	JSContext* cx = m_cx;
	if (uiDepth >= MAX_VALUE_DEPTH && (pValue->IsArray() || pValue->GetType() == ARGUMENT_MAP))
	{
		JS_ReportErrorUTF8(cx, "value nested deeper than %u levels", MAX_VALUE_DEPTH);
		return false;
	}
	switch (pValue->GetType())
	{
	case ARGUMENT_NIL: out.setNull(); return true;
	case ARGUMENT_BOOLEAN: out.setBoolean(pValue->ToBoolean()); return true;
	case ARGUMENT_STRING:
	{
		size_t length = 0;
		const char* pText = pValue->ToString(&length);
		JSString* pString = FromUTF8(cx, pText, length);
		if (!pString)
			return false;
		out.setString(pString);
		return true;
	}
	case ARGUMENT_INTEGER:
	{
		int32_t i = 0;
		pValue->ToNumber(&i);
		out.setInt32(i);
		return true;
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_LONGINTEGER:
	case ARGUMENT_DOUBLE:
	{
		double d = 0;
		pValue->ToNumber(&d);
		// A NaN's spare bits would be read as a tagged pointer: only the engine's own NaN may enter.
		out.setNumber(JS::CanonicalizeNaN(d));
		return true;
	}
	case ARGUMENT_NETOBJECT:
	case ARGUMENT_OBJECT:
	{
		CBaseObject* pObject = pValue->ToObject();
		JSObject* pWrapper = pObject ? Wrap(pObject) : nullptr;
		if (pWrapper)
			out.setObject(*pWrapper);
		else
			out.setUndefined();
		return true;
	}
	case ARGUMENT_VECTOR2D:
	case ARGUMENT_VECTOR3D:
	case ARGUMENT_MATRIX4X4:
	{
		// Vectors and matrices reach scripts as objects of their classes, filled with the value.
		Strong<CBaseObject> pObject;
		if (pValue->IsVector2D())
		{
			Strong<CScriptVector2D> p = Adopt(new CScriptVector2D(m_pScripting->GetVector2DClass()));
			pValue->ToVector2D(&p->m_Value);
			pObject = p;
		}
		else if (pValue->IsVector3D())
		{
			Strong<CScriptVector3D> p = Adopt(new CScriptVector3D(m_pScripting->GetVector3DClass()));
			pValue->ToVector3D(&p->m_Value);
			pObject = p;
		}
		else
		{
			Strong<CScriptMatrix4x4> p = Adopt(new CScriptMatrix4x4(m_pScripting->GetMatrix4x4Class()));
			pValue->ToMatrix4x4(&p->m_Value);
			pObject = p;
		}
		JSObject* pWrapper = Wrap(pObject);
		if (!pWrapper)
			return false;
		out.setObject(*pWrapper);
		return true;
	}
	case ARGUMENT_JSVALUE:
		if (bResult)
			out.setNull();
		else
			out.set(static_cast<const CArgumentJSValue*>(pValue)->m_Value);
		return true;
	case ARGUMENT_ARRAY:
	{
		const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pValue);
		JS::RootedObject array(cx, JS::NewArrayObject(cx, pArray->GetArrayCount()));
		if (!array)
			return false;
		JS::RootedValue element(cx);
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
		{
			if (!ToJS(pArray->GetAt(i), &element, false, uiDepth + 1) || !JS_SetElement(cx, array, static_cast<uint32_t>(i), element))
				return false;
		}
		out.setObject(*array);
		return true;
	}
	case ARGUMENT_MAP:
	{
		const CArgumentMap* pMap = static_cast<const CArgumentMap*>(pValue);
		JS::RootedObject object(cx, JS_NewPlainObject(cx));
		if (!object)
			return false;
		JS::RootedValue element(cx);
		JS::RootedString key(cx);
		JS::RootedId id(cx);
		for (const auto& entry : pMap->GetMap())
		{
			// Defined, not assigned: a key "__proto__" is a property like any other, and no
			// setter of Object.prototype runs. Keys are UTF-8 and may hold NULs.
			if (!ToJS(entry.second, &element, false, uiDepth + 1) || !(key = FromUTF8(cx, entry.first.data(), entry.first.size())) ||
				!JS_StringToId(cx, key, &id) || !JS_DefinePropertyById(cx, object, id, element, JSPROP_ENUMERATE))
				return false;
		}
		out.setObject(*object);
		return true;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pValue->ToFunction();
		// Another resource's function is called through the facade, so its stop is noticed.
		CJSFunction* pOwn = dynamic_cast<CJSFunction*>(pFunction);
		if (pOwn && (!GetCurrentEnvironment() || pOwn->m_pEnvironment == GetCurrentEnvironment()))
		{
			out.setObject(*pOwn->m_pFunction);
			return true;
		}
		JSObject* pHolder = pFunction ? Wrap(pFunction) : nullptr;
		JSFunction* pCallback = pHolder ? NewNative(cx, CallbackNative, 0, 0, "callback", nullptr, nullptr) : nullptr;
		if (!pCallback)
		{
			out.setUndefined();
			return true;
		}
		JSObject* pCallbackObject = JS_GetFunctionObject(pCallback);
		js::SetFunctionNativeReserved(pCallbackObject, SLOT_RECORD, JS::ObjectValue(*pHolder));
		out.setObject(*pCallbackObject);
		return true;
	}
	case ARGUMENT_BYTES:
	{
		size_t length = 0;
		const uint8_t* pData = pValue->ToBytes(&length);
		void* pCopy = std::malloc(length ? length : 1);
		if (!pCopy)
			return false;
		if (length)
			std::memcpy(pCopy, pData, length);
		JSObject* pBuffer = JS::NewArrayBufferWithContents(cx, length, pCopy);
		if (!pBuffer)
		{
			std::free(pCopy);
			return false;
		}
		out.setObject(*pBuffer);
		return true;
	}
	default: out.setUndefined(); return true;
	}
}

// ---- the engine ---------------------------------------------------------------------------------

CJSEngine::CJSEngine(CJSScripting* pVM, CScripting* pScripting) : m_pVM(pVM), m_pScripting(pScripting)
{
}

CJSEngine::~CJSEngine()
{
	Close();
	if (!m_cx)
		return;
	JS_DestroyContext(m_cx);
	m_cx = nullptr;
	if (s_pLatestEngine == this)
		s_pLatestEngine = nullptr;
}

void CJSEngine::Close()
{
	StopWatchdog();
	if (!m_cx || m_bClosed)
		return;
	m_bClosed = true;
	for (CJSScriptEnvironment* pEnvironment : m_LiveEnvironments)
		pEnvironment->m_bDestroyed = true;
	// Every wrapper lets go of its native object before the heap goes.
	for (CJSReferenceable* pRecord : std::vector<CJSReferenceable*>(m_Wrappers.begin(), m_Wrappers.end()))
		pRecord->m_pRoot.reset();
	// The classes' roots belong to this context: they go before it does.
	for (CJSScriptingClass* pClass : m_Classes)
		pClass->m_pReflected->m_UserData.RemoveUserData(m_pVM->GetEngineId());
	m_Classes.clear();
	m_pReferenceable.reset();
	m_pClassGlobal.reset();
	JS_GC(m_cx);
	// Wrappers the final collection did not free let go of their native objects now; the record
	// clears the wrapper's slot, so the context's own last sweep finds nothing to finalise.
	for (CJSReferenceable* pRecord : std::vector<CJSReferenceable*>(m_Wrappers.begin(), m_Wrappers.end()))
	{
		CBaseObject* pObject = pRecord->m_pObject;
		pObject->ClearJSScriptReference();
		bool bDormant = pObject->GetRefCount() <= 0;
		delete pRecord;
		if (bDormant)
			pObject->Obliterate();
	}
}

bool CJSEngine::Start()
{
	if (m_cx)
		return true;
	if (!s_bInitialised)
	{
		if (!JS_Init())
		{
			if (GGlobal.m_pContext)
				GGlobal.m_pContext->LogError("The JavaScript engine could not be initialised.");
			return false;
		}
		s_bInitialised = true;
		// The engine stays initialised for the life of the process.
		std::atexit([] { JS_ShutDown(); });
	}
	m_cx = JS_NewContext(static_cast<uint32_t>(CJSScripting::LANGUAGE.m_ullMemoryLimit));
	_GAssert(m_cx != nullptr);
	if (!m_cx)
		return false;
	// WebAssembly memory lives outside the heap and its cap.
	JS::ContextOptionsRef(m_cx).setWasm(false).setWasmBaseline(false).setWasmIon(false);
	JS_SetContextPrivate(m_cx, this);
	s_pLatestEngine = this;
	JS_SetGCParameter(m_cx, JSGC_MAX_BYTES, static_cast<uint32_t>(CJSScripting::LANGUAGE.m_ullMemoryLimit));
	JS_SetGCParameter(m_cx, JSGC_MAX_NURSERY_BYTES, CJSScripting::NURSERY_BYTES);
	// Wrappers are remembered by address: objects must not move, and a collection runs whole.
	JS_SetGCParameter(m_cx, JSGC_COMPACTING_ENABLED, 0);
	JS_SetGCParameter(m_cx, JSGC_INCREMENTAL_GC_ENABLED, 0);
	if (!js::UseInternalJobQueues(m_cx) || !JS::InitSelfHostedCode(m_cx))
	{
		JS_DestroyContext(m_cx);
		s_pLatestEngine = nullptr;
		m_cx = nullptr;
		return false;
	}
	JS_AddInterruptCallback(m_cx, InterruptCallback);
	JS_SetGCCallback(m_cx, CollectionDone, nullptr);
	JS::SetPromiseRejectionTrackerCallback(m_cx, PromiseRejected, nullptr);
	JS::RealmOptions options;
	JS::RootedObject global(m_cx, JS_NewGlobalObject(m_cx, &s_GlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
	if (!global)
		return false;
	m_pClassGlobal.reset(new JS::PersistentRootedObject(m_cx, global));
	JSAutoRealm realm(m_cx, global);
	if (!JS::InitRealmStandardClasses(m_cx))
		return false;
	// Every wrapper's chain ends in this realm's prototypes: no resource may change them for the others.
	JS::RootedObject objectPrototype(m_cx, JS::GetRealmObjectPrototype(m_cx)), functionPrototype(m_cx, JS::GetRealmFunctionPrototype(m_cx));
	if (!objectPrototype || !functionPrototype || !JS_FreezeObject(m_cx, objectPrototype) || !JS_FreezeObject(m_cx, functionPrototype))
		return false;
	m_pReferenceable.reset(new CJSScriptingClass(m_cx, nullptr));
	JS::RootedObject referenceable(m_cx, JS_NewObject(m_cx, &s_PrototypeClass));
	bool bImmutable = false;
	if (!referenceable || !JS_SetImmutablePrototype(m_cx, referenceable, &bImmutable))
		return false;
	JS::SetReservedSlot(referenceable, 0, JS::PrivateValue(m_pReferenceable.get()));
	m_pReferenceable->m_pPrototype = referenceable;
	m_pReferenceable->m_bLocked = true;
	StartWatchdog();
	return !m_bClassesDefined || DefineClasses();
}

bool CJSEngine::DefineMembers(JSContext* cx, JS::HandleObject target, const std::vector<std::unique_ptr<ReflectedFunction>>& functions,
	const std::vector<std::unique_ptr<ReflectedProperty>>& properties, bool bMethods)
{
	CJSScriptingClass* pOwner = nullptr;
	if (bMethods)
		pOwner = reinterpret_cast<CJSScriptingClass*>(JS::GetMaybePtrFromReservedSlot<void>(target, 0));
	for (const auto& pFunction : functions)
	{
		JSFunction* pNative = NewNative(cx, pOwner ? FunctionNative : FreeFunctionNative,
			static_cast<unsigned>(pFunction->m_Function.GetRequiredArguments()), 0,
			pFunction->m_Function.GetName(), pFunction.get(), pOwner);
		if (!pNative)
			return false;
		JS::RootedObject function(cx, JS_GetFunctionObject(pNative));
		// A class's methods are shared by every resource; a namespace's are each environment's own.
		if (pOwner && !JS_FreezeObject(cx, function))
			return false;
		if (!JS_DefineProperty(cx, target, pFunction->m_Function.GetName(), function,
				JSPROP_ENUMERATE | (pOwner ? JSPROP_READONLY | JSPROP_PERMANENT : 0)))
			return false;
	}
	for (const auto& pProperty : properties)
	{
		std::string strGetter = "get " + pProperty->m_strName, strSetter = "set " + pProperty->m_strName;
		JS::RootedObject getter(cx), setter(cx);
		if (pProperty->m_Getter.IsSet())
		{
			JSFunction* pGetter = NewNative(cx, GetterNative, 0, 0, strGetter.c_str(), pProperty.get(), pOwner);
			if (!pGetter)
				return false;
			getter = JS_GetFunctionObject(pGetter);
		}
		if (pProperty->m_Setter.IsSet())
		{
			JSFunction* pSetter = NewNative(cx, SetterNative, 1, 0, strSetter.c_str(), pProperty.get(), pOwner);
			if (!pSetter)
				return false;
			setter = JS_GetFunctionObject(pSetter);
		}
		if (pOwner && ((getter && !JS_FreezeObject(cx, getter)) || (setter && !JS_FreezeObject(cx, setter))))
			return false;
		if (!JS_DefineProperty(cx, target, pProperty->m_strName.c_str(), getter, setter, JSPROP_ENUMERATE | (pOwner ? JSPROP_PERMANENT : 0)))
			return false;
	}
	return true;
}

bool CJSEngine::DefineClass(ReflectedClass* pReflected)
{
	if (GetClass(pReflected))
		return true;
	CJSScriptingClass* pParent = pReflected->GetBase() ? GetClass(pReflected->GetBase()) : m_pReferenceable.get();
	if (!pParent && pReflected->GetBase() && !DefineClass(pReflected->GetBase()))
		return false;
	pParent = pReflected->GetBase() ? GetClass(pReflected->GetBase()) : m_pReferenceable.get();
	_GAssert(pParent && pParent->m_pPrototype);
	if (!pParent || !pParent->m_pPrototype)
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("no parent prototype");
		return false;
	}
	JSContext* cx = m_cx;
	CJSScriptingClass* pClass = new CJSScriptingClass(cx, pReflected);
	void** ppData = pReflected->m_UserData.AddUserData(m_pVM->GetEngineId(), [](void** pp) {
		delete static_cast<CJSScriptingClass*>(*pp);
		*pp = nullptr;
	});
	if (!ppData)
	{
		delete pClass;
		return false;
	}
	*ppData = pClass;
	m_Classes.push_back(pClass);
	JS::RootedObject parent(cx, pParent->m_pPrototype);
	JS::RootedObject prototype(cx, JS_NewObjectWithGivenProto(cx, &s_PrototypeClass, parent));
	if (!prototype)
		return false;
	JS::SetReservedSlot(prototype, 0, JS::PrivateValue(pClass));
	pClass->m_pPrototype = prototype;
	if (!DefineMembers(cx, prototype, pReflected->GetFunctions(), pReflected->GetProperties(), true))
		return false;
	// Vectors read by index too.
	const char* const rgszComponents[] = {"x", "y", "z"};
	int iComponents = std::strcmp(pReflected->GetName(), "Vec2") == 0 ? 2 : std::strcmp(pReflected->GetName(), "Vec3") == 0 ? 3 : 0;
	for (int i = 0; i < iComponents; ++i)
	{
		JS::Rooted<JS::PropertyDescriptor> descriptor(cx);
		JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> found(cx);
		if (!JS_GetOwnPropertyDescriptor(cx, prototype, rgszComponents[i], &found) || found.isNothing())
			return false;
		JS::RootedObject getter(cx, found->getter()), setter(cx, found->setter());
		char szIndex[2] = {static_cast<char>('0' + i), '\0'};
		if (!JS_DefineProperty(cx, prototype, szIndex, getter, setter, JSPROP_ENUMERATE | JSPROP_PERMANENT))
			return false;
	}
	JSFunction* pConstructor = NewNative(cx, ConstructorNative, static_cast<unsigned>(pReflected->m_Constructor.m_Function.GetRequiredArguments()),
		JSFUN_CONSTRUCTOR, pReflected->GetName(), pClass, nullptr);
	if (!pConstructor)
		return false;
	JS::RootedObject constructor(cx, JS_GetFunctionObject(pConstructor));
	JSFunction* pHasInstance = NewNative(cx, HasInstanceNative, 1, 0, "[Symbol.hasInstance]", pClass, nullptr);
	JS::RootedObject hasInstance(cx, pHasInstance ? JS_GetFunctionObject(pHasInstance) : nullptr);
	// A class at the root leads to the root's real prototype, which has no face.
	JS::RootedObject parentFace(cx, pParent->m_pVisiblePrototype ? pParent->m_pVisiblePrototype.get() : pParent->m_pPrototype.get());
	JS::RootedObject noParent(cx);
	JS::RootedObject visiblePrototype(cx, NewClassFace(cx, prototype, pClass->m_strName.c_str(), parentFace));
	JS::RootedObject visibleConstructor(cx, visiblePrototype ? NewClassFace(cx, constructor, pClass->m_strName.c_str(), noParent) : nullptr);
	if (!hasInstance || !visibleConstructor || !JS_FreezeObject(cx, hasInstance))
		return false;
	// Scripts reach the constructor and the prototype only through their faces.
	JS::RootedId hasInstanceId(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::hasInstance));
	bool bImmutable = false;
	if (!JS_DefineProperty(cx, constructor, "prototype", visiblePrototype, JSPROP_READONLY | JSPROP_PERMANENT) ||
		!JS_DefinePropertyById(cx, constructor, hasInstanceId, hasInstance, JSPROP_READONLY | JSPROP_PERMANENT) ||
		!JS_DefineProperty(cx, prototype, "constructor", visibleConstructor, JSPROP_READONLY | JSPROP_PERMANENT) ||
		!JS_SetImmutablePrototype(cx, prototype, &bImmutable))
		return false;
	pClass->m_pVisiblePrototype = visiblePrototype;
	pClass->m_pConstructor = visibleConstructor;
	pClass->m_bLocked = true;
	return true;
}

static bool DefineClassesIn(CJSEngine* pEngine, ReflectedNamespace* pNamespace, const std::function<bool(ReflectedClass*)>& define)
{
	for (const auto& pClass : pNamespace->GetClasses())
		if (!define(pClass.get()))
			return false;
	for (const auto& pChild : pNamespace->GetNamespaces())
		if (!DefineClassesIn(pEngine, pChild.get(), define))
			return false;
	return true;
}

bool CJSEngine::DefineClasses()
{
	m_bClassesDefined = true;
	if (!m_cx)
		return true;
	JS::RootedObject global(m_cx, *m_pClassGlobal);
	JSAutoRealm realm(m_cx, global);
	return DefineClassesIn(this, m_pScripting->GetGlobal(), [this](ReflectedClass* pClass) { return DefineClass(pClass); });
}

void CJSEngine::CollectGarbage()
{
	if (m_cx)
		JS_GC(m_cx);
}

void CJSEngine::Enter(CJSScriptEnvironment* pEnvironment)
{
	if (m_iDepth++ == 0)
	{
		m_bTimedOut = false;
		m_bOutOfMemory = false;
		m_llEntryStart = NowMs();
		m_RunStart = std::chrono::steady_clock::now();
	}
	m_Environments.push_back(pEnvironment);
}

CJSScriptEnvironment* CJSEngine::GetCurrentEnvironment() const
{
	if (m_Environments.empty())
		return nullptr;
	if (m_Environments.back())
		return m_Environments.back();
	// Promise jobs run as an entry of their own, for any environment.
	JSObject* pGlobal = m_cx ? JS::CurrentGlobalOrNull(m_cx) : nullptr;
	if (!pGlobal)
		return nullptr;
	for (CJSScriptEnvironment* pEnvironment : m_LiveEnvironments)
		if (pEnvironment->GetGlobal() == pGlobal && !pEnvironment->m_bDestroyed)
			return pEnvironment;
	return nullptr;
}

void CJSEngine::Leave()
{
	CJSScriptEnvironment* pEnvironment = m_Environments.back();
	m_Environments.pop_back();
	if (--m_iDepth == 0)
	{
		m_llEntryStart = 0;
		auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_RunStart).count();
		if (pEnvironment)
			pEnvironment->m_ullRunMicroseconds += static_cast<uint64_t>(elapsed);
		m_pVM->m_ullRunMicroseconds += static_cast<uint64_t>(elapsed);
	}
}

void CJSEngine::RunJobs()
{
	// Promise jobs run as soon as the entry that queued them is done, as an entry of their own
	// with its time limit: past it, every job left fails as it starts.
	if (m_iDepth != 0)
		return;
	Enter(nullptr);
	js::RunJobs(m_cx);
	if (m_bTimedOut || m_bOutOfMemory)
		ReportError();
	Leave();
}

void CJSEngine::ReportError()
{
	Context* pContext = GGlobal.m_pContext;
	if (!JS_IsExceptionPending(m_cx))
	{
		if ((m_bTimedOut || m_bOutOfMemory) && pContext)
		{
			pContext->LogError(m_bOutOfMemory ? "out of memory" : "script timed out");
			if (!m_strTimeoutFile.empty())
				pContext->LogError("File: %s Line: %u Column: %u", m_strTimeoutFile.c_str(), m_uiTimeoutLine, m_uiTimeoutColumn);
		}
		return;
	}
	JS::ExceptionStack stack(m_cx);
	if (!JS::StealPendingExceptionStack(m_cx, &stack))
		return;
	JS::ErrorReportBuilder report(m_cx);
	if (!report.init(m_cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !pContext)
	{
		JS_ClearPendingException(m_cx);
		return;
	}
	pContext->LogError("%s", report.toStringResult().c_str() ? report.toStringResult().c_str() : "script error");
	if (report.report() && report.report()->filename)
		pContext->LogError("File: %s Line: %u Column: %u", report.report()->filename, report.report()->lineno, report.report()->column);
	JS_ClearPendingException(m_cx);
}

void CJSEngine::StartWatchdog()
{
	m_bWatchdogStop = false;
	m_Watchdog = std::thread([this] {
		std::unique_lock<std::mutex> lock(m_WatchdogLock);
		while (!m_bWatchdogStop)
		{
			m_WatchdogWake.wait_for(lock, std::chrono::milliseconds(50));
			int64_t llStart = m_llEntryStart;
			if (llStart && !m_bTimedOut && NowMs() - llStart > static_cast<int64_t>(m_uiTimeLimitMs.load()))
			{
				m_bTimedOut = true;
				JS_RequestInterruptCallback(m_cx);
			}
		}
	});
}

void CJSEngine::StopWatchdog()
{
	if (!m_Watchdog.joinable())
		return;
	{
		std::lock_guard<std::mutex> lock(m_WatchdogLock);
		m_bWatchdogStop = true;
	}
	m_WatchdogWake.notify_all();
	m_Watchdog.join();
}

// ---- the facade's view ------------------------------------------------------------------------

CJSScripting::CJSScripting(CScripting* pScripting)
	: CScriptingVM(pScripting, LANGUAGE), m_pEngine(new CJSEngine(this, pScripting))
{
}

CJSScripting::~CJSScripting() = default;

void CJSScripting::Shutdown()
{
	m_pEngine->Close();
}

bool CJSScripting::DefineClasses()
{
	return m_pEngine->DefineClasses();
}

void CJSScripting::CollectGarbage()
{
	m_pEngine->CollectGarbage();
}

uint64_t CJSScripting::GetMemoryUsed() const
{
	return m_pEngine->m_cx ? JS_GetGCParameter(m_pEngine->m_cx, JSGC_BYTES) : 0;
}

namespace {

size_t MallocedSize(const void* pBlock)
{
	return pBlock ? malloc_usable_size(const_cast<void*>(pBlock)) : 0;
}

// Ties each realm the engine reports on to the environment whose global it holds.
class CRealmMeasure : public JS::RuntimeStats
{
public:
	explicit CRealmMeasure(const std::unordered_map<JSObject*, CJSScriptEnvironment*>& globals) : JS::RuntimeStats(MallocedSize), m_Globals(globals) {}

	void initExtraRealmStats(JS::Realm* pRealm, JS::RealmStats* pStats, const JS::AutoRequireNoGC&) override
	{
		auto it = m_Globals.find(JS::GetRealmGlobalOrNull(pRealm));
		pStats->extra = it == m_Globals.end() ? nullptr : it->second;
	}
	void initExtraZoneStats(JS::Zone*, JS::ZoneStats*, const JS::AutoRequireNoGC&) override {}

private:
	const std::unordered_map<JSObject*, CJSScriptEnvironment*>& m_Globals;
};

uint64_t RealmBytes(const JS::RealmStats& stats)
{
	size_t bytes = stats.classInfo.sizeOfAllThings() + stats.objectsPrivate + stats.scriptsGCHeap + stats.scriptsMallocHeapData +
		stats.baselineData + stats.baselineStubsFallback + stats.ionData + stats.jitScripts + stats.realmObject + stats.realmTables +
		stats.innerViewsTable + stats.objectMetadataTable + stats.savedStacksSet + stats.nonSyntacticLexicalScopesTable + stats.jitRealm;
	for (const JS::NotableClassInfo& notable : stats.notableClasses)
		bytes += notable.sizeOfAllThings();
	return bytes;
}

}

void CJSScripting::MeasureMemory()
{
	m_pEngine->Measure();
}

uint64_t CJSEngine::Measure()
{
	if (!m_cx)
		return 0;
	std::unordered_map<JSObject*, CJSScriptEnvironment*> globals;
	for (CJSScriptEnvironment* pEnvironment : m_LiveEnvironments)
	{
		// A stopped resource's environment is left out, whatever still holds it.
		if (pEnvironment->m_bDestroyed)
			continue;
		pEnvironment->m_ullMemoryBytes = 0;
		pEnvironment->m_bMemoryMeasured = true;
		if (JSObject* pGlobal = pEnvironment->GetGlobal())
			globals.emplace(pGlobal, pEnvironment);
	}
	CRealmMeasure measure(globals);
	if (!JS::CollectRuntimeStats(m_cx, &measure, nullptr, false))
		return 0;
	for (const JS::RealmStats& stats : measure.realmStatsVector)
		if (stats.extra)
			static_cast<CJSScriptEnvironment*>(stats.extra)->m_ullMemoryBytes += RealmBytes(stats);
	// Strings belong to the zone all environments share, not to one of them.
	const JS::StringInfo& strings = measure.zTotals.stringInfo;
	return RealmBytes(measure.realmTotals) + strings.gcHeapLatin1 + strings.gcHeapTwoByte + strings.mallocHeapLatin1 + strings.mallocHeapTwoByte;
}

bool CJSScripting::GetCallerLocation(void*, tScriptLocation& location) const
{
	JSContext* cx = m_pEngine ? m_pEngine->m_cx : nullptr;
	JS::AutoFilename filename;
	unsigned uiLine = 0;
	if (!cx || !JS::DescribeScriptedCaller(cx, &filename, &uiLine))
		return false;
	location.m_strFile = filename.get() ? filename.get() : "";
	location.m_uiLine = uiLine;
	return true;
}

void CJSScripting::SetTimeLimit(uint32_t uiMilliseconds)
{
	m_pEngine->m_uiTimeLimitMs = uiMilliseconds;
}

CScriptEnvironment* CJSScripting::CreateEnvironment(const char* szName)
{
	if (!m_pEngine->Start())
		return nullptr;
	CJSScriptEnvironment* pEnvironment = new CJSScriptEnvironment(m_pEngine.get(), szName);
	if (!pEnvironment->Initialise())
	{
		pEnvironment->Release();
		return nullptr;
	}
	return pEnvironment;
}

}
