#include "LuaEngine.h"
#include "LuaPattern.h"

#include "Engine/DefineHandlers.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Engine/Context.h"
#include "Engine/TextReader.h"

namespace Astrel3D {

namespace {

// Tables nested deeper than this (or holding themselves) are refused, not followed.
constexpr uint32_t MAX_VALUE_DEPTH = SCRIPT_VALUE_MAX_DEPTH;
// Instructions between looks at the clock.
constexpr int HOOK_INSTRUCTIONS = 1000;
// Stack slots converting one value may take at most: a few a level of nesting. Reserved before a
// conversion starts, since nothing checks the stack's end on each push.
constexpr int VALUE_STACK_SLOTS = 4 * (MAX_VALUE_DEPTH + 2);

const char* const OBJECTS_KEY = "astrel.objects";

struct tLuaObject
{
	CBaseObject* m_pObject;
};

// One reflected class as Lua sees it.
struct tLuaClass
{
	ReflectedClass* m_pClass;
	int m_iMetatable;
	int m_iClassTable;
};

CLuaEngine* EngineOf(lua_State* L)
{
	return *static_cast<CLuaEngine**>(lua_getextraspace(L));
}

void LogScriptError(const char* szMessage)
{
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->LogError("SCRIPT ERROR: %s", szMessage ? szMessage : "(error object is not a string)");
}

// Each block starts with its account, padded to keep Lua's alignment.
constexpr size_t BLOCK_HEADER = alignof(std::max_align_t);

void* Allocate(void* pUser, void* pBlock, size_t oldSize, size_t newSize)
{
	CLuaEngine* pEngine = static_cast<CLuaEngine*>(pUser);
	size_t oldBytes = pBlock ? oldSize : 0;
	char* pRaw = pBlock ? static_cast<char*>(pBlock) - BLOCK_HEADER : nullptr;
	CLuaMemoryAccount* pAccount = pRaw ? *reinterpret_cast<CLuaMemoryAccount**>(pRaw) : pEngine->m_pAccount;
	if (newSize == 0)
	{
		pEngine->m_MemoryUsed -= oldBytes;
		if (pAccount)
			pAccount->m_llBytes -= static_cast<int64_t>(oldBytes);
		std::free(pRaw);
		return nullptr;
	}
	// The cap: a script that asks for too much gets "not enough memory", the server nothing.
	if (newSize > oldBytes && pEngine->m_MemoryUsed - oldBytes + newSize > pEngine->m_MemoryLimit && pEngine->m_iUncappedDepth == 0)
		return nullptr;
	char* pNew = static_cast<char*>(std::realloc(pRaw, newSize + BLOCK_HEADER));
	if (!pNew)
		return nullptr;
	*reinterpret_cast<CLuaMemoryAccount**>(pNew) = pAccount;
	pEngine->m_MemoryUsed = pEngine->m_MemoryUsed - oldBytes + newSize;
	if (pAccount)
		pAccount->m_llBytes += static_cast<int64_t>(newSize) - static_cast<int64_t>(oldBytes);
	return pNew + BLOCK_HEADER;
}

int Panic(lua_State* L)
{
	LogScriptError(lua_tostring(L, -1));
	std::abort();
}

void Hook(lua_State* L, lua_Debug* pDebug)
{
	CLuaEngine* pEngine = EngineOf(L);
	if (pEngine->m_iDepth == 0)
		return;
	if (!pEngine->m_bTimedOut &&
		std::chrono::steady_clock::now() - pEngine->m_EntryStart < std::chrono::milliseconds(pEngine->m_uiTimeLimitMs))
		return;
	if (!pEngine->m_bTimedOut)
	{
		pEngine->m_bTimedOut = true;
		// From now on every instruction fails, so a pcall in a loop cannot keep the loop alive.
		lua_sethook(L, Hook, LUA_MASKCOUNT, 1);
	}
	// Where it was stopped: the hook runs in the function that ran too long.
	if (pDebug && lua_getinfo(L, "Sl", pDebug) && pDebug->currentline > 0)
		luaL_error(L, "%s:%d: script timed out", pDebug->short_src, pDebug->currentline);
	luaL_error(L, "script timed out");
}

// Pattern matching runs in C, where the hook does not fire: the matcher asks this now and then.
bool PatternTimeUp(lua_State* L)
{
	CLuaEngine* pEngine = EngineOf(L);
	return pEngine->m_iDepth > 0 &&
		(pEngine->m_bTimedOut || std::chrono::steady_clock::now() - pEngine->m_EntryStart >= std::chrono::milliseconds(pEngine->m_uiTimeLimitMs));
}

// ---- calls from Lua into native functions -----------------------------------------------------

// The call's work, with every C++ object inside: Lua raises errors by longjmp, which would skip
// their destructors. The number of results, or -1 with the error message pushed.
int CallReflectedInner(lua_State* L, const ScriptFunction& function, void* pUser, bool bMethod)
{
	CLuaEngine* pEngine = EngineOf(L);
	int iTop = lua_gettop(L);
	int iFirst = bMethod ? 2 : 1;
	// Room for converting the arguments and the result; a C function always has a slot for the message.
	if (!lua_checkstack(L, VALUE_STACK_SLOTS))
	{
		lua_pushliteral(L, "stack overflow");
		return -1;
	}
	CLuaEngine::CUncapped uncapped(pEngine);
	CCachedArguments pArguments(pEngine->m_ArgumentLists);
	for (int i = iFirst; i <= iTop; ++i)
	{
		// Numbers, the commonest arguments, come from the engine's reused values.
		CArgument* pValue = nullptr;
		if (lua_type(L, i) == LUA_TNUMBER)
		{
			lua_Integer iValue = 0;
			if (!lua_isinteger(L, i))
				pValue = pEngine->m_ArgumentLists.MakeDouble(lua_tonumber(L, i));
			else if ((iValue = lua_tointeger(L, i)) <= 2147483646 && iValue >= INT32_MIN)
				pValue = pEngine->m_ArgumentLists.MakeInteger(static_cast<int32_t>(iValue));
		}
		if (!pValue)
			pValue = pEngine->ToNative(L, i);
		if (!pValue)
			return -1;
		pArguments->AddAndOwn(pValue);
	}
	CLuaScriptEnvironment* pEnvironment = pEngine->GetCurrentEnvironment();
	bool bResult;
	{
		CCachedArguments pResults(pEngine->m_ArgumentLists);
		CNativeState state(pEngine->m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments, pResults.AsResult());
		state.m_pValueCache = &pEngine->m_ArgumentLists;
		state.m_bHoldInteger = true;
		state.m_pCaller = pEngine->m_pVM;
		state.m_pCallerFrame = L;
		if (bMethod)
			state.m_pThis = pEngine->ToObject(L, 1);
		bResult = function.Call(&state, static_cast<int32_t>(pArguments->GetArrayCount()), pUser);
		if (bResult != !state.m_bHasError)
			_GShowAssert("bResult != State.m_bHasError", __FILE__, __func__, __LINE__);
		if (bResult)
		{
			if (state.m_bHeldInteger)
			{
				lua_pushinteger(L, state.m_iHeldInteger);
				return 1;
			}
			if (state.m_RVal.GetArrayCount() == 0)
				return 0;
			if (!CArgument::NestsDeeperThan(state.m_RVal.GetAt(0), MAX_VALUE_DEPTH))
			{
				pEngine->Push(L, state.m_RVal.GetAt(0));
				return 1;
			}
			lua_pushfstring(L, "value nested deeper than %d levels", static_cast<int>(MAX_VALUE_DEPTH));
			return -1;
		}
		lua_pushstring(L, g_szError);
	}
	return -1;
}

int CallReflected(lua_State* L, const ScriptFunction& function, void* pUser, bool bMethod)
{
	int iResults = CallReflectedInner(L, function, pUser, bMethod);
	return iResults < 0 ? lua_error(L) : iResults;
}

int FunctionClosure(lua_State* L)
{
	ReflectedFunction* pFunction = static_cast<ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
	return CallReflected(L, pFunction->m_Function, pFunction->m_pUser, lua_toboolean(L, lua_upvalueindex(2)));
}

// The receiver must be an object of the method's class.
int MethodClosure(lua_State* L)
{
	ReflectedFunction* pFunction = static_cast<ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
	return CallReflected(L, pFunction->m_Function, pFunction->m_pUser, true);
}

int CallbackClosure(lua_State* L)
{
	CLuaEngine* pEngine = EngineOf(L);
	CBaseObject* pFunction = pEngine->ToObject(L, lua_upvalueindex(1));
	if (!pFunction)
		return luaL_error(L, "function is gone");
	return CallReflected(L, CScripting::GetGenericCallback(), pFunction, false);
}

ReflectedClass* ClassOf(lua_State* L, int iUpvalue)
{
	return static_cast<tLuaClass*>(lua_touserdata(L, lua_upvalueindex(iUpvalue)))->m_pClass;
}

// __index of instances: methods first (a table in upvalue 2), then properties.
int InstanceIndex(lua_State* L)
{
	lua_pushvalue(L, 2);
	if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL)
		return 1;
	lua_pop(L, 1);
	const char* szName = lua_tostring(L, 2);
	ReflectedProperty* pProperty = szName ? ClassOf(L, 1)->GetProperty(szName) : nullptr;
	if (!pProperty || !pProperty->m_Getter.IsSet())
		return 0;
	lua_settop(L, 1);
	return CallReflected(L, pProperty->m_Getter, pProperty->m_pUser, true);
}

int InstanceNewIndex(lua_State* L)
{
	const char* szName = lua_tostring(L, 2);
	ReflectedProperty* pProperty = szName ? ClassOf(L, 1)->GetProperty(szName) : nullptr;
	if (!pProperty)
		return luaL_error(L, "property '%s' not found", szName ? szName : "?");
	if (!pProperty->m_Setter.IsSet())
		return luaL_error(L, "property '%s' readonly", szName);
	lua_remove(L, 2);
	return CallReflected(L, pProperty->m_Setter, pProperty->m_pUser, true);
}

int InstanceGC(lua_State* L)
{
	tLuaObject* pHolder = static_cast<tLuaObject*>(lua_touserdata(L, 1));
	if (pHolder && pHolder->m_pObject)
	{
		CBaseObject* pObject = pHolder->m_pObject;
		pHolder->m_pObject = nullptr;
		pObject->Release();
	}
	return 0;
}

int InstanceToString(lua_State* L)
{
	CLuaEngine* pEngine = EngineOf(L);
	bool bFound;
	{
		CBaseObject* pObject = pEngine->ToObject(L, 1);
		std::string strText;
		bFound = pObject && Reflection::ToString(pEngine->m_pScripting, pObject, strText);
		if (bFound)
			lua_pushlstring(L, strText.data(), strText.size());
	}
	return bFound ? 1 : luaL_error(L, "%s", g_szError);
}

int InstanceIsA(lua_State* L)
{
	CLuaEngine* pEngine = EngineOf(L);
	CBaseObject* pObject = pEngine->ToObject(L, 1);
	lua_getmetatable(L, 2);
	lua_getfield(L, -1, "__astrelclass");
	tLuaClass* pClass = static_cast<tLuaClass*>(lua_touserdata(L, -1));
	lua_pushboolean(L, pObject && pClass && pObject->GetReflectedClass() && pObject->GetReflectedClass()->IsA(pClass->m_pClass));
	return 1;
}

// Calling a class table constructs an object.
int ClassCall(lua_State* L)
{
	ReflectedClass* pClass = ClassOf(L, 1);
	if (!pClass->m_Constructor.m_Function.IsSet())
		return luaL_error(L, "Class is not constructable");
	// The class table itself is the first argument of __call.
	return CallReflected(L, pClass->m_Constructor.m_Function, pClass->m_Constructor.m_pUser, true);
}

// Namespaces read and write their properties through the metatable. The second upvalue marks
// the sandbox: there a name that is no property is an ordinary global (nil to read, stored
// raw), elsewhere an error.
int NamespaceIndex(lua_State* L)
{
	ReflectedNamespace* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
	bool bSandbox = lua_toboolean(L, lua_upvalueindex(2));
	// The sandbox must not turn a number key into a string before storing it raw.
	const char* szName = (!bSandbox || lua_type(L, 2) == LUA_TSTRING) ? lua_tostring(L, 2) : nullptr;
	ReflectedProperty* pProperty = szName ? pNamespace->GetProperty(szName) : nullptr;
	if (!pProperty)
	{
		if (!bSandbox)
			return luaL_error(L, "property '%s' not found", szName ? szName : "?");
		lua_pushnil(L);
		return 1;
	}
	lua_settop(L, 0);
	return CallReflected(L, pProperty->m_Getter, pProperty->m_pUser, false);
}

int NamespaceNewIndex(lua_State* L)
{
	ReflectedNamespace* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
	bool bSandbox = lua_toboolean(L, lua_upvalueindex(2));
	// The sandbox must not turn a number key into a string before storing it raw.
	const char* szName = (!bSandbox || lua_type(L, 2) == LUA_TSTRING) ? lua_tostring(L, 2) : nullptr;
	ReflectedProperty* pProperty = szName ? pNamespace->GetProperty(szName) : nullptr;
	if (!pProperty)
	{
		if (!bSandbox)
			return luaL_error(L, "property '%s' not found", szName ? szName : "?");
		lua_rawset(L, 1);
		return 0;
	}
	if (!pProperty->m_Setter.IsSet())
		return luaL_error(L, "property '%s' readonly", szName);
	lua_remove(L, 1);
	lua_remove(L, 1);
	return CallReflected(L, pProperty->m_Setter, pProperty->m_pUser, false);
}

// Index and new-index metamethods over a namespace's properties, on the table at the top.
void SetPropertyMetatable(lua_State* L, ReflectedNamespace* pNamespace, bool bSandbox)
{
	lua_newtable(L);
	lua_pushlightuserdata(L, pNamespace);
	lua_pushboolean(L, bSandbox);
	lua_pushcclosure(L, NamespaceIndex, 2);
	lua_setfield(L, -2, "__index");
	lua_pushlightuserdata(L, pNamespace);
	lua_pushboolean(L, bSandbox);
	lua_pushcclosure(L, NamespaceNewIndex, 2);
	lua_setfield(L, -2, "__newindex");
	// Scripts may not take the environment's own lookup apart.
	if (bSandbox)
	{
		lua_pushboolean(L, 0);
		lua_setfield(L, -2, "__metatable");
	}
	lua_setmetatable(L, -2);
}

// The binding's own print: every argument through tostring, joined by tabs, to the log.
int SandboxPrint(lua_State* L)
{
	int iCount = lua_gettop(L);
	luaL_Buffer buffer;
	luaL_buffinit(L, &buffer);
	for (int i = 1; i <= iCount; ++i)
	{
		size_t length = 0;
		const char* szText = luaL_tolstring(L, i, &length);
		if (!szText)
			return luaL_error(L, "'tostring' must return a string to 'print'");
		if (i > 1)
			luaL_addchar(&buffer, '\t');
		luaL_addvalue(&buffer);
	}
	luaL_pushresult(&buffer);
	if (GGlobal.m_pContext)
		GGlobal.m_pContext->Log("%s", lua_tostring(L, -1));
	return 0;
}

// The binding's own load: text only, with the caller's sandbox (or the given table) as _ENV. The
// chunk is a string or a function giving its pieces until it gives nil or an empty string.
int SandboxLoad(lua_State* L)
{
	size_t length = 0;
	const char* szText = nullptr;
	if (lua_type(L, 1) == LUA_TFUNCTION)
	{
		luaL_Buffer buffer;
		luaL_buffinit(L, &buffer);
		while (true)
		{
			// The buffer may sit on the stack: the reader is called above it.
			lua_pushvalue(L, 1);
			lua_call(L, 0, 1);
			if (lua_isnil(L, -1))
			{
				lua_pop(L, 1);
				break;
			}
			if (lua_type(L, -1) != LUA_TSTRING)
				return luaL_error(L, "reader function must return a string");
			if (lua_rawlen(L, -1) == 0)
			{
				lua_pop(L, 1);
				break;
			}
			luaL_addvalue(&buffer);
		}
		luaL_pushresult(&buffer);
		lua_replace(L, 1);
	}
	szText = luaL_checklstring(L, 1, &length);
	const char* szName = luaL_optstring(L, 2, "=(load)");
	int iStatus = luaL_loadbufferx(L, szText, length, szName, "t");
	if (iStatus != LUA_OK)
	{
		lua_pushnil(L);
		lua_insert(L, -2);
		return 2;
	}
	if (lua_istable(L, 4))
		lua_pushvalue(L, 4);
	else
		lua_pushvalue(L, lua_upvalueindex(1));
	lua_setupvalue(L, -2, 1);
	return 1;
}

// Class tables are one per engine, shared by every resource: none may change them for the others.
int ClassNewIndex(lua_State* L)
{
	return luaL_error(L, "class '%s' cannot be changed", lua_tostring(L, lua_upvalueindex(1)));
}

// The sandbox's rawset: not on a class table either.
int SandboxRawSet(lua_State* L)
{
	if (lua_type(L, 1) == LUA_TTABLE && lua_getmetatable(L, 1))
	{
		bool bClass = lua_getfield(L, -1, "__astrelclass") == LUA_TLIGHTUSERDATA;
		lua_getfield(L, -2, "__name");
		if (bClass)
			return luaL_error(L, "class '%s' cannot be changed", lua_tostring(L, -1));
		lua_pop(L, 3);
	}
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_insert(L, 1);
	lua_call(L, lua_gettop(L) - 1, 1);
	return 1;
}

// The sandbox's setmetatable: no __gc. The library runs finalisers with hooks off, where no time
// limit reaches them, and re-raises their errors from wherever a collection started.
int SandboxSetMetatable(lua_State* L)
{
	if (lua_type(L, 2) == LUA_TTABLE && lua_getfield(L, 2, "__gc") != LUA_TNIL)
		return luaL_error(L, "__gc metamethods are not available to resources");
	lua_settop(L, 2);
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_insert(L, 1);
	lua_call(L, 2, 1);
	return 1;
}

// The console streams a script sees: write and flush, nothing that reads, seeks or closes.
int StreamWrite(lua_State* L)
{
	FILE* pFile = static_cast<FILE*>(lua_touserdata(L, lua_upvalueindex(1)));
	int iCount = lua_gettop(L);
	for (int i = 2; i <= iCount; ++i)
	{
		size_t length = 0;
		const char* pText = lua_type(L, i) == LUA_TNUMBER ? lua_tolstring(L, i, &length) : luaL_checklstring(L, i, &length);
		std::fwrite(pText, 1, length, pFile);
	}
	lua_settop(L, 1);
	return 1;
}

int StreamFlush(lua_State* L)
{
	std::fflush(static_cast<FILE*>(lua_touserdata(L, lua_upvalueindex(1))));
	lua_settop(L, 1);
	return 1;
}

void PushConsoleStream(lua_State* L, FILE* pFile)
{
	lua_createtable(L, 0, 2);
	lua_pushlightuserdata(L, pFile);
	lua_pushcclosure(L, StreamWrite, 1);
	lua_setfield(L, -2, "write");
	lua_pushlightuserdata(L, pFile);
	lua_pushcclosure(L, StreamFlush, 1);
	lua_setfield(L, -2, "flush");
}

// Collections started from outside a script run protected: an error there must not end the process.
int CollectAll(lua_State* L)
{
	lua_gc(L, LUA_GCCOLLECT, 0);
	return 0;
}

// Copies the named entries of a library table of the real globals into a new table of the sandbox.
void CopyLibrary(lua_State* L, int iSandbox, const char* szLibrary, std::initializer_list<const char*> names)
{
	lua_getglobal(L, szLibrary);
	lua_newtable(L);
	for (const char* szName : names)
	{
		lua_getfield(L, -2, szName);
		lua_setfield(L, -2, szName);
	}
	lua_setfield(L, iSandbox, szLibrary);
	lua_pop(L, 1);
}

}

