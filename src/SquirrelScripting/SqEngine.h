// The Squirrel binding's inner parts, which need the interpreter's headers.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Squirrel/SqVM.h"
#include "SquirrelScripting/SquirrelScripting.h"

namespace Astrel3D {

class CSqEngine;
class CSqScriptEnvironment;

// A value of the machine held from native code. The engine lets go of every one still held
// when it closes, so none outlives the machine it belongs to.
class CSqHandle
{
public:
	CSqHandle(CSqEngine* pEngine, const Squirrel::SqValue& value);
	~CSqHandle();
	CSqHandle(const CSqHandle&) = delete;
	CSqHandle& operator=(const CSqHandle&) = delete;

	const Squirrel::SqValue& Get() const { return m_Value; }
	void Set(const Squirrel::SqValue& value) { m_Value = value; }
	// The machine is closing.
	void Drop();

	CSqEngine* m_pEngine;
	Squirrel::SqValue m_Value;
};

// A Squirrel value with no other mapping (tag 20).
class CArgumentSqRef : public CArgument
{
public:
	CArgumentSqRef(CSqEngine* pEngine, const Squirrel::SqValue& value);
	CArgument* Clone() const override;

	CSqHandle m_Handle;
	uint32_t m_uiEngineId;
};

// Kept by a native object: its current instance, weakly (null once the instance is gone).
class CSqScriptReference : public IUserData
{
public:
	Squirrel::SqValue m_Instance;
};

class CSqScriptEnvironment : public CBaseObject, public CScriptEnvironment
{
public:
	CSqScriptEnvironment(CSqEngine* pEngine, const char* szName);
	~CSqScriptEnvironment() override;
	bool Initialise();
	void Destroy() override;
	bool DoFile(Stream* pStream, const char* szName) override;
	bool DoString(const std::string& strText, const char* szName);

	CSqEngine* m_pEngine;
	std::string m_strName;
	CSqHandle m_Root;
	CSqHandle m_Consts;
	// What the resource's scripts gave seterrorhandler and setdebughook: they hear of its own
	// scripts only.
	CSqHandle m_ErrorHandler;
	CSqHandle m_DebugHook;
};

class CSqFunction : public CFunction
{
public:
	CSqFunction(CSqScriptEnvironment* pEnvironment, const Squirrel::SqValue& closure);
	bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) override;
	bool IsCallable() const override;

	Strong<CSqScriptEnvironment> m_pEnvironment;
	CSqHandle m_Closure;

private:
	bool CallEntered(const CArgumentArray* pArguments, CReturnValue* pResult);
};

// One reflected class as Squirrel sees it; its address is the class's type tag.
struct tSqClass
{
	ReflectedClass* m_pClass;
	Squirrel::SqValue m_Class;
};

class CSqEngine
{
public:
	CSqEngine(CSqScripting* pVM, CScripting* pScripting);
	~CSqEngine();

	bool Start();
	bool DefineClasses();
	// Gives back what native code holds, and frees the machine with every object it held.
	void Close();

	// Values between Squirrel and the server. ToNative gives null (with m_strConvertError) for a
	// value that cannot be converted. Tables become maps of their own string and integer keys
	// (integers in their decimal form); their delegates are not read.
	CArgument* ToNative(const Squirrel::SqValue& value);
	Squirrel::SqValue ToScript(const CArgument* pValue, uint32_t uiDepth = 0);
	// The instance of a native object (made on first use); null when its class is not here.
	Squirrel::SqValue ToInstance(CBaseObject* pObject);
	static CBaseObject* ToObject(const Squirrel::SqValue& value);

	// Every entry from native code into Squirrel goes through these: they make the
	// environment's tables the machine's, and give them back.
	void Enter(CSqScriptEnvironment* pEnvironment);
	void Leave();
	CSqScriptEnvironment* GetCurrentEnvironment() const { return m_Environments.empty() ? nullptr : m_Environments.back().m_pEnvironment; }
	// Calls and logs a failure as "sqvm: %s." with the stack dump.
	bool Call(const Squirrel::SqValue& function, const Squirrel::SqValue& thisValue, const Squirrel::SqValue* pArguments, int iCount,
		Squirrel::SqValue& result);
	void LogRuntimeError();

	// The arguments after this (pArgs[0]) as native values; false (m_strConvertError) when one cannot be.
	bool ConvertArguments(const Squirrel::SqValue* pArgs, int iCount, CArgumentArray* pArguments);
	// Runs a reflected function for a script; pArgs[0] is this.
	bool CallReflected(const ScriptFunction& function, void* pUser, const Squirrel::SqValue* pArgs, int iCount, bool bMethod,
		Squirrel::SqValue& result);
	bool DefineNamespace(const Squirrel::SqValue& target, ReflectedNamespace* pNamespace, bool bRoot);

	CSqScripting* m_pVM;
	CScripting* m_pScripting;
	std::unique_ptr<Squirrel::SqVM> m_pMachine;
	Squirrel::SqValue m_BlobClass;
	bool m_bClassesDefined = false;
	// Set while classes are built, so that deriving one reflected class from another is allowed.
	bool m_bDefining = false;
	uint32_t m_uiTimeLimitMs = CSqScripting::LANGUAGE.m_uiTimeLimitMs;
	size_t m_MemoryLimit = CSqScripting::LANGUAGE.m_ullMemoryLimit;
	std::string m_strConvertError;
	std::unordered_set<CSqHandle*> m_Handles;
	std::unordered_set<CSqScriptEnvironment*> m_LiveEnvironments;
	CArgumentListCache m_ArgumentLists;
	int m_iDepth = 0;
	std::chrono::steady_clock::time_point m_EntryStart;

private:
	CArgument* ToNative(const Squirrel::SqValue& value, uint32_t uiDepth);
	bool DefineClass(ReflectedClass* pClass);
	// Values the conversion under way may still make (SCRIPT_VALUE_MAX_COUNT each).
	uint32_t m_uiValuesLeft = 0;
	struct tEntry
	{
		CSqScriptEnvironment* m_pEnvironment;
		Squirrel::SqValue m_SavedRoot;
		Squirrel::SqValue m_SavedConsts;
		Squirrel::SqValue m_SavedErrorHandler;
		Squirrel::SqValue m_SavedDebugHook;
	};
	std::vector<tEntry> m_Environments;
};

}
