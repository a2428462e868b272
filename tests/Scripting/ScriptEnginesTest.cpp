// What every script engine must do alike, one scenario written in each language: events reach
// handlers, values cross to native code and back, and memory is counted to the resource that
// holds it. What only one engine does is tested in its own folder.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/AstrelStream.h"
#include "Engine/ScriptingTestSupport.h"
#include "Engine/StdoutCapture.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/EventHandlers.h"
#include "SquirrelScripting/SquirrelScripting.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

struct tEngine
{
	const char* m_szName;
	const char* m_szFile;
	// The engine, with a time limit for real work and a memory limit that leaves room for it.
	CScriptingVM* (*m_pMake)(CScripting* pScripting);

	// Handlers for joins (the first fails, the second is named in other letters) and for chat (one
	// prevents it, one names a parameter the event does not give); and what they print.
	const char* m_szHandlers;
	const char* m_szJoined;
	const char* m_szMissing;

	// Records an array holding a nested one, null, true, a vector and the length of bytes().
	const char* m_szRecord;
	// Prints "v", the x of a vector that went to native code and back, and whether it is a Vec3.
	const char* m_szEcho;
	const char* m_szEchoed;

	// Fills a global "big" with at least the given bytes; then lets go of it.
	const char* m_szAllocate;
	uint64_t m_ullAllocated;
	const char* m_szRelease;
	// Run in the other resource to collect, when the engine collects from scripts.
	const char* m_szCollectFromOther;
	// How much the figures may move: the other resource's while the first allocates, and the
	// first's once it has let go.
	uint64_t m_ullOtherSlack;
	uint64_t m_ullReleasedSlack;
	// Whether the engine's own total holds every resource's figure.
	bool m_bWithinEngineTotal;

	// Prints "json I TEXT" for each text of jsonCases() read and written again (or "json I error
	// MESSAGE"), then "encode NAME ..." for values the language makes and "decode bomb MESSAGE".
	const char* m_szJson;
};

// Texts each language reads with json.decode and writes again with json.encode, and the one
// line all three must print for each.
struct tJsonCase
{
	std::string m_strText;
	std::string m_strPrinted;
};

std::string Nested(int iLevels)
{
	return std::string(static_cast<size_t>(iLevels), '[') + "1" + std::string(static_cast<size_t>(iLevels), ']');
}

