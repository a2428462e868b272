// A small host on the embedding interface: host functions with type masks and free variables,
// a tagged class with a release hook, handles, a thread suspended and woken, and the error and
// debug hooks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace {

// Collects everything the fixture's VM prints, normal and error output alike. Each fixture
// constructor clears it.
std::string g_strPrinted;

// Formats into a fixed 1024-byte buffer. vsnprintf cuts off anything longer, so the tests only
// print short text.
void PrintToString(HSQUIRRELVM, const SQChar* szFormat, ...)
{
	char szBuffer[1024];
	va_list args;
	va_start(args, szFormat);
	vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
	va_end(args);
	g_strPrinted += szBuffer;
}

// Pushes root, name and closure. sq_newslot at -3 stores the closure in the root table and pops
// the name and closure, and the final pop removes the root, so the stack ends where it began. A
// failed ASSERT returns early and leaves the stack unbalanced.
void Register(HSQUIRRELVM v, const char* szName, SQFUNCTION pfnFunction, SQInteger iParams, const char* szMask)
{
	sq_pushroottable(v);
	sq_pushstring(v, szName, -1);
	sq_newclosure(v, pfnFunction, 0);
	ASSERT_EQ(sq_setparamscheck(v, iParams, szMask), SQ_OK);
	sq_setnativeclosurename(v, -1, szName);
	ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
	sq_pop(v, 1);
}

// Compiles and calls with the root table as this; SQ_ERROR leaves the message in sq_getlasterror.
SQRESULT RunSource(HSQUIRRELVM v, const std::string& strSource, const char* szName = "host.nut")
{
	// With raiseerror set, a compile failure goes to the compiler error handler. It pushes
	// nothing, so there is nothing to pop.
	if (sq_compilebuffer(v, strSource.c_str(), static_cast<SQInteger>(strSource.size()), szName, SQTrue) != SQ_OK)
		return SQ_ERROR;
	sq_pushroottable(v);
	// One parameter, the root table as this, and no return value kept. The pop then removes the
	// compiled closure.
	SQRESULT result = sq_call(v, 1, SQFalse, SQTrue);
	sq_pop(v, 1);
	return result;
}

// sq_getlasterror always pushes something. If the error is not a string, szText stays "" and the
// result is empty.
std::string LastError(HSQUIRRELVM v)
{
	sq_getlasterror(v);
	const SQChar* szText = "";
	sq_getstring(v, -1, &szText);
	std::string strText = szText;
	sq_pop(v, 1);
	return strText;
}

// A slot of v's root table as text ("(missing)" when it has none).
std::string Global(HSQUIRRELVM v, const char* szName)
{
	// The saved top is restored on every path, so a failed rawget or tostring never leaves values
	// behind.
	SQInteger top = sq_gettop(v);
	sq_pushroottable(v);
	sq_pushstring(v, szName, -1);
	std::string strText = "(missing)";
	if (sq_rawget(v, -2) == SQ_OK && sq_tostring(v, -1) == SQ_OK)
	{
		const SQChar* szText = "";
		sq_getstring(v, -1, &szText);
		strText = szText;
	}
	sq_settop(v, top);
	return strText;
}

// The parameter check guarantees integers at indexes 2 and 3, so the results of sq_getinteger are
// not checked.
SQInteger Add(HSQUIRRELVM v)
{
	SQInteger a = 0, b = 0;
	sq_getinteger(v, 2, &a);
	sq_getinteger(v, 3, &b);
	sq_pushinteger(v, a + b);
	return 1;
}

// this, the argument, then the free variable.
SQInteger AddFree(HSQUIRRELVM v)
{
	EXPECT_EQ(sq_gettop(v), 3);
	SQInteger a = 0, free = 0;
	sq_getinteger(v, 2, &a);
	sq_getinteger(v, 3, &free);
	sq_pushinteger(v, a + free);
	return 1;
}

// sq_throwerror's result is returned as-is, which turns the call into a script exception carrying
// the message.
SQInteger Refuse(HSQUIRRELVM v)
{
	const SQChar* szWhy = "";
	sq_getstring(v, 2, &szWhy);
	return sq_throwerror(v, (std::string("refused: ") + szWhy).c_str());
}

