// What every script engine must do alike, one scenario written in each language: events reach
// handlers, values cross to native code and back, and memory is counted to the resource that
// holds it. What only one engine does is tested in its own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "Scripting/HTTPMgr.h"
#include "SquirrelScripting/SquirrelScripting.h"
#include "TinyHTTPServer.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// One row of the suite for each language: how to build the engine, the name its scripts run under,
// the script each scenario runs and what that scenario expects in the printed text or the memory
// figures. The scripts and expected texts differ only where the languages print or spell things
// differently.
struct tEngine
{
	// Also the suffix of each generated test name, through the name lambda at the end of
	// INSTANTIATE_TEST_SUITE_P.
	const char* m_szName;
	// Passed to DoFile as the file name on every Run, with the extension of the row's language.
	const char* m_szFile;
	// The engine, with a time limit for real work and a memory limit that leaves room for it.
	CScriptingVM* (*m_pMake)(CScripting* pScripting);

	// Handlers for joins (the first fails, the second is named in other letters) and for chat (one
	// prevents it, one names a parameter the event does not give); and what they print.
	const char* m_szHandlers;
	// Lua prints the vector's x as a float, so its row expects "joined 9.0" where the others
	// expect "joined 9".
	const char* m_szJoined;
	// How the language shows the absent fourth argument: undefined, nil or null.
	const char* m_szMissing;

	// Records an array holding a nested one, null, true, a vector and the length of bytes().
	const char* m_szRecord;
	// Prints "v", the x of a vector that went to native code and back, and whether it is a Vec3.
	const char* m_szEcho;
	// Also follows the language's print style: Lua's row expects "v 4.0 5.0 true".
	const char* m_szEchoed;

	// Fills a global "big" with at least the given bytes; then lets go of it.
	const char* m_szAllocate;
	// The least growth over the starting figure: the resource's figure must end above its start
	// plus this.
	uint64_t m_ullAllocated;
	const char* m_szRelease;
	// Run in the other resource to collect, when the engine collects from scripts.
	const char* m_szCollectFromOther;
	// How much the figures may move: the other resource's while the first allocates, and the
	// first's once it has let go.
	uint64_t m_ullOtherSlack;
	// Once the big value is collected, the first resource's figure must be below its start plus
	// this.
	uint64_t m_ullReleasedSlack;
	// Whether the engine's own total holds every resource's figure.
	bool m_bWithinEngineTotal;

	// Prints "json I TEXT" for each text of jsonCases() read and written again (or "json I error
	// MESSAGE"), then "encode NAME ..." for values the language makes and "decode bomb MESSAGE".
	const char* m_szJson;

	// Web requests to @WEB@ (a local server), to a closed port @CLOSED@ and to an address not
	// listed; each callback prints "http NAME ...", each refused call "http bad I MESSAGE", and
	// the call past the resource's limit "http cap MESSAGE".
	const char* m_szHttp;
};

// Texts each language reads with json.decode and writes again with json.encode, and the one
// line all three must print for each.
struct tJsonCase
{
	// Passed unchanged to json.decode; some texts are invalid, and for those the decode must fail
	// with the message in m_strPrinted.
	std::string m_strText;
	// What follows "json I " on the line: the text json.encode gives back, or "error " and the
	// message. For example "3.5e9" comes back as "3500000000", "1.0" as "1", and of two "a" keys
	// the later value is kept.
	std::string m_strPrinted;
};

// Wraps 1 in iLevels pairs of brackets, so Nested(2) is "[[1]]". The depth cases use 32 levels,
// which decode and encode again, and 33, which fails at offset 32, the index of the 33rd '['.
std::string Nested(int iLevels)
{
	return std::string(static_cast<size_t>(iLevels), '[') + "1" + std::string(static_cast<size_t>(iLevels), ']');
}