const std::vector<tJsonCase>& JsonCases()
{
	static const std::vector<tJsonCase> cases = {
		{"0", "0"},
		{"-42", "-42"},
		{"2147483647", "2147483647"},
		{"-2147483648", "-2147483648"},
		{"1099511627776", "1099511627776"},
		{"-5000000000", "-5000000000"},
		// Numbers a 32-bit float holds, which Squirrel's floats are.
		{"1.5", "1.5"},
		{"-0.25", "-0.25"},
		{"3.5e9", "3500000000"},
		{"1.0", "1"},
		{"0.1", "0.1"},
		{"1e-7", "1e-7"},
		{"true", "true"},
		{"false", "false"},
		{"null", "null"},
		{"\"\"", "\"\""},
		{"\"a\\u00e9\\u20ac\\ud83d\\ude00\"", "\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
		{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\""},
		{"{}", "{}"},
		{"[1,\"two\",[3.5,[true]],null,2]", "[1,\"two\",[3.5,[true]],null,2]"},
		{" { \"b\" : 1 , \"a\" : { \"\xC3\xA9\" : [ -1 ] , \"\\n\" : \"x\" } } ", "{\"a\":{\"\\n\":\"x\",\"\xC3\xA9\":[-1]},\"b\":1}"},
		{"{\"a\":1,\"a\":2}", "{\"a\":2}"},
		{Nested(32), Nested(32)},
		{Nested(33), "error json.decode: value nested deeper than 32 levels at offset 32"},
		{"", "error json.decode: unexpected end of text at offset 0"},
		{"[1,]", "error json.decode: unexpected character ']' at offset 3"},
		{"[\"\xC3\xA9\",]", "error json.decode: unexpected character ']' at offset 6"},
		{"{\"a\" 1}", "error json.decode: expected ':' at offset 5"},
		{"01", "error json.decode: leading zero in a number at offset 0"},
		{"nul", "error json.decode: expected 'null' at offset 0"},
		{"1e400", "error json.decode: number out of range at offset 0"},
		{"\"\\ud800\"", "error json.decode: unpaired surrogate in a \\u escape at offset 1"},
		{"\"a\tb\"", "error json.decode: control character in a string at offset 2"},
		{"[1] x", "error json.decode: unexpected character 'x' after the value at offset 4"},
	};
	return cases;
}


class ScriptEngines : public testing::TestWithParam<tEngine>
{
protected:
	ScriptEngines() : m_Scripting(&m_Context), m_Events(&m_Scripting)
	{
		m_Context.SetConsoleColours(false);
		GGlobal.m_pContext = &m_Context;
		m_Events.CreateServerEventTypes();
		RegisterTestNatives(m_Scripting.GetGlobal(), &m_Recorded);
		m_Scripting.GetGlobal()->RegisterFunction("jsonCases", "", [](CNativeState* pState, int32_t, void*) {
			Strong<CArgumentArray> pTexts = Adopt(new CArgumentArray());
			for (const tJsonCase& c : JsonCases())
				pTexts->AddString(c.m_strText.data(), c.m_strText.size());
			pState->Return(pTexts);
			return true;
		});
		m_pVM.reset(GetParam().m_pMake(&m_Scripting));
		m_Scripting.AddVM(m_pVM->GetEngineId(), m_pVM.get());
		EXPECT_TRUE(m_Scripting.DefineAllClasses());
		m_pEnvironment = m_pVM->CreateEnvironment("test");
		m_pOther = m_pVM->CreateEnvironment("other");
	}
	~ScriptEngines() override
	{
		m_Recorded.clear();
		m_Events.RemoveHandlers(nullptr);
		if (m_pEnvironment)
			m_pEnvironment->Destroy();
		if (m_pOther)
			m_pOther->Destroy();
		GGlobal.m_pContext = nullptr;
	}

	// Runs a script; the text it printed comes back.
	std::string Run(const std::string& strScript, CScriptEnvironment* pEnvironment = nullptr)
	{
		Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(strScript.data(), strScript.size()));
		StdoutCapture capture;
		bool bResult = (pEnvironment ? pEnvironment : m_pEnvironment)->DoFile(pStream, GetParam().m_szFile);
		std::string strOutput = capture.Finish();
		EXPECT_TRUE(bResult) << strScript << "\n" << strOutput;
		return strOutput;
	}

	Context m_Context;
	CScripting m_Scripting;
	// The engine goes after everything that holds its functions.
	std::unique_ptr<CScriptingVM> m_pVM;
	EventHandlers::CEventHandlers m_Events;
	CScriptEnvironment* m_pEnvironment = nullptr;
	CScriptEnvironment* m_pOther = nullptr;
	std::vector<Strong<CArgument>> m_Recorded;
};

}

TEST_P(ScriptEngines, EventsReachTheHandlersInTurnAndOneMayPreventTheDefault)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	Run(GetParam().m_szHandlers);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddVector3D(CVector3D(9, 0, 0));
	StdoutCapture capture;
	m_Events.GetEventType("OnPlayerJoined")->Trigger(pArguments);
	EXPECT_FALSE(m_Events.Trigger("OnPlayerChat", pArguments)) << "the handler prevented the chat";
	std::string strOutput = capture.Finish();
	EXPECT_NE(strOutput.find("first handler fails"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find(GetParam().m_szJoined), std::string::npos) << "the second handler ran all the same\n" << strOutput;
	EXPECT_NE(strOutput.find(GetParam().m_szMissing), std::string::npos) << "a parameter the event does not give\n" << strOutput;
}

TEST_P(ScriptEngines, ValuesTravelToNativeCodeAndBack)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	Run(GetParam().m_szRecord);
	ASSERT_EQ(m_Recorded.size(), 5u);
	ASSERT_TRUE(m_Recorded[0]->IsArray());
	const CArgumentArray* pArray = static_cast<CArgumentArray*>(m_Recorded[0].GetPointer());
	ASSERT_EQ(pArray->GetArrayCount(), 3u);
	EXPECT_EQ(pArray->GetAt(2)->GetType(), ARGUMENT_ARRAY);
	EXPECT_EQ(m_Recorded[1]->GetType(), ARGUMENT_NIL);
	EXPECT_TRUE(m_Recorded[2]->ToBoolean());
	EXPECT_EQ(m_Recorded[3]->GetType(), ARGUMENT_VECTOR3D) << "a Vec3 travels as a plain vector";
	int32_t iLength = 0;
	m_Recorded[4]->ToNumber(&iLength);
	EXPECT_EQ(iLength, 3);
	std::string strOutput = Run(GetParam().m_szEcho);
	EXPECT_NE(strOutput.find(GetParam().m_szEchoed), std::string::npos) << "a vector comes back a Vec3\n" << strOutput;
}

