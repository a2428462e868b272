// Native modules loaded by the real server: the example module serves JavaScript, Lua and Squirrel, and
// modules that cannot load or that fail leave a warning naming them and nothing registered.
#include <gtest/gtest.h>

#include <csignal>

#include "TestClient/ServerProcess.h"

using namespace std::chrono_literals;
using namespace TestClient;

namespace {

// Each line prints a tagged result that the test finds in the server output. The counter starts at
// 5 and is incremented twice, so both the returned value and the property read 7. The failing line
// checks that FailingModule left no module entry, global, class or constant. The last line passes
// a string to add to provoke its argument error.
const char* const PROBE_JS = R"(
console.log("js add " + module.example.add(2, 3));
console.log("js root " + example.add(4, 5));
console.log("js greet " + example.greet("Ann"));
const counter = new example.Counter(5);
counter.increment();
console.log("js counter " + counter.increment() + " " + counter.value);
console.log("js answer " + EXAMPLE_ANSWER);
console.log("js failing " + typeof module.failing + " " + typeof failingLeak + " " + typeof FailingClass + " " + typeof FAILING_CONSTANT);
try { example.add("x", 1); } catch (e) { console.log("js error " + e.message); }
)";

// pcall returns false and the message, and select(2, ...) keeps only the message for the error
// line.
const char* const PROBE_LUA = R"(
print("lua add " .. module.example.add(2, 3))
print("lua root " .. example.add(4, 5))
print("lua greet " .. example.greet("Ann"))
local counter = example.Counter(5)
counter:increment()
print("lua counter " .. counter:increment() .. " " .. counter.value)
print("lua answer " .. EXAMPLE_ANSWER)
print("lua failing " .. type(module.failing) .. " " .. type(failingLeak) .. " " .. type(FailingClass) .. " " .. type(FAILING_CONSTANT))
print("lua error " .. select(2, pcall(example.add, "x", 1)))
)";

// The in operator prints false for each name FailingModule might have left in module, the root
// table or the constant table.
const char* const PROBE_SQUIRREL = R"(
print("sq add " + module.example.add(2, 3) + "\n")
print("sq root " + example.add(4, 5) + "\n")
print("sq greet " + example.greet("Ann") + "\n")
local counter = example.Counter(5)
counter.increment()
print("sq counter " + counter.increment() + " " + counter.value + "\n")
print("sq answer " + EXAMPLE_ANSWER + "\n")
print("sq failing " + ("failing" in module) + " " + ("failingLeak" in getroottable()) + " " + ("FailingClass" in getroottable()) + " " +
	("FAILING_CONSTANT" in getconsttable()) + "\n")
try { example.add("x", 1) } catch (e) { print("sq error " + e + "\n") }
)";

}

TEST(Modules, AModuleServesEveryEngineAndBrokenOnesLeaveNothingBehind)
{
	ServerProcess server;
	std::string strDir = server.GetWorkDir();
	// Copies the example module and the two test modules into the work directory's modules folder,
	// with the binary beside it.
	ASSERT_EQ(system(("mkdir -p '" + strDir + "/modules' && cp '" ASTREL_MODULE_DIR "/modules/example.so' '" ASTREL_MODULE_DIR
					  "/testmodules/FailingModule.so' '" ASTREL_MODULE_DIR "/testmodules/NoEntryModule.so' '" + strDir + "/modules/' && cp '" +
					  ServerProcess::DefaultBinary() + "' '" + strDir + "/Server'")
						 .c_str()),
		0);
	server.WriteFile("resources/probe/meta.xml", "<meta><script src='probe.js' type='server' language='javascript'/></meta>");
	server.WriteFile("resources/probe/probe.js", PROBE_JS);
	server.WriteFile("resources/probe_lua/meta.xml", "<meta><script src='probe.lua' type='server' language='lua'/></meta>");
	server.WriteFile("resources/probe_lua/probe.lua", PROBE_LUA);
	server.WriteFile("resources/probe_sq/meta.xml", "<meta><script src='probe.nut' type='server' language='squirrel'/></meta>");
	server.WriteFile("resources/probe_sq/probe.nut", PROBE_SQUIRREL);
	// Five module entries: one that loads, one that fails to register, one without an entry point,
	// one whose file is absent, and one with no src. The test expects 1/5 loaded and 4 failed.
	server.WriteFile("server.xml",
		"<server><modules>"
		"<module src='modules/example'/><module src='modules/FailingModule'/><module src='modules/NoEntryModule'/>"
		"<module src='modules/missing'/><module/>"
		"</modules><resources><resource src='probe'/><resource src='probe_lua'/><resource src='probe_sq'/></resources></server>");
	ASSERT_TRUE(server.Start(strDir + "/Server", {"-port", std::to_string(ServerProcess::FindFreeUdpPort())}));
	ASSERT_TRUE(server.WaitForLine("Resources loaded", 20s)) << server.GetOutput();
	// Waits for the last Squirrel line, so every probe has run before the stop. Its result is not
	// checked because the checks below report any missing line.
	server.WaitForLine("sq error", 5s);
	// The server is stopped before checking, so the whole output is in hand.
	server.Signal(SIGINT);
	EXPECT_EQ(server.WaitForExit(20s), 0) << server.GetOutput();

	for (const char* szLine : {
			 "Loading modules...",
			 "example module registered",
			 "Loaded module modules/example",
			 "Module modules/FailingModule.so failed to register: the failing module gives up",
			 "Error loading module modules/FailingModule!",
			 "'RegisterModule' undefined in module modules/NoEntryModule.so!",
			 "Module modules/missing.so failed to load!",
			 "Error loading module: attribute src not defined!",
			 "1/5 Modules loaded, 4 failed",
			 "js add 5",
			 "js root 9",
			 "js greet Hello, Ann!",
			 "js counter 7 7",
			 "js answer 42",
			 "js failing undefined undefined undefined undefined",
			 "lua add 5",
			 "lua root 9",
			 "lua greet Hello, Ann!",
			 "lua counter 7 7",
			 "lua answer 42",
			 "lua failing nil nil nil nil",
			 "sq add 5",
			 "sq root 9",
			 "sq greet Hello, Ann!",
			 "sq counter 7 7",
			 "sq answer 42",
			 "sq failing false false false false",
		 })
		EXPECT_TRUE(server.HasLine(szLine)) << szLine << "\n" << server.GetOutput();
	EXPECT_TRUE(server.HasLine("js error Expected integer for argument 1")) << server.GetOutput();
	EXPECT_TRUE(server.HasLine("lua error Expected integer for argument 1")) << server.GetOutput();
	bool bSquirrelError = false;
	for (const std::string& strLine : server.GetLines())
		bSquirrelError |= strLine.find("sq error") != std::string::npos && strLine.find("Expected integer for argument 1") != std::string::npos;
	EXPECT_TRUE(bSquirrelError) << server.GetOutput();
}
