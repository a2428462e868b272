// The same small programs in the project's Squirrel interpreter and in Lua 5.3, in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include <lua.hpp>

#include "Squirrel/SqVM.h"

namespace {

// One benchmark case: a label and the same work written once in each language, so results for the
// two interpreters line up by index.
struct tProgram
{
	const char* szName;
	const char* szSquirrel;
	const char* szLua;
};

// Entry i is the argument i that DenseRange(0, 5) passes to both benchmarks, so the table must
// keep six entries in this order. concat1MB runs 1048576 / 16 = 65536 appends of 16 characters,
// which builds 1,048,576 characters. The Lua array loop starts at 1 because ipairs stops at the
// first missing index.
const tProgram g_rgPrograms[] = {
	{"fib27", "function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2) } fib(27)",
		"local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end fib(27)"},
	{"loop10M", "local s = 0; for (local i = 0; i < 10000000; i++) s += i", "local s = 0 for i = 0, 9999999 do s = s + i end"},
	{"table1M", "local t = {}; for (local i = 0; i < 1000000; i++) t[i] <- i; local s = 0; for (local i = 0; i < 1000000; i++) s += t[i]",
		"local t = {} for i = 0, 999999 do t[i] = i end local s = 0 for i = 0, 999999 do s = s + t[i] end"},
	{"array1M", "local a = array(1000000, 0); for (local i = 0; i < 1000000; i++) a[i] = i; local s = 0; foreach (v in a) s += v",
		"local a = {} for i = 1, 1000000 do a[i] = i end local s = 0 for _, v in ipairs(a) do s = s + v end"},
	{"method1M",
		"class C { n = 0; function add(x) { n += x } } local c = C(); for (local i = 0; i < 1000000; i++) c.add(1)",
		"local C = {} C.__index = C function C:add(x) self.n = self.n + x end local c = setmetatable({n = 0}, C) for i = 1, 1000000 do c:add(1) end"},
	{"concat1MB", "local s = \"\"; for (local i = 0; i < 1048576 / 16; i++) s += \"0123456789abcdef\"",
		"local s = \"\" for i = 1, 1048576 / 16 do s = s .. \"0123456789abcdef\" end"},
};

void BM_Squirrel(benchmark::State& state)
{
	const tProgram& program = g_rgPrograms[state.range(0)];
	state.SetLabel(program.szName);
	Squirrel::SqVM vm;
	Squirrel::SqValue closure, result;
	// Compiling happens once, before the timed loop, so each iteration measures only running the
	// compiled closure.
	if (!vm.Compile(program.szSquirrel, program.szName, closure))
	{
		state.SkipWithError(vm.GetError().c_str());
		return;
	}
	for (auto _ : state)
	{
		// A failed call ends the benchmark with the VM's error instead of timing a broken run.
		if (!vm.Call(closure, {}, result))
		{
			state.SkipWithError(vm.GetError().c_str());
			return;
		}
	}
}

void BM_Lua(benchmark::State& state)
{
	const tProgram& program = g_rgPrograms[state.range(0)];
	state.SetLabel(program.szName);
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	if (luaL_loadstring(L, program.szLua) != LUA_OK)
	{
		state.SkipWithError(lua_tostring(L, -1));
		lua_close(L);
		return;
	}
	// luaL_ref pops the loaded chunk off the stack into the registry. Each iteration pushes it
	// back because lua_pcall consumes the function it calls.
	int iChunk = luaL_ref(L, LUA_REGISTRYINDEX);
	for (auto _ : state)
	{
		lua_rawgeti(L, LUA_REGISTRYINDEX, iChunk);
		if (lua_pcall(L, 0, 0, 0) != LUA_OK)
		{
			// On failure lua_pcall leaves the error message on the stack. The break still reaches
			// lua_close, so the state is freed.
			state.SkipWithError(lua_tostring(L, -1));
			break;
		}
	}
	lua_close(L);
}

}

BENCHMARK(BM_Squirrel)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