const std::vector<tJsonCase>& JsonCases()
{
	// Error offsets count bytes: in the case written "[\"\xC3\xA9\",]" the two escaped bytes sit
	// at offsets 2 and 3, so the ']' is at offset 6. Written again, keys come out in order and
	// spacing is dropped, as the case with spaces shows.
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


// Each test gets its own context, scripting host, event types, HTTP manager, engine and two
// environments, "test" and "other", all built for the row that GetParam() gives.
class ScriptEngines : public testing::TestWithParam<tEngine>
{
protected:
	// Members are built in declaration order, so m_Scripting exists before m_Events takes its
	// address, and m_HTTP, declared last, is built last. The natives go onto the global first;
	// then the engine is made and added, the classes are defined, and only then are the two
	// environments created.
	ScriptEngines() : m_Scripting(&m_Context), m_Events(&m_Scripting)
	{
		// Keeps colour codes out of the captured text that the tests search.
		m_Context.SetConsoleColours(false);
		// A process-wide pointer to this fixture's context; the destructor sets it back to null.
		GGlobal.m_pContext = &m_Context;
		// The events scenario looks up OnPlayerJoined and uses the result with no null check, so
		// that type must be among the ones created here.
		m_Events.CreateServerEventTypes();
		// Gives the test natives m_Recorded, which the values scenario reads after its script has
		// called record five times.
		RegisterTestNatives(m_Scripting.GetGlobal(), &m_Recorded);
		// Adds httpRequest; m_HTTP then holds each request until Process finishes it.
		m_HTTP.RegisterFunctions(m_Scripting.GetGlobal());
		// Hands scripts the text of every JSON case as an array of strings, in JsonCases() order.
		// Passing size() together with data() keeps the empty case a string of length zero.
		m_Scripting.GetGlobal()->RegisterFunction("jsonCases", "", [](CNativeState* pState, int32_t, void*) {
			Strong<CArgumentArray> pTexts = Adopt(new CArgumentArray());
			for (const tJsonCase& c : JsonCases())
				pTexts->AddString(c.m_strText.data(), c.m_strText.size());
			pState->Return(pTexts);
			return true;
		});
		// The row's maker builds the engine, and m_pVM owns it from here on.
		m_pVM.reset(GetParam().m_pMake(&m_Scripting));
		m_Scripting.AddVM(m_pVM->GetEngineId(), m_pVM.get());
		// EXPECT rather than ASSERT, so the fixture still goes on to create the environments if a
		// class fails to define.
		EXPECT_TRUE(m_Scripting.DefineAllClasses());
		// Two environments on one engine, so the memory scenario can tell one resource's figure
		// from the other's. Each test stops at once if either is null.
		m_pEnvironment = m_pVM->CreateEnvironment("test");
		m_pOther = m_pVM->CreateEnvironment("other");
	}
	// Lets go of everything that holds script values (pending requests, recorded values and
	// handlers) before the environments are destroyed. The members then go in reverse order:
	// m_HTTP first, and m_Events and the engine before m_Scripting and m_Context.
	~ScriptEngines() override
	{
		m_HTTP.RemoveRequests(nullptr);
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
		// With no environment given, "test" runs the script; the row's file name goes along with
		// it.
		bool bResult = (pEnvironment ? pEnvironment : m_pEnvironment)->DoFile(pStream, GetParam().m_szFile);
		std::string strOutput = capture.Finish();
		// A failing script is reported with its text and output, but the output is still returned,
		// so the caller's checks run and show what was printed.
		EXPECT_TRUE(bResult) << strScript << "\n" << strOutput;
		return strOutput;
	}

	Context m_Context;
	CScripting m_Scripting;
	// The engine goes after everything that holds its functions.
	std::unique_ptr<CScriptingVM> m_pVM;
	EventHandlers::CEventHandlers m_Events;
	// Raw pointers; the destructor calls Destroy on each that is not null.
	CScriptEnvironment* m_pEnvironment = nullptr;
	CScriptEnvironment* m_pOther = nullptr;
	// Filled by the record native while a script runs; cleared in the destructor before the
	// handlers and environments go.
	std::vector<Strong<CArgument>> m_Recorded;
	// Goes first: its requests hold script functions.
	CHTTPMgr m_HTTP{&m_Context};
};

// Replaces every occurrence of strFrom. Each search starts after the text just put in, so a strTo
// that contains strFrom is not replaced again. For example, Replace("a@X@b@X@", "@X@", "1") gives
// "a1b1".
std::string Replace(std::string strText, const std::string& strFrom, const std::string& strTo)
{
	for (size_t at = strText.find(strFrom); at != std::string::npos; at = strText.find(strFrom, at + strTo.size()))
		strText.replace(at, strFrom.size(), strTo);
	return strText;
}

// The lines of the output that start with the marker (after any prefix the engine prints).
std::vector<std::string> LinesFrom(const std::string& strOutput, const char* szMarker)
{
	std::vector<std::string> lines;
	std::istringstream stream(strOutput);
	// Each line is cut to start at the marker, so any prefix the engine prints before it drops
	// out; lines without the marker are skipped.
	for (std::string strLine; std::getline(stream, strLine);)
	{
		size_t at = strLine.find(szMarker);
		if (at != std::string::npos)
			lines.push_back(strLine.substr(at));
	}
	return lines;
}

}

