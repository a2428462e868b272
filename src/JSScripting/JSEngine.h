// The binding's inner parts, which need SpiderMonkey's headers.
#pragma once

#include <jsapi.h>
#include <jsfriendapi.h>

#include <js/CompilationAndEvaluation.h>
#include <js/Initialization.h>
#include <js/SourceText.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "JSScripting/JSScripting.h"

namespace Astrel3D {

class CJSScriptEnvironment;
class CJSReferenceable;

// One reflected class as JavaScript sees it: a JSClass for its wrappers and a shared prototype.
class CJSScriptingClass
{
public:
	CJSScriptingClass(JSContext* cx, ReflectedClass* pClass);

	std::string m_strName;
	JSClass m_Class;
	ReflectedClass* m_pReflected;
	// What the wrappers inherit from, for fast method lookups; locked as a plain object can be.
	JS::PersistentRootedObject m_pPrototype;
	// What scripts see as the prototype: a face over m_pPrototype that refuses every write.
	JS::PersistentRootedObject m_pVisiblePrototype;
	// Null for a class scripts cannot construct; a face that refuses every write.
	JS::PersistentRootedObject m_pConstructor;
	// Set once the class is built: from then on its prototype takes no new properties.
	bool m_bLocked = false;
};

// Ties a native object to its JavaScript wrapper (kept in the object's JS slot).
class CJSReferenceable : public IUserData
{
public:
	CJSReferenceable(CJSEngine* pEngine, CBaseObject* pObject, JSObject* pWrapper, CJSScriptingClass* pClass);
	~CJSReferenceable() override;
	// The native object's count reached 0: unroot the wrapper; true while it still exists.
	bool Destruct() override;
	void Root();

	CJSEngine* m_pEngine;
	CBaseObject* m_pObject;
	// Valid until the wrapper is finalised: the heap never moves objects (compacting is off).
	JSObject* m_pWrapper;
	std::unique_ptr<JS::PersistentRootedObject> m_pRoot;
	CJSScriptingClass* m_pClass;
};

// A script value held by native code (tag 14).
class CArgumentJSValue : public CArgument
{
public:
	CArgumentJSValue(JSContext* cx, JS::HandleValue value) : CArgument(ARGUMENT_JSVALUE), m_cx(cx), m_Value(cx, value) {}
	CArgument* Clone() const override { return new CArgumentJSValue(m_cx, m_Value); }

	JSContext* m_cx;
	JS::PersistentRootedValue m_Value;
};

// A script function native code keeps and calls later.
class CJSFunction : public CFunction
{
public:
	CJSFunction(CJSScriptEnvironment* pEnvironment, JS::HandleObject function);
	~CJSFunction() override;
	bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) override;
	bool IsCallable() const override;

	Strong<CJSScriptEnvironment> m_pEnvironment;
	JS::PersistentRootedObject m_pFunction;
};

class CJSScriptEnvironment : public CBaseObject, public CScriptEnvironment
{
public:
	CJSScriptEnvironment(CJSEngine* pEngine, const char* szName);
	~CJSScriptEnvironment() override;
	bool Initialise();
	void Destroy() override;
	bool DoFile(Stream* pStream, const char* szName) override;
	// Runs a piece of text, for tests and tools.
	bool DoString(const char* szText, const char* szName);
	JSObject* GetGlobal() const { return m_pGlobal ? m_pGlobal->get() : nullptr; }

	CJSEngine* m_pEngine;
	std::string m_strName;
	std::unique_ptr<JS::PersistentRootedObject> m_pGlobal;
};

class CJSEngine
{
public:
	CJSEngine(CJSScripting* pVM, CScripting* pScripting);
	~CJSEngine();

	// The context and the first global, made on first use; false (logged) when the engine cannot start.
	bool Start();
	bool DefineClasses();
	void CollectGarbage();
	// Lets go of every native object and every value of other engines the heap holds; no script
	// runs again. The context lives on until the engine goes, for the values others still hold.
	void Close();
	CJSScriptingClass* GetClass(ReflectedClass* pClass) const;

