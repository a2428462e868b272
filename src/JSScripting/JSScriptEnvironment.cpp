/*
 * Sets up each script environment's global in the JavaScript engine and runs script text and
 * stored script functions in it. Initialise makes a global that shares the class global's
 * compartment, then binds the standard classes, a console, integer defines, the reflected global
 * namespace and root names for module namespaces. DoString and CJSFunction::Call both wrap their
 * work in a CEntry so the engine's Enter and Leave bracket it, enter the right realm, and hand
 * failures to ReportError. On success they run queued jobs once the entry has ended. Destroy drops
 * the global's root, after which stored functions refuse to run.
 */
#include "JSEngine.h"

#include "Engine/DefineHandlers.h"

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>

#include "Engine/Context.h"
#include "Engine/TextReader.h"

namespace Astrel3D {

namespace {

// The first argument as text, for the console.
std::string FirstAsText(JSContext* cx, const JS::CallArgs& args, unsigned index)
{
	// An index past the given arguments gives an empty string; a failed ToString or UTF-8 encoding
	// also gives an empty string and may leave an exception pending.
	if (args.length() <= index)
		return "";
	JS::RootedString text(cx, JS::ToString(cx, args[index]));
	JS::UniqueChars chars = text ? JS_EncodeStringToUTF8(cx, text) : nullptr;
	return chars ? chars.get() : "";
}

template<eLogType LEVEL>
bool ConsoleLog(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	std::string strText = FirstAsText(cx, args, 0);
	// ToString can run script code such as a custom toString, so a throw there fails the call
	// instead of logging text.
	if (JS_IsExceptionPending(cx))
		return false;
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->LogMessage(LEVEL, "%s", strText.c_str());
	args.rval().setUndefined();
	return true;
}

bool ConsoleAssert(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	// args.get(0) is undefined when no argument was passed, so a bare assert() fails and logs the
	// default message.
	if (!JS::ToBoolean(args.get(0)))
	{
		std::string strText = FirstAsText(cx, args, 1);
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("%s", strText.empty() ? "Assertion failed" : strText.c_str());
	}
	args.rval().setUndefined();
	return true;
}

bool CollectGarbageNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	JS_GC(cx);
	args.rval().setUndefined();
	return true;
}

const JSFunctionSpec s_ConsoleFunctions[] = {
	JS_FN("assert", ConsoleAssert, 2, 0),
	JS_FN("log", ConsoleLog<LOGTYPE_INFO>, 1, 0),
	JS_FN("info", ConsoleLog<LOGTYPE_INFO>, 1, 0),
	JS_FN("warn", ConsoleLog<LOGTYPE_WARN>, 1, 0),
	JS_FN("error", ConsoleLog<LOGTYPE_ERROR>, 1, 0),
	JS_FS_END,
};

// Counts one entry from native code into scripts for its whole life.
class CEntry
{
public:
	// Enter in the constructor and Leave in the destructor keep the engine's entry depth balanced
	// on every return path, early ones included.
	CEntry(CJSEngine* pEngine, CJSScriptEnvironment* pEnvironment) : m_pEngine(pEngine) { pEngine->Enter(pEnvironment); }
	~CEntry() { m_pEngine->Leave(); }

private:
	CJSEngine* m_pEngine;
};

}

bool CJSEngine::DefineNamespace(JS::HandleObject target, ReflectedNamespace* pNamespace)
{
	JSContext* cx = m_cx;
	// Namespace members are bound with bMethods false, so they are not methods with a receiver.
	if (!DefineMembers(cx, target, pNamespace->GetFunctions(), pNamespace->GetProperties(), false))
		return false;
	for (const auto& pClass : pNamespace->GetClasses())
	{
		CJSScriptingClass* pScriptClass = GetClass(pClass.get());
		// Classes that scripts cannot construct get no name on the target at all.
		if (!pScriptClass || !pScriptClass->m_pConstructor)
			continue;
		JS::RootedObject constructor(cx, pScriptClass->m_pConstructor);
		if (!JS_DefineProperty(cx, target, pClass->GetName(), constructor, 0))
			return false;
	}
	for (const auto& pChild : pNamespace->GetNamespaces())
	{
		// Each sub-namespace gets a fresh plain object filled recursively before it is attached;
		// an alias names that same object, not a copy.
		JS::RootedObject object(cx, JS_NewPlainObject(cx));
		if (!object || !DefineNamespace(object, pChild.get()) || !JS_DefineProperty(cx, target, pChild->GetName(), object, JSPROP_ENUMERATE))
			return false;
		if (*pChild->GetAlias() && !JS_DefineProperty(cx, target, pChild->GetAlias(), object, JSPROP_ENUMERATE))
			return false;
	}
	return true;
}

