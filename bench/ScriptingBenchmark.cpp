// The cost of the scripting layer: a script calling a reflected native against a bare engine
// native doing the same work, and firing one event to one script handler, in JavaScript, Lua
// and Squirrel.
#include <benchmark/benchmark.h>

#include <js/Conversions.h>

#include "../src/JSScripting/JSEngine.h"
#include "../src/LuaScripting/LuaEngine.h"
#include "../src/SquirrelScripting/SqEngine.h"
#include "Engine/Context.h"
#include "Scripting/EventHandlers.h"

using namespace Astrel3D;

namespace {

// The reflected native, registered as addOne with the signature "i". It reads argument 0 through
// the engine-neutral state and returns it plus one. It returns false when that argument is not
// read as a number.
bool FunctionAddOne(CNativeState* pState, int32_t, void*)
{
	int32_t i = 0;
	if (!pState->CheckNumber(0, &i))
		return false;
	pState->ReturnNumber(i + 1);
	return true;
}

// The JavaScript baseline: the same work on raw SpiderMonkey values, defined directly on the
// environment's global, so the call skips the reflection layer. It returns false when ToInt32
// fails.
bool BareAddOne(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	int32_t i = 0;
	if (!JS::ToInt32(cx, args.get(0), &i))
		return false;
	args.rval().setInt32(i + 1);
	return true;
}

// The Lua baseline. luaL_checkinteger raises a Lua error itself when the argument is not an
// integer, so there is no failure return.
int BareLuaAddOne(lua_State* L)
{
	lua_pushinteger(L, luaL_checkinteger(L, 1) + 1);
	return 1;
}

// The Squirrel baseline. It requires exactly two arguments and reads the integer from the second,
// the first being the call's receiver.
bool BareSquirrelAddOne(Squirrel::SqVM& vm, const Squirrel::SqValue* pArgs, int iCount, Squirrel::SqValue& result)
{
	if (iCount != 2 || pArgs[1].m_Type != Squirrel::SqType::Integer)
		return vm.Fail("an integer is expected");
	result = Squirrel::SqValue::Int(pArgs[1].u.i + 1);
	return true;
}

// One scripting host with all three engines. Each engine has a "bench" environment holding
// viaReflection, viaBare and one event handler, and every benchmark shares it.
struct tWorld
{
	// Members are built in declaration order, so m_Context exists before m_Scripting receives its
	// address, and the three engines exist before m_Events.
	tWorld() : m_Scripting(&m_Context), m_Lua(&m_Scripting), m_JS(&m_Scripting), m_Squirrel(&m_Scripting), m_Events(&m_Scripting)
	{
		// Points the global context at this world's own, which any code reading GGlobal.m_pContext
		// then uses.
		GGlobal.m_pContext = &m_Context;
		// The event types exist before the scripts below call addEventHandler on them.
		m_Events.CreateServerEventTypes();
		m_Scripting.GetGlobal()->RegisterFunction("addOne", "i", FunctionAddOne);
		m_Scripting.AddVM(m_Lua.GetEngineId(), &m_Lua);
		m_Scripting.AddVM(m_JS.GetEngineId(), &m_JS);
		m_Scripting.AddVM(m_Squirrel.GetEngineId(), &m_Squirrel);
		m_Scripting.DefineAllClasses();
		m_JS.SetTimeLimit(60000);
		m_pEnvironment = static_cast<CJSScriptEnvironment*>(m_JS.CreateEnvironment("bench"));
		JSContext* cx = m_JS.GetEngine()->m_cx;
		JS::RootedObject global(cx, m_pEnvironment->GetGlobal());
		// Enters the global's realm, which JS_DefineFunction needs.
		JSAutoRealm realm(cx, global);
		JS_DefineFunction(cx, global, "bareAddOne", BareAddOne, 1, 0);
		// Each engine gets the same two loops. Each handler listens to a different event
		// (OnProcess in JavaScript, OnPedJump in Lua, OnPedCrouch in Squirrel), so each event
		// benchmark reaches only the handler these scripts gave one engine.
		m_pEnvironment->DoString("function viaReflection(n) { var x = 0; for (var i = 0; i < n; i++) x = addOne(x); return x; }"
								 "function viaBare(n) { var x = 0; for (var i = 0; i < n; i++) x = bareAddOne(x); return x; }"
								 "var fired = 0; addEventHandler('OnProcess', function(event, dt) { fired++; });",
			"bench.js");
		m_Lua.SetTimeLimit(60000);
		m_pLua = static_cast<CLuaScriptEnvironment*>(m_Lua.CreateEnvironment("bench"));
		lua_State* L = m_Lua.GetEngine()->m_L;
		// PushSandbox leaves the sandbox table on the stack. bareAddOne is set into it at -2,
		// which pops the function, and the final pop removes the table, so the stack ends
		// balanced.
		m_pLua->PushSandbox();
		lua_pushcfunction(L, BareLuaAddOne);
		lua_setfield(L, -2, "bareAddOne");
		lua_pop(L, 1);
		m_pLua->DoString("function viaReflection(n) local x = 0 for i = 1, n do x = addOne(x) end return x end "
						 "function viaBare(n) local x = 0 for i = 1, n do x = bareAddOne(x) end return x end "
						 "fired = 0 addEventHandler('OnPedJump', function(event, ped) fired = fired + 1 end)",
			"bench.lua");
		m_Squirrel.SetTimeLimit(60000);
		m_pSquirrel = static_cast<CSqScriptEnvironment*>(m_Squirrel.CreateEnvironment("bench"));
		Squirrel::SqVM& vm = *m_Squirrel.GetEngine()->m_pMachine;
		// bareAddOne goes straight into the environment's root table as a native closure, outside
		// the reflection layer.
		m_pSquirrel->m_Root.Get().As<Squirrel::SqTable>()->NewSlot(
			vm.Intern("bareAddOne"), Squirrel::SqValue(new Squirrel::SqNativeClosure("bareAddOne", BareSquirrelAddOne)));
		m_pSquirrel->DoString("function viaReflection(n) { local x = 0; for (local i = 0; i < n; i++) x = addOne(x); return x }"
							  "function viaBare(n) { local x = 0; for (local i = 0; i < n; i++) x = bareAddOne(x); return x }"
							  "fired <- 0; addEventHandler(\"OnPedCrouch\", function(event, ped) { fired++ })",
			"bench.nut");
	}
	// Only the environments are destroyed here; the members are then torn down in reverse
	// declaration order.
	~tWorld()
	{
		m_pEnvironment->Destroy();
		m_pLua->Destroy();
		m_pSquirrel->Destroy();
	}

