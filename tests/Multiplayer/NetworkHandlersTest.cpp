/*
 * Checks a table of network handlers keyed by event name. It covers matching names in any case,
 * passing the source object ahead of the arguments, and adding or removing handlers while a
 * trigger is looping over them. CCallbackHandler calls a closure, so a handler can change the
 * table in the middle of a loop. The last test reaches the same table through the
 * addNetworkHandler and removeNetworkHandler functions registered on a CScripting global.
 */
#include <gtest/gtest.h>

#include "Engine/ScriptingTestSupport.h"
#include "Multiplayer/NetworkHandlers.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// Runs a callback when executed, for handlers that change the table while it runs.
class CCallbackHandler : public CNetworkHandler
{
public:
	explicit CCallbackHandler(std::function<void()> callback) : m_Callback(std::move(callback)) {}
	void Execute(CBaseObject*, const char*, CArgumentArray*) override
	{
		++m_iRuns;
		m_Callback();
	}
	std::function<void()> m_Callback;
	int m_iRuns = 0;
};

}

TEST(NetworkHandlers, NamesAreCaseInsensitiveAndSourceComesFirst)
{
	CNetworkHandlers handlers;
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction());
	handlers.AddHandler("ping", std::make_unique<CScriptNetworkHandler>(pFunction));
	Strong<CBaseObject> pSource = Adopt(new CBaseObject());
	Args arguments = Args().Int(5).Str("x");
	// "Ping" is in a different case from the registered "ping" and still matches. Trigger returns
	// how many handlers ran, here 1.
	EXPECT_EQ(handlers.Trigger(pSource, "Ping", arguments), 1);
	ASSERT_EQ(pFunction->m_Calls.size(), 1u);
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pFunction->m_Calls[0].GetPointer());
	// Two arguments were passed, yet the call holds three entries: the source takes index 0, ahead
	// of 5 and "x".
	ASSERT_EQ(pCall->GetArrayCount(), 3u);
	EXPECT_EQ(pCall->GetAt(0)->ToObject(), pSource.GetPointer());
	// A name with no handlers runs nothing and returns 0.
	EXPECT_EQ(handlers.Trigger(pSource, "pong", arguments), 0);
}

TEST(NetworkHandlers, RemovalsDuringALoopWaitForItsEnd)
{
	CNetworkHandlers handlers;
	// A made-up non-null address, used only to tag handlers with a resource and to match them when
	// removing.
	CResource* pResource = reinterpret_cast<CResource*>(0x10);
	int iRemoverRuns = 0, iAdderRuns = 0, iAddedRuns = 0;
	// Two handlers of one resource, each removing all of that resource's handlers.
	for (int i = 0; i < 2; ++i)
	{
		auto pRemover = std::make_unique<CCallbackHandler>([&] {
			++iRemoverRuns;
			handlers.RemoveHandlers("event", pResource);
		});
		pRemover->m_pResource = pResource;
		handlers.AddHandler("event", std::move(pRemover));
	}
	// One of no resource that adds a handler while the loop runs.
	handlers.AddHandler("event", std::make_unique<CCallbackHandler>([&] {
		++iAdderRuns;
		handlers.AddHandler("EVENT", std::make_unique<CCallbackHandler>([&] { ++iAddedRuns; }));
	}));

	// Trace: the first remover runs and removes both removers; the second is skipped; the adder
	// runs and queues a new handler, which does not run in this loop. Two handlers ran.
	EXPECT_EQ(handlers.Trigger(nullptr, "event", nullptr), 2);
	EXPECT_EQ(iRemoverRuns, 1) << "the second remover was removed by the first and did not run";
	EXPECT_EQ(iAdderRuns, 1);
	EXPECT_EQ(iAddedRuns, 0) << "a handler added during the loop waits for the next trigger";
	// Three handlers existed, the two removers go and one is added: 3 - 2 + 1 = 2.
	EXPECT_EQ(handlers.GetHandlerCount(), 2u) << "the removed pair is gone once the loop ends";
	// Nothing of that resource is left, so a second removal reports false.
	EXPECT_FALSE(handlers.RemoveHandlers("event", pResource));
	handlers.Trigger(nullptr, "event", nullptr);
	EXPECT_EQ(iAddedRuns, 1);
}

TEST(NetworkHandlers, ScriptFunctionsAddAndRemoveByResource)
{
	CScripting scripting(nullptr);
	CNetworkHandlers handlers;
	handlers.RegisterFunctions(scripting.GetGlobal());
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction(&scripting));
	for (int i = 0; i < 2; ++i)
		EXPECT_TRUE(CallGlobal(&scripting, scripting.GetGlobal(), "addNetworkHandler", Args().Str("Hit").Function(pFunction)).m_bResult);
	// A missing function is reported against argument 2, because the name in argument 1 is valid.
	EXPECT_EQ(CallGlobal(&scripting, scripting.GetGlobal(), "addNetworkHandler", Args().Str("Hit")).m_strError, "Expected Function for argument 2");
	EXPECT_EQ(CallGlobal(&scripting, scripting.GetGlobal(), "addNetworkHandler", Args().Function(pFunction)).m_strError,
		"Expected string for argument 1");
	// Registering the same function twice keeps both entries, so "hit" runs it twice.
	EXPECT_EQ(handlers.Trigger(nullptr, "hit", nullptr), 2);
	// A name alone, in yet another case, removes both entries and returns true. Repeating the call
	// below finds nothing and returns false.
	tOutcome removed = CallGlobal(&scripting, scripting.GetGlobal(), "removeNetworkHandler", Args().Str("HIT"));
	EXPECT_TRUE(removed.m_pValue->ToBoolean());
	EXPECT_EQ(handlers.GetHandlerCount(), 0u);
	EXPECT_FALSE(CallGlobal(&scripting, scripting.GetGlobal(), "removeNetworkHandler", Args().Str("hit")).m_pValue->ToBoolean());
}