// ---- values -------------------------------------------------------------------------------------

CArgumentLuaRef::CArgumentLuaRef(const std::shared_ptr<CLuaStateLink>& pLink, lua_State* L)
	: CArgument(ARGUMENT_LUAREF), m_pLink(pLink), m_iRef(luaL_ref(L, LUA_REGISTRYINDEX))
{
}

CArgumentLuaRef::~CArgumentLuaRef()
{
	if (m_pLink->m_L)
		luaL_unref(m_pLink->m_L, LUA_REGISTRYINDEX, m_iRef);
}

CArgument* CArgumentLuaRef::Clone() const
{
	lua_State* L = m_pLink->m_L;
	if (!L)
		return new CArgument(ARGUMENT_NIL);
	lua_rawgeti(L, LUA_REGISTRYINDEX, m_iRef);
	return new CArgumentLuaRef(m_pLink, L);
}

CArgument* CLuaEngine::ToNative(lua_State* L, int iIndex)
{
	uint32_t uiOuter = m_uiValuesLeft;
	m_uiValuesLeft = SCRIPT_VALUE_MAX_COUNT;
	CArgument* pValue = ToNative(L, iIndex, 0);
	m_uiValuesLeft = uiOuter;
	return pValue;
}

CArgument* CLuaEngine::ToNative(lua_State* L, int iIndex, uint32_t uiDepth)
{
	iIndex = lua_absindex(L, iIndex);
	// Tables that hold one table many times are followed each time: the count ends that.
	if (m_uiValuesLeft == 0)
	{
		lua_pushfstring(L, "value holds more than %d values", static_cast<int>(SCRIPT_VALUE_MAX_COUNT));
		return nullptr;
	}
	--m_uiValuesLeft;
	switch (lua_type(L, iIndex))
	{
	case LUA_TNIL:
	case LUA_TNONE: return new CArgument(ARGUMENT_NIL);
	case LUA_TBOOLEAN: return new CArgumentBoolean(lua_toboolean(L, iIndex) != 0);
	case LUA_TLIGHTUSERDATA: return new CArgument(ARGUMENT_UNDEFINED);
	case LUA_TNUMBER:
		if (lua_isinteger(L, iIndex))
		{
			lua_Integer i = lua_tointeger(L, iIndex);
			// As the Squirrel binding has it: 32 bits from INT32_MIN to 2147483646, 64 bits past that.
			if (i >= INT32_MIN && i <= 2147483646)
				return new CArgumentInteger(static_cast<int32_t>(i));
			return new CArgumentLongInteger(i);
		}
		return new CArgumentDouble(lua_tonumber(L, iIndex));
	case LUA_TSTRING:
	{
		size_t length = 0;
		const char* pText = lua_tolstring(L, iIndex, &length);
		return new CArgumentString(pText, length);
	}
	case LUA_TFUNCTION:
	{
		CLuaScriptEnvironment* pEnvironment = GetCurrentEnvironment();
		if (!pEnvironment)
			return new CArgument(ARGUMENT_UNDEFINED);
		lua_pushvalue(L, iIndex);
		Strong<CLuaFunction> pFunction = Adopt(new CLuaFunction(pEnvironment, L));
		return new CArgumentFunction(pFunction);
	}
	case LUA_TUSERDATA:
	{
		if (lua_getmetatable(L, iIndex))
		{
			lua_getfield(L, -1, "__astrelclass");
			bool bObject = lua_touserdata(L, -1) != nullptr;
			lua_pop(L, 2);
			if (bObject)
			{
				CBaseObject* pObject = static_cast<tLuaObject*>(lua_touserdata(L, iIndex))->m_pObject;
				return pObject ? Reflection::ToArgument(pObject, m_pScripting) : new CArgument(ARGUMENT_NIL);
			}
		}
		lua_pushvalue(L, iIndex);
		return new CArgumentLuaRef(m_pLink, L);
	}
	case LUA_TTABLE:
	{
		if (uiDepth >= MAX_VALUE_DEPTH)
		{
			lua_pushfstring(L, "value nested deeper than %d levels", static_cast<int>(MAX_VALUE_DEPTH));
			return nullptr;
		}
		lua_Unsigned length = lua_rawlen(L, iIndex);
		if (length > 0)
		{
			Strong<CArgumentArray> pArray = Adopt(new CArgumentArray(std::min<lua_Unsigned>(length, 4096)));
			for (lua_Unsigned i = 1; i <= length; ++i)
			{
				lua_rawgeti(L, iIndex, static_cast<lua_Integer>(i));
				CArgument* pElement = ToNative(L, -1, uiDepth + 1);
				if (!pElement)
				{
					// Keep the message on top for the caller.
					lua_remove(L, -2);
					return nullptr;
				}
				lua_pop(L, 1);
				pArray->AddAndOwn(pElement);
			}
			pArray->AddRef();
			return pArray;
		}
		Strong<CArgumentMap> pMap = Adopt(new CArgumentMap());
		lua_pushnil(L);
		while (lua_next(L, iIndex))
		{
			int iKeyType = lua_type(L, -2);
			if (iKeyType == LUA_TSTRING || iKeyType == LUA_TNUMBER)
			{
				// A copy of the key: converting it in place would upset lua_next.
				lua_pushvalue(L, -2);
				size_t keyLength = 0;
				const char* pKey = lua_tolstring(L, -1, &keyLength);
				std::string strKey(pKey ? pKey : "", pKey ? keyLength : 0);
				lua_pop(L, 1);
				CArgument* pValue = ToNative(L, -1, uiDepth + 1);
				if (!pValue)
				{
					lua_remove(L, -2);
					lua_remove(L, -2);
					return nullptr;
				}
				pMap->SetAndOwn(strKey, pValue);
			}
			lua_pop(L, 1);
		}
		pMap->AddRef();
		return pMap;
	}
	default:
		lua_pushvalue(L, iIndex);
		return new CArgumentLuaRef(m_pLink, L);
	}
}

