#include <gtest/gtest.h>

#include "Engine/ScriptingTestSupport.h"
#include "Scripting/EventHandlers.h"

using namespace Astrel3D;
using namespace Astrel3D::EventHandlers;
using namespace ScriptingTest;

namespace {

// A native handler that prevents the default when told to, and counts its runs.
class CCountingHandler : public CEventHandler
{
public:
	explicit CCountingHandler(int* piRuns, bool bPrevent = false) : m_piRuns(piRuns), m_bPrevent(bPrevent) {}
	void Execute(CEvent* pEvent, const char*, CArgumentArray*) override
	{
		++*m_piRuns;
		if (m_bPrevent)
			static_cast<CCancellableEvent*>(pEvent)->m_bDefaultPrevented = true;
	}
	int* m_piRuns;
	bool m_bPrevent;
};

class EventHandlersTest : public testing::Test
{
protected:
	EventHandlersTest() : m_Scripting(nullptr), m_Events(&m_Scripting) { m_Events.CreateServerEventTypes(); }
	tOutcome Call(const char* szName, CArgumentArray* pArguments) { return CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), szName, pArguments); }
	std::unique_ptr<CEventHandler> Bound(int* piRuns, CBaseObject* pSource, CResource* pResource = nullptr)
	{
		auto pHandler = std::make_unique<CCountingHandler>(piRuns);
		pHandler->m_pSource = pSource;
		pHandler->m_bBound = true;
		pHandler->m_pResource = pResource;
		return pHandler;
	}

	CScripting m_Scripting;
	CEventHandlers m_Events;
};

}

TEST_F(EventHandlersTest, ScriptHandlersGetTheEventThenTheArguments)
{
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction(&m_Scripting));
	ASSERT_TRUE(Call("addEventHandler", Args().Str("onplayerchat").Function(pFunction)).m_pValue->ToBoolean()) << "names ignore case";
	EXPECT_FALSE(Call("addEventHandler", Args().Str("OnNothing").Function(pFunction)).m_pValue->ToBoolean());
	Strong<CBaseObject> pClient = Adopt(new CBaseObject());
	Args arguments = Args().Object(pClient).Str("hello");
	EXPECT_TRUE(m_Events.Trigger("OnPlayerChat", arguments)) << "nobody prevented it";
	ASSERT_EQ(pFunction->m_Calls.size(), 1u);
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pFunction->m_Calls[0].GetPointer());
	ASSERT_EQ(pCall->GetArrayCount(), 3u);
	EXPECT_TRUE(pCall->GetAt(0)->ToObject(m_Events.m_pCancellableEventClass) != nullptr) << "a chat can be prevented";
	EXPECT_EQ(pCall->GetAt(1)->ToObject(), pClient.GetPointer());

	// A handler that prevents the default stops the chat.
	int iRuns = 0;
	m_Events.GetEventType("OnPlayerChat")->AddHandler(std::make_unique<CCountingHandler>(&iRuns, true));
	EXPECT_FALSE(m_Events.Trigger("OnPlayerChat", arguments));
	EXPECT_EQ(iRuns, 1);
}

TEST_F(EventHandlersTest, ScriptCreatedEventsAndTriggerEvent)
{
	EXPECT_TRUE(Call("addEvent", Args().Str("OnRace").Int(2)).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("addEvent", Args().Str("ONRACE")).m_pValue->ToBoolean()) << "a name that exists is refused";
	EXPECT_FALSE(Call("addEvent", Args().Str("OnPlayerJoined").Int(5)).m_pValue->ToBoolean()) << "so is a server event's";
	EXPECT_EQ(m_Events.GetEventType("onrace")->m_iArgumentCount, 2) << "the first type stays";
	EXPECT_EQ(m_Events.GetEventType("OnPlayerJoined")->m_iArgumentCount, 1);
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction(&m_Scripting));
	Call("addEventHandler", Args().Str("OnRace").Function(pFunction));
	tOutcome triggered = Call("triggerEvent", Args().Str("OnRace").Null().Int(1).Int(2));
	ASSERT_TRUE(triggered.m_bResult);
	EXPECT_FALSE(triggered.m_pValue->ToBoolean());
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pFunction->m_Calls.at(0).GetPointer());
	EXPECT_EQ(pCall->GetArrayCount(), 3u) << "the event, then 1 and 2; the placeholder is not passed";
	EXPECT_EQ(Call("triggerEvent", Args().Str("OnNothing")).m_strError, "Event 'OnNothing' doesn't exist");
	EXPECT_EQ(Call("triggerEvent", Args().Str("OnRace").Int(5)).m_strError, "Expected Instance for argument 2");
	// preventDefault through the script API.
	int iRuns = 0;
	m_Events.GetEventType("OnRace")->AddHandler(std::make_unique<CCountingHandler>(&iRuns, true));
	EXPECT_TRUE(Call("triggerEvent", Args().Str("OnRace")).m_pValue->ToBoolean());
}