TEST_P(ScriptEngines, JsonTextAndValuesGiveTheSameLinesInEveryLanguage)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	std::vector<std::string> expected;
	for (size_t i = 0; i < JsonCases().size(); ++i)
		expected.push_back("json " + std::to_string(i) + " " + JsonCases()[i].m_strPrinted);
	const std::string encoded[] = {
		"encode table {\"a\":[1.5,\"x\xC3\xA9\\n\\u0001\\\"\\\\\",true],\"b\":1,\"c\":{\"d\":-0.25,\"e\":1099511627776,\"f\":-5000000000},"
		"\"g\":0.1,\"h\":3500000000}",
		"encode echoed {\"a\":{\"c\":[2,\"\xC3\xA9\"]},\"b\":1}",
		"encode infinite error json.encode: a number is not finite (NaN or infinity)",
		"encode function error json.encode: a function cannot be encoded",
		"encode deepest " + Nested(32),
		"encode deeper error value nested deeper than 32 levels",
		"encode shared error value holds more than 1048576 values",
		"encode big error json.encode: text longer than 16777216 bytes",
		"decode bomb json.decode: text longer than 16777216 bytes",
	};
	expected.insert(expected.end(), std::begin(encoded), std::end(encoded));
	std::string strOutput = Run(GetParam().m_szJson);
	std::vector<std::string> printed;
	std::istringstream lines(strOutput);
	for (std::string strLine; std::getline(lines, strLine);)
	{
		for (const char* szMarker : {"json ", "encode ", "decode "})
		{
			size_t at = strLine.find(szMarker);
			if (at != std::string::npos)
			{
				printed.push_back(strLine.substr(at));
				break;
			}
		}
	}
	EXPECT_EQ(printed, expected) << strOutput.substr(0, 4000);
}

TEST_P(ScriptEngines, MemoryIsCountedToTheResourceThatHoldsIt)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	ASSERT_NE(m_pOther, nullptr);
	m_pVM->CollectGarbage();
	m_pVM->MeasureMemory();
	EXPECT_TRUE(m_pEnvironment->m_bMemoryMeasured);
	const uint64_t ullStart = m_pEnvironment->m_ullMemoryBytes, ullOtherStart = m_pOther->m_ullMemoryBytes;
	EXPECT_GT(ullStart, 1000u) << "the sandbox itself is the resource's";

	Run(GetParam().m_szAllocate);
	m_pVM->MeasureMemory();
	EXPECT_GT(m_pEnvironment->m_ullMemoryBytes, ullStart + GetParam().m_ullAllocated) << m_pEnvironment->m_ullMemoryBytes;
	EXPECT_LE(m_pOther->m_ullMemoryBytes, ullOtherStart + GetParam().m_ullOtherSlack) << m_pOther->m_ullMemoryBytes;
	EXPECT_GE(m_pOther->m_ullMemoryBytes + GetParam().m_ullOtherSlack, ullOtherStart) << m_pOther->m_ullMemoryBytes;
	if (GetParam().m_bWithinEngineTotal)
	{
		EXPECT_LE(m_pEnvironment->m_ullMemoryBytes + m_pOther->m_ullMemoryBytes, m_pVM->GetMemoryUsed());
	}

	// Let go of, and collected while another resource runs, it still comes off the one that held it.
	Run(GetParam().m_szRelease);
	if (*GetParam().m_szCollectFromOther)
		Run(GetParam().m_szCollectFromOther, m_pOther);
	else
		m_pVM->CollectGarbage();
	m_pVM->MeasureMemory();
	EXPECT_LT(m_pEnvironment->m_ullMemoryBytes, ullStart + GetParam().m_ullReleasedSlack) << m_pEnvironment->m_ullMemoryBytes;
	EXPECT_LE(m_pOther->m_ullMemoryBytes, ullOtherStart + GetParam().m_ullOtherSlack) << m_pOther->m_ullMemoryBytes;
}

