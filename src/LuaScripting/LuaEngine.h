// The Lua binding's inner parts, which need Lua's headers.
#pragma once

#include <lua.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "LuaScripting/LuaScripting.h"

namespace Astrel3D {

class CLuaScriptEnvironment;

// Bytes of the shared heap allocated while one environment's scripts ran and not freed since.
// Every block carries its account, so a block freed later, from anywhere, is taken off the
// right one; an account outlives its environment until its last block is gone.
struct CLuaMemoryAccount
{
	int64_t m_llBytes = 0;
	bool m_bRetired = false;
};

// The engine's main state while it is open: values held by native code outlive the state when
// the engine shuts down, and must not touch it then.
struct CLuaStateLink
{
	lua_State* m_L;
};

// A Lua value held by native code (tag 13).
class CArgumentLuaRef : public CArgument
{
public:
	// Takes the value on the top of the thread's stack.
	CArgumentLuaRef(const std::shared_ptr<CLuaStateLink>& pLink, lua_State* L);
	~CArgumentLuaRef() override;
	CArgument* Clone() const override;

	std::shared_ptr<CLuaStateLink> m_pLink;
	int m_iRef;
};

class CLuaFunction : public CFunction
{
public:
	// Takes the function on the top of the stack.
	CLuaFunction(CLuaScriptEnvironment* pEnvironment, lua_State* L);
	~CLuaFunction() override;
	bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) override;
	bool IsCallable() const override;

	Strong<CLuaScriptEnvironment> m_pEnvironment;
	int m_iRef;
};

class CLuaScriptEnvironment : public CBaseObject, public CScriptEnvironment
{
public:
	CLuaScriptEnvironment(CLuaEngine* pEngine, const char* szName);
	~CLuaScriptEnvironment() override;
	bool Initialise();
	void Destroy() override;
	bool DoFile(Stream* pStream, const char* szName) override;
	bool DoString(const char* szText, const char* szName);
	// Pushes the sandbox table.
	void PushSandbox() const;

	CLuaEngine* m_pEngine;
	std::string m_strName;
	int m_iSandbox = LUA_NOREF;
	CLuaMemoryAccount* m_pAccount;
};

class CLuaEngine
{
public:
	CLuaEngine(CLuaScripting* pVM, CScripting* pScripting);
	~CLuaEngine();

	bool Start();
	bool DefineClasses();
	// Closes the state: every object its values held is let go, and no script runs again.
	void Close();

	// Values between Lua and the server, on the stack of the thread that runs (a coroutine's own,
	// not the main one); a value that cannot be converted gives null with an error message on the
	// stack's top left for the caller to raise. A table with [1] is an array of its entries from 1
	// to its border; any other becomes a map of its string and number keys (numbers in their
	// string form).
	CArgument* ToNative(lua_State* L, int iIndex);
	void Push(lua_State* L, const CArgument* pValue, uint32_t uiDepth = 0);
	// The userdata of a native object (made on first use); nil when it has no class here.
	void PushObject(lua_State* L, CBaseObject* pObject);
	CBaseObject* ToObject(lua_State* L, int iIndex) const;

	// Every entry from native code into Lua goes through these, for the time limit.
	void Enter(CLuaScriptEnvironment* pEnvironment);
	void Leave();
	CLuaScriptEnvironment* GetCurrentEnvironment() const { return m_Environments.empty() ? nullptr : m_Environments.back(); }
	// Runs the function below its arguments on the stack in protected mode; errors are logged
	// as "SCRIPT ERROR: %s".
	bool ProtectedCall(int iArguments, int iResults);

	CLuaScripting* m_pVM;
	CScripting* m_pScripting;
	lua_State* m_L = nullptr;
	std::shared_ptr<CLuaStateLink> m_pLink = std::make_shared<CLuaStateLink>(CLuaStateLink{nullptr});
	// Object records made since the last collection step they paid for.
	static constexpr unsigned RECORDS_PER_STEP = 64;
	static constexpr unsigned NATIVE_BYTES_PER_RECORD = 512;
	unsigned m_uiNewRecords = 0;
	bool m_bClassesDefined = false;
	uint32_t m_uiTimeLimitMs = CLuaScripting::LANGUAGE.m_uiTimeLimitMs;
	size_t m_MemoryLimit = CLuaScripting::LANGUAGE.m_ullMemoryLimit;
	// Set while native code converts values with C++ objects alive: Lua reports running out by
	// jumping out, past their destructors, so there the cap waits until the script runs again.
	int m_iUncappedDepth = 0;
	struct CUncapped
	{
		explicit CUncapped(CLuaEngine* pEngine) : m_pEngine(pEngine) { ++m_pEngine->m_iUncappedDepth; }
		~CUncapped() { --m_pEngine->m_iUncappedDepth; }
		CUncapped(const CUncapped&) = delete;
		CUncapped& operator=(const CUncapped&) = delete;
		CLuaEngine* m_pEngine;
	};
	size_t m_MemoryUsed = 0;
	// Where new blocks are counted: the innermost running environment's account, or none.
	CLuaMemoryAccount* m_pAccount = nullptr;
	CLuaMemoryAccount* NewAccount();
	std::unordered_set<CLuaScriptEnvironment*> m_LiveEnvironments;
	std::chrono::steady_clock::time_point m_EntryStart;
	bool m_bTimedOut = false;
	int m_iDepth = 0;
	CArgumentListCache m_ArgumentLists;

private:
	CArgument* ToNative(lua_State* L, int iIndex, uint32_t uiDepth);
	bool DefineClass(ReflectedClass* pClass);
	// Values the conversion under way may still make (SCRIPT_VALUE_MAX_COUNT each).
	uint32_t m_uiValuesLeft = 0;
	std::vector<CLuaScriptEnvironment*> m_Environments;
	std::vector<int> m_UncappedDepths;
	// Freed after the state is closed, when no block can point at them any more.
	std::vector<std::unique_ptr<CLuaMemoryAccount>> m_Accounts;
};

}