TEST_F(EventHandlersTest, BoundHandlersRunOnlyForTheirSource)
{
	CEventType* pDestroy = m_Events.GetEventType("OnElementDestroy");
	Strong<CBaseObject> pA = Adopt(new CBaseObject()), pB = Adopt(new CBaseObject());
	int iBoundRuns = 0, iUnboundRuns = 0;
	pDestroy->AddHandler(Bound(&iBoundRuns, pA));
	pDestroy->AddHandler(std::make_unique<CCountingHandler>(&iUnboundRuns));
	pDestroy->Trigger(Args().Object(pB));
	EXPECT_EQ(iBoundRuns, 0);
	pDestroy->Trigger(Args().Object(pA));
	EXPECT_EQ(iBoundRuns, 1);
	EXPECT_EQ(iUnboundRuns, 2);

	// Once its source is gone a bound handler never runs again, for anyone.
	pA.SetNull();
	pDestroy->Trigger(Args().Object(pB));
	EXPECT_EQ(iBoundRuns, 1);
	EXPECT_EQ(pDestroy->GetHandlerCount(), 1u);

	// Script binding: only bindable types, only known names.
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction(&m_Scripting));
	EXPECT_EQ(Call("bindEventHandler", Args().Str("OnPlayerChat").Object(pB).Function(pFunction)).m_strError, "Event 'OnPlayerChat' is not bindable");
	EXPECT_EQ(Call("bindEventHandler", Args().Str("OnNothing").Object(pB).Function(pFunction)).m_strError, "Event 'OnNothing' doesn't exist");
	EXPECT_TRUE(Call("bindEventHandler", Args().Str("OnElementDestroy").Object(pB).Function(pFunction)).m_pValue->ToBoolean());
	EXPECT_TRUE(Call("unbindEventHandler", Args().Str("OnElementDestroy").Object(pB)).m_pValue->ToBoolean());
	EXPECT_FALSE(Call("unbindEventHandler", Args().Str("OnElementDestroy").Object(pB)).m_pValue->ToBoolean());
}

TEST_F(EventHandlersTest, ResourcesRemoveOnlyTheirOwn)
{
	CEventType* pJoined = m_Events.GetEventType("OnPlayerJoined");
	CResource* pFirst = reinterpret_cast<CResource*>(0x10);
	CResource* pSecond = reinterpret_cast<CResource*>(0x20);
	int iFirst = 0, iSecond = 0;
	auto first = std::make_unique<CCountingHandler>(&iFirst);
	first->m_pResource = pFirst;
	auto second = std::make_unique<CCountingHandler>(&iSecond);
	second->m_pResource = pSecond;
	pJoined->AddHandler(std::move(first));
	pJoined->AddHandler(std::move(second));
	m_Events.RemoveHandlers(pFirst);
	pJoined->Trigger(Args().Null());
	EXPECT_EQ(iFirst, 0);
	EXPECT_EQ(iSecond, 1);
	// A script with no resource removes handlers of no resource, never everyone's.
	EXPECT_FALSE(Call("removeEventHandler", Args().Str("OnPlayerJoined")).m_pValue->ToBoolean());
	EXPECT_EQ(pJoined->GetHandlerCount(), 1u);
}

