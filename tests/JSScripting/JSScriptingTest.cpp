/*
 * Runs JavaScript through CJSScripting in one fixture environment and checks what scripts and
 * native code see of each other: value conversion both ways, errors and where they point, time and
 * memory limits, object lifetimes, NaN payloads, memory measuring, and API classes that refuse
 * changes. The fixture wires Context, CScripting, the JS engine and the event handlers together,
 * registers the test natives and a Counted class, and creates the environment. Run executes a
 * script with stdout captured, so tests search the logged text, and m_Recorded collects the values
 * native code was handed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../src/JSScripting/JSEngine.h"
#include "Engine/ScriptingTestSupport.h"
#include "Engine/StdoutCapture.h"
#include "Scripting/EventHandlers.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// Counts its live instances, to see when the engine lets go of a native object.
class CCounted : public CBaseObject
{
public:
	// Each instance adds one to s_iLive and its destructor subtracts one, so tests compare the
	// count before and after.
	explicit CCounted(ReflectedClass* pClass) { SetReflectedClass(pClass); ++s_iLive; }
	~CCounted() override { --s_iLive; }
	static int s_iLive;
};
int CCounted::s_iLive = 0;

class JSScriptingTest : public testing::Test
{
protected:
	// Members start in their declared order, which matches this list; each one takes a pointer to
	// a member built before it.
	JSScriptingTest() : m_Scripting(&m_Context), m_JS(&m_Scripting), m_Events(&m_Scripting)
	{
		m_Context.SetConsoleColours(false);
		// Points the global context at the fixture's own context; the destructor clears it again.
		GGlobal.m_pContext = &m_Context;
		m_Events.CreateServerEventTypes();
		ReflectedNamespace* pGlobal = m_Scripting.GetGlobal();
		// m_Recorded is handed to the test natives as well; the tests read what the script-level
		// record calls left there.
		RegisterTestNatives(pGlobal, &m_Recorded);
		m_pCountedClass = pGlobal->NewClass("Counted", nullptr);
		m_pCountedClass->RegisterConstructor("t", [](CNativeState* pState, int32_t, void* pUser) {
			// The class arrives as pUser, so each new object reports the Counted class.
			Strong<CCounted> pObject = Adopt(new CCounted(static_cast<ReflectedClass*>(pUser)));
			pState->ReturnObject(pObject);
			return true;
		}, m_pCountedClass);
		// A method runs in the realm of the classes, not the script's.
		m_pCountedClass->RegisterFunction("record", "t.", [](CNativeState* pState, int32_t, void* pUser) {
			// The argument is cloned so the recorded value outlives the call.
			static_cast<std::vector<Strong<CArgument>>*>(pUser)->push_back(Adopt(pState->GetArgument(0)->Clone()));
			return true;
		}, &m_Recorded);
		m_Scripting.AddVM(m_JS.GetEngineId(), &m_JS);
		EXPECT_TRUE(m_Scripting.DefineAllClasses());
		// The fixture's limit is 500; the memory tests raise it to 60000.
		m_JS.SetTimeLimit(500);
		m_pEnvironment = static_cast<CJSScriptEnvironment*>(m_JS.CreateEnvironment("test"));
	}
	~JSScriptingTest() override
	{
		// Recorded values, which can hold script functions, are released before the environment is
		// destroyed.
		m_Recorded.clear();
		if (m_pEnvironment)
			m_pEnvironment->Destroy();
		GGlobal.m_pContext = nullptr;
	}

	// Runs a script; the text it logged comes back.
	std::string Run(const char* szScript, bool bExpectSuccess = true)
	{
		StdoutCapture capture;
		// test.js is the name that error reports show after File.
		bool bResult = m_pEnvironment->DoString(szScript, "test.js");
		std::string strOutput = capture.Finish();
		EXPECT_EQ(bResult, bExpectSuccess) << szScript << "\n" << strOutput;
		return strOutput;
	}

	Context m_Context;
	CScripting m_Scripting;
	// The engine goes after everything that holds its functions.
	CJSScripting m_JS;
	EventHandlers::CEventHandlers m_Events;
	CJSScriptEnvironment* m_pEnvironment = nullptr;
	ReflectedClass* m_pCountedClass = nullptr;
	std::vector<Strong<CArgument>> m_Recorded;
};

}

TEST_F(JSScriptingTest, ScriptsCallNativesAndLog)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	// console.assert prints its message when the condition is false.
	std::string strOutput = Run("console.log('sum ' + add(2, 3)); console.warn('careful'); console.assert(false, 'broken');");
	EXPECT_NE(strOutput.find("sum 5"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find("careful"), std::string::npos);
	EXPECT_NE(strOutput.find("broken"), std::string::npos);
	// add.length is 2, the native's argument count, and prototype methods are ordinary functions.
	EXPECT_NE(Run("console.log('length ' + add.length + ' ' + typeof Vec3.prototype.normalise);").find("length 2 function"), std::string::npos);
}

// The values all engines share are tested in tests/Scripting/ScriptEnginesTest.cpp.
TEST_F(JSScriptingTest, PlainObjectsBecomeMapsAndOtherObjectsStayScriptValues)
{
	const struct
	{
		const char* m_szScript;
		std::string m_strRecorded;
	} rows[] = {
		{"record({a: 1, b: 'x', c: [true, null], d: {e: 2.5}});", "{a:1,b:'x',c:[true,null],d:{e:2.5d}}"},
		{"record({});", "{}"},
		{"new Counted().record({a: [{b: 1}]});", "{a:[{b:1}]}"},
		{"var o = Object.create(null); o.k = 2; record(o);", "{k:2}"},
		{"record({1: 'a', 2.5: 'b', '-1': 'c', 4294967295: 'd'});", "{-1:'c',1:'a',2.5:'b',4294967295:'d'}"},
		{"record({[Symbol('s')]: 1, a: 2});", "{a:2}"},
		{"var o = {a: 1}; Object.defineProperty(o, 'hidden', {value: 2, enumerable: false}); record(o);", "{a:1}"},
		{"record({a: undefined, b: null});", "{b:null}"},
		{"record({get g() { return 5; }});", "{g:5}"},
		{"record({f: function() {}, v: new Vec3(1, 2, 3)});", "{f:function,v:Vec3}"},
		{"record(JSON.parse('{\"__proto__\": 1}'));", "{__proto__:1}"},
		{"record({'\\u00e9\\u0000x': 1});", std::string("{\xC3\xA9\0x:1}", 8)},
		{"record(undefined);", "undefined"},
		// Objects of other kinds keep what they are in this engine.
		{"record(Object.create({inherited: 1}));", "jsvalue"},
		{"class P { constructor() { this.x = 1; } } record(new P());", "jsvalue"},
		{"record(new Date(0));", "jsvalue"},
		{"record(new Map([[1, 2]]));", "jsvalue"},
		{"record(new Proxy({a: 1}, {get() { throw new Error('trap ran'); }}));", "jsvalue"},
		{"(function() { record(arguments); })(1);", "jsvalue"},
		{"record(new Uint8Array(2));", "jsvalue"},
		{"record(Math);", "jsvalue"},
	};
	// Plain objects and null-prototype objects become maps: symbol keys, non-enumerable keys and
	// undefined values are dropped, and getters are read. Describe shows numeric keys as text in
	// sorted order, doubles with a d, and functions and native objects by kind. Any other object
	// stays a script value.
	for (const auto& row : rows)
	{
		m_Recorded.clear();
		std::string strOutput = Run(row.m_szScript);
		// Run expects success, so the Proxy row also shows that its throwing trap never ran.
		ASSERT_EQ(m_Recorded.size(), 1u) << row.m_szScript << "\n" << strOutput;
		EXPECT_EQ(Describe(m_Recorded[0]), row.m_strRecorded) << row.m_szScript;
	}
}

TEST_F(JSScriptingTest, MapsComeBackAsPlainObjectsWithTheirKeysDefined)
{
	// "__proto__" is an own key, not the prototype; keys are UTF-8 and numbers index.
	std::string strOutput = Run("var o = echo(JSON.parse('{\"__proto__\": {\"x\": 1}, \"\\u00e9\": 2, \"3\": 4}'));"
		"console.log('back ' + (Object.getPrototypeOf(o) === Object.prototype) + ' ' + Object.keys(o).sort().join(',') + ' '"
		"  + o.__proto__.x + ' ' + o['\\u00e9'] + ' ' + o[3] + ' ' + ({}).x);");
	// __proto__ came back as an own key: the prototype is still Object.prototype, o.__proto__.x
	// reads 1, and a fresh object has no x.
	EXPECT_NE(strOutput.find("back true 3,__proto__,\xC3\xA9 1 2 4 undefined"), std::string::npos) << strOutput;
}

TEST_F(JSScriptingTest, JsonWritesNumbersAndStringsAsJavaScriptsOwnJsonDoes)
{
	// JSON.stringify as the reference: doubles of every size from random bits, short decimals,
	// integers past 32 bits, every ASCII character and some beyond.
	std::string strOutput = Run(
		"var bits = 7, bad = [], count = 0;"
		"function next() { bits = (Math.imul(bits, 1664525) + 1013904223) >>> 0; return bits; }"
		"function check(v) { ++count; var mine = json.encode(v), theirs = JSON.stringify(v); if (mine !== theirs && bad.length < 5) bad.push(mine + ' ' + theirs); }"
		"var view = new DataView(new ArrayBuffer(8));"
		"for (var i = 0; i < 20000; ++i) {"
		"  view.setUint32(0, next()); view.setUint32(4, next());"
		"  var d = view.getFloat64(0); if (isFinite(d)) check(d);"
		"  check(Math.round((next() - 2147483648) / 7) / 1000);"
		"  check(Math.fround(view.getFloat32(0)) || 0);"
		"  check(next() * 4096 + next());"
		"}"
		"for (var c = 0; c < 0x800; ++c) check('a' + String.fromCharCode(c) + 'b');"
		"check({a: [1, 'x\\u2028', null, true, -0], b: {c: 1e21, d: 1e-7}});"
		"console.log('checked ' + count + ' ' + (bad.length ? 'differ ' + bad.join(' | ') : 'alike'));");
	// 20000 rounds of four checks, plus 2048 characters, plus one object, make 82049 checks. With
	// the fixed seed 7, 12 of the random doubles are not finite and are skipped, which leaves
	// 82037.
	EXPECT_NE(strOutput.find("checked 82037 alike"), std::string::npos) << strOutput;
}

TEST_F(JSScriptingTest, ErrorsScriptAuthorsMeet)
{
	struct tCase
	{
		const char* m_szScript;
		const char* m_szMessage;
	};
	// A self-containing array or object passes the 32-level depth limit. Twenty-four doublings
	// reuse one array yet count 2^24 values, over the 1048576 limit, and so does a sparse array
	// with index 2^30.
	const tCase cases[] = {
		{"Vec3(1, 2, 3);", "Constructor Vec3 requires 'new'"},
		{"new Stream();", "Illegal constructor."},
		{"Vec3.prototype.normalise.call({});", "'normalise' called on an object that does not implement interface Vec3."},
		{"var v = new Vec3(); v.extra = 1;", "can't define property \"extra\": Object is not extensible"},
		{"add('a', 1);", "Expected integer for argument 1"},
		{"var a = []; a[0] = a; echo(a);", "value nested deeper than 32 levels"},
		{"var o = {}; o.self = o; echo(o);", "value nested deeper than 32 levels"},
		{"var a = [1]; for (var i = 0; i < 24; ++i) a = [a, a]; echo(a);", "value holds more than 1048576 values"},
		{"var o = {}; for (var i = 0; i < 24; ++i) o = {l: o, r: o}; echo(o);", "value holds more than 1048576 values"},
		{"var a = []; a[1 << 30] = 1; echo(a);", "value holds more than 1048576 values"},
		{"echo({get g() { throw new Error('from the getter'); }});", "from the getter"},
		{"throw new Error('mine');", "Error: mine"},
		{"function (", "SyntaxError"},
	};
	for (const tCase& c : cases)
	{
		std::string strOutput = Run(c.m_szScript, false);
		EXPECT_NE(strOutput.find(c.m_szMessage), std::string::npos) << c.m_szScript << "\n" << strOutput;
		EXPECT_NE(strOutput.find("File: test.js Line: 1"), std::string::npos) << c.m_szScript << "\n" << strOutput;
	}
	// A rejected promise is reported; the script itself succeeded.
	std::string strOutput = Run("Promise.reject(new Error('later'));");
	EXPECT_NE(strOutput.find("later"), std::string::npos) << strOutput;
	strOutput = Run("var r = []; Promise.resolve(7).then(v => console.log('then ' + v));");
	EXPECT_NE(strOutput.find("then 7"), std::string::npos) << "promise jobs run at once";
}

TEST_F(JSScriptingTest, ARunawayScriptIsStoppedAndTheEngineGoesOn)
{
	std::string strOutput = Run("var i = 0;\nwhile (true) { i++; }", false);
	EXPECT_NE(strOutput.find("script timed out"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find("File: test.js Line: 2"), std::string::npos) << strOutput;
	// The engine still runs scripts after a stop.
	strOutput = Run("console.log('still ' + add(1, 1));");
	EXPECT_NE(strOutput.find("still 2"), std::string::npos);
	// A try block does not catch the stop.
	strOutput = Run("try { while (true) {} } catch (e) { console.log('caught'); }", false);
	EXPECT_EQ(strOutput.find("caught"), std::string::npos);
	// Nor does a getter that native code reads.
	strOutput = Run("try { echo({get g() { while (true) {} }}); } catch (e) { console.log('caught'); }", false);
	// The stop passes through both the native echo and the script's catch.
	EXPECT_NE(strOutput.find("script timed out"), std::string::npos) << strOutput;
	EXPECT_EQ(strOutput.find("caught"), std::string::npos);
}

TEST_F(JSScriptingTest, AnEntryPastItsTimeFailsInEveryFrameAndEveryPromiseJob)
{
	struct tCase
	{
		const char* m_szWhat;
		const char* m_szScript;
	};
	// Each handler call is short, but the limit covers the whole entry, including nested callbacks
	// and queued promise jobs; the last case checks that a second job also fails after the first
	// one timed out.
	const tCase cases[] = {
		{"a loop through a native that calls back",
			"addEventHandler('OnPlayerJoined', function() { for (let i = 0; i < 1e4; ++i) {} });\n"
			"while (true) { try { triggerEvent('OnPlayerJoined'); } catch (e) {} }"},
		{"a promise job", "Promise.resolve().then(() => { while (true) {} });"},
		{"promise jobs that queue themselves", "function again() { Promise.resolve().then(again); }\nagain();"},
		{"a job after a timed-out one", "Promise.resolve().then(() => { while (true) {} }); Promise.resolve().then(() => { while (true) {} });"},
	};
	for (const tCase& c : cases)
	{
		StdoutCapture capture;
		m_pEnvironment->DoString(c.m_szScript, "test.js");
		std::string strOutput = capture.Finish();
		EXPECT_NE(strOutput.find("script timed out"), std::string::npos) << c.m_szWhat << "\n" << strOutput;
		// Called after each case so the handler that the first case added does not stay for later
		// runs.
		m_Events.RemoveHandlers(nullptr);
		EXPECT_NE(Run("console.log('still ' + add(1, 1));").find("still 2"), std::string::npos) << c.m_szWhat;
	}
}

TEST_F(JSScriptingTest, StringsKeepTheirWholeLengthAndMalformedBytesStillArrive)
{
	// The handler records a, the length of a, and the length of b together with the code of b's
	// middle character.
	Run("addEventHandler('OnPlayerJoined', function(event, a, b) { record(a); record(a.length); record(b.length + ' ' + b.charCodeAt(1)); });");
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddString("a\0b", 3);
	// 0xFF is not valid UTF-8 on its own.
	pArguments->AddString("x\xFFy", 3);
	StdoutCapture capture;
	m_Events.GetEventType("OnPlayerJoined")->Trigger(pArguments);
	std::string strOutput = capture.Finish();
	ASSERT_EQ(m_Recorded.size(), 3u) << strOutput;
	size_t length = 0;
	const char* pText = m_Recorded[0]->ToString(&length);
	// The embedded NUL survives the trip in both directions.
	EXPECT_EQ(std::string(pText, length), std::string("a\0b", 3)) << "back to native code whole";
	int32_t iLength = 0;
	m_Recorded[1]->ToNumber(&iLength);
	EXPECT_EQ(iLength, 3);
	// A length of 3 shows that the bad byte became one character, neither dropped nor split.
	EXPECT_STREQ(m_Recorded[2]->ToString(), "3 65533") << "the malformed byte is a replacement character";
}

TEST_F(JSScriptingTest, WebAssemblyIsOff)
{
	// Its memory would live outside the heap and its cap.
	EXPECT_NE(Run("console.log('wasm ' + typeof WebAssembly);").find("wasm undefined"), std::string::npos);
}

TEST_F(JSScriptingTest, TooMuchMemoryFailsTheScriptNotTheServer)
{
	// Filling 32 MiB with small objects takes over ten seconds with the sanitizers.
	m_JS.SetTimeLimit(60000);
	// The array grows until the cap stops it with an out of memory error.
	std::string strOutput = Run("var parts = []; while (true) parts.push({a: parts.length, b: 'x' + parts.length});", false);
	EXPECT_NE(strOutput.find("out of memory"), std::string::npos) << strOutput;
	// Collecting after the failure frees the parts, so the next script has room.
	m_JS.CollectGarbage();
	EXPECT_NE(Run("console.log('alive');").find("alive"), std::string::npos);
}

// Buffers, typed arrays and long strings are kept outside the collected heap, but count against
// the same cap: each bomb fails as out of memory, long before its time limit.
TEST_F(JSScriptingTest, MemoryOutsideTheHeapCountsAgainstTheCap)
{
	// Each bomb keeps 16 MiB blocks: 1 << 24 bytes, 1 << 21 eight-byte doubles, or 1 << 24 string
	// characters; the last one fills ordinary arrays of 1 << 21 elements.
	const char* const rgszBombs[] = {
		"var kept = []; while (true) kept.push(new ArrayBuffer(1 << 24));",
		"var kept = []; while (true) kept.push(new Float64Array(1 << 21));",
		"var kept = []; while (true) kept.push(new Uint8Array({length: 1 << 24}));",
		"var kept = []; while (true) kept.push(new DataView(new ArrayBuffer(1 << 24)));",
		"var kept = []; while (true) kept.push('x'.repeat(1 << 24) + kept.length);",
		"var kept = []; while (true) kept.push(new Array(1 << 21).fill(kept.length));",
	};
	// The 60000 limit leaves room, so only the cap, never the clock, can stop a bomb.
	m_JS.SetTimeLimit(60000);
	for (const char* szBomb : rgszBombs)
	{
		std::string strOutput = Run(szBomb, false);
		EXPECT_NE(strOutput.find("out of memory"), std::string::npos) << szBomb << "\n" << strOutput;
		EXPECT_EQ(strOutput.find("timed out"), std::string::npos) << szBomb;
		// kept is a var on the environment's global, so clearing it and collecting frees the
		// blocks before the next bomb.
		Run("kept = null;");
		m_JS.CollectGarbage();
		EXPECT_NE(Run("console.log('alive');").find("alive"), std::string::npos) << szBomb;
	}
}

TEST_F(JSScriptingTest, WrappersKeepObjectsWhileScriptsHoldThem)
{
	int iBefore = CCounted::s_iLive;
	// Two objects are made; only the first stays referenced, through kept.
	Run("var kept = new Counted(); new Counted();");
	EXPECT_EQ(CCounted::s_iLive, iBefore + 2);
	m_JS.CollectGarbage();
	EXPECT_EQ(CCounted::s_iLive, iBefore + 1) << "the one no script holds is gone after a collection";
	Run("kept = null;");
	m_JS.CollectGarbage();
	EXPECT_EQ(CCounted::s_iLive, iBefore);

	// Native code that holds an object keeps it, and gets the same wrapper back.
	Strong<CCounted> pHeld = Adopt(new CCounted(m_pCountedClass));
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddObject(pHeld);
	// look throws if a later call gets a different wrapper for the same native object.
	Run("var seen = null; function look(o) { if (seen && seen !== o) throw new Error('a second wrapper'); seen = o; }");
	Run("record(look);");
	CFunction* pLook = m_Recorded.back()->ToFunction();
	ASSERT_NE(pLook, nullptr);
	// Called once before a collection and once after: pHeld stays alive through pArguments and
	// must map to the same wrapper both times.
	EXPECT_TRUE(pLook->Call(pArguments, nullptr));
	m_JS.CollectGarbage();
	EXPECT_TRUE(pLook->Call(pArguments, nullptr));
}

TEST_F(JSScriptingTest, NaNsFromOutsideAreOnlyNumbers)
{
	// The engine keeps values in NaN space: a NaN whose spare bits someone else chose would be read
	// as a pointer to an object.
	Run("addEventHandler('OnPlayerJoined', function(event, a, b, c) {"
		"  const all = [a, b, c.x];"
		"  console.log('kinds ' + all.map(v => typeof v).join(' ') + ' nan ' + all.every(v => Number.isNaN(v)) + ' sum ' + (a + b + c.y));"
		"});");
	// NaN bit patterns whose payload bits are chosen here, one for a double and one for a float.
	uint64_t ullBits = 0xFFFA414140000000ull;
	uint32_t uiBits = 0xFFDA0A0Au;
	double d;
	float f;
	std::memcpy(&d, &ullBits, sizeof(d));
	std::memcpy(&f, &uiBits, sizeof(f));
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddNumber(d);
	pArguments->AddNumber(f);
	// The float NaN goes in as x and 1 as y; NaN plus anything stays NaN, so the sum is NaN.
	pArguments->AddVector3D(CVector3D(f, 1, 0));
	StdoutCapture capture;
	m_Events.GetEventType("OnPlayerJoined")->Trigger(pArguments);
	std::string strOutput = capture.Finish();
	EXPECT_NE(strOutput.find("kinds number number number nan true sum NaN"), std::string::npos) << strOutput;
}

TEST_F(JSScriptingTest, AStoppedResourcesEnvironmentIsLeftOutOfTheMeasure)
{
	CJSScriptEnvironment* pOther = static_cast<CJSScriptEnvironment*>(m_JS.CreateEnvironment("other"));
	ASSERT_NE(pOther, nullptr);
	// Whatever still holds it.
	pOther->AddRef();
	pOther->Destroy();
	// Marked as unmeasured with a known byte count, so any measuring of it would show.
	pOther->m_bMemoryMeasured = false;
	pOther->m_ullMemoryBytes = 12345;
	m_JS.MeasureMemory();
	// MeasureMemory skipped the destroyed environment but still measured the live one.
	EXPECT_FALSE(pOther->m_bMemoryMeasured);
	EXPECT_EQ(pOther->m_ullMemoryBytes, 12345u);
	EXPECT_TRUE(m_pEnvironment->m_bMemoryMeasured);
	// Balances the AddRef above.
	pOther->Release();
}

TEST_F(JSScriptingTest, TheAPIsClassesRefuseEveryWriteAndStayWholeForOtherResources)
{
	struct tCase
	{
		const char* m_szScript;
		const char* m_szClass;
	};
	// Covers adding, replacing, deleting, defining, freezing and re-parenting on prototypes and
	// constructors, including the prototype reached through an instance and the one above
	// Vec3.prototype, which reports as Referenceable.
	const tCase cases[] = {
		{"Vec3.prototype.injected = function() {};", "Vec3"},
		{"Vec3.prototype.addPolar = function() {};", "Vec3"},
		{"Vec3.prototype.normalise = function() {};", "Vec3"},
		{"Vec3.prototype.length = 1;", "Vec3"},
		{"CancellableEvent.prototype.preventDefault = function() {};", "CancellableEvent"},
		{"Event.prototype.preventDefault = function() {};", "Event"},
		{"delete CancellableEvent.prototype.preventDefault;", "CancellableEvent"},
		{"Object.defineProperty(Vec3.prototype, 'normalise', {value: 1});", "Vec3"},
		{"Object.assign(CancellableEvent.prototype, {preventDefault() {}});", "CancellableEvent"},
		{"Object.setPrototypeOf(Vec3.prototype, null);", "Vec3"},
		{"Vec3.prototype.__proto__ = {};", "Vec3"},
		{"Object.freeze(Vec3.prototype);", "Vec3"},
		{"Vec3.foo = 1;", "Vec3"},
		{"Vec3.prototype = {};", "Vec3"},
		{"delete Vec3.prototype;", "Vec3"},
		{"Object.defineProperty(Vec3, 'foo', {value: 1});", "Vec3"},
		{"Object.setPrototypeOf(Vec3, null);", "Vec3"},
		{"Object.getPrototypeOf(new Vec3(1, 2, 3)).injected = 1;", "Vec3"},
		{"Object.defineProperty(Object.getPrototypeOf(new Vec3(1, 2, 3)), 'injected', {value: 1});", "Vec3"},
		{"Object.getPrototypeOf(Vec3.prototype).foo = 1;", "Referenceable"},
	};
	// Each write also runs in sloppy mode, where JavaScript often ignores a failed write silently;
	// here it must still raise the error.
	for (const char* szMode : {"", "'use strict';\n"})
	{
		for (const tCase& c : cases)
		{
			std::string strScript = std::string(szMode) + c.m_szScript;
			std::string strOutput = Run(strScript.c_str(), false);
			EXPECT_NE(strOutput.find("class '" + std::string(c.m_szClass) + "' cannot be changed"), std::string::npos) << strScript << "\n" << strOutput;
		}
	}

	// A second environment, made after all the attempts, must find the classes unchanged.
	CJSScriptEnvironment* pOther = static_cast<CJSScriptEnvironment*>(m_JS.CreateEnvironment("other"));
	ASSERT_NE(pOther, nullptr);
	StdoutCapture capture;
	bool bResult = pOther->DoString(
		"const v = new Vec3(3, 4, 0);"
		"if (v.length != 5 || !(v instanceof Vec3) || Object.getPrototypeOf(v).constructor !== Vec3) throw new Error('Vec3 changed');"
		"if ('injected' in Vec3.prototype || 'foo' in Vec3 || Vec3.prototype.addPolar.name != 'addPolar') throw new Error('Vec3 changed');"
		"if (CancellableEvent.prototype.preventDefault.name != 'preventDefault' || 'preventDefault' in Event.prototype) throw new Error('events changed');"
		"if (Object.getPrototypeOf(CancellableEvent.prototype) !== Event.prototype || !Object.isExtensible(Vec3.prototype)) throw new Error('chain changed');"
		// Scripts' own classes, objects and global stay open.
		"class Mine extends Vec3 {} Mine.foo = 1; const o = Object.create(Vec3.prototype); o.own = 2; var Vec2 = 7;"
		"if (Mine.foo != 1 || o.own != 2 || !(o instanceof Vec3) || Vec2 != 7) throw new Error('own objects closed');"
		"console.log('unchanged');",
		"other.js");
	std::string strOutput = capture.Finish();
	EXPECT_TRUE(bResult) << strOutput;
	EXPECT_NE(strOutput.find("unchanged"), std::string::npos) << strOutput;
	// Destroys the extra environment; the fixture destroys only its own.
	pOther->Destroy();
}