void CLuaEngine::Push(lua_State* L, const CArgument* pValue, uint32_t uiDepth)
{
	// Callers refuse values nested too deeply before pushing any part of them.
	if (!pValue || (uiDepth >= MAX_VALUE_DEPTH && (pValue->IsArray() || pValue->GetType() == ARGUMENT_MAP)))
	{
		lua_pushnil(L);
		return;
	}
	switch (pValue->GetType())
	{
	case ARGUMENT_BOOLEAN: lua_pushboolean(L, pValue->ToBoolean()); return;
	case ARGUMENT_STRING:
	case ARGUMENT_BYTES:
	{
		size_t length = 0;
		const char* pData = pValue->IsString() ? pValue->ToString(&length) : reinterpret_cast<const char*>(pValue->ToBytes(&length));
		lua_pushlstring(L, pData, length);
		return;
	}
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
	{
		int64_t ll = 0;
		pValue->ToNumber(&ll);
		lua_pushinteger(L, ll);
		return;
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
	{
		double d = 0;
		pValue->ToNumber(&d);
		lua_pushnumber(L, d);
		return;
	}
	case ARGUMENT_NETOBJECT:
	case ARGUMENT_OBJECT: PushObject(L, pValue->ToObject()); return;
	case ARGUMENT_VECTOR2D:
	{
		Strong<CScriptVector2D> p = Adopt(new CScriptVector2D(m_pScripting->GetVector2DClass()));
		pValue->ToVector2D(&p->m_Value);
		PushObject(L, p);
		return;
	}
	case ARGUMENT_VECTOR3D:
	{
		Strong<CScriptVector3D> p = Adopt(new CScriptVector3D(m_pScripting->GetVector3DClass()));
		pValue->ToVector3D(&p->m_Value);
		PushObject(L, p);
		return;
	}
	case ARGUMENT_MATRIX4X4:
	{
		Strong<CScriptMatrix4x4> p = Adopt(new CScriptMatrix4x4(m_pScripting->GetMatrix4x4Class()));
		pValue->ToMatrix4x4(&p->m_Value);
		PushObject(L, p);
		return;
	}
	case ARGUMENT_LUAREF:
		// A value of another state (another engine's) means nothing here.
		if (static_cast<const CArgumentLuaRef*>(pValue)->m_pLink != m_pLink)
			lua_pushnil(L);
		else
			lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<const CArgumentLuaRef*>(pValue)->m_iRef);
		return;
	case ARGUMENT_ARRAY:
	{
		const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pValue);
		lua_createtable(L, static_cast<int>(pArray->GetArrayCount()), 0);
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
		{
			Push(L, pArray->GetAt(i), uiDepth + 1);
			lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
		}
		return;
	}
	case ARGUMENT_MAP:
	{
		const CArgumentMap* pMap = static_cast<const CArgumentMap*>(pValue);
		lua_createtable(L, 0, static_cast<int>(pMap->GetMap().size()));
		for (const auto& entry : pMap->GetMap())
		{
			// By its length: a key may hold NULs.
			lua_pushlstring(L, entry.first.data(), entry.first.size());
			Push(L, entry.second, uiDepth + 1);
			lua_rawset(L, -3);
		}
		return;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pValue->ToFunction();
		// Another resource's function is called through the facade, so its stop is noticed.
		CLuaFunction* pOwn = dynamic_cast<CLuaFunction*>(pFunction);
		if (pOwn && (!GetCurrentEnvironment() || pOwn->m_pEnvironment == GetCurrentEnvironment()))
		{
			lua_rawgeti(L, LUA_REGISTRYINDEX, pOwn->m_iRef);
			return;
		}
		// The closure holds the function's object, which holds the function.
		PushObject(L, pFunction);
		lua_pushcclosure(L, CallbackClosure, 1);
		return;
	}
	default: lua_pushnil(L); return;
	}
}

