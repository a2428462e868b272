// Runs every program in tests/squirrel: its printed output must equal NAME.out, and when
// NAME.err exists the run must fail with exactly that message. Each program may use files in
// its own empty folder, named by the global TESTDIR (ending in '/').
#include <gtest/gtest.h>

#include <dirent.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Squirrel/SqStdLib.h"
#include "Squirrel/SqVM.h"

namespace {

const std::string SCRIPTS = ASTREL_SOURCE_DIR "/tests/squirrel/";

std::vector<std::string> ListScripts()
{
	std::vector<std::string> names;
	if (DIR* pDir = opendir(SCRIPTS.c_str()))
	{
		while (dirent* pEntry = readdir(pDir))
		{
			std::string strName = pEntry->d_name;
			if (strName.size() > 4 && strName.compare(strName.size() - 4, 4, ".nut") == 0)
				names.push_back(strName.substr(0, strName.size() - 4));
		}
		closedir(pDir);
	}
	std::sort(names.begin(), names.end());
	return names;
}

bool ReadFile(const std::string& strPath, std::string& strOut)
{
	std::ifstream file(strPath, std::ios::binary);
	if (!file)
		return false;
	strOut.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	return true;
}

class SqScripts : public testing::TestWithParam<std::string>
{
};

// A folder of its own for one program, removed with what the program left there.
struct tTempDir
{
	tTempDir()
	{
		char szTemplate[] = "/tmp/sqscripts-XXXXXX";
		if (mkdtemp(szTemplate))
			m_strPath = szTemplate;
	}
	~tTempDir()
	{
		std::error_code error;
		if (!m_strPath.empty())
			std::filesystem::remove_all(m_strPath, error);
	}
	std::string m_strPath;
};

// This thread's memory limit for one test.
struct tMemoryLimit
{
	explicit tMemoryLimit(int64_t llBytes) { Squirrel::SqVM::SetMemoryLimit(llBytes); }
	~tMemoryLimit() { Squirrel::SqVM::SetMemoryLimit(0); }
};

}

TEST_P(SqScripts, PrintsWhatIsExpected)
{
	const std::string& strName = GetParam();
	std::string strSource, strExpected, strExpectedError;
	ASSERT_TRUE(ReadFile(SCRIPTS + strName + ".nut", strSource));
	ASSERT_TRUE(ReadFile(SCRIPTS + strName + ".out", strExpected)) << "every program needs its .out";
	bool bFails = ReadFile(SCRIPTS + strName + ".err", strExpectedError);
	tTempDir dir;
	ASSERT_FALSE(dir.m_strPath.empty());
	Squirrel::SqVM vm;
	Squirrel::RegisterMathLib(vm);
	Squirrel::RegisterStringLib(vm);
	Squirrel::RegisterSystemLib(vm, true);
	Squirrel::RegisterBlobLib(vm);
	Squirrel::RegisterIoLib(vm, true);
	vm.SetGlobal("TESTDIR", vm.Intern(dir.m_strPath + "/"));
	std::string strOutput;
	vm.SetPrint([&strOutput](const std::string& strText) { strOutput += strText; });
	bool bOk = vm.Run(strSource, strName + ".nut");
	EXPECT_EQ(strOutput, strExpected);
	if (bFails)
	{
		EXPECT_FALSE(bOk);
		EXPECT_EQ(vm.GetError() + "\n", strExpectedError);
	}
	else
		EXPECT_TRUE(bOk) << vm.GetError();
}