// Each test gets a fresh VM with an initial stack size of 1024, and both its print and error
// output go to g_strPrinted.
class SqApi : public testing::Test
{
protected:
	SqApi() : m_v(sq_open(1024))
	{
		g_strPrinted.clear();
		sq_setprintfunc(m_v, PrintToString, PrintToString);
	}
	~SqApi() override { sq_close(m_v); }

	HSQUIRRELVM m_v;
};

}

TEST_F(SqApi, HostFunctionsCheckTheirParametersAndSeeTheirFreeVariables)
{
	// The count includes this: ".ii" means any this, then two integers, so 3.
	Register(m_v, "add", Add, 3, ".ii");
	// With SQ_MATCHTYPEMASKSTRING the count is taken from the mask length, here 2.
	Register(m_v, "refuse", Refuse, SQ_MATCHTYPEMASKSTRING, ".s");
	sq_pushroottable(m_v);
	sq_pushstring(m_v, "plus40", -1);
	// The free variable is pushed before the closure is made. sq_newclosure with 1 takes it off
	// the stack into the closure.
	sq_pushinteger(m_v, 40);
	sq_newclosure(m_v, AddFree, 1);
	// The second parameter may be a number or null. plus40(2) gives 2 + 40 = 42.
	ASSERT_EQ(sq_setparamscheck(m_v, 2, ".n|o"), SQ_OK);
	ASSERT_EQ(sq_newslot(m_v, -3, SQFalse), SQ_OK);
	sq_pop(m_v, 1);
	EXPECT_EQ(sq_gettop(m_v), 0);

	// add(1, "x") fails the type check on parameter 2. add(1) fails the count check. refuse's
	// thrown message reaches the catch. print writes "sum 5" to g_strPrinted.
	ASSERT_EQ(RunSource(m_v, R"(
		sum <- add(2, 3)
		plus <- plus40(2)
		try { add(1, "x") } catch (e) { typeError <- e }
		try { add(1) } catch (e) { countError <- e }
		try { refuse("no") } catch (e) { thrown <- e }
		print("sum " + sum)
	)"), SQ_OK) << LastError(m_v);
	EXPECT_EQ(g_strPrinted, "sum 5");
	sq_pushroottable(m_v);
	sq_pushstring(m_v, "add", -1);
	ASSERT_EQ(sq_get(m_v, -2), SQ_OK);
	// This pushes the name that Register set with sq_setnativeclosurename.
	ASSERT_EQ(sq_getclosurename(m_v, -1), SQ_OK);
	const SQChar* szName = "";
	sq_getstring(m_v, -1, &szName);
	EXPECT_STREQ(szName, "add");
	sq_settop(m_v, 0);
	EXPECT_EQ(Global(m_v, "sum"), "5");
	EXPECT_EQ(Global(m_v, "plus"), "42");
	EXPECT_EQ(Global(m_v, "typeError"), "parameter 2 has an invalid type 'string' ; expected: 'integer'");
	EXPECT_EQ(Global(m_v, "countError"), "wrong number of parameters");
	EXPECT_EQ(Global(m_v, "thrown"), "refused: no");

	// A mask the interface does not know is refused, and the closure keeps its old check.
	sq_newclosure(m_v, Add, 0);
	// 'q' is not a mask letter, and ".i|" ends with a bar that has no type after it.
	EXPECT_EQ(sq_setparamscheck(m_v, 3, ".iq"), SQ_ERROR);
	EXPECT_EQ(sq_setparamscheck(m_v, 3, ".i|"), SQ_ERROR);
	sq_pop(m_v, 1);
	// Stack indexes: 1 is the base, negatives count from the top, anything else reads as null.
	sq_pushinteger(m_v, 1);
	sq_pushstring(m_v, "two", 3);
	sq_pushfloat(m_v, 3.5f);
	EXPECT_EQ(sq_gettype(m_v, 1), OT_INTEGER);
	EXPECT_EQ(sq_gettype(m_v, -1), OT_FLOAT);
	// Index 0, and indexes beyond the stack in either direction, read as null instead of failing.
	EXPECT_EQ(sq_gettype(m_v, 0), OT_NULL);
	EXPECT_EQ(sq_gettype(m_v, 9), OT_NULL);
	EXPECT_EQ(sq_gettype(m_v, -9), OT_NULL);
	// Removing index 2 shifts the float down, leaving [1, 3.5].
	sq_remove(m_v, 2);
	EXPECT_EQ(sq_gettop(m_v), 2);
	EXPECT_EQ(sq_gettype(m_v, 2), OT_FLOAT);
	SQInteger i = 0;
	// sq_getinteger accepts the float and converts it: 3.5 gives 3.
	EXPECT_EQ(sq_getinteger(m_v, 2, &i), SQ_OK);
	EXPECT_EQ(i, 3);
	const SQChar* szText = nullptr;
	// An integer is not read as a string.
	EXPECT_EQ(sq_getstring(m_v, 1, &szText), SQ_ERROR);
	sq_settop(m_v, 0);
}

namespace {

// Counts runs of the release hook. It is a global, so the test resets it first.
int g_iReleased = 0;
// The two tags are told apart by address only; their values are irrelevant.
const int g_CounterTag = 0;
const int g_OtherTag = 0;

// Frees the SQInteger that ConstructCounter allocated for the instance and counts the release.
SQInteger ReleaseCounter(SQUserPointer p, SQInteger)
{
	delete static_cast<SQInteger*>(p);
	++g_iReleased;
	return 1;
}

// start stays 0 when only this is passed: Counter() begins at 0 and Counter(10) at 10. The
// instance owns the allocation until its release hook frees it.
SQInteger ConstructCounter(HSQUIRRELVM v)
{
	SQInteger start = 0;
	if (sq_gettop(v) >= 2)
		sq_getinteger(v, 2, &start);
	sq_setinstanceup(v, 1, new SQInteger(start));
	sq_setreleasehook(v, 1, ReleaseCounter);
	return 0;
}

// With a tag, sq_getinstanceup fails for an instance of a class not tagged Counter. Sub extends
// Counter still passes, while Other fails with "not a Counter". Each call returns the new value:
// Counter(10) bumped twice gives 12.
SQInteger Bump(HSQUIRRELVM v)
{
	SQUserPointer p = nullptr;
	if (sq_getinstanceup(v, 1, &p, const_cast<int*>(&g_CounterTag)) != SQ_OK || !p)
		return sq_throwerror(v, "not a Counter");
	sq_pushinteger(v, ++*static_cast<SQInteger*>(p));
	return 1;
}

// Stack while building: root, name, class. Each method's newslot at -3 targets the class, and the
// last one at -3 puts the class into root under szName.
void DefineClass(HSQUIRRELVM v, const char* szName, const void* pTag)
{
	sq_pushroottable(v);
	sq_pushstring(v, szName, -1);
	ASSERT_EQ(sq_newclass(v, SQFalse), SQ_OK);
	sq_settypetag(v, -1, const_cast<void*>(pTag));
	sq_pushstring(v, "constructor", -1);
	sq_newclosure(v, ConstructCounter, 0);
	// The negative count means at least one parameter. This must be an instance, and an integer is
	// optional.
	sq_setparamscheck(v, -1, "xi");
	ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
	sq_pushstring(v, "bump", -1);
	sq_newclosure(v, Bump, 0);
	// Only this, and it must be an instance.
	sq_setparamscheck(v, 1, "x");
	ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
	ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
	sq_pop(v, 1);
}

}

TEST_F(SqApi, ATaggedClassOwnsItsHostDataUntilTheLastReferenceGoes)
{
	g_iReleased = 0;
	DefineClass(m_v, "Counter", &g_CounterTag);
	DefineClass(m_v, "Other", &g_OtherTag);
	// c = Counter(10) bumped twice gives 12. Sub() starts at 0, so bump gives 1. Other() has the
	// wrong tag. kept stays in the root table.
	ASSERT_EQ(RunSource(m_v, R"(
		local c = Counter(10)
		c.bump()
		afterTwo <- c.bump()
		c = null
		class Sub extends Counter {}
		fromSub <- Sub().bump()
		try { Counter.bump.call(Other()) } catch (e) { tagError <- e }
		kept <- Counter(100)
	)"), SQ_OK) << LastError(m_v);
	EXPECT_EQ(Global(m_v, "afterTwo"), "12");
	EXPECT_EQ(Global(m_v, "fromSub"), "1");
	EXPECT_EQ(Global(m_v, "tagError"), "not a Counter");
	// c, the Sub and the Other went as soon as nothing held them.
	EXPECT_EQ(g_iReleased, 3);

	// A strong handle keeps an instance after the script lets go; releasing it runs the hook.
	sq_pushroottable(m_v);
	sq_pushstring(m_v, "kept", -1);
	ASSERT_EQ(sq_get(m_v, -2), SQ_OK);
	HSQOBJECT handle;
	sq_resetobject(&handle);
	// sq_getstackobj only copies the reference; sq_addref makes the handle hold the instance.
	ASSERT_EQ(sq_getstackobj(m_v, -1, &handle), SQ_OK);
	EXPECT_EQ(sq_type(handle), OT_INSTANCE);
	sq_addref(m_v, &handle);
	// A weak handle made now reads null once the instance is gone.
	sq_weakref(m_v, -1);
	HSQOBJECT weak;
	// This handle refers to the weakref object pushed on top. sq_addref keeps that weakref object
	// alive, not the instance.
	sq_getstackobj(m_v, -1, &weak);
	sq_addref(m_v, &weak);
	// This pops the weakref and the instance, leaving only the root table for the slot removal.
	sq_pop(m_v, 2);
	sq_pushstring(m_v, "kept", -1);
	// The script no longer holds kept, but the strong handle does, so the release count stays at
	// 3.
	ASSERT_EQ(sq_deleteslot(m_v, -2, SQFalse), SQ_OK);
	sq_pop(m_v, 1);
	EXPECT_EQ(g_iReleased, 3);
	sq_pushobject(m_v, handle);
	sq_pushstring(m_v, "bump", -1);
	ASSERT_EQ(sq_get(m_v, -2), SQ_OK);
	sq_push(m_v, -2);
	// Stack: instance, bump, instance again as this. The call keeps the return value: 100 + 1 =
	// 101.
	ASSERT_EQ(sq_call(m_v, 1, SQTrue, SQTrue), SQ_OK) << LastError(m_v);
	SQInteger iValue = 0;
	sq_getinteger(m_v, -1, &iValue);
	EXPECT_EQ(iValue, 101);
	sq_settop(m_v, 0);
	// The handle's reference was the last one, so the instance goes and its hook runs, bringing
	// the count to 4.
	EXPECT_EQ(sq_release(m_v, &handle), SQTrue);
	EXPECT_EQ(g_iReleased, 4);
	sq_pushobject(m_v, weak);
	// The weakref's target is gone, so the value pushed is null.
	ASSERT_EQ(sq_getweakrefval(m_v, -1), SQ_OK);
	EXPECT_EQ(sq_gettype(m_v, -1), OT_NULL);
	sq_settop(m_v, 0);
	sq_release(m_v, &weak);
}

namespace {

// The result of sq_suspendvm is returned so the calling thread stops inside this host function.
SQInteger WaitForHost(HSQUIRRELVM v)
{
	return sq_suspendvm(v);
}

}

TEST_F(SqApi, AThreadSuspendsInAHostFunctionAndIsWokenWithAValue)
{
	// Count 1 with no mask: only this, of any type.
	Register(m_v, "waitForHost", WaitForHost, 1, nullptr);
	// The new thread object is pushed on m_v's stack and then popped. The test later closes t
	// itself with sq_close.
	HSQUIRRELVM t = sq_newthread(m_v, 1024);
	EXPECT_EQ(sq_gettype(m_v, -1), OT_THREAD);
	sq_pop(m_v, 1);
	// Its own root table, which finds the machine's functions through its delegate (the root it
	// started with is its friend's).
	sq_newtable(t);
	// Stack of t: new table, old root. sq_setdelegate pops the old root into the table's delegate,
	// then sq_setroottable pops the table and installs it as root.
	sq_pushroottable(t);
	ASSERT_EQ(sq_setdelegate(t, -2), SQ_OK);
	ASSERT_EQ(sq_setroottable(t), SQ_OK);

	// steps starts as [1]. After wakeup, x is 7 and the length is then 2, so steps ends as [1, 7,
	// 2]. The script returns 99.
	const std::string strSource = "steps <- [1]\nlocal x = waitForHost()\nsteps.append(x)\nsteps.append(::steps.len())\nreturn 99\n";
	ASSERT_EQ(sq_compilebuffer(t, strSource.c_str(), static_cast<SQInteger>(strSource.size()), "thread.nut", SQTrue), SQ_OK);
	sq_pushroottable(t);
	// The call reports SQ_OK even though the thread stops suspended partway through.
	ASSERT_EQ(sq_call(t, 1, SQTrue, SQTrue), SQ_OK) << LastError(t);
	EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
	sq_pop(t, 1);
	sq_pushroottable(t);
	sq_pushstring(t, "steps", -1);
	ASSERT_EQ(sq_rawget(t, -2), SQ_OK);
	// Only the first statement ran before suspending, so steps has one element.
	EXPECT_EQ(sq_getsize(t, -1), 1);
	sq_settop(t, 1);
	// The main thread's root table is untouched.
	EXPECT_EQ(Global(m_v, "steps"), "(missing)");

	// A second call while suspended is refused.
	sq_pushroottable(t);
	sq_pushroottable(t);
	// Any call into a suspended thread fails here, whatever is pushed.
	EXPECT_EQ(sq_call(t, 1, SQFalse, SQFalse), SQ_ERROR);
	sq_settop(t, 1);

	// The 7 becomes waitForHost's return value. With resumedret set, wakeup takes the top value
	// and keeps the script's return value.
	sq_pushinteger(t, 7);
	ASSERT_EQ(sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse), SQ_OK) << LastError(t);
	EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
	SQInteger iResult = 0;
	sq_getinteger(t, -1, &iResult);
	EXPECT_EQ(iResult, 99);
	sq_settop(t, 0);
	sq_pushroottable(t);
	sq_pushstring(t, "steps", -1);
	ASSERT_EQ(sq_rawget(t, -2), SQ_OK);
	std::vector<SQInteger> steps;
	// Elements are read by integer key with sq_get, one push and pop per index.
	for (SQInteger i = 0; i < sq_getsize(t, -1); ++i)
	{
		sq_pushinteger(t, i);
		ASSERT_EQ(sq_get(t, -2), SQ_OK);
		SQInteger value = 0;
		sq_getinteger(t, -1, &value);
		steps.push_back(value);
		sq_pop(t, 1);
	}
	EXPECT_EQ(steps, (std::vector<SQInteger>{1, 7, 2}));
	sq_settop(t, 0);
	// Waking an idle thread is an error, and suspending outside a thread too.
	EXPECT_EQ(sq_wakeupvm(t, SQFalse, SQFalse, SQFalse, SQFalse), SQ_ERROR);
	// Calling waitForHost on m_v tries to suspend the main thread, which is an error.
	EXPECT_EQ(RunSource(m_v, "waitForHost()"), SQ_ERROR);
	EXPECT_NE(LastError(m_v).find("cannot suspend the main thread"), std::string::npos) << LastError(m_v);
	sq_close(t);
}

namespace {

// Holds copies of the arguments the compiler error hook receives.
struct tCompileError
{
	std::string m_strDescription;
	std::string m_strSource;
	SQInteger m_iLine;
	SQInteger m_iColumn;
};
std::vector<tCompileError> g_CompileErrors;
std::vector<std::string> g_RuntimeErrors;
std::vector<SQInteger> g_HookLines;

void OnCompileError(HSQUIRRELVM, const SQChar* szDescription, const SQChar* szSource, SQInteger iLine, SQInteger iColumn)
{
	g_CompileErrors.push_back({szDescription, szSource, iLine, iColumn});
}

// The runtime error handler: the error and where the innermost script function stands.
SQInteger OnRuntimeError(HSQUIRRELVM v)
{
	const SQChar* szError = "";
	// Index 1 is this, and index 2 is the error value.
	sq_getstring(v, 2, &szError);
	std::string strLine = szError;
	SQStackInfos infos;
	// Level 0 is the innermost frame, and levels are read until sq_stackinfos fails. The expected
	// text starts with inner, so the handler's own native frame is not listed.
	for (SQInteger iLevel = 0; sq_stackinfos(v, iLevel, &infos) == SQ_OK; ++iLevel)
		strLine += std::string(" | ") + infos.funcname + " " + infos.source + ":" + std::to_string(infos.line);
	g_RuntimeErrors.push_back(strLine);
	// Returns 0 because the handler leaves no value behind.
	return 0;
}

void OnLine(HSQUIRRELVM, SQInteger iType, const SQChar*, SQInteger iLine, const SQChar*)
{
	// Only line events are recorded; other event kinds are ignored.
	if (iType == 'l')
		g_HookLines.push_back(iLine);
}

}

TEST_F(SqApi, ErrorAndDebugHooksHearWhereThingsHappen)
{
	g_CompileErrors.clear();
	g_RuntimeErrors.clear();
	g_HookLines.clear();
	sq_setcompilererrorhandler(m_v, OnCompileError);
	sq_newclosure(m_v, OnRuntimeError, 0);
	// sq_seterrorhandler takes the closure from the top of the stack.
	sq_seterrorhandler(m_v);

	EXPECT_EQ(RunSource(m_v, "local a = 1\nlocal b = (a +\n", "broken.nut"), SQ_ERROR);
	ASSERT_EQ(g_CompileErrors.size(), 1u);
	EXPECT_EQ(g_CompileErrors[0].m_strSource, "broken.nut");
	EXPECT_EQ(g_CompileErrors[0].m_iLine, 3);
	EXPECT_GE(g_CompileErrors[0].m_iColumn, 1);
	EXPECT_EQ(g_CompileErrors[0].m_strDescription.find("broken.nut"), std::string::npos) << g_CompileErrors[0].m_strDescription;

	// outer keeps its result in a local, so inner is not a tail call and outer's frame still
	// exists for the stack trace.
	EXPECT_EQ(RunSource(m_v, "function inner() {\n  return {}.missing\n}\nfunction outer() {\n  local r = inner(); return r\n}\nouter()\n", "stack.nut"), SQ_ERROR);
	ASSERT_EQ(g_RuntimeErrors.size(), 1u);
	EXPECT_EQ(g_RuntimeErrors[0], "the index 'missing' does not exist | inner stack.nut:2 | outer stack.nut:5 | main stack.nut:7");
	EXPECT_NE(LastError(m_v).find("the index 'missing' does not exist"), std::string::npos) << LastError(m_v);
	// Without raiseerror the handler is not called.
	std::string strSource = "local t = {}; return t.nothing";
	// raiseerror is off both when compiling and when calling, so the handler count must stay at 1.
	ASSERT_EQ(sq_compilebuffer(m_v, strSource.c_str(), static_cast<SQInteger>(strSource.size()), "quiet.nut", SQFalse), SQ_OK);
	sq_pushroottable(m_v);
	EXPECT_EQ(sq_call(m_v, 1, SQFalse, SQFalse), SQ_ERROR);
	sq_settop(m_v, 0);
	EXPECT_EQ(g_RuntimeErrors.size(), 1u);

	sq_setnativedebughook(m_v, OnLine);
	ASSERT_EQ(RunSource(m_v, "local a = 1\nlocal b = 2\n\nlocal c = a + b\n", "lines.nut"), SQ_OK) << LastError(m_v);
	// The hook is cleared so the later run does not add lines to g_HookLines.
	sq_setnativedebughook(m_v, nullptr);
	EXPECT_EQ(g_HookLines, (std::vector<SQInteger>{1, 2, 4}));
	EXPECT_EQ(RunSource(m_v, "print(\"after\")"), SQ_OK);
	EXPECT_NE(g_strPrinted.find("after"), std::string::npos);
}