void CLuaEngine::PushObject(lua_State* L, CBaseObject* pObject)
{
	ReflectedClass* pReflected = pObject ? pObject->GetReflectedClass() : nullptr;
	tLuaClass* pClass = pReflected ? static_cast<tLuaClass*>(pReflected->m_UserData.GetUserData(m_pVM->GetEngineId())) : nullptr;
	if (!pClass)
	{
		lua_pushnil(L);
		return;
	}
	// One userdata an object while it lives: found again through a weak table.
	lua_getfield(L, LUA_REGISTRYINDEX, OBJECTS_KEY);
	lua_pushlightuserdata(L, pObject);
	if (lua_rawget(L, -2) == LUA_TUSERDATA)
	{
		lua_remove(L, -2);
		return;
	}
	lua_pop(L, 1);
	tLuaObject* pHolder = static_cast<tLuaObject*>(lua_newuserdata(L, sizeof(tLuaObject)));
	pHolder->m_pObject = pObject;
	pObject->AddRef();
	lua_rawgeti(L, LUA_REGISTRYINDEX, pClass->m_iMetatable);
	lua_setmetatable(L, -2);
	lua_pushlightuserdata(L, pObject);
	lua_pushvalue(L, -2);
	lua_rawset(L, -4);
	lua_remove(L, -2);
	// Each record keeps a native object alive that Lua's collector does not see: every so many,
	// a collection step paid for them, so short-lived objects (an event a frame) are freed.
	if (++m_uiNewRecords >= RECORDS_PER_STEP)
	{
		m_uiNewRecords = 0;
		lua_gc(L, LUA_GCSTEP, static_cast<int>(RECORDS_PER_STEP * NATIVE_BYTES_PER_RECORD / 1024));
	}
}