INSTANTIATE_TEST_SUITE_P(Programs, SqScripts, testing::ValuesIn(ListScripts()), [](const testing::TestParamInfo<std::string>& info) {
	std::string strName = info.param;
	std::replace_if(strName.begin(), strName.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
	return strName;
});

TEST(SqVM, DeepRecursionIsAScriptError)
{
	Squirrel::SqVM vm;
	EXPECT_FALSE(vm.Run("function f(n) { return f(n + 1) + 1 } f(0)", "deep.nut"));
	EXPECT_NE(vm.GetError().find("stack overflow"), std::string::npos) << vm.GetError();
	// The machine is still usable afterwards.
	EXPECT_TRUE(vm.Run("local x = 1", "after.nut")) << vm.GetError();
}

TEST(SqVM, DeepNestingIsACompileErrorAtItsLine)
{
	// Line 2 is the prefix, then the opening n times, the core, the closing n times. At 50,000
	// levels each fails to compile at its line (the assignments used to overflow the native
	// stack); 100 levels compile.
	struct tShape
	{
		const char* m_szPrefix;
		const char* m_szOpen;
		const char* m_szCore;
		const char* m_szClose;
		const char* m_szError;
	};
	const char* szNesting = "nesting too deep (more than 500 levels)";
	const char* szRegisters = "too many local variables or temporaries";
	const tShape shapes[] = {
		{"", "a = ", "1", "", szNesting},
		{"", "g <- ", "1", "", szNesting},
		{"", "g = ", "1", "", szNesting},
		{"", "a += ", "1", "", szNesting},
		{"a = ", "(", "a", ")", szNesting},
		{"a = ", "-", "a", "", szNesting},
		{"a = ", "!", "a", "", szNesting},
		{"a = ", "clone ", "t", "", szNesting},
		{"a = ", "t[", "0", "]", szNesting},
		{"a = ", "a ? 1 : ", "2", "", szNesting},
		{"a = ", "a ? ", "1", " : 2", szNesting},
		{"a = ", "{x = ", "1", "}", szRegisters},
		{"a = ", "[", "1", "]", szRegisters},
		{"a = ", "function() { return ", "1", "}", szNesting},
		{"a = ", "@() ", "1", "", szNesting},
		{"", "if (a) a = 1; else ", "a = 2", "", szNesting},
		{"", "if (a) { ", "a = 2", " }", szNesting},
	};
	auto nest = [](const tShape& shape, int iDepth) {
		std::string strLine = shape.m_szPrefix;
		for (int i = 0; i < iDepth; ++i)
			strLine += shape.m_szOpen;
		strLine += shape.m_szCore;
		for (int i = 0; i < iDepth; ++i)
			strLine += shape.m_szClose;
		return "local a = 0, t = [0]\n" + strLine + "\n";
	};
	for (const tShape& shape : shapes)
	{
		Squirrel::SqVM vm;
		Squirrel::SqValue closure;
		EXPECT_FALSE(vm.Compile(nest(shape, 50000), "deep.nut", closure)) << shape.m_szOpen;
		EXPECT_EQ(vm.GetError(), std::string("deep.nut:2: ") + shape.m_szError) << shape.m_szOpen;
		EXPECT_TRUE(vm.Compile(nest(shape, 100), "fine.nut", closure)) << shape.m_szOpen << ": " << vm.GetError();
	}
}

TEST(SqVM, TheRunawayGuardStopsLoopsAndRecursionAndTheMachineGoesOn)
{
	Squirrel::SqVM vm;
	vm.SetRunawayGuard(0, 100000);
	for (const char* szScript : {"while (true) {}", "for (;;) { local x = 1 }", "do { } while (1)", "function f(n) { if (n > 0) f(n - 1) } while (1) f(100)",
			 "local g = function() { while (1) {} }; g()",
			 // A comparison's loop jump is taken by the test itself and must still count.
			 "for (local i = 0; i >= 0; i += 0) {}", "local i = 0; while (i < 1) {}", "local k = 2.5; while (k > 1) {}"})
	{
		EXPECT_FALSE(vm.Run(szScript, "loop.nut")) << szScript;
		EXPECT_NE(vm.GetError().find("script timed out"), std::string::npos) << szScript << ": " << vm.GetError();
	}
	// Calls made by host functions spend from the same budget.
	for (const char* szScript : {"array(200000, 1).sort(function(a, b) { return 0 })", "array(200000, 1).apply(function(v) { return v + 1 })"})
	{
		EXPECT_FALSE(vm.Run(szScript, "nested.nut")) << szScript;
		EXPECT_NE(vm.GetError().find("script timed out"), std::string::npos) << szScript << ": " << vm.GetError();
	}
	// The budget is per call from the host: a fresh call gets it whole.
	EXPECT_TRUE(vm.Run("local n = 0; for (local i = 0; i < 1000; i++) n += i", "small.nut")) << vm.GetError();
	vm.SetRunawayGuard(50, 0);
	EXPECT_FALSE(vm.Run("while (1) {}", "timed.nut"));
	EXPECT_NE(vm.GetError().find("script timed out"), std::string::npos) << vm.GetError();
}

TEST(SqVM, ARuntimeErrorComesWithItsCallStack)
{
	Squirrel::SqVM vm;
	// Not "return inner({})": a tail call would leave no frame of outer to report.
	std::string strSource = "function inner(t) {\n  return t.missing\n}\nfunction outer() {\n  local r = inner({}); return r\n}\nouter()\n";
	ASSERT_FALSE(vm.Run(strSource, "stack.nut"));
	EXPECT_EQ(vm.GetError(), "stack.nut:2: the index 'missing' does not exist");
	const auto& stack = vm.GetErrorStack();
	ASSERT_EQ(stack.size(), 3u);
	EXPECT_EQ(stack[0].m_strFunction, "inner");
	EXPECT_EQ(stack[0].m_iLine, 2);
	EXPECT_EQ(stack[1].m_strFunction, "outer");
	EXPECT_EQ(stack[1].m_iLine, 5);
	EXPECT_EQ(stack[2].m_strFunction, "main");
	EXPECT_EQ(stack[2].m_iLine, 7);
}

TEST(SqVM, CyclesAreFreedWithTheMachineButWhatTheHostHoldsStays)
{
	size_t before = Squirrel::CountContainers();
	Squirrel::SqValue held;
	{
		Squirrel::SqVM vm;
		ASSERT_TRUE(vm.Run("local t = {}; t.me <- t; ::keep <- [1, 2]; local f = function() { return f }", "cycles.nut")) << vm.GetError();
		Squirrel::SqValue keep;
		ASSERT_TRUE(vm.GetRoot()->Get(vm.Intern("keep"), keep));
		held = keep;
	}
	// The machine is gone with its cycles; only the host's array is left, intact.
	ASSERT_EQ(held.m_Type, Squirrel::SqType::Array);
	EXPECT_EQ(held.As<Squirrel::SqArray>()->m_Values.size(), 2u);
	EXPECT_EQ(Squirrel::CountContainers(), before + 1);
}

TEST(SqVM, FilesOpenOnlyWhenTheHostAllows)
{
	for (bool bFiles : {false, true})
	{
		Squirrel::SqVM vm;
		Squirrel::RegisterBlobLib(vm);
		Squirrel::RegisterIoLib(vm, bFiles);
		// All three standard streams, files like others, or only stdout and stderr to write to.
		EXPECT_EQ(vm.Run("stdin.tell(); stdout.tell()", "streams.nut"), bFiles) << vm.GetError();
		std::string strPath = testing::TempDir() + "sq-io-test.bin";
		std::string strScript = "local f = file(\"" + strPath + "\", \"wb\"); f.writen(42, 'i'); f.close();"
			"local g = file(\"" + strPath + "\", \"rb\"); ::result <- g.readn('i'); g.close()";
		bool bOk = vm.Run(strScript, "io.nut");
		EXPECT_EQ(bOk, bFiles) << vm.GetError();
		if (!bFiles)
		{
			EXPECT_NE(vm.GetError().find("files cannot be opened here"), std::string::npos) << vm.GetError();
			EXPECT_FALSE(vm.Run("loadfile(\"x.nut\")", "load.nut"));
			continue;
		}
		Squirrel::SqValue result;
		ASSERT_TRUE(vm.GetRoot()->Get(vm.Intern("result"), result));
		EXPECT_EQ(result.u.i, 42);
		std::remove(strPath.c_str());
	}
}

TEST(SqVM, DeepStructuresAndHostCallChainsEndWithoutOverflowingTheStack)
{
	Squirrel::SqVM vm;
	// A million nested arrays are freed in a loop, not a recursion.
	EXPECT_TRUE(vm.Run("local a = []; for (local i = 0; i < 1000000; i++) a = [a]; a = null", "nested.nut")) << vm.GetError();
	// Calls that come back through host functions, with or without a script between them, stop
	// with an error.
	for (const char* szScript : {"function f() { return f.acall([this]) } f()", "function c(a, b) { [2, 1].sort(c); return 0 } c(1, 2)",
			 "function f(v) { [1].apply(f) } f(1)", "class A { function _add(o) { return this + o } } A() + 1",
			 "local f = (function() {}).acall; local args = [f]; args.append(args); f.acall(args)"})
	{
		EXPECT_FALSE(vm.Run(szScript, "host.nut")) << szScript;
		EXPECT_NE(vm.GetError().find("stack overflow"), std::string::npos) << szScript << ": " << vm.GetError();
	}
	// tostring as its own _tostring: the innermost falls back to the plain text.
	EXPECT_TRUE(vm.Run("class A {} local a = A(); A._tostring <- a.tostring; ::text <- a.tostring()", "text.nut")) << vm.GetError();
	Squirrel::SqValue text;
	ASSERT_TRUE(vm.GetRoot()->Get(vm.Intern("text"), text));
	ASSERT_EQ(text.m_Type, Squirrel::SqType::String);
	EXPECT_EQ(text.As<Squirrel::SqString>()->m_strText.rfind("(instance : ", 0), 0u);
	EXPECT_TRUE(vm.Run("local x = 1", "after.nut")) << vm.GetError();
}

TEST(SqVM, BuffersOfHostFunctionsStayWithinTheMemoryLimit)
{
	Squirrel::SqVM vm;
	Squirrel::RegisterStringLib(vm);
	size_t printed = 0;
	vm.SetPrint([&printed](const std::string& strText) { printed += strText.size(); });
	int64_t llBefore = Squirrel::SqVM::GetMemoryUsed();
	tMemoryLimit limit(llBefore + (16 << 20));
	const char* szMegabyte = "local s = \"x\"; for (local i = 0; i < 20; i++) s += s;";
	for (std::string strScript : {
			 // 64 MiB of text that never becomes a value, made by a host function called by another.
			 std::string(szMegabyte) + "local f = \"\", args = [this, null]; for (local i = 0; i < 64; i++) { f += \"%s\"; args.append(s) }"
										"args[1] = f; printf.acall(args)",
			 // Half a million backtrack points of the regexp matcher.
			 std::string(szMegabyte) + "regexp(\"x*\").match(s.slice(0, 1 << 19))"})
	{
		EXPECT_FALSE(vm.Run(strScript, "fill.nut")) << strScript;
		EXPECT_NE(vm.GetError().find("out of memory"), std::string::npos) << strScript << ": " << vm.GetError();
	}
	EXPECT_EQ(printed, 0u);
	// What the failed calls were given went with them.
	EXPECT_LT(Squirrel::SqVM::GetMemoryUsed(), llBefore + (256 << 10));
}

TEST(SqVM, ThreadsCountTowardTheMemoryLimit)
{
	Squirrel::SqVM vm;
	int64_t llBefore = Squirrel::SqVM::GetMemoryUsed();
	tMemoryLimit limit(llBefore + (16 << 20));
	// Each thread kept suspended 2,000 calls deep holds its stack and its calls.
	EXPECT_FALSE(vm.Run("function deep(n) { if (n == 0) return suspend(0); local r = deep(n - 1); return r }"
						"local kept = []; for (local i = 0; i < 200; i++) { local t = newthread(deep); t.call(2000); kept.append(t) }",
		"threads.nut"));
	EXPECT_NE(vm.GetError().find("out of memory"), std::string::npos) << vm.GetError();
	// A thread's host function running out of memory leaves the machine on its own stack.
	EXPECT_FALSE(vm.Run("local t = newthread(array); t.call(1 << 24)", "host.nut"));
	EXPECT_NE(vm.GetError().find("out of memory"), std::string::npos) << vm.GetError();
	EXPECT_TRUE(vm.Run("local t = newthread(function() { return suspend(1) + 1 }); t.call(); ::result <- t.wakeup(2)", "after.nut")) << vm.GetError();
	Squirrel::SqValue result;
	ASSERT_TRUE(vm.GetRoot()->Get(vm.Intern("result"), result));
	EXPECT_EQ(result.u.i, 3);
	vm.GetRoot()->Remove(vm.Intern("result"), nullptr);
	EXPECT_LT(Squirrel::SqVM::GetMemoryUsed(), llBefore + (256 << 10));
}

TEST(SqVM, ObjectsCountTowardTheMemoryLimitWithTheirOwnSize)
{
	Squirrel::SqVM vm;
	int64_t llBefore = Squirrel::SqVM::GetMemoryUsed();
	tMemoryLimit limit(llBefore + (12 << 20));
	// 200,000 small objects: the list holding them and their text come to 6 MiB at most, the
	// objects themselves to far more.
	for (const char* szScript : {"local kept = []; for (local i = 0; i < 200000; i++) kept.append({})",
			 "local kept = []; for (local i = 0; i < 200000; i++) kept.append(\"s\" + i)",
			 "local kept = []; for (local i = 0; i < 200000; i++) kept.append(function() {})"})
	{
		EXPECT_FALSE(vm.Run(szScript, "objects.nut")) << szScript;
		EXPECT_NE(vm.GetError().find("out of memory"), std::string::npos) << szScript << ": " << vm.GetError();
	}
	EXPECT_LT(Squirrel::SqVM::GetMemoryUsed(), llBefore + (256 << 10));
}

TEST(SqVM, HostFunctionsRefuseAThisTheyCannotRead)
{
	Squirrel::SqVM vm;
	Squirrel::RegisterStringLib(vm);
	Squirrel::RegisterBlobLib(vm);
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	// Each function is fetched from a value of its type and called on another.
	const tCase cases[] = {
		{"\"abc\".len.call(5)", "'len' cannot be called on a value of type 'integer'"},
		{"(5).tochar.call(\"x\")", "'tochar' cannot be called on a value of type 'string'"},
		{"[1].append.call({}, 2)", "'append' cannot be called on a value of type 'table'"},
		{"({}).rawget.call([], 0)", "'rawget' cannot be called on a value of type 'array'"},
		{"(function() {}).getinfos.call(5)", "'getinfos' cannot be called on a value of type 'integer'"},
		{"class A {} A.getbase.call(1)", "'getbase' cannot be called on a value of type 'integer'"},
		{"class A {} A().getclass.call(1)", "'getclass' cannot be called on a value of type 'integer'"},
		{"class A {} A().weakref().ref.call(1)", "'ref' cannot be called on a value of type 'integer'"},
		{"newthread(print).getstatus.call(5)", "'getstatus' cannot be called on a value of type 'integer'"},
		{"local t = {}.setdelegate({_call = [].len}); t()", "'len' cannot be called on a value of type 'table'"},
		{"regexp.constructor.call([], \"a\")", "the object is not a new instance"},
		{"class R extends regexp { constructor() {} } local r = R(); blob.constructor.call(r); r.match(\"a\")", "the object is not a regexp"},
	};
	for (const tCase& c : cases)
	{
		EXPECT_FALSE(vm.Run(c.m_szScript, "this.nut")) << c.m_szScript;
		EXPECT_NE(vm.GetError().find(c.m_szMessage), std::string::npos) << c.m_szScript << ": " << vm.GetError();
	}
	EXPECT_TRUE(vm.Run("::n <- \"abc\".len() + [1].len() + (5).tochar().len()", "after.nut")) << vm.GetError();
}

TEST(SqValue, AssigningAValueToItselfKeepsItAndItsCount)
{
	Squirrel::SqValue value(new Squirrel::SqArray());
	Squirrel::SqValue& same = value;
	value = same;
	ASSERT_EQ(value.m_Type, Squirrel::SqType::Array);
	EXPECT_EQ(value.u.o->m_uiRefs, 1u);
	// The compiler reuses a register for "clone x", so the machine assigns a value to itself.
	Squirrel::SqVM vm;
	EXPECT_TRUE(vm.Run("local a = clone print; local b = clone [1]", "clone.nut")) << vm.GetError();
}