	// Values between the engine and the server. A failed conversion leaves an exception pending.
	// Arrays become arrays; plain objects (made by {...} or Object.create(null): no proxy, no
	// prototype but Object.prototype or none) become maps of their own enumerable string keys,
	// leaving out properties that are undefined, as JSON.stringify does; any other object stays a
	// value of this engine.
	CArgument* ToNative(JS::HandleValue value);
	bool ToJS(const CArgument* pValue, JS::MutableHandleValue out, bool bResult, uint32_t uiDepth = 0);
	// The wrapper of a native object, made on first use; null when the object has no class here.
	JSObject* Wrap(CBaseObject* pObject);
	// The native object of a wrapper; null for anything else or a wrapper whose object is gone.
	CBaseObject* Unwrap(JSObject* pObject) const;
	bool IsWrapper(JSObject* pObject) const;

	// Every entry from native code into scripts goes through these, for the time limit and
	// the caller's environment.
	void Enter(CJSScriptEnvironment* pEnvironment);
	void Leave();
	// The environment of the running entry; in a promise job, the one whose realm the job runs in.
	CJSScriptEnvironment* GetCurrentEnvironment() const;
	// Logs the pending exception (or the time-out) as a script error.
	void ReportError();
	void RunJobs();
	CArgumentListCache m_ArgumentLists;
	// Binds a namespace's functions, properties, class constructors and sub-namespaces into an
	// object (a global, or a namespace's own object).
	bool DefineNamespace(JS::HandleObject target, ReflectedNamespace* pNamespace);

	CJSScripting* m_pVM;
	CScripting* m_pScripting;
	JSContext* m_cx = nullptr;
	std::unique_ptr<JS::PersistentRootedObject> m_pClassGlobal;
	std::unique_ptr<CJSScriptingClass> m_pReferenceable;
	std::vector<CJSScriptingClass*> m_Classes;
	std::unordered_set<CJSReferenceable*> m_Wrappers;
	std::unordered_set<CJSScriptEnvironment*> m_LiveEnvironments;
	bool m_bClosed = false;
	bool m_bClassesDefined = false;

	// The time limit: a watchdog thread asks the engine to interrupt an entry that runs too long.
	void StartWatchdog();
	void StopWatchdog();
	std::atomic<uint32_t> m_uiTimeLimitMs{CJSScripting::LANGUAGE.m_uiTimeLimitMs};
	std::atomic<int64_t> m_llEntryStart{0};
	std::atomic<bool> m_bTimedOut{false};
	// Where the entry was stopped, for the log.
	std::string m_strTimeoutFile;
	unsigned m_uiTimeoutLine = 0;
	unsigned m_uiTimeoutColumn = 0;

	// Buffers and long strings live outside the collected heap and its cap: after a collection
	// that their growth started, the next interrupt measures everything the engine holds, and an
	// entry that finds it past the cap fails as a timed-out one does.
	bool m_bMeasureDue = false;
	bool m_bOutOfMemory = false;
	// Every environment's share, and the whole engine's bytes; 0 when it cannot be measured.
	uint64_t Measure();

private:
	CArgument* ToNative(JS::HandleValue value, uint32_t uiDepth);
	CArgument* ToMap(JS::HandleObject object, uint32_t uiDepth);
	// Counts one more value of the conversion under way; false (an exception pending) past the most.
	bool TakeValue();
	bool DefineClass(ReflectedClass* pClass);
	bool DefineMembers(JSContext* cx, JS::HandleObject target, const std::vector<std::unique_ptr<ReflectedFunction>>& functions,
		const std::vector<std::unique_ptr<ReflectedProperty>>& properties, bool bMethods);

	std::vector<CJSScriptEnvironment*> m_Environments;

	int m_iDepth = 0;
	// Values the conversion under way may still make (SCRIPT_VALUE_MAX_COUNT each).
	uint32_t m_uiValuesLeft = 0;
	std::chrono::steady_clock::time_point m_RunStart;
	std::thread m_Watchdog;
	std::mutex m_WatchdogLock;
	std::condition_variable m_WatchdogWake;
	bool m_bWatchdogStop = false;

	friend class CJSScriptEnvironment;
};


}
