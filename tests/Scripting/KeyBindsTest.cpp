/*
 * Exercises script key binds through the script globals bindKey, unbindKey and unbindAllKeys and
 * through CKeyBinds::ProcessKey, which passes one key report to each matching bind. The fixture
 * marks the binds as server side and uses two distinct resource pointers as owners; each handler
 * is a test function that records its calls. The tests check which states and repeat settings
 * fire, that removal is per resource, that bad arguments add nothing, and when binds removed or
 * added by a running handler take effect.
 */
#include <gtest/gtest.h>

#include "Engine/ScriptingTestSupport.h"
#include "Scripting/KeyBinds.h"

using namespace Astrel3D;
using ScriptingTest::Args;

namespace {

constexpr uint32_t KEY_F = 102;

class KeyBindsTest : public testing::Test
{
protected:
	// m_Binds takes m_Scripting's address and is declared after it, so m_Scripting is built first.
	KeyBindsTest() : m_Scripting(nullptr), m_Binds(&m_Scripting) { m_Binds.m_bServer = true; }

	ScriptingTest::tOutcome Call(const char* szName, CArgumentArray* pArguments, CResource* pResource)
	{
		return ScriptingTest::CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), szName, pArguments, pResource);
	}
	// Binds uiKey for iState through the script call, adding the optional fourth argument true
	// only when bRepeat is set, and returns the recording function so its calls can be counted.
	Strong<ScriptingTest::CTestFunction> Bind(int32_t iState, bool bRepeat, CResource* pResource, uint32_t uiKey = KEY_F)
	{
		Strong<ScriptingTest::CTestFunction> pFunction = Adopt(new ScriptingTest::CTestFunction(&m_Scripting));
		Args args;
		args.Int(static_cast<int32_t>(uiKey)).Int(iState).Function(pFunction);
		if (bRepeat)
			args.Bool(true);
		EXPECT_TRUE(Call("bindKey", args, pResource).m_bResult);
		return pFunction;
	}

	CScripting m_Scripting;
	CKeyBinds m_Binds;
	// Only compared, to tell which resource owns a bind.
	CResource* m_pFirst = reinterpret_cast<CResource*>(0x10);
	CResource* m_pSecond = reinterpret_cast<CResource*>(0x20);
};

}

TEST_F(KeyBindsTest, StatesAndRepeatsChooseWhichBindsRun)
{
	auto pDown = Bind(KEYSTATE_DOWN, false, m_pFirst);
	auto pDownRepeating = Bind(KEYSTATE_DOWN, true, m_pFirst);
	auto pUp = Bind(KEYSTATE_UP, false, m_pFirst);
	auto pBoth = Bind(KEYSTATE_BOTH, false, m_pFirst);
	auto pOtherKey = Bind(KEYSTATE_BOTH, false, m_pFirst, 103);

	// By the event properties checked below, the arguments are client, down, scan code, key code,
	// mod and repeat count: a fresh press, two repeats and a release of KEY_F, then a press of an
	// unbound key.
	m_Binds.ProcessKey(nullptr, true, 9, KEY_F, 0x40, 0);
	m_Binds.ProcessKey(nullptr, true, 9, KEY_F, 0x40, 1);
	m_Binds.ProcessKey(nullptr, true, 9, KEY_F, 0x40, 0x80000000u);
	m_Binds.ProcessKey(nullptr, false, 9, KEY_F, 0x40, 0);
	m_Binds.ProcessKey(nullptr, true, 9, 999, 0, 0);

	// Trace: the plain down bind fires on the fresh press only (1), the repeating one on all three
	// presses (3), the up bind on the release (1), and the both bind on press and release but not
	// on repeats (2).
	EXPECT_EQ(pDown->m_Calls.size(), 1u);
	EXPECT_EQ(pDownRepeating->m_Calls.size(), 3u) << "a huge repeat count is still a repeat";
	EXPECT_EQ(pUp->m_Calls.size(), 1u);
	EXPECT_EQ(pBoth->m_Calls.size(), 2u);
	EXPECT_TRUE(pOtherKey->m_Calls.empty());

	// The handler gets the event and, on the server, the client (null here).
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pDown->m_Calls[0].GetPointer());
	ASSERT_EQ(pCall->GetArrayCount(), 2u);
	EXPECT_TRUE(pCall->GetAt(1)->IsNull());
	CKeyEvent* pEvent = dynamic_cast<CKeyEvent*>(pCall->GetAt(0)->ToObject());
	ASSERT_NE(pEvent, nullptr);
	struct
	{
		const char* m_szName;
		int64_t m_iValue;
	} properties[] = {{"keyCode", KEY_F}, {"scanCode", 9}, {"mod", 0x40}, {"repeat", 0}};
	for (const auto& property : properties)
	{
		int64_t iValue = -1;
		EXPECT_TRUE(ScriptingTest::GetProperty(&m_Scripting, pEvent, property.m_szName).m_pValue->ToNumber(&iValue));
		EXPECT_EQ(iValue, property.m_iValue) << property.m_szName;
	}
	EXPECT_TRUE(ScriptingTest::GetProperty(&m_Scripting, pEvent, "down").m_pValue->ToBoolean());
	// preventDefault changes what isDefaultPrevented returns on the same event object.
	EXPECT_FALSE(ScriptingTest::CallMethod(&m_Scripting, pEvent, "isDefaultPrevented").m_pValue->ToBoolean());
	EXPECT_TRUE(ScriptingTest::CallMethod(&m_Scripting, pEvent, "preventDefault").m_bResult);
	EXPECT_TRUE(ScriptingTest::CallMethod(&m_Scripting, pEvent, "isDefaultPrevented").m_pValue->ToBoolean());
}

