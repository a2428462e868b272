/*
 * Runs an in-process server with two real test clients over the network and checks distance
 * streaming, sync relay, replay sync, the handling of message 106, network events and server
 * events. The server subclass records every game event name it fires, and can be told to prevent
 * one event or to destroy an event's second argument, so tests steer handlers without scripts.
 * SetUp starts the server with the HTTP server off and a stream interval of 500, joins both
 * clients and clears their join traffic. Each test then spawns elements, waits with PumpUntil for
 * a condition, and inspects the packets each client received. Batch element ids are read back
 * through the capturing shim's parser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "Engine/ScriptingTestSupport.h"
#include "InProcessServerTest.h"
#include "Multiplayer/ElementTestWorld.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Server/CommandLine.h"
#include "Server/GTAServer.h"
#include "Server/ServerResourceMgr.h"
#include "ServerTestContext.h"
#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"
#include "TestClient/ServerProcess.h"

using namespace Astrel3D;
using namespace ElementTest;
using namespace std::chrono_literals;

namespace {

// Records the game events it fires, and prevents the one it is told to.
class CEventServer : public CGTAServer
{
public:
	using CGTAServer::CGTAServer;
	// Every name is recorded before anything else, prevented events included, so a test can see
	// that an event fired even when it was stopped.
	bool TriggerGameEvent(const char* szName, CArgumentArray* pArguments) override
	{
		m_Events.push_back(szName);
		// As a handler destroying the event's second element would.
		if (m_strDestroySecond == szName && pArguments && pArguments->GetArrayCount() > 1)
			GetElementManager()->DestroyObject(static_cast<CNetObject*>(pArguments->GetAt(1)->ToObject()), true, true);
		// False only for the name held in m_strPrevent; the tests read false as the event being
		// prevented.
		return m_strPrevent != szName;
	}
	std::vector<std::string> m_Events;
	// Name of the event to prevent; tests clear it after use so later firings pass.
	std::string m_strPrevent;
	// Name of the event whose second argument is destroyed mid-handler, as a script might do.
	std::string m_strDestroySecond;
};

class StreamingOverENet : public InProcessServerTest<CEventServer>
{
protected:
	void SetUp() override
	{
		MakeServer();
		m_Pumped = {&m_Clients[0], &m_Clients[1]};
		// If this assert fails, gtest skips the test body, so no test runs against a half-started
		// server.
		ASSERT_TRUE(StartServer("<httpserver>false</httpserver><streaminterval>500</streaminterval>"));
		for (int i = 0; i < 2; ++i)
		{
			ASSERT_TRUE(JoinClient(m_Clients[i], "Client" + std::to_string(i)));
			// Join traffic is dropped so each test sees only packets its own steps caused.
			m_Clients[i].GetReceived().clear();
		}
	}
	void TearDown() override
	{
		// The server is released here, before the fixture's members, the clients among them, are
		// destroyed.
		m_pServer.reset();
	}

	// Linear scan of everything the client received; true at the first packet with that id.
	static bool Has(TestClient::GameClient& client, uint32_t uiId)
	{
		for (const auto& packet : client.GetReceived())
			if (packet.m_uiId == uiId)
				return true;
		return false;
	}
	CNetMachine* Machine(int i) { return m_pServer->GetMachines().MachineAt(i); }
	// Registers a distance-streamed test entity with the given stream-in and stream-out distances.
	// Release drops the reference taken by new, so the returned pointer is not owned by the caller
	// and the registration keeps the entity.
	CTestEntity* Spawn(const CVector3D& position, int32_t iType, float fIn, float fOut)
	{
		CTestEntity* pEntity = new CTestEntity(m_pServer->GetElementManager(), iType);
		pEntity->m_Position = position;
		pEntity->SetFlag(NETFLAG_DISTANCE_STREAMING, true);
		pEntity->m_fStreamInDistance = fIn;
		pEntity->m_fStreamOutDistance = fOut;
		m_pServer->GetElementManager()->RegisterNetObject(pEntity);
		pEntity->Release();
		return pEntity;
	}
	// The element ids a batch (create, delete or sync) lists.
	static std::vector<int32_t> Ids(const TestClient::tReceived& packet)
	{
		// A received packet is copied into a tSent so the capturing shim's batch parser can be
		// reused for traffic that came over the network.
		tSent sent;
		sent.m_uiId = packet.m_uiId;
		sent.m_Bytes = packet.m_Bytes;
		return CCapturingShim::BatchIds(sent);
	}
	// True when any packet with that id, received by that client, lists the element in its batch.
	bool Received(int iClient, uint32_t uiId, int32_t iElement)
	{
		for (const auto& packet : m_Clients[iClient].GetReceived())
			if (packet.m_uiId == uiId)
				for (int32_t iListed : Ids(packet))
					if (iListed == iElement)
						return true;
		return false;
	}

	TestClient::GameClient m_Clients[2];
};

}

TEST_F(StreamingOverENet, NearClientGetsTheElementAndItsSyncReachesTheOther)
{
	for (int i = 0; i < 2; ++i)
	{
		// Players at x = 0 and x = 1000, each forced onto its own machine as syncer. Stream-in is
		// 100, stream-out 200.
		CTestEntity* pPlayer = Spawn({i * 1000.0f, 0, 0}, ELEMENT_PLAYER, 100.0f, 200.0f);
		// Makes each player exist for its syncer client regardless of distance.
		pPlayer->SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
		pPlayer->SetSyncer(Machine(i), true);
		Machine(i)->SetPlayer(pPlayer);
	}
	// At x = 10 the crate is 10 from player 0 and 990 from player 1, so with a stream-in of 100
	// only client 0 gets it.
	CTestEntity* pCrate = Spawn({10, 0, 0}, ELEMENT_OBJECT, 100.0f, 200.0f);
	int32_t iCrate = pCrate->GetId();
	ASSERT_TRUE(PumpUntil([&] { return Received(0, PACKET_CREATE_ELEMENT, iCrate); }));
	EXPECT_FALSE(Received(1, PACKET_CREATE_ELEMENT, iCrate));
	// The only client that has the crate becomes its syncer.
	EXPECT_EQ(pCrate->GetSyncer(), Machine(0));
	// Each client learns its own player once it exists there.
	EXPECT_TRUE(Has(m_Clients[0], PACKET_PLAYER_ELEMENT));

	// Moved away, it is removed from the near client.
	pCrate->m_Position = {400, 0, 0};
	// At x = 400 the crate is 400 from player 0, past the stream-out of 200, so it is destroyed
	// for client 0.
	ASSERT_TRUE(PumpUntil([&] { return Received(0, PACKET_ELEMENT_DESTROYED, iCrate); }));
	EXPECT_FALSE(pCrate->IsCreatedFor(0));

	// Between the two, within reach of both: the first to get it syncs it, and its sync reaches the other.
	pCrate->m_Position = {500, 0, 0};
	// At x = 500 the crate is 500 from each player, inside the widened stream-in of 1000 for both.
	pCrate->m_fStreamInDistance = 1000.0f;
	pCrate->m_fStreamOutDistance = 2000.0f;
	ASSERT_TRUE(PumpUntil([&] { return pCrate->IsCreatedFor(0) && pCrate->IsCreatedFor(1); }));
	CNetMachine* pSyncer = pCrate->GetSyncer();
	ASSERT_NE(pSyncer, nullptr);
	// Relies on machine i being client i, as SetUp joined them in that order.
	int iSyncer = pSyncer->m_iIndex, iOther = 1 - iSyncer;
	TestClient::MessageWriter sync(PACKET_ELEMENT_SYNC);
	// One record of length 20: type 4 bytes, id 4 bytes, then x, y, z at 4 bytes each, so 4 + 4 +
	// 12 = 20.
	sync.U16(1).U16(20).I32(ELEMENT_OBJECT).I32(iCrate).F32(555.0f).F32(6.0f).F32(7.0f);
	// Sent on channel 1, the channel the relay check below filters on.
	m_Clients[iSyncer].Send(sync, false, 1);
	// Cleared only after the send, so the relay search below sees just what follows it.
	m_Clients[iOther].GetReceived().clear();
	// The server must take the syncer's position first; only then is the relay looked for.
	ASSERT_TRUE(PumpUntil([&] { return pCrate->m_Position.x == 555.0f; }));
	bool bRelayed = PumpUntil([&] {
		for (const auto& packet : m_Clients[iOther].GetReceived())
		{
			if (packet.m_uiId != PACKET_ELEMENT_SYNC || packet.m_ucChannel != 1)
				continue;
			// Record: length, type, id, then the position.
			for (size_t at = 10; at + 22 <= packet.m_Bytes.size(); )
			{
				uint16_t usLength;
				int32_t iId;
				float fX;
				// Records start at offset 10; each needs 22 bytes: 2 of length, 4 of type, 4 of
				// id, 12 of position. So the id sits 6 bytes in and x 10 bytes in.
				std::memcpy(&usLength, &packet.m_Bytes[at], 2);
				std::memcpy(&iId, &packet.m_Bytes[at + 6], 4);
				std::memcpy(&fX, &packet.m_Bytes[at + 10], 4);
				if (iId == iCrate && fX == 555.0f)
					return true;
				// Skips the length prefix plus the length it states; with length 20 the next
				// record starts 22 bytes on.
				at += 2 + usLength;
			}
		}
		return false;
	});
	EXPECT_TRUE(bRelayed);
	// The syncer is never sent its own element's sync.
	for (const auto& packet : m_Clients[iSyncer].GetReceived())
	{
		if (packet.m_uiId != PACKET_ELEMENT_SYNC)
			continue;
		for (int32_t iId : Ids(packet))
			EXPECT_NE(iId, iCrate);
	}
}

TEST_F(StreamingOverENet, LeavingClientTakesItsPlayer)
{
	CTestEntity* pPlayer = Spawn({0, 0, 0}, ELEMENT_PLAYER, 100.0f, 200.0f);
	pPlayer->SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
	pPlayer->SetSyncer(Machine(0), true);
	Machine(0)->SetPlayer(pPlayer);
	int32_t iPlayer = pPlayer->GetId();
	// Client 0 quits; once client 1 is told it left, its player must already be gone from the
	// element manager.
	m_Clients[0].Send(TestClient::QuitMessage(false));
	ASSERT_TRUE(PumpUntil([&] { return Has(m_Clients[1], PACKET_CLIENT_LEFT); }));
	EXPECT_EQ(m_pServer->GetElementManager()->GetObjectById(iPlayer), nullptr);
	// Every client is told the player is gone.
	EXPECT_TRUE(PumpUntil([&] { return Received(1, PACKET_ELEMENT_DESTROYED, iPlayer); }));
}

TEST_F(StreamingOverENet, ReplayAnswersEachSyncMessage)
{
	// Replay mode: the server answers a client's sync with its own, instead of sending
	// periodically.
	m_pServer->GetSettings().m_iSyncMethod = tServerSettings::SYNC_METHOD_REPLAY;
	CTestEntity* pCrate = Spawn({0, 0, 0}, ELEMENT_OBJECT, 100.0f, 200.0f);
	// Not distance-streamed and on all dimensions, so the crate exists for both clients wherever
	// they are.
	pCrate->SetFlag(NETFLAG_DISTANCE_STREAMING, false);
	pCrate->SetFlag(NETFLAG_ON_ALL_DIMENSIONS, true);
	pCrate->SetSyncer(Machine(1), true);
	ASSERT_TRUE(PumpUntil([&] { return pCrate->IsCreatedFor(0) && pCrate->IsCreatedFor(1); }));
	for (auto& client : m_Clients)
		client.GetReceived().clear();
	// No periodic sync in replay mode: nothing arrives until a client sends its own.
	PumpUntil([] { return false; }, 300ms);
	EXPECT_FALSE(Has(m_Clients[0], PACKET_ELEMENT_SYNC));
	// A sync with zero records from client 0 is answered with the crate's sync to client 0 only;
	// client 1, the crate's syncer, gets nothing.
	m_Clients[0].Send(TestClient::MessageWriter(PACKET_ELEMENT_SYNC).U16(0), false, 1);
	ASSERT_TRUE(PumpUntil([&] { return Received(0, PACKET_ELEMENT_SYNC, pCrate->GetId()); }));
	EXPECT_FALSE(Has(m_Clients[1], PACKET_ELEMENT_SYNC));

	// A flood of sync messages earns one answer a sync interval, not one each.
	m_pServer->GetSettings().m_usSyncInterval = 10000;
	// Lets earlier traffic settle before the inbox is cleared and the flood starts.
	PumpUntil([] { return false; }, 100ms);
	m_Clients[0].GetReceived().clear();
	for (int i = 0; i < 20; ++i)
		m_Clients[0].Send(TestClient::MessageWriter(PACKET_ELEMENT_SYNC).U16(0), false, 1);
	PumpUntil([] { return false; }, 500ms);
	int iAnswers = 0;
	for (const auto& packet : m_Clients[0].GetReceived())
		iAnswers += packet.m_uiId == PACKET_ELEMENT_SYNC;
	// With an interval of 10000, twenty syncs within 500 ms earn at most one answer.
	EXPECT_LE(iAnswers, 1);
}

TEST_F(StreamingOverENet, PedEnteringAVehicleIsRelayedAndTakesItsSyncer)
{
	CNetObjectMgr* pManager = m_pServer->GetElementManager();
	// Builds an element that is not distance-streamed and is on all dimensions, so it is created
	// for both clients.
	auto make = [&](int32_t iType, const CVector3D& position) {
		CNetObject* pObject = pManager->Create(iType);
		pObject->SetPosition(position);
		pObject->SetFlag(NETFLAG_ON_ALL_DIMENSIONS, true);
		pObject->SetFlag(NETFLAG_DISTANCE_STREAMING, false);
		pManager->RegisterNetObject(pObject);
		pObject->Release();
		return pObject;
	};
	CNetObject* pPed = make(ELEMENT_PED, {0, 0, 0});
	CNetObject* pVehicle = make(ELEMENT_VEHICLE, {3, 0, 0});
	pPed->SetSyncer(Machine(0), true);
	// The vehicle's syncer is client 1 but not forced, so an entry may take it over.
	pVehicle->SetSyncer(Machine(1), false);
	ASSERT_TRUE(PumpUntil([&] { return pPed->IsCreatedFor(1) && pVehicle->IsCreatedFor(0); }));
	m_Clients[1].GetReceived().clear();

	// A handler that prevents the entry stops the relay and the handover.
	m_pServer->m_strPrevent = "OnPedEnterVehicle";
	// Message 106 from the ped's syncer: ped id, action 2, vehicle id.
	m_Clients[0].Send(TestClient::MessageWriter(106).I32(pPed->GetId()).U8(2).I32(pVehicle->GetId()));
	auto fired = [&](const char* szName) {
		return std::find(m_pServer->m_Events.begin(), m_pServer->m_Events.end(), szName) != m_pServer->m_Events.end();
	};
	ASSERT_TRUE(PumpUntil([&] { return fired("OnPedEnterVehicle"); }));
	EXPECT_TRUE(fired("OnProcess"));
	PumpUntil([] { return false; }, 200ms);
	// The prevented entry is neither relayed to client 1 nor moves the vehicle's syncer.
	EXPECT_FALSE(Has(m_Clients[1], 106));
	EXPECT_EQ(pVehicle->GetSyncer(), Machine(1));
	m_pServer->m_strPrevent.clear();

	// Only the ped's syncer speaks for it.
	m_Clients[1].Send(TestClient::MessageWriter(106).I32(pPed->GetId()).U8(2).I32(pVehicle->GetId()));
	// Client 1 does not sync the ped, so its message changes nothing.
	PumpUntil([] { return false; }, 300ms);
	EXPECT_EQ(pVehicle->GetSyncer(), Machine(1));

	// Only a vehicle the sender has, within reach of the ped: no event, no relay, no handover.
	CNetObject* pFar = make(ELEMENT_VEHICLE, {100, 0, 0});
	// At x = 2 it is within reach of the ped, but distance streaming is turned on after
	// registration and it is never created for client 0. The vehicle at x = 100 is created for
	// client 0 but lies out of the ped's reach.
	CNetObject* pUnseen = make(ELEMENT_VEHICLE, {2, 0, 0});
	pUnseen->SetFlag(NETFLAG_DISTANCE_STREAMING, true);
	pFar->SetSyncer(Machine(1), false);
	pUnseen->SetSyncer(Machine(1), false);
	ASSERT_TRUE(PumpUntil([&] { return pFar->IsCreatedFor(0); }));
	ASSERT_FALSE(pUnseen->IsCreatedFor(0));
	// Counts entry events so far, so the check below sees only events the next two messages cause.
	size_t eventsBefore = std::count(m_pServer->m_Events.begin(), m_pServer->m_Events.end(), "OnPedEnterVehicle");
	for (CNetObject* pTarget : {pFar, pUnseen})
		m_Clients[0].Send(TestClient::MessageWriter(106).I32(pPed->GetId()).U8(2).I32(pTarget->GetId()));
	PumpUntil([] { return false; }, 300ms);
	EXPECT_EQ(std::count(m_pServer->m_Events.begin(), m_pServer->m_Events.end(), "OnPedEnterVehicle"), eventsBefore);
	EXPECT_FALSE(Has(m_Clients[1], 106));
	EXPECT_EQ(pFar->GetSyncer(), Machine(1));
	EXPECT_EQ(pUnseen->GetSyncer(), Machine(1));

	// A valid entry: relayed to client 1, and the unforced syncer moves to the ped's syncer.
	m_Clients[0].Send(TestClient::MessageWriter(106).I32(pPed->GetId()).U8(2).I32(pVehicle->GetId()));
	ASSERT_TRUE(PumpUntil([&] { return Has(m_Clients[1], 106); }));
	EXPECT_EQ(pVehicle->GetSyncer(), Machine(0));
	for (const auto& packet : m_Clients[1].GetReceived())
	{
		if (packet.m_uiId != 106)
			continue;
		// The relayed payload must be exactly ped id, action, vehicle id, with no bytes left over.
		TestClient::MessageReader reader = packet.Payload();
		int32_t iPed = 0, iVehicle = 0;
		uint8_t ucAction = 0;
		ASSERT_TRUE(reader.I32(&iPed) && reader.U8(&ucAction) && reader.I32(&iVehicle));
		EXPECT_EQ(iPed, pPed->GetId());
		EXPECT_EQ(ucAction, 2);
		EXPECT_EQ(iVehicle, pVehicle->GetId());
		EXPECT_EQ(reader.Left(), 0u);
	}
	// A syncer a script forced on the vehicle stays.
	pVehicle->SetSyncer(Machine(1), true);
	// Action 3 against a forced syncer leaves the syncer with client 1.
	m_Clients[0].Send(TestClient::MessageWriter(106).I32(pPed->GetId()).U8(3).I32(pVehicle->GetId()));
	PumpUntil([] { return false; }, 300ms);
	EXPECT_EQ(pVehicle->GetSyncer(), Machine(1));
	// A handler that destroys the vehicle: nobody is told the ped entered it.
	CNetObject* pDoomed = make(ELEMENT_VEHICLE, {1, 0, 0});
	pDoomed->SetSyncer(Machine(1), false);
	ASSERT_TRUE(PumpUntil([&] { return pDoomed->IsCreatedFor(0) && pDoomed->IsCreatedFor(1); }));
	int32_t iDoomed = pDoomed->GetId();
	m_Clients[1].GetReceived().clear();
	// The subclass destroys the event's second argument, the vehicle, while the entry event is
	// handled.
	m_pServer->m_strDestroySecond = "OnPedEnterVehicle";
	m_Clients[0].Send(TestClient::MessageWriter(106).I32(pPed->GetId()).U8(2).I32(iDoomed));
	ASSERT_TRUE(PumpUntil([&] { return pManager->GetObjectById(iDoomed) == nullptr; }));
	m_pServer->m_strDestroySecond.clear();
	PumpUntil([] { return false; }, 300ms);
	EXPECT_FALSE(Has(m_Clients[1], 106)) << "the enter of a destroyed vehicle was relayed";
	// Truncated and hostile game messages change nothing.
	for (uint32_t uiId = 106; uiId <= 154; ++uiId)
	{
		// Each id from 106 to 154 gets a one-byte message and one with a ped id followed by three
		// 0xFFFF values; the sender must stay connected.
		m_Clients[0].Send(TestClient::MessageWriter(uiId).U8(1));
		m_Clients[0].Send(TestClient::MessageWriter(uiId).I32(pPed->GetId()).U16(0xFFFF).U16(0xFFFF).U16(0xFFFF));
	}
	PumpUntil([] { return false; }, 300ms);
	EXPECT_TRUE(m_Clients[0].IsConnected());
}

TEST_F(StreamingOverENet, NetworkEventsReachHandlersAndClients)
{
	CTestEntity* pCrate = Spawn({0, 0, 0}, ELEMENT_OBJECT, 100.0f, 200.0f);
	// A script-side test function that records each call's arguments, serving as the network
	// handler.
	Strong<ScriptingTest::CTestFunction> pHandler = Adopt(new ScriptingTest::CTestFunction(m_pServer->GetScripting()));
	// Registered as "Hello" while the client sends "hello", so the test relies on the name lookup
	// ignoring case.
	m_pServer->GetNetworkHandlers()->AddHandler("Hello", std::make_unique<CScriptNetworkHandler>(pHandler));

	// Two arguments: the integer 5 and a reference to the crate.
	int32_t iCrate = pCrate->GetId();
	// Two arguments: an integer tag with 5 as four little-endian bytes, then an element tag
	// followed by the crate id's four bytes in host order.
	std::vector<uint8_t> arguments = {0x02, ARGUMENT_INTEGER, 5, 0, 0, 0, ARGUMENT_NETOBJECT};
	arguments.insert(arguments.end(), reinterpret_cast<uint8_t*>(&iCrate), reinterpret_cast<uint8_t*>(&iCrate) + 4);
	m_Clients[0].Send(TestClient::NetworkEventMessage("hello", arguments));
	ASSERT_TRUE(PumpUntil([&] { return !pHandler->m_Calls.empty(); }));
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pHandler->m_Calls[0].GetPointer());
	ASSERT_EQ(pCall->GetArrayCount(), 3u);
	// The handler gets three arguments: the sending machine, then the two decoded ones.
	EXPECT_EQ(pCall->GetAt(0)->ToObject(), Machine(0)) << "the sender comes first";
	int32_t iFive = 0;
	pCall->GetAt(1)->ToNumber(&iFive);
	EXPECT_EQ(iFive, 5);
	EXPECT_EQ(pCall->GetAt(2)->ToObject(), pCrate) << "the element reference resolves to the element";

	// Garbage, an unknown name and an overlong name run nothing and cost the sender nothing.
	m_Clients[0].Send(TestClient::NetworkEventMessage("hello", {0x02, 0x04}));
	m_Clients[0].Send(TestClient::NetworkEventMessage("nobody", {0x00}));
	m_Clients[0].Send(TestClient::NetworkEventMessage(std::string(300, 'n'), {0x00}));
	// A bare 0xFF with no name at all.
	m_Clients[0].Send(TestClient::MessageWriter(PACKET_NETWORK_EVENT).U8(0xFF));
	PumpUntil([] { return false; }, 300ms);
	// Only the first, well-formed event reached the handler.
	EXPECT_EQ(pHandler->m_Calls.size(), 1u);
	EXPECT_TRUE(m_Clients[0].IsConnected());

	// triggerNetworkEvent: to one client, then to everyone.
	using namespace ScriptingTest;
	CScripting* pScripting = m_pServer->GetScripting();
	// Targets Machine(1) only, with one integer argument.
	tOutcome toOne = CallGlobal(pScripting, pScripting->GetGlobal(), "triggerNetworkEvent", Args().Str("Welcome").Object(Machine(1)).Int(7));
	ASSERT_TRUE(toOne.m_bResult) << toOne.m_strError;
	ASSERT_TRUE(PumpUntil([&] { return Has(m_Clients[1], PACKET_NETWORK_EVENT); }));
	EXPECT_FALSE(Has(m_Clients[0], PACKET_NETWORK_EVENT));
	for (const auto& packet : m_Clients[1].GetReceived())
	{
		if (packet.m_uiId != PACKET_NETWORK_EVENT)
			continue;
		std::string strName;
		std::vector<uint8_t> bytes;
		ASSERT_TRUE(TestClient::DecodeNetworkEvent(packet, &strName, &bytes));
		EXPECT_EQ(strName, "Welcome");
		// One argument: integer tag, then 7 as four little-endian bytes.
		EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, ARGUMENT_INTEGER, 7, 0, 0, 0}));
	}
	// A null target sends the event to every client.
	ASSERT_TRUE(CallGlobal(pScripting, pScripting->GetGlobal(), "triggerNetworkEvent", Args().Str("All").Null()).m_bResult);
	ASSERT_TRUE(PumpUntil([&] { return Has(m_Clients[0], PACKET_NETWORK_EVENT); }));
	// A target that is not a client, or no target at all, fails with the same message.
	EXPECT_EQ(CallGlobal(pScripting, pScripting->GetGlobal(), "triggerNetworkEvent", Args().Str("Bad").Int(3)).m_strError,
		"Expected Client for argument 2");
	EXPECT_EQ(CallGlobal(pScripting, pScripting->GetGlobal(), "triggerNetworkEvent", Args().Str("Bad")).m_strError,
		"Expected Client for argument 2");
}

TEST_F(StreamingOverENet, ServerEventsReachHandlersAndCanPreventChat)
{
	using namespace Astrel3D::EventHandlers;
	CEventHandlers* pEvents = m_pServer->GetEventHandlers();
	Strong<ScriptingTest::CTestFunction> pChat = Adopt(new ScriptingTest::CTestFunction(m_pServer->GetScripting()));
	Strong<ScriptingTest::CTestFunction> pQuit = Adopt(new ScriptingTest::CTestFunction(m_pServer->GetScripting()));
	pEvents->GetEventType("OnPlayerChat")->AddHandler(std::make_unique<CScriptEventHandler>(pChat));
	pEvents->GetEventType("OnPlayerQuit")->AddHandler(std::make_unique<CScriptEventHandler>(pQuit));

	// A handler that prevents the chat: nobody receives it.
	class CPreventing : public CEventHandler
	{
	public:
		// Marks the event as prevented; the cast assumes chat events are cancellable.
		void Execute(CEvent* pEvent, const char*, CArgumentArray*) override { static_cast<CCancellableEvent*>(pEvent)->m_bDefaultPrevented = true; }
	};
	CEventType* pChatType = pEvents->GetEventType("OnPlayerChat");
	// Added after the script handler, which still receives the chat.
	pChatType->AddHandler(std::make_unique<CPreventing>());
	m_Clients[0].Send(TestClient::ChatMessage("hidden"));
	ASSERT_TRUE(PumpUntil([&] { return !pChat->m_Calls.empty(); }));
	PumpUntil([] { return false; }, 200ms);
	// The prevented chat is not sent on to client 1.
	EXPECT_FALSE(Has(m_Clients[1], PACKET_CHAT));
	CArgumentArray* pCall = static_cast<CArgumentArray*>(pChat->m_Calls[0].GetPointer());
	ASSERT_EQ(pCall->GetArrayCount(), 3u);
	// Argument 1 is the sender and argument 2 the text; argument 0 is not checked here.
	EXPECT_EQ(pCall->GetAt(1)->ToObject(), Machine(0));
	EXPECT_STREQ(pCall->GetAt(2)->ToString(), "hidden");

	// With the handlers removed, the chat is no longer prevented and reaches client 1.
	pChatType->RemoveHandlers(nullptr);
	m_Clients[0].Send(TestClient::ChatMessage("seen"));
	ASSERT_TRUE(PumpUntil([&] { return Has(m_Clients[1], PACKET_CHAT); }));

	// The strong reference keeps the machine alive past its disconnect, so it can still be
	// compared with the quit event's argument.
	Strong<CNetMachine> pLeaving(Machine(1));
	m_Clients[1].Disconnect(0);
	ASSERT_TRUE(PumpUntil([&] { return !pQuit->m_Calls.empty(); }));
	CArgumentArray* pQuitCall = static_cast<CArgumentArray*>(pQuit->m_Calls[0].GetPointer());
	ASSERT_EQ(pQuitCall->GetArrayCount(), 3u);
	EXPECT_EQ(pQuitCall->GetAt(1)->ToObject(), pLeaving.GetPointer());
}