	Context m_Context;
	CScripting m_Scripting;
	CLuaScripting m_Lua;
	CJSScripting m_JS;
	CSqScripting m_Squirrel;
	EventHandlers::CEventHandlers m_Events;
	CJSScriptEnvironment* m_pEnvironment;
	CLuaScriptEnvironment* m_pLua;
	CSqScriptEnvironment* m_pSquirrel;
};

// Built once on first use and never deleted, so every benchmark shares the same engines and
// environments.
tWorld& World()
{
	static tWorld* pWorld = new tWorld();
	return *pWorld;
}

// Calls per script run. Each iteration is one DoString running a loop of this many calls, and
// items processed counts each call.
constexpr int CALLS = 10000;

void BM_JSCallReflectedNative(benchmark::State& state)
{
	tWorld& world = World();
	char szScript[64];
	snprintf(szScript, sizeof(szScript), "viaReflection(%d);", CALLS);
	// Each iteration is one DoString, whose fixed cost the reflected and bare runs share, so the
	// difference between them comes from the calls.
	for (auto _ : state)
		world.m_pEnvironment->DoString(szScript, "bench.js");
	state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_JSCallReflectedNative);

void BM_JSCallBareNative(benchmark::State& state)
{
	tWorld& world = World();
	char szScript[64];
	snprintf(szScript, sizeof(szScript), "viaBare(%d);", CALLS);
	for (auto _ : state)
		world.m_pEnvironment->DoString(szScript, "bench.js");
	state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_JSCallBareNative);

void BM_JSFireEventToOneHandler(benchmark::State& state)
{
	tWorld& world = World();
	EventHandlers::CEventType* pType = world.m_Events.GetEventType("OnProcess");
	// The same argument array is triggered on every iteration.
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	// One number, a 5 ms step; it is the handler's dt in JavaScript and its second parameter in
	// the other engines.
	pArguments->AddNumber(0.005);
	for (auto _ : state)
		pType->Trigger(pArguments);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JSFireEventToOneHandler);

void BM_LuaCallReflectedNative(benchmark::State& state)
{
	tWorld& world = World();
	char szScript[64];
	snprintf(szScript, sizeof(szScript), "viaReflection(%d)", CALLS);
	for (auto _ : state)
		world.m_pLua->DoString(szScript, "bench.lua");
	state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_LuaCallReflectedNative);

void BM_LuaCallBareNative(benchmark::State& state)
{
	tWorld& world = World();
	char szScript[64];
	snprintf(szScript, sizeof(szScript), "viaBare(%d)", CALLS);
	for (auto _ : state)
		world.m_pLua->DoString(szScript, "bench.lua");
	state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_LuaCallBareNative);

void BM_LuaFireEventToOneHandler(benchmark::State& state)
{
	tWorld& world = World();
	EventHandlers::CEventType* pType = world.m_Events.GetEventType("OnPedJump");
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddNumber(0.005);
	for (auto _ : state)
		pType->Trigger(pArguments);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LuaFireEventToOneHandler);

void BM_SquirrelCallReflectedNative(benchmark::State& state)
{
	tWorld& world = World();
	std::string strScript = "viaReflection(" + std::to_string(CALLS) + ")";
	for (auto _ : state)
		world.m_pSquirrel->DoString(strScript, "bench.nut");
	state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_SquirrelCallReflectedNative);

void BM_SquirrelCallBareNative(benchmark::State& state)
{
	tWorld& world = World();
	std::string strScript = "viaBare(" + std::to_string(CALLS) + ")";
	for (auto _ : state)
		world.m_pSquirrel->DoString(strScript, "bench.nut");
	state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_SquirrelCallBareNative);

void BM_SquirrelFireEventToOneHandler(benchmark::State& state)
{
	tWorld& world = World();
	EventHandlers::CEventType* pType = world.m_Events.GetEventType("OnPedCrouch");
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddNumber(0.005);
	for (auto _ : state)
		pType->Trigger(pArguments);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SquirrelFireEventToOneHandler);

}