// Runs the row's handlers, then triggers a join and a chat with one argument: a vector whose x is
// 9, which the handlers receive as the client.
TEST_P(ScriptEngines, EventsReachTheHandlersInTurnAndOneMayPreventTheDefault)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	Run(GetParam().m_szHandlers);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddVector3D(CVector3D(9, 0, 0));
	StdoutCapture capture;
	// Triggered through the event type itself. The first handler throws, but that must not stop
	// the second, which was registered under the name in other letters.
	m_Events.GetEventType("OnPlayerJoined")->Trigger(pArguments);
	// Called by name, Trigger reports whether the default may go ahead.
	EXPECT_FALSE(m_Events.Trigger("OnPlayerChat", pArguments)) << "the handler prevented the chat";
	std::string strOutput = capture.Finish();
	EXPECT_NE(strOutput.find("first handler fails"), std::string::npos) << strOutput;
	EXPECT_NE(strOutput.find(GetParam().m_szJoined), std::string::npos) << "the second handler ran all the same\n" << strOutput;
	// The second chat handler reads a fourth parameter the event does not give; it must still run
	// and print the language's empty value.
	EXPECT_NE(strOutput.find(GetParam().m_szMissing), std::string::npos) << "a parameter the event does not give\n" << strOutput;
}

TEST_P(ScriptEngines, ValuesTravelToNativeCodeAndBack)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	Run(GetParam().m_szRecord);
	ASSERT_EQ(m_Recorded.size(), 5u);
	ASSERT_TRUE(m_Recorded[0]->IsArray());
	const CArgumentArray* pArray = static_cast<CArgumentArray*>(m_Recorded[0].GetPointer());
	// [1, "two", [3.5]] arrives with three elements, the third still an array.
	ASSERT_EQ(pArray->GetArrayCount(), 3u);
	EXPECT_EQ(pArray->GetAt(2)->GetType(), ARGUMENT_ARRAY);
	EXPECT_EQ(m_Recorded[1]->GetType(), ARGUMENT_NIL);
	EXPECT_TRUE(m_Recorded[2]->ToBoolean());
	EXPECT_EQ(m_Recorded[3]->GetType(), ARGUMENT_VECTOR3D) << "a Vec3 travels as a plain vector";
	int32_t iLength = 0;
	// The length arrives as a number and is read into an int; bytes() must give three bytes in
	// every language.
	m_Recorded[4]->ToNumber(&iLength);
	EXPECT_EQ(iLength, 3);
	// echo hands the vector back to the script, which must see a Vec3 again, with x equal to 4.
	std::string strOutput = Run(GetParam().m_szEcho);
	EXPECT_NE(strOutput.find(GetParam().m_szEchoed), std::string::npos) << "a vector comes back a Vec3\n" << strOutput;
}

// Every line printed under "json ", "encode " or "decode " must match, in order: one line for each
// case, then the nine fixed lines below.
TEST_P(ScriptEngines, JsonTextAndValuesGiveTheSameLinesInEveryLanguage)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	std::vector<std::string> expected;
	for (size_t i = 0; i < JsonCases().size(); ++i)
		expected.push_back("json " + std::to_string(i) + " " + JsonCases()[i].m_strPrinted);
	// The limits these lines expect: "shared" doubles an array 24 times, each level holding the
	// previous one twice, so writing it out would visit over 2^24 values, past 1,048,576. "big"
	// holds one string of 1 << 23 = 8,388,608 bytes twice, which is 16,777,216 bytes before quotes
	// and brackets, so the result is past the limit. "bomb" decodes 16,777,217 bytes, one past it.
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
		// Each line is kept once, under the first marker found in it; other output is ignored.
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
	// Order matters here, unlike for the web lines; the failure message shows at most 4000
	// characters of output.
	EXPECT_EQ(printed, expected) << strOutput.substr(0, 4000);
}