CJSScriptEnvironment::CJSScriptEnvironment(CJSEngine* pEngine, const char* szName) : m_pEngine(pEngine), m_strName(szName ? szName : "")
{
	pEngine->m_LiveEnvironments.insert(this);
}

CJSScriptEnvironment::~CJSScriptEnvironment()
{
	m_pEngine->m_LiveEnvironments.erase(this);
}

bool CJSScriptEnvironment::Initialise()
{
	JSContext* cx = m_pEngine->m_cx;
	// Every environment shares one compartment, so the classes' prototypes serve them all.
	JS::RealmOptions options;
	// Sharing the class global's compartment lets the per-class prototypes and constructors serve
	// every environment's global.
	options.creationOptions().setExistingCompartment(m_pEngine->m_pClassGlobal->get());
	JS::RootedObject global(cx, JS_NewGlobalObject(cx, JS::GetClass(m_pEngine->m_pClassGlobal->get()), nullptr, JS::FireOnNewGlobalHook, options));
	if (!global)
		return false;
	// The global is rooted before anything else allocates, so a collection during setup cannot
	// free it.
	m_pGlobal.reset(new JS::PersistentRootedObject(cx, global));
	JSAutoRealm realm(cx, global);
	JS::RootedObject console(cx, JS_NewPlainObject(cx));
	// On any failure here m_pGlobal stays set, but Initialise reports false.
	if (!JS::InitRealmStandardClasses(cx) || !JS_DefineProperty(cx, global, "global", global, JSPROP_ENUMERATE) ||
		!JS_DefineFunction(cx, global, "collectGarbage", CollectGarbageNative, 0, 0) || !console ||
		!JS_DefineFunctions(cx, console, s_ConsoleFunctions) || !JS_DefineProperty(cx, global, "console", console, JSPROP_ENUMERATE))
		return false;
	if (CDefineHandlers* pDefines = m_pEngine->m_pScripting->GetDefineHandlers())
	{
		for (const CDefineHandlers::tIntDefine& define : pDefines->GetDefines())
		{
			// Unsigned defines become doubles so large values stay positive: bits 0xFFFFFFFF give
			// 4294967295 unsigned, but -1 through the int32 cast.
			JS::RootedValue value(cx, define.m_bUnsigned ? JS::NumberValue(define.m_uiValue) : JS::Int32Value(static_cast<int32_t>(define.m_uiValue)));
			// Defines are read-only and permanent, so scripts can neither reassign nor delete
			// them.
			if (!JS_DefineProperty(cx, global, define.m_strName.c_str(), value, JSPROP_READONLY | JSPROP_PERMANENT | JSPROP_ENUMERATE))
				return false;
		}
	}
	if (!m_pEngine->DefineNamespace(global, m_pEngine->m_pScripting->GetGlobal()))
		return false;
	// Modules' namespaces are also at the root under their own names, where those are free.
	ReflectedNamespace* pModules = m_pEngine->m_pScripting->GetModuleNamespace();
	JS::RootedValue modules(cx);
	// Without a modules namespace object on the global there is nothing to alias, and setup still
	// succeeds.
	if (!pModules || !JS_GetProperty(cx, global, pModules->GetName(), &modules) || !modules.isObject())
		return true;
	JS::RootedObject modulesObject(cx, &modules.toObject());
	for (const auto& pModule : pModules->GetNamespaces())
	{
		bool bTaken = false;
		JS::RootedValue module(cx);
		// A module is skipped unless it asks for a root alias and its name is still free on the
		// global, whether taken by a standard class, a define or an earlier binding.
		if (!pModule->HasRootAlias() || !JS_HasProperty(cx, global, pModule->GetName(), &bTaken) || bTaken ||
			!JS_GetProperty(cx, modulesObject, pModule->GetName(), &module))
			continue;
		if (!JS_DefineProperty(cx, global, pModule->GetName(), module, JSPROP_ENUMERATE))
			return false;
	}
	return true;
}