CBaseObject* CLuaEngine::ToObject(lua_State* L, int iIndex) const
{
	if (lua_type(L, iIndex) != LUA_TUSERDATA || !lua_getmetatable(L, iIndex))
		return nullptr;
	lua_getfield(L, -1, "__astrelclass");
	bool bObject = lua_touserdata(L, -1) != nullptr;
	lua_pop(L, 2);
	return bObject ? static_cast<tLuaObject*>(lua_touserdata(L, iIndex))->m_pObject : nullptr;
}

// ---- the engine ---------------------------------------------------------------------------------

CLuaEngine::CLuaEngine(CLuaScripting* pVM, CScripting* pScripting) : m_pVM(pVM), m_pScripting(pScripting)
{
}

CLuaEngine::~CLuaEngine()
{
	Close();
}

void CLuaEngine::Close()
{
	if (!m_L)
		return;
	for (CLuaScriptEnvironment* pEnvironment : m_LiveEnvironments)
		pEnvironment->m_bDestroyed = true;
	// Every userdata lets go of its object as the state closes.
	lua_State* L = m_L;
	m_pLink->m_L = nullptr;
	lua_close(L);
	m_L = nullptr;
}

bool CLuaEngine::Start()
{
	if (m_L)
		return true;
	m_L = lua_newstate(Allocate, this);
	if (!m_L)
		return false;
	m_pLink->m_L = m_L;
	lua_State* L = m_L;
	*static_cast<CLuaEngine**>(lua_getextraspace(L)) = this;
	lua_atpanic(L, Panic);
	luaL_requiref(L, "_G", luaopen_base, 1);
	luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
	luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
	luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
	luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
	luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
	luaL_requiref(L, LUA_DBLIBNAME, luaopen_debug, 1);
	luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 1);
	luaL_requiref(L, LUA_IOLIBNAME, luaopen_io, 1);
	lua_settop(L, 0);
	// The string table that method calls on strings reach, and every sandbox copies.
	lua_getglobal(L, LUA_STRLIBNAME);
	InstallLuaPatternFunctions(L, -1, PatternTimeUp);
	lua_pop(L, 1);
	// Objects' userdata, found by object while something in Lua still holds them.
	lua_newtable(L);
	lua_newtable(L);
	lua_pushstring(L, "v");
	lua_setfield(L, -2, "__mode");
	lua_setmetatable(L, -2);
	lua_setfield(L, LUA_REGISTRYINDEX, OBJECTS_KEY);
	// Strings share one metatable across every sandbox: scripts may not reach it.
	lua_pushstring(L, "");
	lua_getmetatable(L, -1);
	lua_pushstring(L, "string");
	lua_setfield(L, -2, "__metatable");
	lua_settop(L, 0);
	lua_sethook(L, Hook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
	lua_gc(L, LUA_GCCOLLECT, 0);
	return !m_bClassesDefined || DefineClasses();
}