namespace {

CScriptingVM* MakeJavaScript(CScripting* pScripting)
{
	CJSScripting* pVM = new CJSScripting(pScripting);
	pVM->SetTimeLimit(20000);
	return pVM;
}

CScriptingVM* MakeLua(CScripting* pScripting)
{
	CLuaScripting* pVM = new CLuaScripting(pScripting);
	pVM->SetTimeLimit(20000);
	pVM->SetMemoryLimit(64u * 1024 * 1024);
	return pVM;
}

CScriptingVM* MakeSquirrel(CScripting* pScripting)
{
	CSqScripting* pVM = new CSqScripting(pScripting);
	pVM->SetTimeLimit(20000);
	pVM->SetMemoryLimit(64u * 1024 * 1024);
	return pVM;
}

}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptEngines,
	testing::Values(
		tEngine{"JavaScript", "test.js", MakeJavaScript,
			"addEventHandler('OnPlayerJoined', function(event, client) { throw new Error('first handler fails'); });"
			"addEventHandler('onplayerjoined', function(event, client) { console.log('joined ' + client.x); });"
			"addEventHandler('OnPlayerChat', function(event) { event.preventDefault(); });"
			"addEventHandler('OnPlayerChat', function(event, client, text, extra) { console.log('chat ' + extra); });",
			"joined 9", "chat undefined",
			"record([1, 'two', [3.5]]); record(null); record(true); record(echo(new Vec3(1, 2, 3))); record(bytes().byteLength);",
			"var m = echo(new Vec3(4, 5, 6)); console.log('v ' + m.x + ' ' + m[1] + ' ' + (m instanceof Vec3));", "v 4 5 true",
			"var big = []; for (let i = 0; i < 100000; ++i) big.push({n: i, m: i * 2});", 2'000'000, "big = null;", "", 100'000, 500'000, false,
			"var cases = jsonCases();"
			"for (var i = 0; i < cases.length; ++i) {"
			"  var r; try { r = json.encode(json.decode(cases[i])); } catch (e) { r = 'error ' + e.message; }"
			"  console.log('json ' + i + ' ' + r);"
			"}"
			"function enc(name, f) { var r; try { r = json.encode(f()); } catch (e) { r = 'error ' + e.message; } console.log('encode ' + name + ' ' + r); }"
			"function nest(n) { var v = 1; for (var i = 0; i < n; ++i) v = [v]; return v; }"
			"enc('table', () => ({b: 1, a: [1.5, 'x\\u00e9\\n\\x01\"\\\\', true], c: {d: -0.25, e: 1099511627776, f: -5000000000}, g: 0.1, h: 3500000000.0}));"
			"enc('echoed', () => echo({b: 1, a: {c: [2, '\\u00e9']}}));"
			"enc('infinite', () => [1 / 0]);"
			"enc('function', () => ({f: function() {}}));"
			"enc('deepest', () => nest(32));"
			"enc('deeper', () => nest(33));"
			"enc('shared', () => { var v = [1]; for (var i = 0; i < 24; ++i) v = [v, v]; return v; });"
			"enc('big', () => { var s = 'x'.repeat(1 << 23); return [s, s]; });"
			"try { json.decode('x'.repeat(16777217)); } catch (e) { console.log('decode bomb ' + e.message); }"},
		tEngine{"Lua", "test.lua", MakeLua,
			"addEventHandler('OnPlayerJoined', function(event, client) error('first handler fails') end)"
			"addEventHandler('onplayerjoined', function(event, client) print('joined ' .. client.x) end)"
			"addEventHandler('OnPlayerChat', function(event) event:preventDefault() end)"
			"addEventHandler('OnPlayerChat', function(event, client, text, extra) print('chat ' .. tostring(extra)) end)",
			"joined 9.0", "chat nil",
			"record({1, 'two', {3.5}}) record(nil) record(true) record(echo(Vec3(1, 2, 3))) record(#bytes())",
			"local m = echo(Vec3(4, 5, 6)) print('v ' .. m.x .. ' ' .. m.y .. ' ' .. tostring(m:is_a(Vec3)))", "v 4.0 5.0 true",
			"big = {} for i = 1, 100000 do big[i] = 'item' .. i end", 2'000'000, "big = nil", "collectgarbage()", 10'000, 100'000, true,
			"local cases = jsonCases()\n"
			"for i = 1, #cases do\n"
			"  local ok, r = pcall(function() return json.encode(json.decode(cases[i])) end)\n"
			"  print('json ' .. (i - 1) .. ' ' .. (ok and r or ('error ' .. tostring(r))))\n"
			"end\n"
			"local function enc(name, f) local ok, r = pcall(function() return json.encode(f()) end) print('encode ' .. name .. ' ' .. (ok and r or ('error ' .. tostring(r)))) end\n"
			"local function nest(n) local v = 1 for i = 1, n do v = {v} end return v end\n"
			"enc('table', function() return {b = 1, a = {1.5, 'x\\u{e9}\\n\\1\"\\\\', true}, c = {d = -0.25, e = 1 << 40, f = -5000000000}, g = 0.1, h = 3500000000.0} end)\n"
			"enc('echoed', function() return echo({b = 1, a = {c = {2, '\\u{e9}'}}}) end)\n"
			"enc('infinite', function() return {1 / 0} end)\n"
			"enc('function', function() return {f = function() end} end)\n"
			"enc('deepest', function() return nest(32) end)\n"
			"enc('deeper', function() return nest(33) end)\n"
			"enc('shared', function() local v = {1} for i = 1, 24 do v = {v, v} end return v end)\n"
			"enc('big', function() local s = string.rep('x', 1 << 23) return {s, s} end)\n"
			"local ok, r = pcall(json.decode, string.rep('x', 16777217)) print('decode bomb ' .. tostring(r))"},
		tEngine{"Squirrel", "test.nut", MakeSquirrel,
			"addEventHandler(\"OnPlayerJoined\", function(event, client) { throw \"first handler fails\" });"
			"addEventHandler(\"onplayerjoined\", function(event, client) { print(\"joined \" + client.x) });"
			"addEventHandler(\"OnPlayerChat\", function(event) { event.preventDefault() });"
			"addEventHandler(\"OnPlayerChat\", function(event, client, text, extra) { print(\"chat \" + extra) })",
			"joined 9", "chat null",
			"record([1, \"two\", [3.5]]); record(null); record(true); record(echo(Vec3(1, 2, 3))); record(bytes().len());",
			"local m = echo(Vec3(4, 5, 6)); print(\"v \" + m.x + \" \" + m.y + \" \" + (m instanceof Vec3))", "v 4 5 true",
			// 100,000 strings of 9 or 10 bytes and a list of 100,000 values of 16 bytes.
			"big <- []; for (local i = 0; i < 100000; i++) big.append(\"item\" + i)", 2'500'000, "big = null", "", 0, 100'000, true,
			"local cases = jsonCases();\n"
			"foreach (i, c in cases) {\n"
			"  local r; try { r = json.encode(json.decode(c)); } catch (e) { r = \"error \" + e; }\n"
			"  print(\"json \" + i + \" \" + r + \"\\n\");\n"
			"}\n"
			"function enc(name, f) { local r; try { r = json.encode(f()); } catch (e) { r = \"error \" + e; } print(\"encode \" + name + \" \" + r + \"\\n\"); }\n"
			"function nest(n) { local v = 1; for (local i = 0; i < n; i++) v = [v]; return v; }\n"
			"function doubled(n) { local s = \"x\"; for (local i = 0; i < n; i++) s = s + s; return s; }\n"
			"enc(\"table\", function() { return {b = 1, a = [1.5, \"x\xC3\xA9\\n\\x01\\\"\\\\\", true], c = {d = -0.25, e = 1 << 40, f = -5000000000}, g = 0.1, h = 3500000000.0}; });\n"
			"enc(\"echoed\", function() { return echo({b = 1, a = {c = [2, \"\xC3\xA9\"]}}); });\n"
			"enc(\"infinite\", function() { return [1.0 / 0.0]; });\n"
			"enc(\"function\", function() { return {f = function() {}}; });\n"
			"enc(\"deepest\", function() { return nest(32); });\n"
			"enc(\"deeper\", function() { return nest(33); });\n"
			"enc(\"shared\", function() { local v = [1]; for (local i = 0; i < 24; i++) v = [v, v]; return v; });\n"
			"enc(\"big\", function() { local s = doubled(23); return [s, s]; });\n"
			"try { json.decode(doubled(24) + \"x\"); } catch (e) { print(\"decode bomb \" + e + \"\\n\"); }"}),
	[](const testing::TestParamInfo<tEngine>& info) { return std::string(info.param.m_szName); });