void CJSScriptEnvironment::Destroy()
{
	// The flag comes first so stored functions see the environment as stopped; dropping the root
	// lets the heap collect the global; Release may delete this object.
	m_bDestroyed = true;
	m_pGlobal.reset();
	m_pResource = nullptr;
	Release();
}

bool CJSScriptEnvironment::DoFile(Stream* pStream, const char* szName)
{
	CTextReader reader(pStream);
	const std::string* pText = reader.LoadText();
	if (!pText)
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("Could not read the script %s.", CleanLogText(szName ? szName : "").c_str());
		return false;
	}
	return DoString(pText->c_str(), szName);
}

bool CJSScriptEnvironment::DoString(const char* szText, const char* szName)
{
	if (!m_pGlobal)
		return false;
	JSContext* cx = m_pEngine->m_cx;
	// The strong hold keeps this environment alive if the script it runs destroys it.
	Strong<CJSScriptEnvironment> pHold(this);
	bool bResult;
	{
		// The block ends the entry and leaves the realm before RunJobs runs queued jobs.
		CEntry entry(m_pEngine, this);
		JSAutoRealm realm(cx, *m_pGlobal);
		JS::CompileOptions options(cx);
		options.setFileAndLine(szName ? szName : "", 1);
		JS::SourceText<mozilla::Utf8Unit> source;
		JS::RootedValue result(cx);
		// Borrowed source means szText must stay valid through Evaluate; DoFile's reader keeps its
		// text alive for the whole call.
		bResult = source.init(cx, szText, std::strlen(szText), JS::SourceOwnership::Borrowed) && JS::Evaluate(cx, options, source, &result);
		if (!bResult)
			m_pEngine->ReportError();
	}
	m_pEngine->RunJobs();
	return bResult;
}

CJSFunction::CJSFunction(CJSScriptEnvironment* pEnvironment, JS::HandleObject function)
	: CFunction(pEnvironment->m_pEngine->m_pScripting), m_pEnvironment(pEnvironment), m_pFunction(pEnvironment->m_pEngine->m_cx, function)
{
}

CJSFunction::~CJSFunction() = default;

bool CJSFunction::IsCallable() const
{
	// The strong reference keeps the environment object itself alive, so only the destroyed flag
	// decides.
	return !m_pEnvironment->m_bDestroyed;
}

bool CJSFunction::Call(const CArgumentArray* pArguments, CReturnValue* pResult)
{
	CJSEngine* pEngine = m_pEnvironment->m_pEngine;
	if (!IsCallable())
	{
		pEngine->m_pScripting->GetContext()->LogError("SCRIPT ERROR: a function of the stopped resource %s was called",
			CleanLogText(m_pEnvironment->m_strName.c_str()).c_str());
		return false;
	}
	JSContext* cx = pEngine->m_cx;
	bool bResult;
	{
		CEntry entry(pEngine, m_pEnvironment);
		// The call runs in the realm of the function object.
		JSAutoRealm realm(cx, m_pFunction);
		size_t count = pArguments ? pArguments->GetArrayCount() : 0;
		JS::RootedValueVector values(cx);
		// Early returns inside this block skip RunJobs, though CEntry still leaves.
		if (!values.resize(count))
			return false;
		for (size_t i = 0; i < count; ++i)
		{
			if (!pEngine->ToJS(pArguments->GetAt(i), values[i], false))
			{
				pEngine->ReportError();
				return false;
			}
		}
		JS::RootedValue function(cx, JS::ObjectValue(*m_pFunction));
		JS::RootedValue result(cx);
		// A null this is passed.
		bResult = JS::Call(cx, JS::NullHandleValue, function, JS::HandleValueArray(values), &result);
		if (!bResult)
			pEngine->ReportError();
		else if (pResult)
		{
			CArgument* pValue = pEngine->ToNative(result);
			if (pValue)
				pResult->AddAndOwn(pValue);
			else
				pEngine->ReportError();
		}
	}
	pEngine->RunJobs();
	return bResult;
}

}
