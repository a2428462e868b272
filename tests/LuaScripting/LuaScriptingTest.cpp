/*
 * Runs Lua scripts end to end through a fixture that wires a Context, CScripting, CLuaScripting
 * and event handlers together. It registers test natives and a "Thing" class with a fixed
 * property, then creates two environments, "test" and "other". Run executes a script with stdout
 * captured, so tests search printed output and error text, and values passed to record gather in
 * m_Recorded. The constructor adds the VM and calls DefineAllClasses before any environment
 * exists. Tests cover natives inside coroutines, deep values, load with reader functions, how
 * tables and numbers convert, refusal of sandbox escapes, object lifetimes and the memory cap.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../src/LuaScripting/LuaEngine.h"
#include "Engine/ScriptingTestSupport.h"
#include "Engine/StdoutCapture.h"
#include "Scripting/EventHandlers.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

class LuaScriptingTest : public testing::Test
{
protected:
	// The initialiser list hands each object the address of the one before it; the members are
	// declared in that order, so each pointee is already constructed.
	LuaScriptingTest() : m_Scripting(&m_Context), m_Lua(&m_Scripting), m_Events(&m_Scripting)
	{
		m_Context.SetConsoleColours(false);
		// The global context pointer is set to this fixture's context and cleared again in the
		// destructor.
		GGlobal.m_pContext = &m_Context;
		m_Events.CreateServerEventTypes();
		ReflectedNamespace* pGlobal = m_Scripting.GetGlobal();
		RegisterTestNatives(pGlobal, &m_Recorded);
		ReflectedClass* pThing = pGlobal->NewClass("Thing", nullptr);
		// The getter always returns 42; the test at "t.fixed = 1" expects assignment to fail as
		// readonly.
		pThing->AddProperty(nullptr, "fixed", ARGUMENT_INTEGER, [](CNativeState* pState, int32_t, void*) {
			pState->ReturnNumber(int32_t(42));
			return true;
		}, nullptr);
		// The constructor looks the class up by name, so objects made from scripts carry the Thing
		// class.
		pThing->RegisterConstructor("t", [](CNativeState* pState, int32_t, void*) {
			Strong<CBaseObject> pObject = Adopt(new CBaseObject());
			pObject->SetReflectedClass(pState->GetScripting()->GetGlobal()->GetClass("Thing"));
			pState->ReturnObject(pObject);
			return true;
		});
		m_Scripting.AddVM(m_Lua.GetEngineId(), &m_Lua);
		EXPECT_TRUE(m_Scripting.DefineAllClasses());
		m_Lua.SetTimeLimit(300);
		// 64 MiB cap for scripts; the out-of-memory test lowers it and then restores the language
		// default.
		m_Lua.SetMemoryLimit(64u * 1024 * 1024);
		m_pEnvironment = static_cast<CLuaScriptEnvironment*>(m_Lua.CreateEnvironment("test"));
		m_pOther = static_cast<CLuaScriptEnvironment*>(m_Lua.CreateEnvironment("other"));
	}
	~LuaScriptingTest() override
	{
		// Recorded values, which can hold Lua functions and tables, are released while their
		// environments still exist.
		m_Recorded.clear();
		m_Events.RemoveHandlers(nullptr);
		m_pEnvironment->Destroy();
		m_pOther->Destroy();
		GGlobal.m_pContext = nullptr;
	}

	// Returns everything printed during the script and checks DoString's result against
	// bExpectSuccess; without an environment it uses "test".
	std::string Run(const char* szScript, bool bExpectSuccess = true, CLuaScriptEnvironment* pEnvironment = nullptr)
	{
		StdoutCapture capture;
		bool bResult = (pEnvironment ? pEnvironment : m_pEnvironment)->DoString(szScript, "test.lua");
		std::string strOutput = capture.Finish();
		EXPECT_EQ(bResult, bExpectSuccess) << szScript << "\n" << strOutput;
		return strOutput;
	}

	Context m_Context;
	CScripting m_Scripting;
	CLuaScripting m_Lua;
	EventHandlers::CEventHandlers m_Events;
	CLuaScriptEnvironment* m_pEnvironment = nullptr;
	CLuaScriptEnvironment* m_pOther = nullptr;
	std::vector<Strong<CArgument>> m_Recorded;
};

}

TEST_F(LuaScriptingTest, ScriptsCallNativesAndPrint)
{
	std::string strOutput = Run("print('sum', add(2, 3), nil, true)");
	// print separates its values with tabs, so the expected text joins them with \t.
	EXPECT_NE(strOutput.find("sum\t5\tnil\ttrue"), std::string::npos) << strOutput;
	strOutput = Run("local v = Vec3(1, 2, 3) print(v.y, v.length > 3, tostring(v), v:is_a(Vec3))");
	EXPECT_NE(strOutput.find("2.0"), std::string::npos) << strOutput;
	strOutput = Run("local t = Thing() t.fixed = 1", false);
	EXPECT_NE(strOutput.find("property 'fixed' readonly"), std::string::npos) << strOutput;
	strOutput = Run("add('a', 1)", false);
	EXPECT_NE(strOutput.find("SCRIPT ERROR: "), std::string::npos);
	EXPECT_NE(strOutput.find("Expected integer for argument 1"), std::string::npos) << strOutput;
	// A syntax error is reported with the chunk name and line, "test.lua:1:".
	EXPECT_NE(Run("x = = 1", false).find("SCRIPT ERROR: test.lua:1:"), std::string::npos);
}

TEST_F(LuaScriptingTest, NativesCalledInsideCoroutinesWorkOnTheCoroutinesStack)
{
	std::string strOutput = Run(
		"local f = coroutine.wrap(function(a)"
		"  local v = Vec3(1, 2, 3)"
		"  local w = echo(Vec3(4, 5, 6))"
		"  coroutine.yield(v.x + v.y + v.z + w.z + add(a, 1))"
		"  local n = 0"
		"  for i = 1, 2000 do n = n + Vec3(i, 0, 0).x end"
		"  record({1, 'two'}) record(function() end)"
		"  return n"
		" end)"
		"print('first', f(10)) print('second', f())");
	// With a = 10 the yielded sum is 1+2+3 + 6 + 11 = 23, printed as a float.
	EXPECT_NE(strOutput.find("first\t23.0"), std::string::npos) << strOutput;
	// The loop adds 1 to 2000, giving 2000*2001/2 = 2001000.
	EXPECT_NE(strOutput.find("second\t2001000.0"), std::string::npos) << strOutput;
	ASSERT_EQ(m_Recorded.size(), 2u);
	EXPECT_TRUE(m_Recorded[0]->IsArray());
	// The coroutine is gone; what it handed over still works.
	Run("collectgarbage()");
	EXPECT_TRUE(m_Recorded[1]->ToFunction() != nullptr);
}

TEST_F(LuaScriptingTest, DeeplyNestedValuesFitOnTheStack)
{
	// Each level of a value takes stack slots; a handler given 31 levels, with objects inside,
	// must not write past the stack's end.
	Run("function take(...) record(select('#', ...)) return {...} end record(take)");
	ASSERT_EQ(m_Recorded.size(), 1u);
	Strong<CFunction> pTake(m_Recorded[0]->ToFunction());
	m_Recorded.clear();
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	// Builds 8 arguments, each an array holding a vector plus 30 levels of wrapping arrays with a
	// vector at every level, 31 levels in all.
	for (int iArgument = 0; iArgument < 8; ++iArgument)
	{
		Strong<CArgumentArray> pValue = Adopt(new CArgumentArray());
		pValue->AddVector3D(CVector3D(1, 2, 3));
		for (int i = 0; i < 30; ++i)
		{
			Strong<CArgumentArray> pOuter = Adopt(new CArgumentArray());
			pOuter->AddVector3D(CVector3D(4, 5, 6));
			// AddRef gives the outer array its own reference, so reassigning the Strong pointer
			// does not free the value the array holds.
			pValue->AddRef();
			pOuter->AddAndOwn(pValue);
			pValue = pOuter;
		}
		pValue->AddRef();
		pArguments->AddAndOwn(pValue);
	}
	// Fifty calls show that stack slots do not run out across repeated deep calls; each call
	// records one count, so 50 are expected.
	for (int i = 0; i < 50; ++i)
	{
		CReturnValue result;
		ASSERT_TRUE(pTake->Call(pArguments, &result));
		ASSERT_EQ(result.GetArrayCount(), 1u);
		EXPECT_TRUE(result.GetAt(0)->IsArray());
	}
	EXPECT_EQ(m_Recorded.size(), 50u);
	Run("collectgarbage()");
}

TEST_F(LuaScriptingTest, LoadTakesAStringOrAFunctionGivingThePieces)
{
	// The reader's pieces join into "return 40 + x", and with x = 2 in the given environment f
	// returns 42.
	EXPECT_NE(Run("local parts = {'return ', '40', ' + x'} local i = 0\n"
				  "local f = load(function() i = i + 1 return parts[i] end, 'pieces', 't', {x = 2})\n"
				  "print('loaded', f(), load('return 1')())")
				  .find("loaded\t42\t1"),
		std::string::npos);
	// A reader returning an empty string ends the chunk, so an empty function loads and runs.
	EXPECT_NE(Run("print('empty ends', load(function() return '' end)())").find("empty ends"), std::string::npos);
	EXPECT_NE(Run("load(function() return 5 end)", false).find("reader function must return a string"), std::string::npos);
	// The reader hands over the binary signature once, then nil; load must refuse the chunk as
	// binary.
	EXPECT_NE(Run("local once = true print(load(function() if once then once = false return '\\27Lua' end end))").find("attempt to load a binary chunk"),
		std::string::npos);
}

// The values all engines share are tested in tests/Scripting/ScriptEnginesTest.cpp.
TEST_F(LuaScriptingTest, TablesIntegersAndBytesTravelAsLuaHasThem)
{
	// 2147483646 stays a 32-bit integer, while 2147483647 is expected as a long integer.
	Run("record({x = 1}) record(2147483646) record(2147483647) record(-4294967295) record(1.0) record(bytes())");
	ASSERT_EQ(m_Recorded.size(), 6u);
	ASSERT_TRUE(m_Recorded[0]->IsMap());
	EXPECT_NE(static_cast<CArgumentMap*>(m_Recorded[0].GetPointer())->Get("x"), nullptr);
	EXPECT_EQ(m_Recorded[1]->GetType(), ARGUMENT_INTEGER);
	EXPECT_EQ(m_Recorded[2]->GetType(), ARGUMENT_LONGINTEGER);
	// -4294967295 is -2^32 + 1, so its low 32 bits hold 1, which the next lines check.
	EXPECT_EQ(Describe(m_Recorded[3]), "-4294967295L") << "below 32 bits, an integer is kept whole too";
	int32_t iLow = 0;
	m_Recorded[3]->ToNumber(&iLow);
	EXPECT_EQ(iLow, 1) << "natives that take 32 bits take the low ones";
	EXPECT_EQ(m_Recorded[4]->GetType(), ARGUMENT_DOUBLE);
	size_t length = 0;
	ASSERT_TRUE(m_Recorded[5]->IsString());
	m_Recorded[5]->ToString(&length);
	// bytes() yields three bytes, which arrive as a string of length 3.
	EXPECT_EQ(length, 3u) << "bytes arrive as a string of the same bytes";
}

TEST_F(LuaScriptingTest, TablesBecomeArraysOrMapsByTheirKeys)
{
	// Tables with no keys, or with keys 1 and 2, come out as arrays. Other tables come out as
	// maps, dropping boolean and table keys and ignoring metatables.
	const struct
	{
		const char* m_szScript;
		std::string m_strRecorded;
	} rows[] = {
		{"record({})", "{}"},
		{"record({[10] = 'b', [2.5] = 'c', [-1] = 'd', [true] = 'e', [{}] = 'f'})", "{-1:'d',10:'b',2.5:'c'}"},
		{"record({1, 2, x = 3})", "[1,2]"},
		{"record({x = {y = {1, {z = 'deep'}}}})", "{x:{y:[1,{z:'deep'}]}}"},
		{"record({['a\\0b'] = 1})", std::string("{a\0b:1}", 7)},
		{"record(setmetatable({}, {__index = {hidden = 1}}))", "{}"},
	};
	for (const auto& row : rows)
	{
		m_Recorded.clear();
		Run(row.m_szScript);
		ASSERT_EQ(m_Recorded.size(), 1u) << row.m_szScript;
		EXPECT_EQ(Describe(m_Recorded[0]), row.m_strRecorded) << row.m_szScript;
	}
	// Keys come back whole, NULs and all; cycles and tables reached too often are refused.
	EXPECT_NE(Run("local t = echo({['a\\0b'] = 1}) print('key ' .. t['a\\0b'])").find("key 1"), std::string::npos);
	// A table holding itself is refused once nesting passes 32 levels.
	EXPECT_NE(Run("local t = {} t.self = t record(t)", false).find("value nested deeper than 32 levels"), std::string::npos);
	// Each of the 24 levels doubles the references, so 2^24 values are reached, far above 1048576,
	// which is 2^20.
	EXPECT_NE(Run("local t = {} for i = 1, 24 do t = {l = t, r = t} end record(t)", false).find("value holds more than 1048576 values"),
		std::string::npos);
}

TEST_F(LuaScriptingTest, EscapesFailAndTouchNothing)
{
	// The other environment sets a global first so the end of the test can show it was not
	// touched.
	Run("shared = 'mine'", true, m_pOther);
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	// Each script must fail and print the expected message.
	const tCase cases[] = {
		{"io.open('/etc/passwd')", "attempt to call a nil value"},
		{"io.input('/etc/passwd')", "attempt to call a nil value"},
		{"io.output('/tmp/x')", "attempt to call a nil value"},
		{"io.lines('/etc/passwd')", "attempt to call a nil value"},
		{"dofile('/etc/passwd')", "attempt to call a nil value"},
		{"loadfile('/etc/passwd')", "attempt to call a nil value"},
		{"os.exit(1)", "attempt to call a nil value"},
		{"os.setlocale('de_DE')", "attempt to call a nil value"},
		{"os.execute('true')", "attempt to call a nil value"},
		{"os.remove('/tmp/x')", "attempt to call a nil value"},
		{"os.getenv('HOME')", "attempt to call a nil value"},
		{"require('os')", "attempt to call a nil value"},
		{"package.loadlib('x', 'y')", "attempt to index a nil value"},
		{"debug.getregistry()", "attempt to call a nil value"},
		{"debug.getupvalue(print, 1)", "attempt to call a nil value"},
		{"debug.sethook()", "attempt to call a nil value"},
		{"load('return 1', 'x', 'b')() ; string.rep('x', 1e10)", "resulting string too large"},
		{"local s = ('x'):rep(2e8)", "not enough memory"},
		{"while true do end", "script timed out"},
		{"string.find(('a'):rep(60), ('a*'):rep(30) .. 'b')", "script timed out"},
		{"local s = ('a'):rep(60) return s:match(('a*'):rep(30) .. 'b')", "script timed out"},
		{"while true do pcall(function() while true do end end) end", "script timed out"},
		{"getmetatable('').__index.rep = nil", "attempt to index a nil value"},
		{"getmetatable(Vec3(1,2,3)).__gc = nil", "attempt to index a string value"},
		{"setmetatable(_G, {__index = function() return 1 end}) return other_resource.shared", "attempt to index a number value"},
		{"io.stdout:seek('set', 0)", "method 'seek'"},
		{"io.stderr:close()", "method 'close'"},
		{"io.stdout:setvbuf('no')", "method 'setvbuf'"},
		{"io.stdin:read('a')", "attempt to index a nil value"},
		{"io.read('a')", "attempt to call a nil value"},
		{"setmetatable({}, {__gc = function() while true do end end})", "__gc metamethods are not available to resources"},
		{"Vec3.injected = function() return 'hijacked' end", "class 'Vec3' cannot be changed"},
		{"rawset(Vec3, 'injected', 1)", "class 'Vec3' cannot be changed"},
		{"Vec3.length = 1", "class 'Vec3' cannot be changed"},
		{"setmetatable(Vec3, {})", "cannot change a protected metatable"},
	};
	for (const tCase& c : cases)
	{
		std::string strOutput = Run(c.m_szScript, false);
		EXPECT_NE(strOutput.find(c.m_szMessage), std::string::npos) << c.m_szScript << "\n" << strOutput;
	}
	// The console streams still write, and metatables without finalisers still work.
	EXPECT_NE(Run("io.stdout:write('one ', 2, '\\n'):flush() io.write('three\\n')").find("one 2\nthree"), std::string::npos);
	EXPECT_NE(Run("local t = setmetatable({}, {__index = function() return 7 end}) print('got', t.x)").find("got\t7"), std::string::npos);
	// The other resource's globals and classes are as they were, and this one can still work.
	EXPECT_NE(Run("print(shared, Vec3.injected, rawget(Vec3, 'injected'), Vec3(3, 4, 0).length)", true, m_pOther).find("mine\tnil\tnil\t5.0"),
		std::string::npos);
	EXPECT_NE(Run("local t = {} rawset(t, 'x', 1) print('rawset', t.x)").find("rawset\t1"), std::string::npos);
	EXPECT_NE(Run("print('ok', add(1, 1))").find("ok\t2"), std::string::npos);
	// A function shared with another resource runs with its own globals, not the caller's.
	Run("function peek() return shared end record(peek)", true, m_pOther);
	ASSERT_FALSE(m_Recorded.empty());
	CReturnValue result;
	ASSERT_TRUE(m_Recorded.back()->ToFunction()->Call(nullptr, &result));
	EXPECT_STREQ(result.GetAt(0)->ToString(), "mine");
}

TEST_F(LuaScriptingTest, ObjectsLiveWhileLuaHoldsThem)
{
	Strong<CBaseObject> pObject = Construct(&m_Scripting, m_Scripting.GetVector3DClass(), Args().Float(1).Float(2).Float(3));
	ASSERT_FALSE(pObject.IsNull());
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddObject(pObject);
	Run("kept = nil function keep(o) kept = o end record(keep)");
	EXPECT_TRUE(m_Recorded.back()->ToFunction()->Call(pArguments, nullptr));
	pArguments.SetNull();
	// Once the argument array is dropped, the count is 2: one from pObject and one held by Lua's
	// userdata for kept.
	EXPECT_EQ(pObject->GetRefCount(), 2) << "the userdata owns a reference";
	Run("kept = nil collectgarbage()");
	// Clearing kept and collecting frees the userdata, leaving only pObject's reference.
	EXPECT_EQ(pObject->GetRefCount(), 1);
}

TEST_F(LuaScriptingTest, RunningOutOfMemoryNeverJumpsOverANativesObjects)
{
	// At the cap, a native's result still reaches the script: Lua would report the failure by
	// jumping out past the native call's C++ objects.
	m_Lua.SetMemoryLimit(8 * 1024 * 1024);
	m_Lua.SetTimeLimit(20000);
	std::string strOutput = Run(
		"local t = {} for i = 1, 2000 do t[i] = Vec3(i, 0, 0) end\n"
		"local hog = {}\n"
		"pcall(function() while true do hog[#hog + 1] = ('x'):rep(4000) .. #hog end end)\n"
		"local got = 0\n"
		"for i = 1, 20 do local ok, v = pcall(echo, t) if ok and v then got = got + #v end end\n"
		"hog = nil collectgarbage()\n"
		"local ok, e = pcall(function() return ('x'):rep(20 * 1024 * 1024) end)\n"
		"print('got', got > 0, ok, e)");
	// Scripts are capped again once the native has returned.
	EXPECT_NE(strOutput.find("got\ttrue\tfalse\ttest.lua:7: not enough memory"), std::string::npos) << strOutput;
	// Restores the language's default limits so nothing after this test keeps the lowered cap.
	m_Lua.SetMemoryLimit(CLuaScripting::LANGUAGE.m_ullMemoryLimit);
	m_Lua.SetTimeLimit(300);
}
