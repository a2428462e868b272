/*
 * Drives the timer functions that scripts call (setTimeout, setInterval, setImmediate and the
 * clears) through CallGlobal on a bare CScripting, and moves time forward only by calling Update
 * with seconds. The fixture owns the host and the CTimerHandlers behind those functions. Test
 * functions count or record every call. The cases cover when timers fire and with which arguments,
 * clearing from inside a callback, stale timer objects after a slot is reused, removal by
 * resource, and a full table.
 */
#include <gtest/gtest.h>

#include "Engine/ScriptingTestSupport.h"
#include "Scripting/TimerHandlers.h"

using namespace Astrel3D;
using namespace Astrel3D::TimerHandlers;
using namespace ScriptingTest;

namespace {

class TimerHandlersTest : public testing::Test
{
protected:
	// m_Scripting is declared first, so it is built before m_Timers takes its address; it gets no
	// context.
	TimerHandlersTest() : m_Scripting(nullptr), m_Timers(&m_Scripting) {}
	tOutcome Call(const char* szName, CArgumentArray* pArguments) { return CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), szName, pArguments); }
	Strong<CTestFunction> Function() { return Adopt(new CTestFunction(&m_Scripting)); }
	// The timer object a set call returned, which the clear calls take as their argument.
	static CBaseObject* TimerOf(const tOutcome& outcome) { return outcome.m_pValue->ToObject(); }

	CScripting m_Scripting;
	CTimerHandlers m_Timers;
};

// Calls something else when it fires.
class CActingFunction : public CFunction
{
public:
	explicit CActingFunction(std::function<void()> action) : m_Action(std::move(action)) {}
	bool Call(const CArgumentArray*, CReturnValue*) override
	{
		// Counted before the action, so a call that clears timers is still counted.
		++m_iCalls;
		m_Action();
		return true;
	}
	std::function<void()> m_Action;
	int m_iCalls = 0;
};

}

TEST_F(TimerHandlersTest, TimeoutsIntervalsAndImmediates)
{
	Strong<CTestFunction> pTimeout = Function(), pInterval = Function(), pImmediate = Function(), pZero = Function();
	// The arguments after the delay, "extra" and 7, reach the callback as its two arguments.
	ASSERT_TRUE(Call("setTimeout", Args().Function(pTimeout).Int(500).Str("extra").Int(7)).m_bResult);
	ASSERT_TRUE(Call("setInterval", Args().Function(pInterval).Int(1000)).m_bResult);
	ASSERT_TRUE(Call("setImmediate", Args().Function(pImmediate).Int(1)).m_bResult);
	ASSERT_TRUE(Call("setTimeout", Args().Function(pZero).Int(0)).m_bResult);
	m_Timers.Update(0.4);
	EXPECT_EQ(pImmediate->m_Calls.size(), 1u);
	EXPECT_EQ(pZero->m_Calls.size(), 1u) << "a zero delay fires at the next update";
	EXPECT_TRUE(pTimeout->m_Calls.empty());
	// Frames of 0.4 s: the interval fires at 1.2 s, 2.4 s, 3.6 s (elapsed restarts at each firing).
	std::vector<int> firedAt;
	// The first Update counts as frame 1. The 1000 ms interval reaches 1.2 s at frame 3 and
	// restarts from 0, so it fires again at 6 and 9; carrying the 0.2 s over would give 3, 5 and
	// 8. The 500 ms timeout fires at frame 2, at 0.8 s.
	for (int frame = 2; frame <= 9; ++frame)
	{
		size_t before = pInterval->m_Calls.size();
		m_Timers.Update(0.4);
		if (pInterval->m_Calls.size() > before)
			firedAt.push_back(frame);
	}
	EXPECT_EQ(firedAt, (std::vector<int>{3, 6, 9}));
	ASSERT_EQ(pTimeout->m_Calls.size(), 1u);
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pTimeout->m_Calls[0].GetPointer());
	ASSERT_EQ(pCall->GetArrayCount(), 2u);
	EXPECT_STREQ(pCall->GetAt(0)->ToString(), "extra");
	EXPECT_EQ(m_Timers.GetCount(), 1u) << "only the interval is left";
	EXPECT_EQ(Call("setTimeout", Args().Int(1)).m_strError, "Expected Function for argument 1");
	EXPECT_EQ(Call("setTimeout", Args().Function(pZero).Int(-5)).m_bResult, true) << "the delay is read as unsigned";
	EXPECT_EQ(Call("clearTimeout", Args().Str("x")).m_strError, "Expected Timer for argument 1");
}