bool CLuaEngine::DefineClass(ReflectedClass* pReflected)
{
	uint32_t uiId = m_pVM->GetEngineId();
	if (pReflected->m_UserData.GetUserData(uiId))
		return true;
	if (pReflected->GetBase() && !DefineClass(pReflected->GetBase()))
		return false;
	lua_State* L = m_L;
	void** ppData = pReflected->m_UserData.AddUserData(uiId, [](void** pp) {
		delete static_cast<tLuaClass*>(*pp);
		*pp = nullptr;
	});
	if (!ppData)
		return false;
	tLuaClass* pClass = new tLuaClass{pReflected, LUA_NOREF, LUA_NOREF};
	*ppData = pClass;

	// Methods of the class and its bases, the class's own first.
	lua_newtable(L);
	int iMethods = lua_gettop(L);
	for (ReflectedClass* p = pReflected; p; p = p->GetBase())
	{
		for (const auto& pFunction : p->GetFunctions())
		{
			if (lua_getfield(L, iMethods, pFunction->m_Function.GetName()) != LUA_TNIL)
			{
				lua_pop(L, 1);
				continue;
			}
			lua_pop(L, 1);
			lua_pushlightuserdata(L, pFunction.get());
			lua_pushcclosure(L, MethodClosure, 1);
			lua_setfield(L, iMethods, pFunction->m_Function.GetName());
		}
	}
	lua_pushcfunction(L, InstanceIsA);
	lua_setfield(L, iMethods, "is_a");

	// The instance metatable.
	lua_newtable(L);
	int iMetatable = lua_gettop(L);
	lua_pushstring(L, pReflected->GetName());
	lua_setfield(L, iMetatable, "__name");
	lua_pushlightuserdata(L, pClass);
	lua_setfield(L, iMetatable, "__astrelclass");
	// Scripts see the class's name, never the metatable itself.
	lua_pushstring(L, pReflected->GetName());
	lua_setfield(L, iMetatable, "__metatable");
	lua_pushlightuserdata(L, pClass);
	lua_pushvalue(L, iMethods);
	lua_pushcclosure(L, InstanceIndex, 2);
	lua_setfield(L, iMetatable, "__index");
	lua_pushlightuserdata(L, pClass);
	lua_pushcclosure(L, InstanceNewIndex, 1);
	lua_setfield(L, iMetatable, "__newindex");
	lua_pushcfunction(L, InstanceGC);
	lua_setfield(L, iMetatable, "__gc");
	if (pReflected->m_ToString.m_Function.IsSet())
	{
		lua_pushcfunction(L, InstanceToString);
		lua_setfield(L, iMetatable, "__tostring");
	}
	pClass->m_iMetatable = luaL_ref(L, LUA_REGISTRYINDEX);

	// The class table: callable, and its methods readable (for is_a and static use).
	lua_newtable(L);
	lua_newtable(L);
	lua_pushstring(L, pReflected->GetName());
	lua_setfield(L, -2, "__name");
	lua_pushlightuserdata(L, pClass);
	lua_setfield(L, -2, "__astrelclass");
	lua_pushlightuserdata(L, pClass);
	lua_pushcclosure(L, ClassCall, 1);
	lua_setfield(L, -2, "__call");
	lua_pushstring(L, pReflected->GetName());
	lua_setfield(L, -2, "__metatable");
	lua_pushvalue(L, iMethods);
	lua_setfield(L, -2, "__index");
	lua_pushstring(L, pReflected->GetName());
	lua_pushcclosure(L, ClassNewIndex, 1);
	lua_setfield(L, -2, "__newindex");
	if (pReflected->GetBase())
	{
		tLuaClass* pBase = static_cast<tLuaClass*>(pReflected->GetBase()->m_UserData.GetUserData(uiId));
		lua_rawgeti(L, LUA_REGISTRYINDEX, pBase->m_iClassTable);
		lua_setfield(L, -2, "_base");
	}
	lua_setmetatable(L, -2);
	pClass->m_iClassTable = luaL_ref(L, LUA_REGISTRYINDEX);
	lua_settop(L, iMethods - 1);
	return true;
}

bool CLuaEngine::DefineClasses()
{
	m_bClassesDefined = true;
	if (!m_L)
		return true;
	std::function<bool(ReflectedNamespace*)> defineIn = [&](ReflectedNamespace* pNamespace) {
		for (const auto& pClass : pNamespace->GetClasses())
			if (!DefineClass(pClass.get()))
				return false;
		for (const auto& pChild : pNamespace->GetNamespaces())
			if (!defineIn(pChild.get()))
				return false;
		return true;
	};
	return defineIn(m_pScripting->GetGlobal());
}

void CLuaEngine::Enter(CLuaScriptEnvironment* pEnvironment)
{
	if (m_iDepth++ == 0)
	{
		m_EntryStart = std::chrono::steady_clock::now();
		m_bTimedOut = false;
	}
	m_Environments.push_back(pEnvironment);
	m_pAccount = pEnvironment ? pEnvironment->m_pAccount : nullptr;
	// Scripts run capped, even when a native that converts values called them.
	m_UncappedDepths.push_back(m_iUncappedDepth);
	m_iUncappedDepth = 0;
}

void CLuaEngine::Leave()
{
	CLuaScriptEnvironment* pEnvironment = m_Environments.back();
	m_Environments.pop_back();
	m_iUncappedDepth = m_UncappedDepths.back();
	m_UncappedDepths.pop_back();
	m_pAccount = !m_Environments.empty() && m_Environments.back() ? m_Environments.back()->m_pAccount : nullptr;
	if (m_iDepth == 1)
	{
		auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_EntryStart).count();
		if (pEnvironment)
			pEnvironment->m_ullRunMicroseconds += static_cast<uint64_t>(elapsed);
		m_pVM->m_ullRunMicroseconds += static_cast<uint64_t>(elapsed);
	}
	if (--m_iDepth == 0 && m_bTimedOut)
	{
		m_bTimedOut = false;
		lua_sethook(m_L, Hook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
	}
}

bool CLuaEngine::ProtectedCall(int iArguments, int iResults)
{
	if (lua_pcall(m_L, iArguments, iResults, 0) == LUA_OK)
		return true;
	LogScriptError(lua_tostring(m_L, -1));
	lua_pop(m_L, 1);
	return false;
}

// ---- environments ---------------------------------------------------------------------------------

static void DefineNamespace(CLuaEngine* pEngine, lua_State* L, int iTarget, ReflectedNamespace* pNamespace)
{
	iTarget = lua_absindex(L, iTarget);
	for (const auto& pFunction : pNamespace->GetFunctions())
	{
		lua_pushlightuserdata(L, pFunction.get());
		lua_pushboolean(L, 0);
		lua_pushcclosure(L, FunctionClosure, 2);
		lua_setfield(L, iTarget, pFunction->m_Function.GetName());
	}
	for (const auto& pClass : pNamespace->GetClasses())
	{
		tLuaClass* pLuaClass = static_cast<tLuaClass*>(pClass->m_UserData.GetUserData(pEngine->m_pVM->GetEngineId()));
		if (!pLuaClass)
			continue;
		lua_rawgeti(L, LUA_REGISTRYINDEX, pLuaClass->m_iClassTable);
		lua_setfield(L, iTarget, pClass->GetName());
	}
	for (const auto& pChild : pNamespace->GetNamespaces())
	{
		lua_newtable(L);
		DefineNamespace(pEngine, L, -1, pChild.get());
		if (!pChild->GetProperties().empty())
			SetPropertyMetatable(L, pChild.get(), false);
		if (*pChild->GetAlias())
		{
			lua_pushvalue(L, -1);
			lua_setfield(L, iTarget, pChild->GetAlias());
		}
		lua_setfield(L, iTarget, pChild->GetName());
	}
}