TEST_F(EventHandlersTest, AHandlerRemovingHandlersWhileTheEventRuns)
{
	CEventType* pType = m_Events.CreateEventType("OnTick", nullptr, -1, false);
	ASSERT_NE(pType, nullptr);
	EXPECT_EQ(m_Events.CreateEventType("ontick", nullptr, -1, false), nullptr);
	int iLater = 0;
	class CRemovingHandler : public CEventHandler
	{
	public:
		explicit CRemovingHandler(CEventType* pType) : m_pType(pType) {}
		void Execute(CEvent*, const char*, CArgumentArray*) override { m_pType->RemoveHandlers(nullptr); }
		CEventType* m_pType;
	};
	pType->AddHandler(std::make_unique<CRemovingHandler>(pType));
	pType->AddHandler(std::make_unique<CCountingHandler>(&iLater));
	EXPECT_TRUE(pType->Trigger(Args()));
	EXPECT_EQ(iLater, 0) << "removed before its turn";
	EXPECT_EQ(pType->GetHandlerCount(), 0u);
	EXPECT_FALSE(pType->Trigger(Args()));
}

TEST_F(EventHandlersTest, ABindableScriptEventNamesItsSourceArgument)
{
	EXPECT_EQ(Call("addEvent", Args().Str("OnLap").Int(2).Int(2)).m_strError, "The source must be the index of one of the event's arguments");
	EXPECT_EQ(Call("addEvent", Args().Str("OnLap").Int(2).Int(-1)).m_strError, "The source must be the index of one of the event's arguments");
	ASSERT_TRUE(Call("addEvent", Args().Str("OnLap").Int(2).Int(1)).m_pValue->ToBoolean());
	ASSERT_TRUE(Call("addEvent", Args().Str("OnPit").Int(1)).m_pValue->ToBoolean());
	Strong<CBaseObject> pCar = Adopt(new CBaseObject()), pOther = Adopt(new CBaseObject());
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction(&m_Scripting));
	EXPECT_EQ(Call("bindEventHandler", Args().Str("OnPit").Object(pCar).Function(pFunction)).m_strError,
		"Event 'OnPit' is not bindable: addEvent's third argument names the argument that holds its source");
	ASSERT_TRUE(Call("bindEventHandler", Args().Str("OnLap").Object(pCar).Function(pFunction)).m_pValue->ToBoolean());
	Call("triggerEvent", Args().Str("OnLap").Null().Int(3).Object(pOther));
	EXPECT_TRUE(pFunction->m_Calls.empty()) << "another source";
	Call("triggerEvent", Args().Str("OnLap").Null().Int(3).Object(pCar));
	EXPECT_EQ(pFunction->m_Calls.size(), 1u);
}

TEST_F(EventHandlersTest, AResourcesEventTypesGoWhenItStopsEvenFromInsideTheirTrigger)
{
	CResource* pOwner = reinterpret_cast<CResource*>(0x10);
	CResource* pOther = reinterpret_cast<CResource*>(0x20);
	ASSERT_TRUE(CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), "addEvent", Args().Str("OnRound").Int(0), pOwner).m_pValue->ToBoolean());
	ASSERT_TRUE(CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), "addEvent", Args().Str("OnKept").Int(0), pOther).m_pValue->ToBoolean());
	// The owner stops while its own event runs: the rest of the trigger still finds its type.
	class CStopping : public CEventHandler
	{
	public:
		CStopping(CEventHandlers* pEvents, CResource* pOwner, int* piRuns) : m_pEvents(pEvents), m_pOwner(pOwner), m_piRuns(piRuns) {}
		void Execute(CEvent*, const char*, CArgumentArray*) override
		{
			++*m_piRuns;
			m_pEvents->RemoveHandlers(m_pOwner);
		}
		CEventHandlers* m_pEvents;
		CResource* m_pOwner;
		int* m_piRuns;
	};
	int iRuns = 0, iAfter = 0;
	CEventType* pRound = m_Events.GetEventType("OnRound");
	pRound->AddHandler(std::make_unique<CStopping>(&m_Events, pOwner, &iRuns));
	auto after = std::make_unique<CCountingHandler>(&iAfter);
	after->m_pResource = pOther;
	pRound->AddHandler(std::move(after));
	pRound->Trigger(Args().Null());
	EXPECT_EQ(iRuns, 1);
	EXPECT_EQ(iAfter, 1) << "another resource's handler in the same trigger";
	EXPECT_EQ(m_Events.GetEventType("OnRound"), nullptr);
	EXPECT_NE(m_Events.GetEventType("OnKept"), nullptr) << "only the stopped resource's types go";
	EXPECT_TRUE(CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), "addEvent", Args().Str("OnRound").Int(3), pOther).m_pValue->ToBoolean())
		<< "the name is free again";
	EXPECT_EQ(m_Events.GetEventType("OnRound")->m_iArgumentCount, 3);
}