TEST_P(ScriptEngines, WebRequestsAnswerWithAResultOrAnErrorAndRefuseBadArguments)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	// A local server whose URL and port replace @WEB@ and @PORT@ in the row's script.
	CTinyHTTPServer web;
	// Bound and never listening: connections to it are refused.
	int iClosed = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The address is zeroed, so it asks for port 0 and the system picks a free port; getsockname
	// then reads which port it chose.
	ASSERT_EQ(bind(iClosed, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	socklen_t length = sizeof(address);
	getsockname(iClosed, reinterpret_cast<sockaddr*>(&address), &length);
	std::string strError;
	ASSERT_TRUE(m_HTTP.GetHostPolicy().Set("127.0.0.1", &strError)) << strError;
	// Puts /big over the limit, which gives "response larger than 100000 bytes".
	m_HTTP.m_ullMaxRequestResponseBytes = 100000;

	// Fills in the three markers; @CLOSED@ gets the bound socket's port, turned into host byte
	// order.
	std::string strScript = Replace(Replace(Replace(GetParam().m_szHttp, "@WEB@", web.URL("")), "@CLOSED@", std::to_string(ntohs(address.sin_port))),
		"@PORT@", std::to_string(web.GetPort()));
	// Only lines made while the script itself runs come from here, the "http bad" and "http cap"
	// ones; each callback prints later, from Process.
	std::string strOutput = Run(strScript);
	StdoutCapture capture;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	// Process delivers finished requests to their callbacks. The 20-second deadline keeps a stuck
	// request from hanging the run, and the count check after the loop then fails.
	while (m_HTTP.GetCount() > 0 && std::chrono::steady_clock::now() < deadline)
	{
		m_HTTP.Process();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	strOutput += capture.Finish();
	// The socket stays bound until the requests are done, so its port is still refused while they
	// run.
	close(iClosed);
	EXPECT_EQ(m_HTTP.GetCount(), 0u);

	// The cap loop's accepted requests use cb, which prints nothing, so only the call that throws
	// adds a line.
	std::vector<std::string> expected = {
		"http get 200 text/plain - hello world",
		"http post 201 text/plain one, two POST|abc|text/x-test|a=1&b=2",
		"http missing 404 text/plain - not found",
		"http binary 200 application/octet-stream - bytes 256 0 255",
		"http timeout true timed out after 0.2 s",
		"http refused true could not connect to 127.0.0.1: Connection refused",
		"http notallowed true host 127.0.0.2 is not allowed (add it to <httpallowhosts> in server.xml)",
		"http big true response larger than 100000 bytes",
		"http bad 0 httpRequest: header 'X-A' holds a line break or NUL in its value",
		"http bad 1 httpRequest: a header name holds a line break or NUL",
		"http bad 2 httpRequest: a header name is not a token (letters, digits and !#$%&'*+-.^_`|~)",
		"http bad 3 httpRequest: header 'X-A' must be a string, not boolean",
		"http bad 4 httpRequest: option 'timeout' must be a number of seconds from 0.1 to 300",
		"http bad 5 httpRequest: option 'timeout' must be a number of seconds from 0.1 to 300",
		"http bad 6 httpRequest: option 'timeout' must be a number of seconds from 0.1 to 300",
		"http bad 7 httpRequest: option 'method' must be a word of 1 to 32 letters",
		"http bad 8 httpRequest: only http and https URLs are allowed",
		"http bad 9 httpRequest: unknown option 'methd' (method, headers, body, timeout, binary)",
		"http bad 10 httpRequest: expected a function (result, error) as the last argument",
		"http bad 11 httpRequest: options must be a map (method, headers, body, timeout, binary) or null, not string",
		"http bad 12 httpRequest: 'not a url' is not a URL",
		"http cap httpRequest: this resource already has 64 requests under way",
	};
	std::vector<std::string> printed = LinesFrom(strOutput, "http ");
	// Callbacks print in the order their requests finish, so both lists are sorted before they are
	// compared.
	std::sort(expected.begin(), expected.end());
	std::sort(printed.begin(), printed.end());
	EXPECT_EQ(printed, expected) << strOutput.substr(0, 4000);
}

TEST_P(ScriptEngines, MemoryIsCountedToTheResourceThatHoldsIt)
{
	ASSERT_NE(m_pEnvironment, nullptr);
	ASSERT_NE(m_pOther, nullptr);
	// Collects first, so leftover garbage is not in the starting figures.
	m_pVM->CollectGarbage();
	// Fills each environment's m_ullMemoryBytes and sets m_bMemoryMeasured.
	m_pVM->MeasureMemory();
	EXPECT_TRUE(m_pEnvironment->m_bMemoryMeasured);
	const uint64_t ullStart = m_pEnvironment->m_ullMemoryBytes, ullOtherStart = m_pOther->m_ullMemoryBytes;
	// Even an environment that has run nothing must count more than 1000 bytes.
	EXPECT_GT(ullStart, 1000u) << "the sandbox itself is the resource's";

	Run(GetParam().m_szAllocate);
	m_pVM->MeasureMemory();
	// JavaScript's row, for example, must grow by more than 2,000,000 bytes for its 100,000 small
	// objects.
	EXPECT_GT(m_pEnvironment->m_ullMemoryBytes, ullStart + GetParam().m_ullAllocated) << m_pEnvironment->m_ullMemoryBytes;
	EXPECT_LE(m_pOther->m_ullMemoryBytes, ullOtherStart + GetParam().m_ullOtherSlack) << m_pOther->m_ullMemoryBytes;
	// The lower bound adds the slack on the left, so nothing is subtracted from the unsigned start
	// figure. With Squirrel's slack of 0, this line and the one above hold "other" exactly at its
	// start.
	EXPECT_GE(m_pOther->m_ullMemoryBytes + GetParam().m_ullOtherSlack, ullOtherStart) << m_pOther->m_ullMemoryBytes;
	if (GetParam().m_bWithinEngineTotal)
	{
		// Only the Lua and Squirrel rows set m_bWithinEngineTotal, so JavaScript's figures are not
		// checked against the engine's total.
		EXPECT_LE(m_pEnvironment->m_ullMemoryBytes + m_pOther->m_ullMemoryBytes, m_pVM->GetMemoryUsed());
	}

	// Let go of, and collected while another resource runs, it still comes off the one that held it.
	Run(GetParam().m_szRelease);
	// An empty string means the engine collects natively. Lua's row runs collectgarbage() inside
	// "other", so memory freed there must still come off "test".
	if (*GetParam().m_szCollectFromOther)
		Run(GetParam().m_szCollectFromOther, m_pOther);
	else
		m_pVM->CollectGarbage();
	m_pVM->MeasureMemory();
	EXPECT_LT(m_pEnvironment->m_ullMemoryBytes, ullStart + GetParam().m_ullReleasedSlack) << m_pEnvironment->m_ullMemoryBytes;
	EXPECT_LE(m_pOther->m_ullMemoryBytes, ullOtherStart + GetParam().m_ullOtherSlack) << m_pOther->m_ullMemoryBytes;
}

namespace {

// Only JavaScript gets no memory limit; Lua and Squirrel get 64 MiB, 67,108,864 bytes. All three
// get the same time limit value.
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

// Three rows, one for each language; the lambda names each generated test after m_szName, so the
// names end in /JavaScript, /Lua and /Squirrel.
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
			"try { json.decode('x'.repeat(16777217)); } catch (e) { console.log('decode bomb ' + e.message); }",
			"function show(name, bin) { return function(r, e) {"
			"  if (e !== null) { console.log('http ' + name + ' ' + (r === null) + ' ' + e); return; }"
			"  var b = r.body, h = r.headers;"
			"  var text = bin ? (b instanceof ArrayBuffer ? 'bytes ' + b.byteLength + ' ' + new Uint8Array(b)[0] + ' ' + new Uint8Array(b)[255] : 'not bytes') : b;"
			"  console.log('http ' + name + ' ' + r.status + ' ' + h['content-type'] + ' ' + (h['x-reply'] || '-') + ' ' + text);"
			"}; }"
			"httpRequest('@WEB@/hello', show('get'));"
			"httpRequest('@WEB@/headers', {method: 'post', headers: {'X-Test': 'abc', 'Content-Type': 'text/x-test'}, body: 'a=1&b=2'}, show('post'));"
			"httpRequest('@WEB@/missing', null, show('missing'));"
			"httpRequest('@WEB@/binary', {binary: true}, show('binary', true));"
			"httpRequest('@WEB@/slow', {timeout: 0.2}, show('timeout'));"
			"httpRequest('http://127.0.0.1:@CLOSED@/', {}, show('refused'));"
			"httpRequest('http://127.0.0.2:@PORT@/hello', {}, show('notallowed'));"
			"httpRequest('@WEB@/big', {}, show('big'));"
			"function cb() {}"
			"[() => httpRequest('@WEB@/', {headers: {'X-A': 'b\\r\\nX-Injected: 1'}}, cb),"
			" () => httpRequest('@WEB@/', {headers: {'X-A\\r\\nX-B': 'c'}}, cb),"
			" () => httpRequest('@WEB@/', {headers: {'X A': 'c'}}, cb),"
			" () => httpRequest('@WEB@/', {headers: {'X-A': true}}, cb),"
			" () => httpRequest('@WEB@/', {timeout: 0 / 0}, cb),"
			" () => httpRequest('@WEB@/', {timeout: 1 / 0}, cb),"
			" () => httpRequest('@WEB@/', {timeout: 0.05}, cb),"
			" () => httpRequest('@WEB@/', {method: 'GE T'}, cb),"
			" () => httpRequest('file:///etc/passwd', {}, cb),"
			" () => httpRequest('@WEB@/', {methd: 'GET'}, cb),"
			" () => httpRequest('@WEB@/', {}),"
			" () => httpRequest('@WEB@/', 'x', cb),"
			" () => httpRequest('not a url', {}, cb)]"
			".forEach(function(f, i) { try { f(); console.log('http bad ' + i + ' accepted'); } catch (e) { console.log('http bad ' + i + ' ' + e.message); } });"
			"try { for (var i = 0; i < 100; ++i) httpRequest('http://127.0.0.1:@CLOSED@/', {}, cb); } catch (e) { console.log('http cap ' + e.message); }"},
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
			"local ok, r = pcall(json.decode, string.rep('x', 16777217)) print('decode bomb ' .. tostring(r))",
			"local function show(name, bin) return function(r, e)\n"
			"  if e ~= nil then print('http ' .. name .. ' ' .. tostring(r == nil) .. ' ' .. e) return end\n"
			"  local b, h = r.body, r.headers\n"
			"  local text = bin and ('bytes ' .. #b .. ' ' .. b:byte(1) .. ' ' .. b:byte(256)) or b\n"
			"  print('http ' .. name .. ' ' .. r.status .. ' ' .. h['content-type'] .. ' ' .. (h['x-reply'] or '-') .. ' ' .. text)\n"
			"end end\n"
			"httpRequest('@WEB@/hello', show('get'))\n"
			"httpRequest('@WEB@/headers', {method = 'post', headers = {['X-Test'] = 'abc', ['Content-Type'] = 'text/x-test'}, body = 'a=1&b=2'}, show('post'))\n"
			"httpRequest('@WEB@/missing', nil, show('missing'))\n"
			"httpRequest('@WEB@/binary', {binary = true}, show('binary', true))\n"
			"httpRequest('@WEB@/slow', {timeout = 0.2}, show('timeout'))\n"
			"httpRequest('http://127.0.0.1:@CLOSED@/', {}, show('refused'))\n"
			"httpRequest('http://127.0.0.2:@PORT@/hello', {}, show('notallowed'))\n"
			"httpRequest('@WEB@/big', {}, show('big'))\n"
			"local function cb() end\n"
			"local bad = {function() httpRequest('@WEB@/', {headers = {['X-A'] = 'b\\r\\nX-Injected: 1'}}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {headers = {['X-A\\r\\nX-B'] = 'c'}}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {headers = {['X A'] = 'c'}}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {headers = {['X-A'] = true}}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {timeout = 0 / 0}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {timeout = 1 / 0}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {timeout = 0.05}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {method = 'GE T'}, cb) end,\n"
			"  function() httpRequest('file:///etc/passwd', {}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {methd = 'GET'}, cb) end,\n"
			"  function() httpRequest('@WEB@/', {}) end,\n"
			"  function() httpRequest('@WEB@/', 'x', cb) end,\n"
			"  function() httpRequest('not a url', {}, cb) end}\n"
			"for i, f in ipairs(bad) do local ok, e = pcall(f) print('http bad ' .. (i - 1) .. ' ' .. (ok and 'accepted' or tostring(e))) end\n"
			"local ok, e = pcall(function() for i = 1, 100 do httpRequest('http://127.0.0.1:@CLOSED@/', {}, cb) end end) print('http cap ' .. tostring(e))"},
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
			"try { json.decode(doubled(24) + \"x\"); } catch (e) { print(\"decode bomb \" + e + \"\\n\"); }",
			"function show(name, bin = false) { return function(r, e) {\n"
			"  if (e != null) { print(\"http \" + name + \" \" + (r == null) + \" \" + e + \"\\n\"); return; }\n"
			"  local b = r.body, h = r.headers;\n"
			"  local text = bin ? (typeof b == \"blob\" ? \"bytes \" + b.len() + \" \" + b[0] + \" \" + b[255] : \"not bytes\") : b;\n"
			"  print(\"http \" + name + \" \" + r.status + \" \" + h[\"content-type\"] + \" \" + ((\"x-reply\" in h) ? h[\"x-reply\"] : \"-\") + \" \" + text + \"\\n\");\n"
			"}; }\n"
			"httpRequest(\"@WEB@/hello\", show(\"get\"));\n"
			"httpRequest(\"@WEB@/headers\", {method = \"post\", headers = {[\"X-Test\"] = \"abc\", [\"Content-Type\"] = \"text/x-test\"}, body = \"a=1&b=2\"}, show(\"post\"));\n"
			"httpRequest(\"@WEB@/missing\", null, show(\"missing\"));\n"
			"httpRequest(\"@WEB@/binary\", {binary = true}, show(\"binary\", true));\n"
			"httpRequest(\"@WEB@/slow\", {timeout = 0.2}, show(\"timeout\"));\n"
			"httpRequest(\"http://127.0.0.1:@CLOSED@/\", {}, show(\"refused\"));\n"
			"httpRequest(\"http://127.0.0.2:@PORT@/hello\", {}, show(\"notallowed\"));\n"
			"httpRequest(\"@WEB@/big\", {}, show(\"big\"));\n"
			"function cb(r, e) {}\n"
			"local bad = [function() { httpRequest(\"@WEB@/\", {headers = {[\"X-A\"] = \"b\\r\\nX-Injected: 1\"}}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {headers = {[\"X-A\\r\\nX-B\"] = \"c\"}}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {headers = {[\"X A\"] = \"c\"}}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {headers = {[\"X-A\"] = true}}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {timeout = 0.0 / 0.0}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {timeout = 1.0 / 0.0}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {timeout = 0.05}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {method = \"GE T\"}, cb); },\n"
			"  function() { httpRequest(\"file:///etc/passwd\", {}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {methd = \"GET\"}, cb); },\n"
			"  function() { httpRequest(\"@WEB@/\", {}); },\n"
			"  function() { httpRequest(\"@WEB@/\", \"x\", cb); },\n"
			"  function() { httpRequest(\"not a url\", {}, cb); }];\n"
			"foreach (i, f in bad) { try { f(); print(\"http bad \" + i + \" accepted\\n\"); } catch (e) { print(\"http bad \" + i + \" \" + e + \"\\n\"); } }\n"
			"try { for (local i = 0; i < 100; i++) httpRequest(\"http://127.0.0.1:@CLOSED@/\", {}, cb); } catch (e) { print(\"http cap \" + e + \"\\n\"); }"}),
	[](const testing::TestParamInfo<tEngine>& info) { return std::string(info.param.m_szName); });