CLuaScriptEnvironment::CLuaScriptEnvironment(CLuaEngine* pEngine, const char* szName) :
	m_pEngine(pEngine), m_strName(szName ? szName : ""), m_pAccount(pEngine->NewAccount())
{
	pEngine->m_LiveEnvironments.insert(this);
}

CLuaScriptEnvironment::~CLuaScriptEnvironment()
{
	if (m_pEngine->m_L)
		luaL_unref(m_pEngine->m_L, LUA_REGISTRYINDEX, m_iSandbox);
	m_pEngine->m_LiveEnvironments.erase(this);
	m_pAccount->m_bRetired = true;
}

void CLuaScriptEnvironment::PushSandbox() const
{
	lua_rawgeti(m_pEngine->m_L, LUA_REGISTRYINDEX, m_iSandbox);
}

bool CLuaScriptEnvironment::Initialise()
{
	lua_State* L = m_pEngine->m_L;
	// The sandbox is the resource's own.
	struct CAccountScope
	{
		CLuaEngine* m_pEngine;
		CLuaMemoryAccount* m_pOuter;
		~CAccountScope() { m_pEngine->m_pAccount = m_pOuter; }
	} scope{m_pEngine, m_pEngine->m_pAccount};
	m_pEngine->m_pAccount = m_pAccount;
	lua_newtable(L);
	int iSandbox = lua_gettop(L);
	for (const char* szName : {"assert", "collectgarbage", "error", "getmetatable", "ipairs", "next", "pairs", "pcall", "rawequal", "rawlen",
			 "rawget", "select", "tonumber", "tostring", "xpcall", "type", "_VERSION"})
	{
		lua_getglobal(L, szName);
		lua_setfield(L, iSandbox, szName);
	}
	lua_pushvalue(L, iSandbox);
	lua_pushcclosure(L, SandboxLoad, 1);
	lua_setfield(L, iSandbox, "load");
	lua_getglobal(L, "setmetatable");
	lua_pushcclosure(L, SandboxSetMetatable, 1);
	lua_setfield(L, iSandbox, "setmetatable");
	lua_getglobal(L, "rawset");
	lua_pushcclosure(L, SandboxRawSet, 1);
	lua_setfield(L, iSandbox, "rawset");
	lua_pushcfunction(L, SandboxPrint);
	lua_setfield(L, iSandbox, "print");
	lua_pushvalue(L, iSandbox);
	lua_setfield(L, iSandbox, "_G");
	CopyLibrary(L, iSandbox, "string", {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match", "rep", "reverse", "sub",
		"upper", "pack", "packsize", "unpack"});
	CopyLibrary(L, iSandbox, "table", {"concat", "insert", "remove", "move", "sort", "pack", "unpack"});
	CopyLibrary(L, iSandbox, "math", {"abs", "acos", "asin", "atan", "ceil", "cos", "deg", "exp", "tointeger", "floor", "fmod", "ult", "log", "max",
		"min", "modf", "random", "randomseed", "rad", "sin", "sqrt", "tan", "pi", "huge", "maxinteger", "mininteger"});
	// No exit, no setlocale: they reach the whole server, not the script.
	CopyLibrary(L, iSandbox, "os", {"clock", "date", "difftime", "time"});
	// Only what cannot reach the registry, other resources' upvalues or native closures' upvalues.
	CopyLibrary(L, iSandbox, "debug", {"getinfo", "traceback"});
	CopyLibrary(L, iSandbox, "utf8", {"char", "charpattern", "codepoint", "codes", "len", "offset"});
	CopyLibrary(L, iSandbox, "coroutine", {"create", "resume", "running", "status", "wrap", "yield", "isyieldable"});
	// Writing to the console only: no file is opened by name, stdin is the console's, and the
	// streams cannot be read, rewound or closed.
	CopyLibrary(L, iSandbox, "io", {"write", "flush"});
	lua_getfield(L, iSandbox, "io");
	PushConsoleStream(L, stdout);
	lua_setfield(L, -2, "stdout");
	PushConsoleStream(L, stderr);
	lua_setfield(L, -2, "stderr");
	lua_pop(L, 1);
	if (CDefineHandlers* pDefines = m_pEngine->m_pScripting->GetDefineHandlers())
	{
		for (const CDefineHandlers::tIntDefine& define : pDefines->GetDefines())
		{
			lua_pushinteger(L, define.m_bUnsigned ? static_cast<lua_Integer>(define.m_uiValue) : static_cast<lua_Integer>(static_cast<int32_t>(define.m_uiValue)));
			lua_setfield(L, iSandbox, define.m_strName.c_str());
		}
	}
	ReflectedNamespace* pGlobal = m_pEngine->m_pScripting->GetGlobal();
	DefineNamespace(m_pEngine, L, iSandbox, pGlobal);
	// Modules' namespaces are also at the root under their own names, where those are free.
	if (ReflectedNamespace* pModules = m_pEngine->m_pScripting->GetModuleNamespace())
	{
		for (const auto& pModule : pModules->GetNamespaces())
		{
			if (!pModule->HasRootAlias())
				continue;
			int iTop = lua_gettop(L);
			if (lua_getfield(L, iSandbox, pModule->GetName()) == LUA_TNIL && lua_getfield(L, iSandbox, pModules->GetName()) == LUA_TTABLE &&
				lua_getfield(L, -1, pModule->GetName()) == LUA_TTABLE)
				lua_setfield(L, iSandbox, pModule->GetName());
			lua_settop(L, iTop);
		}
	}
	if (!pGlobal->GetProperties().empty())
	{
		lua_pushvalue(L, iSandbox);
		SetPropertyMetatable(L, pGlobal, true);
		lua_pop(L, 1);
	}
	m_iSandbox = luaL_ref(L, LUA_REGISTRYINDEX);
	return true;
}

void CLuaScriptEnvironment::Destroy()
{
	m_bDestroyed = true;
	m_pResource = nullptr;
	Release();
}

bool CLuaScriptEnvironment::DoFile(Stream* pStream, const char* szName)
{
	CTextReader reader(pStream);
	const std::string* pText = reader.LoadText();
	if (!pText)
	{
		LogScriptError("the script could not be read");
		return false;
	}
	return DoString(pText->c_str(), szName);
}

bool CLuaScriptEnvironment::DoString(const char* szText, const char* szName)
{
	lua_State* L = m_pEngine->m_L;
	Strong<CLuaScriptEnvironment> pHold(this);
	std::string strChunk = std::string("@") + (szName ? szName : "");
	if (luaL_loadbufferx(L, szText, std::strlen(szText), strChunk.c_str(), "t") != LUA_OK)
	{
		LogScriptError(lua_tostring(L, -1));
		lua_pop(L, 1);
		return false;
	}
	PushSandbox();
	lua_setupvalue(L, -2, 1);
	m_pEngine->Enter(this);
	bool bResult = m_pEngine->ProtectedCall(0, 0);
	m_pEngine->Leave();
	return bResult;
}