TEST_F(TimerHandlersTest, ClearingDuringAnUpdate)
{
	CBaseObject* pSelf = nullptr;
	CBaseObject* pVictim = nullptr;
	// Clears its own interval from inside its call, and the clear must report true.
	Strong<CActingFunction> pClearsItself = Adopt(new CActingFunction([&] { EXPECT_TRUE(Call("clearInterval", Args().Object(pSelf)).m_pValue->ToBoolean()); }));
	Strong<CActingFunction> pClearsOther = Adopt(new CActingFunction([&] { Call("clearTimeout", Args().Object(pVictim)); }));
	Strong<CTestFunction> pVictimFunction = Function();
	// A zero interval fires at every Update, so only the clearing keeps it to one call.
	tOutcome self = Call("setInterval", Args().Function(pClearsItself).Int(0));
	// This runs before the victim in the same Update and clears it.
	tOutcome other = Call("setImmediate", Args().Function(pClearsOther));
	tOutcome victim = Call("setImmediate", Args().Function(pVictimFunction));
	pSelf = TimerOf(self);
	pVictim = TimerOf(victim);
	m_Timers.Update(0.01);
	m_Timers.Update(0.01);
	EXPECT_EQ(pClearsItself->m_iCalls, 1) << "a cleared interval stops";
	EXPECT_TRUE(pVictimFunction->m_Calls.empty()) << "cleared before its turn in the same update";
	EXPECT_EQ(m_Timers.GetCount(), 0u);
	EXPECT_FALSE(Call("clearTimeout", Args().Object(pVictim)).m_pValue->ToBoolean()) << "clearing twice touches nothing";
	// A new timer may take the old slot; the old object must not clear it.
	Strong<CTestFunction> pNew = Function();
	Call("setInterval", Args().Function(pNew).Int(10));
	// pSelf names the timer cleared earlier; the new interval may sit in its old slot and must
	// survive.
	EXPECT_FALSE(Call("clearTimeout", Args().Object(pSelf)).m_pValue->ToBoolean());
	EXPECT_EQ(m_Timers.GetCount(), 1u);
}

TEST_F(TimerHandlersTest, ResourcesAndAFullTable)
{
	CResource* pResource = reinterpret_cast<CResource*>(0x10);
	Strong<CTestFunction> pFunction = Function();
	Strong<CScriptTimer> pOwned = Adopt(new CScriptTimer(&m_Timers, pResource, pFunction, 1.0, 0));
	ASSERT_TRUE(m_Timers.AddTimer(pOwned));
	// The one owned timer plus CAPACITY - 1 intervals fill every slot.
	for (size_t i = 1; i < CTimerHandlers::CAPACITY; ++i)
		ASSERT_TRUE(Call("setInterval", Args().Function(pFunction).Int(1000)).m_bResult);
	tOutcome full = Call("setTimeout", Args().Function(pFunction).Int(1).Str("not kept"));
	ASSERT_TRUE(full.m_bResult);
	EXPECT_TRUE(full.m_pValue->IsNull()) << "a full table gives null";
	m_Timers.RemoveTimers(pResource);
	EXPECT_EQ(m_Timers.GetCount(), CTimerHandlers::CAPACITY - 1) << "only the resource's timer went";
	EXPECT_EQ(pOwned->m_iSlot, -1);
}
