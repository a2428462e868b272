/*
 * Tests the Squirrel scripting engine end to end. A fixture wires a Context, CScripting, the
 * engine and server event handlers together, and registers the test natives, a constant, a Thing
 * class and a settings namespace. It then defines all classes and opens two environments, "test"
 * and "other". Each test runs script text through Run, which captures standard output and checks
 * success, then searches the printed text or the values scripts passed to record, gathered in
 * m_Recorded. The cases cover error messages, time and memory limits, conversions both ways,
 * per-resource roots, locked shared classes, console streams, and values held after their
 * environment or engine is gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../src/SquirrelScripting/SqEngine.h"
#include "Engine/DefineHandlers.h"
#include "Engine/ScriptingTestSupport.h"
#include "Engine/StdoutCapture.h"
#include "Scripting/EventHandlers.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// Fixture shared by the TEST_F cases: gtest builds a fresh one for every test, so each test gets
// its own engine with the same natives and two environments, and state a script leaves behind
// never reaches another test.
class SqScriptingTest : public testing::Test
{
protected:
	// Members are built in declaration order: Context, then CScripting, then the engine and event
	// handlers. Each of these constructors takes a pointer to one built before it, so reordering
	// the fields would hand them unbuilt objects.
	SqScriptingTest() : m_Scripting(&m_Context), m_Squirrel(&m_Scripting), m_Events(&m_Scripting)
	{
		m_Context.SetConsoleColours(false);
		// Set before anything else uses the global context and cleared again in the destructor, so
		// it never points at a fixture that is gone.
		GGlobal.m_pContext = &m_Context;
		m_Events.CreateServerEventTypes();
		// The first test reads this through a script as MY_CONSTANT and expects 7.
		m_Defines.Define("MY_CONSTANT", 7);
		m_Scripting.SetDefineHandlers(&m_Defines);
		ReflectedNamespace* pGlobal = m_Scripting.GetGlobal();
		RegisterTestNatives(pGlobal, &m_Recorded);
		// Thing has one property, fixed, whose getter always returns 42; the readonly case in the
		// first test expects assigning to it to fail.
		ReflectedClass* pThing = pGlobal->NewClass("Thing", nullptr);
		pThing->AddProperty(nullptr, "fixed", ARGUMENT_INTEGER, [](CNativeState* pState, int32_t, void*) {
			pState->ReturnNumber(int32_t(42));
			return true;
		}, nullptr);
		// The constructor looks Thing up by name at call time and gives the new object that class,
		// so Thing() in a script yields an instance whose fixed reads 42.
		pThing->RegisterConstructor("t", [](CNativeState* pState, int32_t, void*) {
			Strong<CBaseObject> pObject = Adopt(new CBaseObject());
			pObject->SetReflectedClass(pState->GetScripting()->GetGlobal()->GetClass("Thing"));
			pState->ReturnObject(pObject);
			return true;
		});
		ReflectedNamespace* pSettings = pGlobal->AddNamespace("settings");
		// settings.level always reads 3; writing an unknown property of this namespace is expected
		// to fail with "Property nothing not found."
		pSettings->AddProperty(nullptr, "level", ARGUMENT_INTEGER, [](CNativeState* pState, int32_t, void*) {
			pState->ReturnNumber(int32_t(3));
			return true;
		}, nullptr);
		// The engine is added and the classes defined before any environment is created, and the
		// environments below come from the engine only after this point.
		m_Scripting.AddVM(m_Squirrel.GetEngineId(), &m_Squirrel);
		EXPECT_TRUE(m_Scripting.DefineAllClasses());
		// The runaway-loop and out-of-memory cases rely on these limits to end; with 64 MiB,
		// appending 100 arrays of a million entries cannot fit.
		m_Squirrel.SetTimeLimit(300);
		m_Squirrel.SetMemoryLimit(64u * 1024 * 1024);
		// Run uses the first environment unless told otherwise; the second is used as another
		// resource in the isolation tests.
		m_pEnvironment = static_cast<CSqScriptEnvironment*>(m_Squirrel.CreateEnvironment("test"));
		m_pOther = static_cast<CSqScriptEnvironment*>(m_Squirrel.CreateEnvironment("other"));
	}
	// Recorded values are released and event handlers removed while the engine and environments
	// still exist. The environments are then destroyed before the global context is cleared.
	~SqScriptingTest() override
	{
		m_Recorded.clear();
		m_Events.RemoveHandlers(nullptr);
		m_pEnvironment->Destroy();
		m_pOther->Destroy();
		GGlobal.m_pContext = nullptr;
	}

	// Runs a script under the chunk name test.nut, which error messages quote, and returns
	// everything it printed. A result other than bExpectSuccess fails the test with the script and
	// its output, but the output is returned either way so callers can still search it.
	std::string Run(const std::string& strScript, bool bExpectSuccess = true, CSqScriptEnvironment* pEnvironment = nullptr)
	{
		StdoutCapture capture;
		bool bResult = (pEnvironment ? pEnvironment : m_pEnvironment)->DoString(strScript, "test.nut");
		std::string strOutput = capture.Finish();
		EXPECT_EQ(bResult, bExpectSuccess) << strScript << "\n" << strOutput;
		return strOutput;
	}

	Context m_Context;
	CDefineHandlers m_Defines;
	CScripting m_Scripting;
	CSqScripting m_Squirrel;
	EventHandlers::CEventHandlers m_Events;
	CSqScriptEnvironment* m_pEnvironment = nullptr;
	CSqScriptEnvironment* m_pOther = nullptr;
	// Values the scripts pass to record, in call order; tests index into it or take back().
	std::vector<Strong<CArgument>> m_Recorded;
};

}

TEST_F(SqScriptingTest, ScriptsCallNativesAndPrint)
{
	// add(2, 3) returns 5, which Squirrel joins to the string, so the output holds "sum 5".
	std::string strOutput = Run("print(\"sum \" + add(2, 3) + \"\\n\")");
	EXPECT_NE(strOutput.find("sum 5"), std::string::npos) << strOutput;
	// Vec3(1, 2, 3) has y 2 and length sqrt(14), about 3.74, so the line starts "2 true"; typeof
	// and instanceof are expected to give Vec3 and true.
	strOutput = Run("local v = Vec3(1, 2, 3); print(v.y + \" \" + (v.length > 3) + \" \" + v + \" \" + typeof v + \" \" + (v instanceof Vec3))");
	EXPECT_NE(strOutput.find("2 true"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find(" Vec3 true"), std::string::npos) << strOutput;
	EXPECT_NE(Run("print(settings.level + \" \" + MY_CONSTANT)").find("3 7"), std::string::npos);
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	// Each script must fail and print its message. The out-of-memory cases keep values until the
	// 64 MiB limit: for example, a string doubled 20 times is 1 MiB, so about 64 appends of it
	// exceed the limit.
	const tCase cases[] = {
		{"local t = Thing(); t.fixed = 1", "property 'fixed' readonly"},
		{"add(\"a\", 1)", "Expected integer for argument 1"},
		{"x = = 1", "sqvm: 'test.nut' (Ln:1 Col:"},
		{"local t = Thing(); print(t.nothing)", "the index 'nothing' does not exist"},
		{"settings.nothing = 1", "Property nothing not found."},
		{"class Mine extends Vec3 {}", "this class cannot be inherited"},
		{"local v = clone Thing()", "instances of this class cannot be cloned"},
		{"Thing.constructor.call({})", "the object is not a class instance"},
		{"class Plain {}; record(Plain())", "the object is not a class instance"},
		{"function f() { throw \"deep\" } function g() { f() } g()", "Stack Dump:"},
		// A runaway recursion's dump keeps its first and last frames, not thousands of lines.
		{"function f() { return f() + 1; } f()", "more frames"},
		{"while (true) {}", "script timed out"},
		// Past the limit the loop's own frame fails too, not only the handler it calls through a native.
		{"addEventHandler(\"OnPlayerJoined\", function(event) {}); while (true) { try { triggerEvent(\"OnPlayerJoined\"); } catch (e) {} }",
			"script timed out"},
		{"addEventHandler(\"OnPlayerJoined\", function(event) { for (local i = 0; i < 10000; i++) {} }); while (true) triggerEvent(\"OnPlayerJoined\");",
			"script timed out"},
		{"local kept = {}; local s = \"x\"; for (local i = 0; i < 16; i++) s = s + s; local n = 0; while (true) { kept[n] <- s + n; n++ }",
			"out of memory"},
		{"local kept = []; for (local i = 0; i < 100; i++) kept.append(array(1000000, i))", "out of memory"},
		{"local kept = []; local s = \"x\"; for (local i = 0; i < 20; i++) s = s + s; while (true) kept.append(s + kept.len())", "out of memory"},
	};
	for (const tCase& c : cases)
	{
		strOutput = Run(c.m_szScript, false);
		EXPECT_NE(strOutput.find(c.m_szMessage), std::string::npos) << c.m_szScript << "\n" << strOutput;
	}
	// Past the memory limit the script failed, the machine let go of what it made, and works on.
	EXPECT_LT(m_Squirrel.GetMemoryUsed(), 8u * 1024 * 1024);
	// Nonzero shows the engine still holds its own state after the failed scripts' memory was
	// released.
	EXPECT_GT(m_Squirrel.GetMemoryUsed(), 0u);
	EXPECT_NE(Run("print(\"after \" + add(1, 1))").find("after 2"), std::string::npos);
	strOutput = Run("function f() { throw \"deep\" } function g() { f() } g()", false);
	EXPECT_NE(strOutput.find("[0]: function [f()] test.nut line [1]"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find("[1]: function [g()] test.nut line [1]"), std::string::npos) << strOutput;
}

TEST_F(SqScriptingTest, BlobsCountTowardTheMemoryLimit)
{
	// Lowered to 16 MiB so each script below, which would reach 32 or 64 MiB, fails well before
	// its loop ends.
	m_Squirrel.SetMemoryLimit(16u * 1024 * 1024);
	// 32 or 64 MiB of blobs, each under a blob's own size limit: made, resized, grown by writes
	// and read into new blobs, they fail past the engine's limit.
	for (const char* szScript : {"local kept = []; for (local i = 0; i < 64; i++) kept.append(blob(1 << 20))",
			 "local kept = []; for (local i = 0; i < 64; i++) { local b = blob(); b.resize(1 << 20); kept.append(b) }",
			 "local chunk = blob(1 << 20), b = blob(); for (local i = 0; i < 32; i++) b.writeblob(chunk)",
			 "local source = blob(1 << 20), kept = []; for (local i = 0; i < 64; i++) { source.seek(0); kept.append(source.readblob(1 << 20)) }"})
	{
		std::string strOutput = Run(szScript, false);
		EXPECT_NE(strOutput.find("out of memory"), std::string::npos) << szScript << "\n" << strOutput;
	}
	// The engine let go of them and goes on; a resource's figure holds its blobs.
	EXPECT_LT(m_Squirrel.GetMemoryUsed(), 8u * 1024 * 1024);
	// blob(4 << 20) is 4194304 bytes; writing one integer into it leaves its length unchanged, and
	// the global slot kept keeps it alive for the measurement.
	EXPECT_NE(Run("kept <- blob(4 << 20); kept.writen(7, 'i'); print(\"after \" + kept.len())").find("after 4194304"), std::string::npos);
	// MeasureMemory fills each environment's m_ullMemoryBytes; this one must count at least the 4
	// MiB blob it holds.
	m_Squirrel.MeasureMemory();
	EXPECT_GE(m_pEnvironment->m_ullMemoryBytes, 4u << 20);
}

TEST_F(SqScriptingTest, ValuesTravelBothWays)
{
	// Ten values go through record in order, so m_Recorded indexes 0 to 9 match the calls; index
	// 8, true, is not checked.
	Run("record([1, 2, [3]]); record({x = 1}); record(2147483646); record(2147483647); record(-4294967295); record(1.5);"
		"local b = blob(3); b[0] = 65; record(b); record(null); record(true); record(\"text\")");
	ASSERT_EQ(m_Recorded.size(), 10u);
	ASSERT_TRUE(m_Recorded[0]->IsArray());
	EXPECT_EQ(static_cast<CArgumentArray*>(m_Recorded[0].GetPointer())->GetArrayCount(), 3u);
	EXPECT_EQ(Describe(m_Recorded[1]), "{x:1}") << "a table is a map";
	// 2147483646 comes through as ARGUMENT_INTEGER, while 2147483647 already comes through as
	// ARGUMENT_LONGINTEGER.
	EXPECT_EQ(m_Recorded[2]->GetType(), ARGUMENT_INTEGER);
	EXPECT_EQ(m_Recorded[3]->GetType(), ARGUMENT_LONGINTEGER);
	EXPECT_EQ(Describe(m_Recorded[4]), "-4294967295L") << "below 32 bits, an integer is kept whole too";
	// -4294967295 is -(2^32 - 1); its low 32 bits in two's complement are 1, which is what
	// ToNumber into an int32_t gives.
	int32_t iLow = 0;
	m_Recorded[4]->ToNumber(&iLow);
	EXPECT_EQ(iLow, 1) << "natives that take 32 bits take the low ones";
	EXPECT_EQ(m_Recorded[5]->GetType(), ARGUMENT_FLOAT);
	// blob(3) with b[0] = 65 arrives as three bytes, the first of them 65.
	ASSERT_EQ(m_Recorded[6]->GetType(), ARGUMENT_BYTES);
	size_t length = 0;
	const uint8_t* pBytes = static_cast<const uint8_t*>(m_Recorded[6]->ToBytes(&length));
	ASSERT_EQ(length, 3u);
	EXPECT_EQ(pBytes[0], 65);
	EXPECT_EQ(m_Recorded[7]->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(m_Recorded[9]->GetType(), ARGUMENT_STRING);
	// Back the other way: vectors become instances, bytes blobs, a map a table.
	std::string strOutput = Run("local m = echo(Vec3(4, 5, 6)); local b = blob(2); b[1] = 9; local c = echo(b);"
								"print(m.x + \" \" + (m instanceof Vec3) + \" \" + c.len() + \" \" + c[1] + \" \" + echo({a = 1}).a + \" \" + echo([1, [2]])[1][0])");
	EXPECT_NE(strOutput.find("4 true 2 9 1 2"), std::string::npos) << strOutput;
	// A self-holding array stops at the depth limit with an error.
	strOutput = Run("local a = [1]; a.append(a); record(a)", false);
	EXPECT_NE(strOutput.find("nested deeper than"), std::string::npos) << strOutput;
}

TEST_F(SqScriptingTest, TablesBecomeMapsOfTheirOwnSlots)
{
	// Each row is a script that records one table and the text Describe must give for it. Only
	// integer and string keys survive, integer keys appearing as -1 then 10, and float and bool
	// keys are dropped. Delegate slots are left out, floats print with f, and a script class
	// instance becomes undefined.
	const struct
	{
		const char* m_szScript;
		const char* m_szRecorded;
	} rows[] = {
		{"record({})", "{}"},
		{"record({a = 1, b = \"x\", c = [true, null], d = {e = 2.5}})", "{a:1,b:'x',c:[true,null],d:{e:2.5f}}"},
		{"local t = {}; t[10] <- \"b\"; t[-1] <- \"d\"; t[2.5] <- \"c\"; t[true] <- \"e\"; record(t)", "{-1:'d',10:'b'}"},
		{"local t = {own = 1}; t.setdelegate({inherited = 2}); record(t)", "{own:1}"},
		{"class P { x = 1 }; record({p = P(), f = function() {}})", "{f:function,p:undefined}"},
	};
	for (const auto& row : rows)
	{
		// Cleared per row so the single recorded value is at index 0.
		m_Recorded.clear();
		Run(row.m_szScript);
		ASSERT_EQ(m_Recorded.size(), 1u) << row.m_szScript;
		EXPECT_EQ(Describe(m_Recorded[0]), row.m_szRecorded) << row.m_szScript;
	}
	// A table holding itself hits the 32-level depth limit.
	EXPECT_NE(Run("local t = {}; t.self <- t; record(t)", false).find("value nested deeper than 32 levels"), std::string::npos);
	// Each of the 24 wraps doubles the paths to the empty table, so walked as a tree the value
	// reaches 2^24 leaves, well over 1048576 (2^20) values, while its depth of 24 stays under the
	// 32-level limit.
	EXPECT_NE(Run("local t = {}; for (local i = 0; i < 24; i++) t = {l = t, r = t}; record(t)", false).find("value holds more than 1048576 values"),
		std::string::npos);
}

TEST_F(SqScriptingTest, EachResourceHasItsOwnRootAndConstants)
{
	// Globals, an enum and a constant made by the other resource. The failures below show none of
	// them reach the test environment, and neither do host functions such as getenv, system, file,
	// dofile or remove.
	Run("shared <- \"mine\"; enum Colour { Red = 5 }; const LOCAL = 9", true, m_pOther);
	EXPECT_NE(Run("print(shared + \" \" + Colour.Red + \" \" + LOCAL)", true, m_pOther).find("mine 5 9"), std::string::npos);
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	const tCase cases[] = {
		{"print(shared)", "the index 'shared' does not exist"},
		{"print(Colour.Red)", "the index 'Colour' does not exist"},
		{"print(LOCAL)", "the index 'LOCAL' does not exist"},
		{"getenv(\"HOME\")", "the index 'getenv' does not exist"},
		{"system(\"true\")", "the index 'system' does not exist"},
		{"file(\"/etc/passwd\", \"r\")", "the index 'file' does not exist"},
		{"dofile(\"/etc/passwd\")", "the index 'dofile' does not exist"},
		{"remove(\"/tmp/x\")", "the index 'remove' does not exist"},
	};
	for (const tCase& c : cases)
	{
		std::string strOutput = Run(c.m_szScript, false);
		EXPECT_NE(strOutput.find(c.m_szMessage), std::string::npos) << c.m_szScript << "\n" << strOutput;
	}
	// The root holds the 65 entries and the API, nothing of the machine's own beyond them.
	std::string strOutput = Run("local n = 0; foreach (k, v in getroottable()) if (k == \"getenv\" || k == \"loadfile\") n++; print(\"extra \" + n);"
								"print(\" \" + (\"regexp\" in getroottable()) + \" \" + (\"add\" in getroottable()) + \" \" + PI + \" \" + RAND_MAX)");
	EXPECT_NE(strOutput.find("extra 0\n true true 3.14159"), std::string::npos) << strOutput;
	// A root table handed over through native code arrives as a copy: changing it changes nothing
	// of the giver's.
	Run("record(getroottable())", true, m_pOther);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->Add(m_Recorded.back());
	Run("seen <- null; function take(t) { seen = t } record(take)");
	ASSERT_TRUE(m_Recorded.back()->ToFunction()->Call(pArguments, nullptr));
	EXPECT_NE(Run("print(\"seen \" + seen.shared); seen.shared = \"changed\"").find("seen mine"), std::string::npos);
	EXPECT_NE(Run("print(\"still \" + shared)", true, m_pOther).find("still mine"), std::string::npos);
	// A function shared with another resource runs with its own root, not the caller's.
	Run("function peek() { return shared } record(peek)", true, m_pOther);
	CReturnValue result;
	ASSERT_TRUE(m_Recorded.back()->ToFunction()->Call(nullptr, &result));
	EXPECT_STREQ(result.GetAt(0)->ToString(), "mine");
	// An error handler or debug hook hears of its own resource's scripts only: called during
	// another's, it would run with that resource's root table.
	Run("seterrorhandler(function(e) { print(\"handler saw \" + e + \" in \" + (\"shared\" in getroottable())) });"
		"setdebughook(function(type, source, line, name) { if (type == 'l') print(\"hook saw \" + source) })",
		true, m_pOther);
	// Only the other resource installed a handler and hook, so this failure in the test
	// environment prints no "saw". The next throw, in the other resource, reaches both, and the
	// handler finds shared in its root.
	strOutput = Run("local x = 1\nthrow \"mine\"", false);
	EXPECT_EQ(strOutput.find("saw"), std::string::npos) << strOutput;
	strOutput = Run("throw \"theirs\"", false, m_pOther);
	EXPECT_NE(strOutput.find("handler saw theirs in true"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find("hook saw test.nut"), std::string::npos) << strOutput;
	// Unreachable cycles are collected, never handed to another resource.
	Run("local a = {secret = \"theirs\"}; a.self <- a; a = null", true, m_pOther);
	EXPECT_NE(Run("print(\"resurrected \" + resurrectunreachable())").find("resurrected null"), std::string::npos);
	// setroottable keeps to the resource that called it.
	Run("setroottable({print = print, marker = 1})");
	EXPECT_NE(Run("print(\"other \" + shared)", true, m_pOther).find("other mine"), std::string::npos);
}

TEST_F(SqScriptingTest, SharedClassesCannotBeChangedByAResource)
{
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	// Each way of adding, replacing, deleting or setting attributes on a shared class must fail
	// with the class's name. This covers Vec3 and Thing, blob, regexp, and file reached through
	// stdout's class.
	const tCase cases[] = {
		{"Vec3.injected <- function() { return 1 }", "class 'Vec3' cannot be changed"},
		{"Vec3.injected = 1", "class 'Vec3' cannot be changed"},
		{"Vec3.constructor = function(...) {}", "class 'Vec3' cannot be changed"},
		{"Vec3.distance <- function(o) { return -1 }", "class 'Vec3' cannot be changed"},
		{"Vec3.rawset(\"_get\", function(k) { return 0 })", "class 'Vec3' cannot be changed"},
		{"Vec3.newmember(\"injected\", 1)", "class 'Vec3' cannot be changed"},
		{"Vec3.rawnewmember(\"injected\", 1, {doc = 1}, true)", "class 'Vec3' cannot be changed"},
		{"Vec3.setattributes(null, {owner = \"me\"})", "class 'Vec3' cannot be changed"},
		{"Vec3.setattributes(\"distance\", {owner = \"me\"})", "class 'Vec3' cannot be changed"},
		{"delete Vec3.distance", "class 'Vec3' cannot be changed"},
		{"Thing.injected <- 1", "class 'Thing' cannot be changed"},
		{"blob.injected <- 1", "class 'blob' cannot be changed"},
		{"regexp.rawset(\"match\", function(s) { return true })", "class 'regexp' cannot be changed"},
		{"stdout.getclass().writeblob <- function(b) {}", "class 'file' cannot be changed"},
	};
	for (const tCase& c : cases)
	{
		std::string strOutput = Run(c.m_szScript, false);
		EXPECT_NE(strOutput.find(c.m_szMessage), std::string::npos) << c.m_szScript << "\n" << strOutput;
	}
	// Another resource finds them as they were, and its instances' properties still take values.
	std::string strOutput = Run("local v = Vec3(1, 2, 3); v.y = 5; print(\"seen \" + (\"injected\" in Vec3) + \" \" + v.y + \" \" +"
								"v.distance(Vec3(1, 5, 3)) + \" \" + Vec3.getattributes(null) + \" \" + Vec3.getattributes(\"distance\") + \" \" +"
								"(\"injected\" in blob) + \" \" + regexp(\"a+\").match(\"b\") + \" \" + Thing().fixed)",
		true, m_pOther);
	EXPECT_NE(strOutput.find("seen false 5 0 null null false false 42"), std::string::npos) << strOutput;
	// A class a script derives from a shared one is its own, open until instantiated.
	strOutput = Run("class Mine extends blob { } Mine.extra <- 7; print(\"mine \" + Mine(4).extra + \" \" + (\"extra\" in blob))");
	EXPECT_NE(strOutput.find("mine 7 false"), std::string::npos) << strOutput;
}

TEST_F(SqScriptingTest, ConsoleStreamsAreOnlyWrittenTo)
{
	// No standard input (a read would wait for the server's console), and the console streams,
	// which may be redirected to a log, are written without rewinding, measuring or closing.
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	// Each script must fail with its message: stdin is absent from the root, stdout and stderr
	// refuse seek, tell, len, reads, eos and close, and the constructor and close refuse objects
	// of the wrong kind.
	const tCase cases[] = {
		{"local s = stdin", "the index 'stdin' does not exist"},
		{"stdout.seek(0, 'b')", "the stream cannot seek"},
		{"stderr.seek(0, 'e')", "the stream cannot seek"},
		{"stdout.tell()", "the stream cannot seek"},
		{"stdout.len()", "the stream cannot seek"},
		{"stdout.readn('c')", "the stream cannot be read"},
		{"stderr.readblob(1)", "the stream cannot be read"},
		{"stdout.eos()", "the stream cannot be read"},
		{"stdout.close()", "the stream cannot be closed"},
		// Nor through the class: another stream in place of the console's, or a blob as a file.
		{"blob.constructor.call(stdout)", "the object is not a new instance"},
		{"blob.constructor.call({})", "the object is not a new instance"},
		{"stdout.getclass().close.call(blob(8))", "a file is expected"},
	};
	for (const tCase& c : cases)
	{
		std::string strOutput = Run(c.m_szScript, false);
		EXPECT_NE(strOutput.find(c.m_szMessage), std::string::npos) << c.m_szScript << "\n" << strOutput;
	}
	// Writing is still allowed: the characters of "written" go into a blob one byte each and then
	// to stdout, where the capture sees them.
	std::string strOutput = Run("local b = blob(); foreach (c in \"written\") b.writen(c, 'c'); stdout.writeblob(b); stderr.flush()");
	EXPECT_NE(strOutput.find("written"), std::string::npos) << strOutput;
}

TEST_F(SqScriptingTest, AnInstanceOwnsItsObjectAndIsReused)
{
	// A native Vec3 object starts with one reference, held by pObject.
	Strong<CBaseObject> pObject = Construct(&m_Scripting, m_Scripting.GetVector3DClass(), Args().Float(1).Float(2).Float(3));
	ASSERT_FALSE(pObject.IsNull());
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	// pArguments holds the second reference.
	pArguments->AddObject(pObject);
	Run("kept <- null; same <- null; function keep(o) { if (kept != null) same = (kept == o); kept = o } record(keep)");
	CFunction* pKeep = m_Recorded.back()->ToFunction();
	// After the first call the script instance made for the object holds a third, and kept keeps
	// that instance alive.
	EXPECT_TRUE(pKeep->Call(pArguments, nullptr));
	EXPECT_EQ(pObject->GetRefCount(), 3) << "the instance owns a reference";
	EXPECT_TRUE(pKeep->Call(pArguments, nullptr));
	// The second call with the same object hands the script the same instance, so kept == o was
	// true.
	EXPECT_NE(Run("print(\"same \" + same)").find("same true"), std::string::npos);
	Run("kept = null");
	// Dropping kept and the argument array must bring the count back to the local pointer's one,
	// which shows the instance let go of its reference.
	pArguments.SetNull();
	EXPECT_EQ(pObject->GetRefCount(), 1);
}

TEST_F(SqScriptingTest, AFunctionOfAStoppedResourceIsRefusedNotFreed)
{
	// A third environment, destroyed and collected while C++ still holds the function it recorded.
	CSqScriptEnvironment* pDoomed = static_cast<CSqScriptEnvironment*>(m_Squirrel.CreateEnvironment("doomed"));
	Run("function hello() { return 1 } record(hello)", true, pDoomed);
	Strong<CArgument> pFunction = m_Recorded.back();
	pDoomed->Destroy();
	m_Squirrel.CollectGarbage();
	StdoutCapture capture;
	CReturnValue result;
	// Call fails and prints a message naming the stopped resource instead of running the function.
	EXPECT_FALSE(pFunction->ToFunction()->Call(nullptr, &result));
	EXPECT_NE(capture.Finish().find("stopped resource doomed"), std::string::npos);
}

// Builds a whole scripting stack in an inner scope and records four script values. The stack is
// then destroyed while recorded still holds those values.
TEST(SqScriptingLifetime, ValuesAndObjectsHeldPastTheMachineAreLetGoSafely)
{
	Context context;
	context.SetConsoleColours(false);
	GGlobal.m_pContext = &context;
	std::vector<Strong<CArgument>> recorded;
	{
		CScripting scripting(&context);
		RegisterTestNatives(scripting.GetGlobal(), &recorded);
		CSqScripting squirrel(&scripting);
		scripting.AddVM(squirrel.GetEngineId(), &squirrel);
		ASSERT_TRUE(scripting.DefineAllClasses());
		CSqScriptEnvironment* pEnvironment = static_cast<CSqScriptEnvironment*>(squirrel.CreateEnvironment("early"));
		ASSERT_TRUE(pEnvironment->DoString(
			"kept <- Vec3(1, 2, 3); class Kept {}; record(Kept); record(function() { return 1 }); record(kept); record({a = [1, 2]})", "early.nut"));
		ASSERT_EQ(recorded.size(), 4u);
		pEnvironment->Destroy();
		// Garbage collection runs before the scope ends and destroys the engine.
		scripting.CollectGarbage();
	}
	// The machine is gone: the class is no longer reachable, the function refuses, the vector
	// is a plain value and the table a map of its own.
	Strong<CArgument> pCopy = Adopt(recorded[0]->Clone());
	EXPECT_EQ(pCopy->GetType(), ARGUMENT_NIL);
	CReturnValue result;
	EXPECT_FALSE(recorded[1]->ToFunction()->Call(nullptr, &result));
	EXPECT_EQ(recorded[2]->GetType(), ARGUMENT_VECTOR3D);
	EXPECT_EQ(Describe(Strong<CArgument>(Adopt(recorded[3]->Clone()))), "{a:[1,2]}");
	// Recorded values are released before the global context is cleared.
	recorded.clear();
	GGlobal.m_pContext = nullptr;
}