CLuaFunction::CLuaFunction(CLuaScriptEnvironment* pEnvironment, lua_State* L)
	: CFunction(pEnvironment->m_pEngine->m_pScripting), m_pEnvironment(pEnvironment), m_iRef(luaL_ref(L, LUA_REGISTRYINDEX))
{
}

CLuaFunction::~CLuaFunction()
{
	if (m_pEnvironment->m_pEngine->m_L)
		luaL_unref(m_pEnvironment->m_pEngine->m_L, LUA_REGISTRYINDEX, m_iRef);
}

namespace {

// One call of a Lua function from native code, run in protected mode as a whole: pushing the
// arguments and converting the result allocate, and an error outside protection ends the process.
struct tCall
{
	CLuaEngine* m_pEngine;
	int m_iRef;
	const CArgumentArray* m_pArguments;
	CReturnValue* m_pResult;
};

int CallTrampoline(lua_State* L)
{
	tCall* pCall = static_cast<tCall*>(lua_touserdata(L, 1));
	size_t count = pCall->m_pArguments ? pCall->m_pArguments->GetArrayCount() : 0;
	luaL_checkstack(L, static_cast<int>(count) + VALUE_STACK_SLOTS, "too many arguments");
	for (size_t i = 0; i < count; ++i)
		if (CArgument::NestsDeeperThan(pCall->m_pArguments->GetAt(i), MAX_VALUE_DEPTH))
			return luaL_error(L, "value nested deeper than %d levels", static_cast<int>(MAX_VALUE_DEPTH));
	lua_rawgeti(L, LUA_REGISTRYINDEX, pCall->m_iRef);
	{
		CLuaEngine::CUncapped uncapped(pCall->m_pEngine);
		for (size_t i = 0; i < count; ++i)
			pCall->m_pEngine->Push(L, pCall->m_pArguments->GetAt(i));
	}
	lua_call(L, static_cast<int>(count), pCall->m_pResult ? 1 : 0);
	if (pCall->m_pResult)
	{
		bool bConverted;
		{
			CLuaEngine::CUncapped uncapped(pCall->m_pEngine);
			CArgument* pValue = pCall->m_pEngine->ToNative(L, -1);
			bConverted = pValue != nullptr;
			if (pValue)
				pCall->m_pResult->AddAndOwn(pValue);
		}
		if (!bConverted)
			return lua_error(L);
	}
	return 0;
}

}

bool CLuaFunction::IsCallable() const
{
	return !m_pEnvironment->m_bDestroyed;
}

bool CLuaFunction::Call(const CArgumentArray* pArguments, CReturnValue* pResult)
{
	CLuaEngine* pEngine = m_pEnvironment->m_pEngine;
	if (!IsCallable())
	{
		pEngine->m_pScripting->GetContext()->LogError("SCRIPT ERROR: a function of the stopped resource %s was called",
			CleanLogText(m_pEnvironment->m_strName.c_str()).c_str());
		return false;
	}
	lua_State* L = pEngine->m_L;
	int iTop = lua_gettop(L);
	if (!lua_checkstack(L, 4))
		return false;
	tCall call = {pEngine, m_iRef, pArguments, pResult};
	lua_pushcfunction(L, CallTrampoline);
	lua_pushlightuserdata(L, &call);
	pEngine->Enter(m_pEnvironment);
	bool bResult = pEngine->ProtectedCall(1, 0);
	pEngine->Leave();
	lua_settop(L, iTop);
	return bResult;
}

// ---- the facade's view ------------------------------------------------------------------------

CLuaScripting::CLuaScripting(CScripting* pScripting)
	: CScriptingVM(pScripting, LANGUAGE), m_pEngine(new CLuaEngine(this, pScripting))
{
}

CLuaScripting::~CLuaScripting()
{
	Shutdown();
}

void CLuaScripting::Shutdown()
{
	// Class records name registry entries of this state: they go before it.
	ForgetClassRecords();
	m_pEngine->Close();
}

bool CLuaScripting::DefineClasses()
{
	return m_pEngine->DefineClasses();
}

uint64_t CLuaScripting::GetMemoryUsed() const
{
	return m_pEngine->m_MemoryUsed;
}

void CLuaScripting::MeasureMemory()
{
	for (CLuaScriptEnvironment* pEnvironment : m_pEngine->m_LiveEnvironments)
	{
		pEnvironment->m_ullMemoryBytes = static_cast<uint64_t>(std::max<int64_t>(pEnvironment->m_pAccount->m_llBytes, 0));
		pEnvironment->m_bMemoryMeasured = true;
	}
}

CLuaMemoryAccount* CLuaEngine::NewAccount()
{
	// An emptied account of a gone environment has no block left pointing at it.
	for (const auto& pAccount : m_Accounts)
	{
		if (pAccount->m_bRetired && pAccount->m_llBytes == 0)
		{
			pAccount->m_bRetired = false;
			return pAccount.get();
		}
	}
	m_Accounts.push_back(std::make_unique<CLuaMemoryAccount>());
	return m_Accounts.back().get();
}

void CLuaScripting::CollectGarbage()
{
	lua_State* L = m_pEngine->m_L;
	if (!L || !lua_checkstack(L, 2))
		return;
	lua_pushcfunction(L, CollectAll);
	if (lua_pcall(L, 0, 0, 0) != LUA_OK)
	{
		LogScriptError(lua_tostring(L, -1));
		lua_pop(L, 1);
	}
}

CScriptEnvironment* CLuaScripting::CreateEnvironment(const char* szName)
{
	if (!m_pEngine->Start())
		return nullptr;
	CLuaScriptEnvironment* pEnvironment = new CLuaScriptEnvironment(m_pEngine.get(), szName);
	if (!pEnvironment->Initialise())
	{
		pEnvironment->Release();
		return nullptr;
	}
	return pEnvironment;
}

bool CLuaScripting::GetCallerLocation(void* pFrame, tScriptLocation& location) const
{
	lua_State* L = static_cast<lua_State*>(pFrame);
	lua_Debug ar;
	// Level 0 is the native function itself; the first Lua function below it is the caller.
	for (int iLevel = 0; L && lua_getstack(L, iLevel, &ar); ++iLevel)
	{
		if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0)
			continue;
		const char* szSource = ar.source ? ar.source : "";
		location.m_strFile = szSource[0] == '@' || szSource[0] == '=' ? szSource + 1 : ar.short_src;
		location.m_uiLine = static_cast<uint32_t>(ar.currentline);
		return true;
	}
	return false;
}

void CLuaScripting::SetTimeLimit(uint32_t uiMilliseconds)
{
	m_pEngine->m_uiTimeLimitMs = uiMilliseconds;
}

void CLuaScripting::SetMemoryLimit(size_t bytes)
{
	m_pEngine->m_MemoryLimit = bytes;
}

}