// What the metrics page's memory measurement costs the main thread (once every 30 seconds):
// all three engines, with a resource holding 50,000 JavaScript objects, 50,000 Lua tables and
// 50,000 Squirrel tables.
void BM_MeasureScriptMemory(benchmark::State& state)
{
	tWorld& world = World();
	// The 50,000 items per engine are created only on the first run and stay in the environments
	// for later runs.
	static bool s_bFilled = false;
	if (!s_bFilled)
	{
		world.m_pEnvironment->DoString("var kept = []; for (var i = 0; i < 50000; i++) kept.push({n: i, s: 'item' + i});", "fill.js");
		world.m_pLua->DoString("kept = {} for i = 1, 50000 do kept[i] = {n = i, s = 'item' .. i} end", "fill.lua");
		world.m_pSquirrel->DoString("kept <- []; for (local i = 0; i < 50000; i++) kept.append({n = i, s = \"item\" + i})", "fill.nut");
		s_bFilled = true;
	}
	for (auto _ : state)
	{
		world.m_JS.MeasureMemory();
		world.m_Lua.MeasureMemory();
		world.m_Squirrel.MeasureMemory();
	}
	// Read after the loop, from the last measurement each engine stored on its environment.
	state.counters["js_bytes"] = static_cast<double>(world.m_pEnvironment->m_ullMemoryBytes);
	state.counters["lua_bytes"] = static_cast<double>(world.m_pLua->m_ullMemoryBytes);
	state.counters["squirrel_bytes"] = static_cast<double>(world.m_pSquirrel->m_ullMemoryBytes);
}
BENCHMARK(BM_MeasureScriptMemory)->Unit(benchmark::kMillisecond);