TEST_F(KeyBindsTest, ResourcesRemoveOnlyTheirOwnBinds)
{
	auto pFirst = Bind(KEYSTATE_DOWN, false, m_pFirst);
	auto pSecond = Bind(KEYSTATE_DOWN, false, m_pSecond);
	// Unbinding a key the resource has no bind for returns false; only the first unbind of KEY_F
	// returns true.
	EXPECT_FALSE(Call("unbindKey", Args().Int(103), m_pFirst).m_pValue->ToBoolean());
	EXPECT_TRUE(Call("unbindKey", Args().Int(KEY_F), m_pFirst).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("unbindKey", Args().Int(KEY_F), m_pFirst).m_pValue->ToBoolean());
	m_Binds.ProcessKey(nullptr, true, 0, KEY_F, 0, 0);
	EXPECT_TRUE(pFirst->m_Calls.empty());
	EXPECT_EQ(pSecond->m_Calls.size(), 1u);

	Bind(KEYSTATE_UP, false, m_pFirst, 1);
	// unbindAllKeys from the second resource leaves the first resource's key 1 bind, hence a count
	// of 1.
	EXPECT_TRUE(Call("unbindAllKeys", nullptr, m_pSecond).m_bResult);
	EXPECT_EQ(m_Binds.GetCount(), 1u);
	m_Binds.RemoveHandlers(m_pFirst);
	EXPECT_EQ(m_Binds.GetCount(), 0u);
}

TEST_F(KeyBindsTest, BadArgumentsAreRefused)
{
	Strong<ScriptingTest::CTestFunction> pFunction = Adopt(new ScriptingTest::CTestFunction(&m_Scripting));
	// States 3 and -1, a handler that is not a function, and a repeat flag given as a string are
	// each refused, and none adds a bind.
	EXPECT_FALSE(Call("bindKey", Args().Int(KEY_F).Int(3).Function(pFunction), m_pFirst).m_bResult);
	EXPECT_FALSE(Call("bindKey", Args().Int(KEY_F).Int(-1).Function(pFunction), m_pFirst).m_bResult);
	EXPECT_FALSE(Call("bindKey", Args().Int(KEY_F).Int(1).Str("not a function"), m_pFirst).m_bResult);
	EXPECT_FALSE(Call("bindKey", Args().Int(KEY_F).Int(1).Function(pFunction).Str("yes"), m_pFirst).m_bResult);
	EXPECT_EQ(m_Binds.GetCount(), 0u);
}

TEST_F(KeyBindsTest, AHandlerUnbindingAllKeysWhileBindsRunSkipsTheRest)
{
	class CUnbinding : public CFunction
	{
	public:
		CUnbinding(CKeyBinds* pBinds, CResource* pResource) : m_pBinds(pBinds), m_pResource(pResource) {}
		// Removes its own resource's binds, then adds a bind for both states owned by no resource,
		// whose handler is this same object.
		bool Call(const CArgumentArray*, CReturnValue*) override
		{
			++m_iCalls;
			m_pBinds->RemoveHandlers(m_pResource);
			// A bind added while binds run waits for the next report.
			m_pBinds->AddBind(std::make_unique<CScriptKeyBind>(m_pBinds, nullptr, KEY_F, KEYSTATE_BOTH, false, this));
			return true;
		}
		CKeyBinds* m_pBinds;
		CResource* m_pResource;
		int m_iCalls = 0;
	};
	Strong<CUnbinding> pUnbinding = Adopt(new CUnbinding(&m_Binds, m_pFirst));
	m_Binds.AddBind(std::make_unique<CScriptKeyBind>(&m_Binds, m_pFirst, KEY_F, KEYSTATE_DOWN, false, pUnbinding));
	auto pLater = Bind(KEYSTATE_DOWN, false, m_pFirst);
	auto pOther = Bind(KEYSTATE_DOWN, false, m_pSecond);
	// The multimap's order is unspecified; whichever runs first, the first resource's other bind never runs after the unbind.
	m_Binds.ProcessKey(nullptr, true, 0, KEY_F, 0, 0);
	EXPECT_EQ(pUnbinding->m_iCalls, 1);
	EXPECT_EQ(pOther->m_Calls.size(), 1u);
	EXPECT_EQ(m_Binds.GetCount(), 2u) << "the other resource's bind and the one added while running";
	size_t laterCalls = pLater->m_Calls.size();
	m_Binds.ProcessKey(nullptr, true, 0, KEY_F, 0, 0);
	EXPECT_EQ(pLater->m_Calls.size(), laterCalls) << "removed in the first pass";
	EXPECT_EQ(pUnbinding->m_iCalls, 2) << "the bind added in the first pass runs in the second";
	EXPECT_EQ(pOther->m_Calls.size(), 2u);
	// With null every bind goes, the second resource's included, as the zero count shows.
	m_Binds.RemoveHandlers(nullptr);
	EXPECT_EQ(m_Binds.GetCount(), 0u);
}
