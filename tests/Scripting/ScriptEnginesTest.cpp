// What every script engine must do alike, one scenario written in each language: events reach
// handlers, values cross to native code and back, and memory is counted to the resource that
// holds it. What only one engine does is tested in its own folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
};

class ScriptEngines : public testing::TestWithParam<tEngine>
{
protected:
	ScriptEngines() : m_Scripting(&m_Context), m_Events(&m_Scripting)
	{
		m_Context.SetConsoleColours(false);
		GGlobal.m_pContext = &m_Context;
		m_Events.CreateServerEventTypes();
		RegisterTestNatives(m_Scripting.GetGlobal(), &m_Recorded);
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
			"var big = []; for (let i = 0; i < 100000; ++i) big.push({n: i, m: i * 2});", 2'000'000, "big = null;", "", 100'000, 500'000, false},
		tEngine{"Lua", "test.lua", MakeLua,
			"addEventHandler('OnPlayerJoined', function(event, client) error('first handler fails') end)"
			"addEventHandler('onplayerjoined', function(event, client) print('joined ' .. client.x) end)"
			"addEventHandler('OnPlayerChat', function(event) event:preventDefault() end)"
			"addEventHandler('OnPlayerChat', function(event, client, text, extra) print('chat ' .. tostring(extra)) end)",
			"joined 9.0", "chat nil",
			"record({1, 'two', {3.5}}) record(nil) record(true) record(echo(Vec3(1, 2, 3))) record(#bytes())",
			"local m = echo(Vec3(4, 5, 6)) print('v ' .. m.x .. ' ' .. m.y .. ' ' .. tostring(m:is_a(Vec3)))", "v 4.0 5.0 true",
			"big = {} for i = 1, 100000 do big[i] = 'item' .. i end", 2'000'000, "big = nil", "collectgarbage()", 10'000, 100'000, true},
		tEngine{"Squirrel", "test.nut", MakeSquirrel,
			"addEventHandler(\"OnPlayerJoined\", function(event, client) { throw \"first handler fails\" });"
			"addEventHandler(\"onplayerjoined\", function(event, client) { print(\"joined \" + client.x) });"
			"addEventHandler(\"OnPlayerChat\", function(event) { event.preventDefault() });"
			"addEventHandler(\"OnPlayerChat\", function(event, client, text, extra) { print(\"chat \" + extra) })",
			"joined 9", "chat null",
			"record([1, \"two\", [3.5]]); record(null); record(true); record(echo(Vec3(1, 2, 3))); record(bytes().len());",
			"local m = echo(Vec3(4, 5, 6)); print(\"v \" + m.x + \" \" + m.y + \" \" + (m instanceof Vec3))", "v 4 5 true",
			// 100,000 strings of 9 or 10 bytes and a list of 100,000 values of 16 bytes.
			"big <- []; for (local i = 0; i < 100000; i++) big.append(\"item\" + i)", 2'500'000, "big = null", "", 0, 100'000, true}),
	[](const testing::TestParamInfo<tEngine>& info) { return std::string(info.param.m_szName); });
