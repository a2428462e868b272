/*
 * Drives CNetObjectMgr through ElementTest worlds: elements are CTestEntity instances registered
 * with the manager, clients sit in slots from 0 upward with the local machine at 255, and the shim
 * captures every packet so tests can check its id, client and the ids listed in its batch. Tests
 * cover id allocation and wrap-around, destruction, parents, names, element values, distance and
 * dimension streaming, create-record reuse within a pass, sync batching, bands, budgets, threads
 * and spreading, inbound sync and removal reports, syncer requests, and hooks in subclassed
 * managers. Most tests call UpdateStreaming first so elements exist for clients and have syncers
 * before sync is measured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <random>

#include "ElementTestWorld.h"

using namespace Astrel3D;
using namespace ElementTest;

TEST(NetObject, Defaults)
{
	CWorld world(0);
	CTestEntity entity(&world.m_Manager, ELEMENT_PLAYER);
	EXPECT_EQ(entity.m_Flags, 0x930);
	// Before registration the element exists for each of the 256 client indexes and counts as
	// local; DestroyTwiceAndFullRegistry shows it is local again after destruction.
	for (int i = 0; i < 256; ++i)
		EXPECT_TRUE(entity.ExistsFor(i));
	EXPECT_TRUE(entity.IsLocal());
	// A player's type answers to each of these masks, but not to the vehicle type.
	for (int32_t iMask : {ELEMENT_PED, ELEMENT_PHYSICAL, ELEMENT_ENTITY, ELEMENT_TRANSFORMABLE, ELEMENT_ELEMENT})
		EXPECT_TRUE(entity.IsType(iMask)) << iMask;
	EXPECT_FALSE(entity.IsType(ELEMENT_VEHICLE));
}

TEST(NetObjectMgr, IdsStartAtOneAndRestartWhenEmpty)
{
	CWorld world(0);
	// Ids count up from 1; freeing id 1 does not lower the next id, which is 3.
	CTestEntity* pFirst = world.Spawn({0, 0, 0});
	CTestEntity* pSecond = world.Spawn({0, 0, 0});
	EXPECT_EQ(pFirst->GetId(), 1);
	EXPECT_EQ(pSecond->GetId(), 2);
	EXPECT_TRUE(world.m_Manager.DestroyObject(pFirst, true, false));
	EXPECT_EQ(world.Spawn({0, 0, 0})->GetId(), 3);
	EXPECT_EQ(world.m_Manager.GetObjectById(2), pSecond);
	EXPECT_EQ(world.m_Manager.GetObjectById(-1), nullptr);
	// Destroys whatever holds slot 0, or slot 1 when slot 0 is empty, until the registry is empty;
	// then ids restart at 1.
	while (world.m_Manager.GetCount() > 0)
		world.m_Manager.DestroyObject(world.m_Manager.GetObjectById(world.m_Manager.GetObjectInSlot(0) ? world.m_Manager.GetObjectInSlot(0)->GetId() : world.m_Manager.GetObjectInSlot(1)->GetId()), true, false);
	EXPECT_EQ(world.Spawn({0, 0, 0})->GetId(), 1);
}

TEST(NetObjectMgr, IdsWrapPast32767ToTheLowestFreeOneAndNeverRepeatALiveId)
{
	CWorld world(0);
	// One element kept from the start holds id 1 while thousands come and go.
	CTestEntity* pOldest = world.Spawn({0, 0, 0});
	ASSERT_EQ(pOldest->GetId(), 1);
	CTestEntity* pSecond = world.Spawn({0, 0, 0});
	ASSERT_EQ(pSecond->GetId(), 2);
	int32_t iLast = 2;
	// Each passing element takes the next id and is destroyed at once, so only ids 1 and 2 stay
	// live while the count climbs to 32767.
	while (iLast < 32767)
	{
		CTestEntity* pPassing = world.Spawn({0, 0, 0});
		iLast = pPassing->GetId();
		ASSERT_TRUE(world.m_Manager.DestroyObject(pPassing, true, false));
	}
	EXPECT_EQ(iLast, 32767);
	// Past the last id the count starts again, stepping over the ids still in use.
	CTestEntity* pWrapped = world.Spawn({0, 0, 0});
	// Past 32767 the search starts again from the bottom and steps over the live ids 1 and 2, so
	// the next element gets 3.
	EXPECT_EQ(pWrapped->GetId(), 3);
	EXPECT_EQ(world.m_Manager.GetObjectById(1), pOldest);
	EXPECT_EQ(world.m_Manager.GetObjectById(2), pSecond);
	EXPECT_EQ(world.m_Manager.GetObjectById(3), pWrapped);
}

TEST(NetObjectMgr, DestroyTwiceAndFullRegistry)
{
	CWorld world(0);
	// The extra reference keeps the object alive after its destruction, so its state can still be
	// read.
	Strong<CTestEntity> pHeld(world.Spawn({0, 0, 0}));
	EXPECT_TRUE(world.m_Manager.DestroyObject(pHeld, true, false));
	// A second destroy of the same element fails.
	EXPECT_FALSE(world.m_Manager.DestroyObject(pHeld, true, false));
	EXPECT_TRUE(pHeld->IsLocal());
	// The destroyed element no longer counts, so CAPACITY new elements all get ids; one more then
	// finds no room and stays local.
	for (size_t i = 0; i < CNetObjectMgr::CAPACITY; ++i)
		ASSERT_FALSE(world.Spawn({0, 0, 0})->IsLocal());
	Strong<CTestEntity> pExtra;
	pExtra.New(new CTestEntity(&world.m_Manager));
	EXPECT_FALSE(world.m_Manager.RegisterNetObject(pExtra));
	EXPECT_TRUE(pExtra->IsLocal());
}

TEST(NetObject, RelationsAndMessages)
{
	CWorld world(1);
	CTestEntity* pParent = world.Spawn({0, 0, 0}, ELEMENT_OBJECT, false);
	// Client 0 is marked as having the parent, so dimension changes are sent to it.
	pParent->SetCreatedFor(0, true);
	world.m_Shim.m_Sent.clear();
	// Setting the same dimension twice sends only one dimension packet.
	pParent->SetDimension(4);
	pParent->SetDimension(4);
	EXPECT_EQ(world.m_Shim.Count(PACKET_ELEMENT_DIMENSION), 1u);

	std::vector<CTestEntity*> children;
	// Eight children are accepted; the ninth is refused and keeps no parent.
	for (int i = 0; i < 9; ++i)
	{
		children.push_back(world.Spawn({0, 0, 0}, ELEMENT_OBJECT, false));
		EXPECT_EQ(children.back()->SetParent(pParent), i < 8) << i;
	}
	EXPECT_EQ(children[8]->GetParent(), nullptr);
	EXPECT_EQ(pParent->GetChildCount(), 8);
	// A child with no dimension of its own takes its parent's, 4.
	EXPECT_EQ(children[0]->GetEffectiveDimension(), 4);
	// Destroying the parent takes its children along.
	EXPECT_TRUE(world.m_Manager.DestroyObject(pParent, true, false));
	// The parent and its eight children are gone; only the refused ninth remains.
	EXPECT_EQ(world.m_Manager.GetCount(), 1u);

	CTestEntity* pElement = world.Spawn({0, 0, 0});
	pElement->SetCreatedFor(0, true);
	world.m_Shim.m_Sent.clear();
	// Giving the element a syncer sends one notice; giving it the same syncer again, now forced,
	// sends none but sets the forced flag.
	pElement->SetSyncer(world.m_Clients[0], false);
	EXPECT_EQ(world.m_Shim.Count(PACKET_SYNCER_CHANGED), 1u);
	pElement->SetSyncer(world.m_Clients[0], true);
	EXPECT_EQ(world.m_Shim.Count(PACKET_SYNCER_CHANGED), 1u);
	EXPECT_TRUE(pElement->HasFlag(NETFLAG_FORCED_SYNCER));
	// While forced, setting a syncer by id, here -5, leaves the current syncer in place.
	pElement->SetSyncerId(-5);
	EXPECT_EQ(pElement->GetSyncer(), world.m_Clients[0].GetPointer()) << "a forced syncer stays";

	pElement->SetFlag(NETFLAG_TRANSIENT, true);
	pElement->SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
	// Clearing the syncer also clears the always-exist-for-syncer and forced flags.
	pElement->SetSyncer(nullptr, false);
	EXPECT_FALSE(pElement->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER));
	EXPECT_FALSE(pElement->HasFlag(NETFLAG_FORCED_SYNCER));
	// Indexes outside the slot table leave the element without a syncer.
	for (int iIndex : {-2, 256, 70000})
	{
		pElement->SetSyncerId(iIndex);
		EXPECT_EQ(pElement->GetSyncer(), nullptr);
	}
}

TEST(NetObject, NameTable)
{
	CWorld world(0);
	CTestEntity* pA = world.Spawn({0, 0, 0});
	CTestEntity* pB = world.Spawn({0, 0, 0});
	// Two elements take the same name: the table holds only the last one, pB.
	pA->SetName("gate");
	pB->SetName("gate");
	EXPECT_EQ(world.m_Manager.GetObjectByName("gate"), pB);
	// pA clearing its name removes the entry, even though pB had taken it last.
	pA->SetName(nullptr);
	EXPECT_EQ(world.m_Manager.GetObjectByName("gate"), nullptr);
	// A name given before registration does not enter the table until then.
	CTestEntity* pLocal = new CTestEntity(&world.m_Manager);
	// Not yet registered, so the name does not enter the table; releasing the only reference
	// deletes the element without adding it.
	pLocal->SetName("local");
	EXPECT_EQ(world.m_Manager.GetObjectByName("local"), nullptr);
	pLocal->Release();
	EXPECT_EQ(world.m_Manager.GetObjectByName("local"), nullptr);
	CTestEntity* pNamed = world.Spawn({0, 0, 0});
	pNamed->SetName("door");
	// Destroying a named element removes its name from the table.
	world.m_Manager.DestroyObject(pNamed, true, false);
	EXPECT_EQ(world.m_Manager.GetObjectByName("door"), nullptr);
}

namespace {

int32_t WrittenId(const CArgument* pValue)
{
	// The first four bytes of a value's serialized form are read as the element id it names.
	Strong<CUnlimitedStream> out = Adopt(new CUnlimitedStream());
	EXPECT_TRUE(pValue->Write(out));
	int32_t iId = 0;
	std::memcpy(&iId, out->GetData(), 4);
	return iId;
}

}

TEST(NetObject, ElementValuesThroughTheRegistry)
{
	CWorld world(0);
	CTestEntity* pEntity = world.Spawn({0, 0, 0});
	Strong<CArgument> value;
	value.New(pEntity->CreateArgument());
	EXPECT_EQ(value->ToObject(), pEntity);
	// Ids -1 and 999 name no element: reading succeeds, the value refers to nothing, and it is
	// written back as -1.
	for (int32_t iId : {-1, 999})
	{
		Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
		CBinaryWriter(stream).WriteInt32(iId);
		stream->Rewind();
		CArgumentNetObject read;
		read.m_pContext = &world.m_Manager;
		EXPECT_TRUE(read.Read(stream));
		EXPECT_EQ(read.ToObject(), nullptr);
		// An id that named nothing is sent on as none: a later element may take it.
		EXPECT_EQ(WrittenId(&read), -1);
	}
}

TEST(NetObject, ElementValuesWriteTheCurrentIdNotAReusedOne)
{
	CWorld world(0);
	CTestEntity* pEntity = world.Spawn({0, 0, 0});
	Strong<CArgument> value;
	value.New(pEntity->CreateArgument());
	int32_t iOldId = pEntity->GetId();
	EXPECT_EQ(WrittenId(value), iOldId);
	Strong<CArgument> copy;
	copy.New(value->Clone());

	world.m_Manager.DestroyObject(pEntity, false, true);
	// With the registry empty again, ids restart at 1, so the successor takes the destroyed
	// element's id.
	CTestEntity* pSuccessor = world.Spawn({0, 0, 0});
	ASSERT_EQ(pSuccessor->GetId(), iOldId) << "the fixture must reuse the id to show the fault";
	// Both the original value and its clone write -1: they still refer to the destroyed element,
	// not to the successor that now holds its id.
	EXPECT_EQ(WrittenId(value), -1);
	EXPECT_EQ(WrittenId(copy), -1);
}

TEST(NetObject, FirstCreatedForMoves)
{
	CWorld world(0);
	CTestEntity* pEntity = world.Spawn({0, 0, 0});
	// The first created-for index is the lowest one still set: 2, then 5 once 2 is cleared, and -1
	// when none is set.
	pEntity->SetCreatedFor(5, true);
	pEntity->SetCreatedFor(9, true);
	pEntity->SetCreatedFor(2, true);
	EXPECT_EQ(pEntity->GetFirstCreatedFor(), 2);
	pEntity->SetCreatedFor(2, false);
	EXPECT_EQ(pEntity->GetFirstCreatedFor(), 5);
	pEntity->SetCreatedFor(5, false);
	pEntity->SetCreatedFor(9, false);
	EXPECT_EQ(pEntity->GetFirstCreatedFor(), -1);
}

TEST(Streaming, DistanceBoundaries)
{
	CWorld world(1);
	world.GivePlayer(0, {0, 0, 0});
	// Spawn's default distances are 100 to stream in and 200 to stream out: exactly 100 is not
	// close enough to be created, but 99.5 is.
	CTestEntity* pAtIn = world.Spawn({100, 0, 0});
	CTestEntity* pInside = world.Spawn({99.5f, 0, 0});
	CTestEntity* pOtherDimension = world.Spawn({1, 0, 0});
	pOtherDimension->SetDimension(1);
	CTestEntity* pEverywhere = world.Spawn({1, 0, 0});
	pEverywhere->SetDimension(1);
	pEverywhere->SetFlag(NETFLAG_ON_ALL_DIMENSIONS, true);
	world.m_Manager.UpdateStreaming();
	EXPECT_FALSE(pAtIn->IsCreatedFor(0));
	EXPECT_TRUE(pInside->IsCreatedFor(0));
	EXPECT_FALSE(pOtherDimension->IsCreatedFor(0));
	EXPECT_TRUE(pEverywhere->IsCreatedFor(0));
	EXPECT_EQ(pInside->GetSyncer(), world.m_Clients[0].GetPointer()) << "first created on the client: it syncs";

	// Exactly 200, the stream-out distance, keeps the element.
	pInside->m_Position = {200, 0, 0};
	world.m_Manager.UpdateStreaming();
	EXPECT_TRUE(pInside->IsCreatedFor(0)) << "exactly the stream-out distance stays";
	// Half a unit past stream-out removes the element, takes its syncer away and sends one destroy
	// batch that lists only its id.
	pInside->m_Position = {200.5f, 0, 0};
	world.m_Shim.m_Sent.clear();
	world.m_Manager.UpdateStreaming();
	EXPECT_FALSE(pInside->IsCreatedFor(0));
	EXPECT_EQ(pInside->GetSyncer(), nullptr);
	ASSERT_EQ(world.m_Shim.Count(PACKET_ELEMENT_DESTROYED, 0), 1u);
	EXPECT_EQ(CCapturingShim::BatchIds(world.m_Shim.m_Sent[0]), std::vector<int32_t>{pInside->GetId()});
}

TEST(Streaming, AnElementThatChangesDimensionLeavesTheClientsOfTheOldOne)
{
	CWorld world(1);
	world.GivePlayer(0, {0, 0, 0});
	CTestEntity* pCar = world.Spawn({5, 0, 0});
	world.m_Manager.UpdateStreaming();
	ASSERT_TRUE(pCar->IsCreatedFor(0));
	world.m_Shim.m_Sent.clear();
	// Changing dimension removes the element from a client in the old one, even at a distance of
	// 5.
	pCar->SetDimension(4);
	world.m_Manager.UpdateStreaming();
	EXPECT_FALSE(pCar->IsCreatedFor(0));
	EXPECT_EQ(pCar->GetSyncer(), nullptr);
	ASSERT_EQ(world.m_Shim.Count(PACKET_ELEMENT_DESTROYED, 0), 1u);
	// Back in the player's dimension, it streams in again.
	pCar->SetDimension(0);
	// Back in the player's dimension, at the same position, it is created again.
	world.m_Manager.UpdateStreaming();
	EXPECT_TRUE(pCar->IsCreatedFor(0));
}

TEST(Streaming, ElementsAtTheEndsOfTheFloatRangeStillStream)
{
	// From one end to the other is infinity as a float: the grid must still index within bounds.
	CWorld world(2);
	// Players at opposite corners near the float limit: each client gets only the element near its
	// own player.
	world.GivePlayer(0, {3e38f, 3e38f, 0});
	world.GivePlayer(1, {-3e38f, -3e38f, 0});
	CTestEntity* pNearFirst = world.Spawn({3e38f, 3e38f, 0});
	CTestEntity* pNearSecond = world.Spawn({-3e38f, -3e38f, 0});
	// An element with a NaN coordinate is created for no client.
	CTestEntity* pLost = world.Spawn({std::numeric_limits<float>::quiet_NaN(), 0, 0});
	world.m_Manager.UpdateStreaming();
	EXPECT_TRUE(pNearFirst->IsCreatedFor(0));
	EXPECT_FALSE(pNearFirst->IsCreatedFor(1));
	EXPECT_TRUE(pNearSecond->IsCreatedFor(1));
	EXPECT_FALSE(pNearSecond->IsCreatedFor(0));
	EXPECT_FALSE(pLost->IsCreatedFor(0));
	EXPECT_FALSE(pLost->IsCreatedFor(1));
}

TEST(Streaming, PlayersStayWithTheirSyncerAndNotReadyClientsGetNothing)
{
	CWorld world(2);
	CTestEntity* pPlayer = world.GivePlayer(0, {0, 0, 0});
	world.m_Manager.UpdateStreaming();
	EXPECT_TRUE(pPlayer->IsCreatedFor(0));
	// 100000 units away, the player still exists for its syncer because GivePlayer sets the
	// always-exist-for-syncer flag.
	pPlayer->m_Position = {100000, 0, 0};
	world.m_Manager.UpdateStreaming();
	EXPECT_TRUE(pPlayer->IsCreatedFor(0));
	// Client 0 is told at least once which element is its player.
	EXPECT_GE(world.m_Shim.Count(PACKET_PLAYER_ELEMENT, 0), 1u);

	// Client 1 is not ready for streaming, so it gets no create batch even with its own player and
	// an object beside it.
	world.m_Clients[1]->m_bStreamReady = false;
	world.GivePlayer(1, {0, 0, 0});
	world.Spawn({1, 0, 0}, ELEMENT_OBJECT, false);
	world.m_Shim.m_Sent.clear();
	world.m_Manager.UpdateStreaming();
	EXPECT_EQ(world.m_Shim.Count(PACKET_CREATE_ELEMENT, 1), 0u);
}

TEST(Streaming, VehiclesComeFirst)
{
	CWorld world(1);
	world.GivePlayer(0, {0, 0, 0});
	world.m_Manager.UpdateStreaming();
	CTestEntity* pObject = world.Spawn({1, 0, 0});
	// Both come within range in the same pass: the vehicle's create batch goes out first and the
	// object's second, each in a batch of its own.
	CTestEntity* pVehicle = world.Spawn({1, 0, 0}, ELEMENT_VEHICLE);
	world.m_Shim.m_Sent.clear();
	world.m_Manager.UpdateStreaming();
	ASSERT_EQ(world.m_Shim.Count(PACKET_CREATE_ELEMENT, 0), 2u);
	EXPECT_EQ(CCapturingShim::BatchIds(world.m_Shim.m_Sent[0]), std::vector<int32_t>{pVehicle->GetId()});
	EXPECT_EQ(CCapturingShim::BatchIds(world.m_Shim.m_Sent[1]), std::vector<int32_t>{pObject->GetId()});
}

TEST(Streaming, TransientElementsGoWithTheirLastClient)
{
	CWorld world(2);
	world.GivePlayer(0, {0, 0, 0});
	// Client 1's player is 5000 units away, so only client 0 ever has the transient element.
	world.GivePlayer(1, {5000, 0, 0});
	CTestEntity* pTransient = world.Spawn({1, 0, 0});
	pTransient->SetFlag(NETFLAG_TRANSIENT, true);
	int32_t iId = pTransient->GetId();
	world.m_Manager.UpdateStreaming();
	ASSERT_TRUE(pTransient->IsCreatedFor(0));
	// Moved to 300, past the stream-out distance of 200, it leaves its only client and is
	// destroyed outright.
	pTransient->m_Position = {300, 0, 0};
	world.m_Shim.m_Sent.clear();
	world.m_Manager.UpdateStreaming();
	EXPECT_EQ(world.m_Manager.GetObjectById(iId), nullptr);
	// Every client is told once, by the destroy; the removal batch does not list it again.
	EXPECT_EQ(world.m_Shim.Count(PACKET_ELEMENT_DESTROYED, 0), 1u);
	// Client 1 never had the element, yet it is also told of the destroy, once.
	EXPECT_EQ(world.m_Shim.Count(PACKET_ELEMENT_DESTROYED, 1), 1u);
}

TEST(Streaming, RemovalReportOfASyncedPlayerStopsTheMessage)
{
	CWorld world(1);
	CTestEntity* pPlayer = world.GivePlayer(0, {0, 0, 0});
	CTestEntity* pOther = world.Spawn({1, 0, 0});
	world.m_Manager.UpdateStreaming();
	ASSERT_TRUE(pOther->IsCreatedFor(0));
	int32_t iPlayerId = pPlayer->GetId();
	Strong<CUnlimitedStream> report = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(report);
	// The report is a 16-bit count followed by 32-bit ids: the sender's own player, an element it
	// has, and an id -7 that names nothing.
	writer.WriteUInt16(3);
	writer.WriteInt32(iPlayerId);
	writer.WriteInt32(pOther->GetId());
	writer.WriteInt32(-7);
	report->Rewind();
	// The player listed first is destroyed and the client loses its player; the entries after it
	// are not acted on.
	world.m_Manager.ProcessRemovalReport(world.m_Clients[0], report);
	EXPECT_EQ(world.m_Manager.GetObjectById(iPlayerId), nullptr);
	EXPECT_TRUE(pOther->IsCreatedFor(0)) << "the rest of the message is ignored";
	EXPECT_EQ(world.m_Clients[0]->GetPlayer(), nullptr);
}

TEST(Streaming, ARemovalReportDestroysOnlyWhatTheSenderAdopted)
{
	CWorld world(2);
	world.GivePlayer(0, {0, 0, 0});
	// Kept for its syncer, as a script's train is, and one the client adopted.
	CTestEntity* pTrain = world.Spawn({1, 0, 0});
	CTestEntity* pAdopted = world.Spawn({2, 0, 0});
	CTestEntity* pAdoptedByOther = world.Spawn({3, 0, 0});
	for (CTestEntity* pEntity : {pTrain, pAdopted, pAdoptedByOther})
	{
		// All three are kept for client 0, their syncer, and exist for it; only m_iAdoptedBy tells
		// them apart.
		pEntity->SetFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER, true);
		pEntity->SetCreatedFor(0, true);
		pEntity->SetSyncer(world.m_Clients[0], false);
	}
	pAdopted->m_iAdoptedBy = 0;
	pAdoptedByOther->m_iAdoptedBy = 1;
	int32_t rgiIds[3] = {pTrain->GetId(), pAdopted->GetId(), pAdoptedByOther->GetId()};
	// One report per element, each naming a single id, all sent by client 0.
	for (int32_t iId : rgiIds)
	{
		Strong<CUnlimitedStream> report = Adopt(new CUnlimitedStream());
		CBinaryWriter writer(report);
		writer.WriteUInt16(1);
		writer.WriteInt32(iId);
		report->Rewind();
		world.m_Manager.ProcessRemovalReport(world.m_Clients[0], report);
	}
	EXPECT_NE(world.m_Manager.GetObjectById(rgiIds[0]), nullptr) << "the script's element stays";
	EXPECT_EQ(world.m_Manager.GetObjectById(rgiIds[1]), nullptr) << "the sender's own goes";
	EXPECT_NE(world.m_Manager.GetObjectById(rgiIds[2]), nullptr) << "another client's stays";
}

TEST(Sync, BatchesGoToEveryoneButTheSyncer)
{
	CWorld world(2);
	world.GivePlayer(0, {0, 0, 0});
	world.GivePlayer(1, {0, 0, 0});
	CTestEntity* pEntity = world.Spawn({1, 2, 3});
	world.m_Manager.UpdateStreaming();
	ASSERT_EQ(pEntity->GetSyncer(), world.m_Clients[0].GetPointer());
	world.m_Shim.m_Sent.clear();
	// Client 0 syncs the entity, so its record goes only to client 1; each message is an element
	// sync batch on channel 1.
	world.m_Manager.SendAllSync(PACKET_PRIORITY_LOW, 0);
	std::vector<int32_t> toZero, toOne;
	for (const tSent& sent : world.m_Shim.m_Sent)
	{
		ASSERT_EQ(sent.m_uiId, static_cast<uint32_t>(PACKET_ELEMENT_SYNC));
		EXPECT_EQ(sent.m_ucChannel, 1);
		(sent.m_iClient == 0 ? toZero : toOne) = CCapturingShim::BatchIds(sent);
	}
	EXPECT_EQ(std::count(toZero.begin(), toZero.end(), pEntity->GetId()), 0);
	EXPECT_EQ(std::count(toOne.begin(), toOne.end(), pEntity->GetId()), 1);
}

TEST(Sync, ManyElementsGoInDatagramSizedBatchesAndNoneIsLost)
{
	// Three clients with players at the origin and 300 entities that client 0 ends up syncing.
	CWorld world(3);
	// Client 1 gets the players of clients 0 and 2 and the 300 entities client 0 syncs.
	std::vector<int32_t> expected = {world.GivePlayer(0, {0, 0, 0})->GetId()};
	world.GivePlayer(1, {0, 0, 0});
	expected.push_back(world.GivePlayer(2, {0, 0, 0})->GetId());
	std::vector<CTestEntity*> entities;
	// Entities are spread over 0 to 9 units, inside every client's stream-in distance.
	for (int i = 0; i < 300; ++i)
	{
		entities.push_back(world.Spawn({static_cast<float>(i % 10), 0, 0}));
		expected.push_back(entities.back()->GetId());
	}
	world.m_Manager.UpdateStreaming();
	world.m_Shim.m_Sent.clear();
	// Reset after streaming, so only writes made by SendAllSync are counted.
	for (CTestEntity* pEntity : entities)
		pEntity->m_iSyncWrites = 0;
	world.m_Manager.SendAllSync(PACKET_PRIORITY_LOW, 0);
	// Two clients get each record; it is written once.
	for (CTestEntity* pEntity : entities)
		ASSERT_EQ(pEntity->m_iSyncWrites, 1);
	std::vector<int32_t> received;
	std::vector<size_t> sizes;
	for (const tSent& sent : world.m_Shim.m_Sent)
	{
		if (sent.m_iClient != 1)
			continue;
		sizes.push_back(sent.m_Bytes.size());
		std::vector<int32_t> ids = CCapturingShim::BatchIds(sent);
		received.insert(received.end(), ids.begin(), ids.end());
	}
	// Ids were handed out in order, so the expected list is already ascending and compares equal
	// only if no id is lost or repeated.
	std::sort(received.begin(), received.end());
	EXPECT_EQ(received, expected);
	// Every batch fits a datagram, and each but the last is full to within a record.
	ASSERT_GT(sizes.size(), 5u);
	for (size_t i = 0; i < sizes.size(); ++i)
	{
		// A batch never exceeds 1200 bytes, and any batch but the last is within 64 bytes of that,
		// so it was closed only when the next record would not fit.
		EXPECT_LE(sizes[i], 1200u);
		if (i + 1 < sizes.size())
		{
			EXPECT_GT(sizes[i], 1200u - 64) << i;
		}
	}
}

namespace {

tSyncPolicy Policy(const char* szBands, uint32_t uiBudget)
{
	// Parses band text such as "100:1 300:2 *:4" and sets the per-round budget; in the tests a
	// budget of 0 means no limit is hit.
	tSyncPolicy policy;
	EXPECT_TRUE(ParseSyncBands(szBands, &policy.m_Bands)) << szBands;
	policy.m_uiBudget = uiBudget;
	return policy;
}

// One sync round: the element ids the client receives, in the order it receives them.
std::vector<int32_t> SyncRound(CWorld& world, int iClient)
{
	// Clears the captured packets first, so only this round's sync batches are read.
	world.m_Shim.m_Sent.clear();
	world.m_Manager.SendAllSync(PACKET_PRIORITY_LOW, 0);
	std::vector<int32_t> ids;
	for (const tSent& sent : world.m_Shim.m_Sent)
	{
		if (sent.m_iClient != iClient || sent.m_uiId != PACKET_ELEMENT_SYNC)
			continue;
		std::vector<int32_t> batch = CCapturingShim::BatchIds(sent);
		ids.insert(ids.end(), batch.begin(), batch.end());
	}
	return ids;
}

}

// The element's record in the create batches one client was sent.
template<class World>
std::vector<uint8_t> CreateRecordOf(World& world, int iClient, int32_t iId)
{
	// Walks each create batch for the client: a 16-bit record count at offset 8, then records each
	// led by a 16-bit length, with the id 6 bytes into the record, after the length and a 4-byte
	// type. Returns the record without its length field, or empty when no record carries the id.
	for (const tSent& sent : world.m_Shim.m_Sent)
	{
		if (sent.m_iClient != iClient || sent.m_uiId != PACKET_CREATE_ELEMENT)
			continue;
		uint16_t usCount;
		std::memcpy(&usCount, &sent.m_Bytes[8], 2);
		for (size_t at = 10, i = 0; i < usCount; ++i)
		{
			uint16_t usLength;
			int32_t iRecordId;
			std::memcpy(&usLength, &sent.m_Bytes[at], 2);
			std::memcpy(&iRecordId, &sent.m_Bytes[at + 6], 4);
			if (iRecordId == iId)
				return std::vector<uint8_t>(sent.m_Bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
					sent.m_Bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + usLength));
			// The length does not count its own two bytes.
			at += 2u + usLength;
		}
	}
	return {};
}

// A stream pass writes an element's create record once for all the clients it reaches: the
// first client becomes its syncer and every record names it; a later pass writes it anew, from
// where the element stands then.
TEST(Streaming, OnePassSendsEveryClientTheSameRecordAndTheNextPassAFreshOne)
{
	CWorld world(3);
	world.GivePlayer(0, {0, 0, 0});
	world.GivePlayer(1, {1, 0, 0});
	CTestEntity* pElement = world.Spawn({2, 0, 0});
	pElement->SetFlag(NETFLAG_FIND_SYNCER, true);
	world.m_Manager.UpdateStreaming();
	std::vector<uint8_t> first = CreateRecordOf(world, 0, pElement->GetId());
	ASSERT_FALSE(first.empty());
	// Client 1 gets the very bytes client 0 got, written once in the same pass.
	EXPECT_EQ(CreateRecordOf(world, 1, pElement->GetId()), first);
	EXPECT_EQ(pElement->GetSyncer(), world.m_Clients[0].GetPointer());

	// Its syncer leaves it and it moves: the next client's record says so.
	pElement->SetSyncer(nullptr, false);
	// With no syncer and a new position, the next pass must write a new record and hand the syncer
	// to the newcomer, client 2.
	pElement->m_Position = {3, 0, 0};
	world.m_Shim.m_Sent.clear();
	world.GivePlayer(2, {2, 0, 0});
	world.m_Manager.UpdateStreaming();
	std::vector<uint8_t> later = CreateRecordOf(world, 2, pElement->GetId());
	ASSERT_FALSE(later.empty());
	EXPECT_NE(later, first);
	EXPECT_EQ(pElement->GetSyncer(), world.m_Clients[2].GetPointer());
	// Written the same way as one written on its own.
	Strong<CUnlimitedStream> pAlone = Adopt(new CUnlimitedStream());
	// The record matches identifier, create data and sync data written one after another into one
	// stream.
	ASSERT_TRUE(pElement->WriteIdentifier(pAlone) && pElement->WriteCreatePacket(pAlone) && pElement->WriteSyncPacket(pAlone));
	EXPECT_EQ(later, std::vector<uint8_t>(pAlone->GetData(), pAlone->GetData() + pAlone->GetLength()));
}

// A stream handler (a script) that changes an element in the middle of a pass: the clients after
// it get the element as it is now, not the record written before.
class CMovingManager : public CNetObjectMgr
{
public:
	using CNetObjectMgr::CNetObjectMgr;
	// Runs for each client an element streams in to; for client 1 it moves the element and drops
	// the create records written so far, so client 1's record must be written again.
	bool OnElementStreamIn(CNetObject*, CNetMachine* pClient) override
	{
		if (pClient->m_iIndex == 1 && m_pMoved)
		{
			m_pMoved->m_Position = {4, 0, 0};
			ForgetCreateRecords();
		}
		return true;
	}
	CTestEntity* m_pMoved = nullptr;
};

TEST(Streaming, AnElementChangedDuringAPassReachesLaterClientsChanged)
{
	CWorldOf<CMovingManager> world(2);
	world.GivePlayer(0, {0, 0, 0});
	world.GivePlayer(1, {1, 0, 0});
	CTestEntity* pElement = world.Spawn({2, 0, 0});
	world.m_Manager.m_pMoved = pElement;
	world.m_Manager.UpdateStreaming();
	std::vector<uint8_t> first = CreateRecordOf(world, 0, pElement->GetId()), second = CreateRecordOf(world, 1, pElement->GetId());
	ASSERT_FALSE(first.empty());
	ASSERT_FALSE(second.empty());
	EXPECT_NE(first, second) << "client 1 was sent the record from before the move";
}

TEST(Sync, EachDistanceBandHasItsRateAndNoStreamedElementGoesWithout)
{
	// Overload thinning slows every band but the nearest, and counts the records it held back.
	for (uint32_t uiThinning : {0u, 2u})
	{
		CWorld world(2);
		world.GivePlayer(0, {0, 0, 0});
		world.GivePlayer(1, {0, 0, 0});
		// Within 100 an element syncs every round, under 300 every second round, farther every
		// fourth; a distance equal to a band's bound falls in the next band, as the cases at 100
		// and 300 show.
		world.m_Manager.SetSyncPolicy(Policy("100:1 300:2 *:4", 0));
		world.m_Manager.SetSyncThinning(uiThinning);
		const struct
		{
			float m_fDistance;
			int m_iEvery;
		} cases[] = {{0, 1}, {99, 1}, {100, 2}, {299, 2}, {300, 4}, {5000, 4}};
		std::map<int32_t, int> every;
		// Stream distances of 10000 and 20000 put every case in range; with thinning 2, the
		// periods 2 and 4 become 8 and 16, while the nearest band stays at 1.
		for (const auto& c : cases)
			every[world.Spawn({c.m_fDistance, 0, 0}, ELEMENT_OBJECT, true, 10000.0f, 20000.0f)->GetId()] =
				c.m_iEvery == 1 ? 1 : c.m_iEvery << uiThinning;
		world.m_Manager.UpdateStreaming();
		// Client 0 got each first and syncs it; client 1 receives it at its distance.
		std::map<int32_t, std::vector<int>> rounds;
		const int ROUNDS = 48;
		for (int round = 1; round <= ROUNDS; ++round)
			for (int32_t iId : SyncRound(world, 1))
				rounds[iId].push_back(round);
		for (const auto& entry : every)
		{
			const std::vector<int>& got = rounds[entry.first];
			// Over 48 rounds an element with period n arrives 48 / n times, exactly n rounds
			// apart.
			EXPECT_EQ(got.size(), static_cast<unsigned>(ROUNDS / entry.second)) << "element " << entry.first << " thinning " << uiThinning;
			for (size_t i = 1; i < got.size(); ++i)
				EXPECT_EQ(got[i] - got[i - 1], entry.second) << "element " << entry.first << " thinning " << uiThinning;
		}
		// Per far element, the rounds it would have had less the ones it got.
		uint64_t ullHeldBack = uiThinning ? 2 * (ROUNDS / 2 - ROUNDS / 8) + 2 * (ROUNDS / 4 - ROUNDS / 16) : 0;
		// With thinning: two elements with period 2 would get 24 rounds but get 6 (18 held back
		// each), two with period 4 would get 12 but get 3 (9 each): 36 + 18 = 54.
		EXPECT_EQ(world.m_Manager.GetSyncCounts().m_ullThinned, ullHeldBack) << uiThinning;
	}
}

// Passes written on worker threads send each player the same records, in the same batches, as
// passes written one after another on the main thread; the counts add up the same.
TEST(Sync, PassesSharedAmongThreadsSendWhatOneThreadWould)
{
	// Forty clients and 200 objects under bands and a budget of 12 records; the same world is run
	// with 0, 1 and 3 sync threads.
	auto run = [](size_t threads) {
		CWorld world(40);
		for (int i = 0; i < 40; ++i)
			world.GivePlayer(i, {static_cast<float>(i * 20), 0, 0});
		for (int i = 0; i < 200; ++i)
			world.Spawn({static_cast<float>(i * 7 % 900), static_cast<float>(i % 13), 0}, ELEMENT_OBJECT, true, 10000.0f, 20000.0f);
		world.m_Manager.SetSyncPolicy(Policy("100:1 300:2 *:4", 12));
		world.m_Manager.SetSyncThreads(threads);
		world.m_Manager.UpdateStreaming();
		std::map<int, std::vector<std::vector<uint8_t>>> got;
		for (int round = 0; round < 8; ++round)
		{
			world.m_Shim.m_Sent.clear();
			world.m_Manager.SendAllSync(PACKET_PRIORITY_LOW, 0);
			for (const tSent& sent : world.m_Shim.m_Sent)
				if (sent.m_uiId == PACKET_ELEMENT_SYNC)
					got[sent.m_iClient].push_back(sent.m_Bytes);
		}
		CNetObjectMgr::tSyncCounts counts = world.m_Manager.GetSyncCounts();
		// Returns every sync message per client over eight rounds, with the sent and deferred
		// counts.
		return std::make_pair(got, std::vector<uint64_t>{counts.m_ullSent, counts.m_ullDeferred});
	};
	auto alone = run(0);
	ASSERT_EQ(alone.first.size(), 40u);
	// Deferred records show the budget of 12 was reached, so the comparison also covers
	// carried-over records.
	EXPECT_GT(alone.second[1], 0u) << "the budget was never reached";
	for (size_t threads : {1u, 3u})
	{
		auto shared = run(threads);
		EXPECT_EQ(shared.second, alone.second) << threads;
		for (const auto& client : alone.first)
			EXPECT_EQ(shared.first[client.first], client.second) << "client " << client.first << " threads " << threads;
	}
}

TEST(Sync, FarElementsCreatedTogetherFallDueInDifferentRounds)
{
	CWorld world(2);
	world.GivePlayer(0, {0, 0, 0});
	world.GivePlayer(1, {0, 0, 0});
	world.m_Manager.SetSyncPolicy(Policy("100:1 *:4", 0));
	// Sixty-four objects 1000 units out fall in the period-4 band; each should go once in four
	// rounds, spread over the rounds instead of all falling in the same one.
	for (int i = 0; i < 64; ++i)
		world.Spawn({1000.0f + static_cast<float>(i), 0, 0}, ELEMENT_OBJECT, true, 10000.0f, 20000.0f);
	world.m_Manager.UpdateStreaming();
	size_t total = 0;
	for (int round = 1; round <= 4; ++round)
	{
		// Less the near player of client 0, there every round.
		size_t far = SyncRound(world, 1).size() - 1;
		// Between 8 and 24 far records a round, while the four rounds together send each of the 64
		// exactly once.
		EXPECT_GE(far, 8u) << round;
		EXPECT_LE(far, 24u) << round;
		total += far;
	}
	EXPECT_EQ(total, 64u);
}

TEST(Sync, OverTheBudgetTheNearestGoFirstAndTheRestCarryOverWithoutStarving)
{
	CWorld world(2);
	int32_t iPlayer = world.GivePlayer(0, {0, 0, 0})->GetId();
	world.GivePlayer(1, {0, 0, 0});
	// Every element is due each round, but only 5 records may be sent.
	world.m_Manager.SetSyncPolicy(Policy("*:1", 5));
	std::vector<int32_t> byDistance = {iPlayer};
	// The player at distance 0 and entities at 1 to 40: 41 elements listed nearest first.
	for (int i = 1; i <= 40; ++i)
		byDistance.push_back(world.Spawn({static_cast<float>(i), 0, 0})->GetId());
	world.m_Manager.UpdateStreaming();
	std::map<int32_t, int> last;
	for (int round = 1; round <= 27; ++round)
	{
		std::vector<int32_t> ids = SyncRound(world, 1);
		ASSERT_EQ(ids.size(), 5u) << round;
		// At first all are as overdue: the nearest go, then the nearest of those left.
		if (round <= 2)
		{
			// Round 1 sends the player and entities 1 to 4, round 2 entities 5 to 9.
			std::vector<int32_t> nearest(byDistance.begin() + (round - 1) * 5, byDistance.begin() + round * 5);
			EXPECT_EQ(ids, nearest) << round;
		}
		for (int32_t iId : ids)
		{
			// 41 due each round and 5 sent: each waits 9 rounds at most.
			EXPECT_LE(round - last[iId], 9) << "element " << iId << " in round " << round;
			last[iId] = round;
		}
	}
	// Every element was sent at least once in the last nine rounds, so none is left out for good.
	for (int32_t iId : byDistance)
		EXPECT_GE(last[iId], 27 - 8) << "element " << iId;
}

TEST(Sync, NoBatchIsStackedBehindOneStillQueuedAndTheNextHoldsTheNewestState)
{
	CWorld world(2);
	world.GivePlayer(0, {0, 0, 0});
	world.GivePlayer(1, {0, 0, 0});
	CTestEntity* pCrate = world.Spawn({10, 0, 0});
	world.m_Manager.UpdateStreaming();
	ASSERT_EQ(pCrate->GetSyncer(), world.m_Clients[0].GetPointer());
	auto crates = [&](const std::vector<int32_t>& ids) { return std::count(ids.begin(), ids.end(), pCrate->GetId()); };
	EXPECT_EQ(crates(SyncRound(world, 1)), 1);
	for (const tSent& sent : world.m_Shim.m_Sent)
		EXPECT_TRUE(sent.m_uiFlags & PACKET_FLAG_SYNC) << "the transport must know sync from other messages";

	// Marks a sync batch as still queued for client 1, so no new batch may be sent to it.
	world.m_Shim.m_QueuedSync[1] = 1;
	for (float fX : {20.0f, 30.0f})
	{
		pCrate->m_Position = {fX, 0, 0};
		EXPECT_TRUE(SyncRound(world, 1).empty());
		// Client 0's sync goes on meanwhile.
		EXPECT_FALSE(SyncRound(world, 0).empty()) << "a client whose batch has left goes on";
	}
	world.m_Shim.m_QueuedSync[1] = 0;
	// Once the queue is clear, one batch carries the crate, with x = 30, the latest position, not
	// a record kept from 20.
	ASSERT_EQ(crates(SyncRound(world, 1)), 1);
	// Records: length, type, id, then the position as it is now.
	for (const tSent& sent : world.m_Shim.m_Sent)
	{
		if (sent.m_iClient != 1)
			continue;
		// Needs 22 bytes per record: the ten-byte head and the 12-byte position.
		for (size_t at = 10; at + 22 <= sent.m_Bytes.size();)
		{
			uint16_t usLength;
			int32_t iId;
			float fX;
			std::memcpy(&usLength, &sent.m_Bytes[at], 2);
			std::memcpy(&iId, &sent.m_Bytes[at + 6], 4);
			// The x coordinate sits right after the ten-byte head of length, type and id.
			std::memcpy(&fX, &sent.m_Bytes[at + 10], 4);
			if (iId == pCrate->GetId())
			{
				EXPECT_EQ(fX, 30.0f);
			}
			at += 2u + usLength;
		}
	}
}

TEST(Sync, SpreadPassesComeOnceAnIntervalForEachClientAtItsOwnOffset)
{
	CWorld world(8);
	for (int i = 0; i < 8; ++i)
		world.GivePlayer(i, {0, 0, 0});
	world.m_Manager.UpdateStreaming();
	world.m_Shim.m_Sent.clear();
	std::map<int, std::vector<uint64_t>> passes;
	// Three intervals of 30 ms, a frame each millisecond.
	for (uint64_t ullNow = 1000; ullNow < 1090; ++ullNow)
	{
		size_t before = world.m_Shim.m_Sent.size();
		// Each call sends only the clients whose pass falls due at this millisecond, with a 30 ms
		// interval.
		world.m_Manager.SendDueSync(ullNow, 30, PACKET_PRIORITY_LOW, 0);
		std::set<int> clients;
		for (size_t k = before; k < world.m_Shim.m_Sent.size(); ++k)
			clients.insert(world.m_Shim.m_Sent[k].m_iClient);
		for (int iClient : clients)
			passes[iClient].push_back(ullNow);
	}
	std::set<uint64_t> offsets;
	for (int i = 0; i < 8; ++i)
	{
		// Three passes per client in 90 ms, exactly 30 ms apart.
		ASSERT_EQ(passes[i].size(), 3u) << i;
		EXPECT_EQ(passes[i][1] - passes[i][0], 30u) << i;
		EXPECT_EQ(passes[i][2] - passes[i][1], 30u) << i;
		offsets.insert(passes[i][0]);
	}
	EXPECT_EQ(offsets.size(), 8u) << "each client's pass in a frame of its own";
}

TEST(Sync, HostileClientSyncIsBounded)
{
	CWorld world(2);
	// Client 0 syncs the entity, so only its sync reads are applied.
	CTestEntity* pEntity = world.Spawn({0, 0, 0});
	pEntity->SetSyncer(world.m_Clients[0], false);
	struct Case
	{
		const char* m_szWhat;
		std::vector<uint8_t> m_Bytes;
		int m_iReads;
		int m_iSender = 0;
	};
	// Builds one record: the 16-bit length covers everything after itself, so a 12-byte position
	// gives 4 + 4 + 12 = 20.
	auto record = [](uint16_t usLength, int32_t iId, std::vector<uint8_t> data) {
		std::vector<uint8_t> bytes(10);
		std::memcpy(&bytes[0], &usLength, 2);
		int32_t iType = ELEMENT_OBJECT;
		std::memcpy(&bytes[2], &iType, 4);
		std::memcpy(&bytes[6], &iId, 4);
		bytes.insert(bytes.end(), data.begin(), data.end());
		return bytes;
	};
	std::vector<uint8_t> position(12, 0);
	int32_t iId = pEntity->GetId();
	auto message = [](uint16_t usCount, std::vector<std::vector<uint8_t>> records) {
		std::vector<uint8_t> bytes(2);
		std::memcpy(&bytes[0], &usCount, 2);
		for (auto& r : records)
			bytes.insert(bytes.end(), r.begin(), r.end());
		return bytes;
	};
	// A length of 7 is shorter than type and id and ends the message, including the good record
	// after it; 65535 runs past the end. Unknown and negative ids are skipped by their length and
	// the next record is read. A length of 12 leaves 4 data bytes for a 12-byte position, so the
	// read fails. A count of 500 stops after the one record present. An empty message and a sender
	// that is not the syncer read nothing.
	const Case cases[] = {
		{"good", message(1, {record(20, iId, position)}), 1},
		{"short length ends", message(2, {record(7, iId, position), record(20, iId, position)}), 0},
		{"length past the end", message(1, {record(65535, iId, position)}), 0},
		{"unknown id skipped", message(2, {record(20, 999, position), record(20, iId, position)}), 1},
		{"negative id skipped", message(2, {record(20, -3, position), record(20, iId, position)}), 1},
		{"data shorter than read", message(1, {record(12, iId, {1, 2, 3, 4})}), 0},
		{"count larger than records", message(500, {record(20, iId, position)}), 1},
		{"empty", {}, 0},
		{"not the syncer", message(1, {record(20, iId, position)}), 0, 1},
	};
	for (const Case& c : cases)
	{
		pEntity->m_iSyncReads = 0;
		Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(c.m_Bytes.data(), c.m_Bytes.size()));
		// The sender is the case's client index, 0 unless the case says otherwise.
		world.m_Manager.ProcessClientSync(world.m_Clients[static_cast<size_t>(c.m_iSender)], stream);
		EXPECT_EQ(pEntity->m_iSyncReads, c.m_iReads) << c.m_szWhat;
	}
}

TEST(NetObjectMgr, LeavingClientLosesSyncerRolesAndPlayer)
{
	CWorld world(2);
	CTestEntity* pPlayer = world.GivePlayer(0, {0, 0, 0});
	world.GivePlayer(1, {0, 0, 0});
	CTestEntity* pEntity = world.Spawn({1, 0, 0});
	world.m_Manager.UpdateStreaming();
	ASSERT_EQ(pEntity->GetSyncer(), world.m_Clients[0].GetPointer());
	int32_t iPlayerId = pPlayer->GetId();
	// The leaving client loses its syncer roles and its created-for marks, and its player is
	// destroyed.
	world.m_Manager.OnClientLeave(world.m_Clients[0]);
	EXPECT_EQ(pEntity->GetSyncer(), nullptr);
	EXPECT_FALSE(pEntity->IsCreatedFor(0));
	EXPECT_EQ(world.m_Manager.GetObjectById(iPlayerId), nullptr);
	// The syncer pass hands the element to the lowest client that has it.
	world.m_Manager.UpdateStreaming();
	EXPECT_EQ(pEntity->GetSyncer(), world.m_Clients[1].GetPointer());
}

TEST(Streaming, IndexGivesTheSameBatchesAsAWalkOfEverySlot)
{
	// Two identical worlds, one streamed through the index and one by walking every slot:
	// every message must match byte for byte, pass after pass, while players move about.
	std::unique_ptr<CWorld> worlds[2] = {std::unique_ptr<CWorld>(new CWorld(40)), std::unique_ptr<CWorld>(new CWorld(40))};
	// The second world walks every slot instead of using the index; both must send the same bytes.
	worlds[1]->m_Manager.SetUseStreamIndex(false);
	std::vector<CTestEntity*> players[2];
	for (int w = 0; w < 2; ++w)
	{
		// The same seed in both worlds places identical players and elements.
		std::mt19937 random(99);
		std::uniform_real_distribution<float> coordinate(-800.0f, 800.0f);
		for (int i = 0; i < 40; ++i)
			players[w].push_back(worlds[w]->GivePlayer(i, {coordinate(random), coordinate(random), 0}));
		for (int i = 0; i < 1500; ++i)
		{
			// A mix: every seventh element is a vehicle, every eleventh ignores distance,
			// stream-in distances range from 50 to 210, others change dimension, exist on all
			// dimensions, are transient or are hidden from one client, and every 29th has a 5000
			// stream-in distance.
			CTestEntity* pEntity = worlds[w]->Spawn({coordinate(random), coordinate(random), coordinate(random) / 10}, i % 7 ? ELEMENT_OBJECT : ELEMENT_VEHICLE,
				i % 11 != 0, 50.0f + static_cast<float>(i % 5) * 40.0f, 250.0f);
			if (i % 13 == 0)
				pEntity->SetDimension(1);
			if (i % 17 == 0)
				pEntity->SetFlag(NETFLAG_ON_ALL_DIMENSIONS, true);
			if (i % 19 == 0)
				pEntity->SetFlag(NETFLAG_TRANSIENT, true);
			if (i % 23 == 0)
				pEntity->SetExistsFor(i % 40, false);
			if (i % 29 == 0)
				pEntity->m_fStreamInDistance = 5000.0f;
		}
		// One player sits in another dimension and client 5 has no player at all.
		players[w][3]->SetDimension(1);
		worlds[w]->m_Clients[5]->SetPlayer(nullptr);
	}
	for (int pass = 0; pass < 12; ++pass)
	{
		for (int w = 0; w < 2; ++w)
		{
			// The step seed depends only on the pass, so both worlds move their players the same
			// way.
			std::mt19937 random(1000 + pass);
			std::uniform_real_distribution<float> step(-150.0f, 150.0f);
			for (CTestEntity* pPlayer : players[w])
			{
				pPlayer->m_Position.x += step(random);
				pPlayer->m_Position.y += step(random);
			}
			worlds[w]->m_Shim.m_Sent.clear();
			worlds[w]->m_Manager.UpdateStreaming();
		}
		// Same number of messages first, then byte equality message by message.
		ASSERT_EQ(worlds[0]->m_Shim.m_Sent.size(), worlds[1]->m_Shim.m_Sent.size()) << "pass " << pass;
		size_t created = 0;
		for (size_t i = 0; i < worlds[0]->m_Shim.m_Sent.size(); ++i)
		{
			EXPECT_EQ(worlds[0]->m_Shim.m_Sent[i].m_Bytes, worlds[1]->m_Shim.m_Sent[i].m_Bytes) << "pass " << pass << " message " << i;
			created += worlds[0]->m_Shim.m_Sent[i].m_uiId == PACKET_CREATE_ELEMENT ? 1 : 0;
		}
		if (pass == 0)
		{
			// The first pass must create plenty, so the comparison covers real traffic.
			EXPECT_GT(created, 20u);
		}
	}
}

TEST(NetObject, ParentCyclesAreRefused)
{
	CWorld world(0);
	CTestEntity* pA = world.Spawn({0, 0, 0});
	CTestEntity* pB = world.Spawn({0, 0, 0});
	CTestEntity* pC = world.Spawn({0, 0, 0});
	// An element cannot be its own parent.
	EXPECT_FALSE(pA->SetParent(pA));
	ASSERT_TRUE(pB->SetParent(pA));
	ASSERT_TRUE(pC->SetParent(pB));
	// C is A's grandchild, so making it A's parent would close a loop and is refused.
	EXPECT_FALSE(pA->SetParent(pC));
	EXPECT_EQ(pA->GetParent(), nullptr);
	// Destroying A takes B and C along, leaving the registry empty.
	EXPECT_TRUE(world.m_Manager.DestroyObject(pA, true, false));
	EXPECT_EQ(world.m_Manager.GetCount(), 0u);
}

TEST(NetObject, RefusedParentChangesNothing)
{
	// Each case: the element keeps the parent it had, and clients hear nothing.
	enum eCase { SELF, GRANDCHILD, CHILD, FULL_PARENT };
	// A target that is the element itself, one of its descendants, or a parent that already has
	// eight children.
	for (eCase which : {SELF, GRANDCHILD, CHILD, FULL_PARENT})
	{
		CWorld world(1);
		CTestEntity* pOld = world.Spawn({0, 0, 0});
		CTestEntity* pElement = world.Spawn({0, 0, 0});
		CTestEntity* pChild = world.Spawn({0, 0, 0});
		CTestEntity* pGrandchild = world.Spawn({0, 0, 0});
		CTestEntity* pFull = world.Spawn({0, 0, 0});
		ASSERT_TRUE(pElement->SetParent(pOld));
		ASSERT_TRUE(pChild->SetParent(pElement));
		ASSERT_TRUE(pGrandchild->SetParent(pChild));
		for (int i = 0; i < 8; ++i)
			ASSERT_TRUE(world.Spawn({0, 0, 0})->SetParent(pFull));
		pElement->SetCreatedFor(0, true);
		world.m_Shim.m_Sent.clear();

		CTestEntity* pTarget = which == SELF ? pElement : which == GRANDCHILD ? pGrandchild : which == CHILD ? pChild : pFull;
		EXPECT_FALSE(pElement->SetParent(pTarget)) << which;
		EXPECT_EQ(pElement->GetParent(), pOld) << which;
		EXPECT_EQ(world.m_Shim.Count(PACKET_ELEMENT_PARENT), 0u) << which;
		// The old parent still lists it: destroying the parent takes the element along.
		Strong<CTestEntity> pHeld(pElement);
		// Destroying the old parent gives the held element id -1, so it was still listed as a
		// child.
		EXPECT_TRUE(world.m_Manager.DestroyObject(pOld, false, true));
		EXPECT_EQ(pHeld->GetId(), -1) << which;
	}
}

TEST(NetObject, DataThatCannotBeFramedIsRefused)
{
	CWorld world(0);
	CTestEntity* pEntity = world.Spawn({0, 0, 0});
	Strong<CArgument> big;
	// 70000 characters cannot be framed and are refused, leaving no entry.
	big.New(new CArgumentString(std::string(70000, 'x').c_str()));
	EXPECT_FALSE(pEntity->SetData("big", big, false));
	EXPECT_EQ(pEntity->m_Data.Get("big"), nullptr);
	Strong<CArgument> half;
	half.New(new CArgumentString(std::string(35000, 'x').c_str()));
	EXPECT_TRUE(pEntity->SetData("a", half, false));
	// Two 35000-character values together pass the limit, so the second key is refused.
	EXPECT_FALSE(pEntity->SetData("b", half, false));
	// Replacing "a" counts its size once, so it fits.
	EXPECT_TRUE(pEntity->SetData("a", half, false)) << "replacing a value counts it once";
	CNetMachine machine(nullptr);
	EXPECT_FALSE(machine.SetData("big", big, false));
}

TEST(Streaming, AnElementTooLargeToSendGetsNoSyncer)
{
	CWorld world(1);
	world.GivePlayer(0, {0, 0, 0});
	CTestEntity* pHuge = world.Spawn({1, 0, 0});
	// The name is not size-checked when set; its record cannot be framed.
	pHuge->SetName(std::string(70000, 'n').c_str());
	// The pass sends no create, no syncer and no syncer notice for an element whose record cannot
	// be framed.
	world.m_Shim.m_Sent.clear();
	world.m_Manager.UpdateStreaming();
	EXPECT_FALSE(pHuge->IsCreatedFor(0));
	EXPECT_EQ(pHuge->GetSyncer(), nullptr);
	EXPECT_EQ(world.m_Shim.Count(PACKET_SYNCER_CHANGED), 0u);
}

TEST(NetObjectMgr, SyncerRequestsAreGrantedOnlyForNearbyUnsyncedElements)
{
	struct tCase
	{
		const char* m_szName;
		bool m_bCreated;
		float m_fDistance;
		int m_iSyncer; // -1 none, 0 the other client, 2 a client that has left
		bool m_bForced;
		bool m_bGranted;
	};
	// Client 1 asks for each element; only an element it has, within stream-in distance, with no
	// syncer present and no forced syncer, is granted.
	const tCase cases[] = {
		{"granted", true, 10.0f, -1, false, true},
		{"not created for the sender", false, 10.0f, -1, false, false},
		{"beyond the stream-in distance", true, 150.0f, -1, false, false},
		{"synced by a present client", true, 10.0f, 0, false, false},
		{"synced by a client that left", true, 10.0f, 2, false, true},
		{"forced syncer", true, 10.0f, -1, true, false},
	};
	for (const tCase& c : cases)
	{
		CWorld world(3);
		world.GivePlayer(1, {0, 0, 0});
		CTestEntity* pEntity = world.Spawn({c.m_fDistance, 0, 0});
		// Whether client 1 has the element depends on the case.
		pEntity->SetCreatedFor(1, c.m_bCreated);
		Strong<CNetMachine> pLeft = world.m_Clients[2];
		if (c.m_iSyncer >= 0)
			pEntity->SetSyncer(world.m_Clients[static_cast<size_t>(c.m_iSyncer)], false);
		if (c.m_iSyncer == 2)
		{
			// The syncer leaves: its slot is emptied and the machine marked gone while pLeft still
			// holds it, so the element still names that machine.
			world.m_Machines.SetSlot(2, nullptr);
			pLeft->MarkGone();
		}
		if (c.m_bForced)
			pEntity->SetFlag(NETFLAG_FORCED_SYNCER, true);
		Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
		CBinaryWriter(stream).WriteInt32(pEntity->GetId());
		stream->Rewind();
		// The request carries only the element id.
		world.m_Manager.ProcessSyncerRequest(world.m_Clients[1], stream);
		EXPECT_EQ(pEntity->GetSyncer() == world.m_Clients[1].GetPointer(), c.m_bGranted) << c.m_szName;
	}
}

namespace {
class CPreventingManager : public CNetObjectMgr
{
public:
	using CNetObjectMgr::CNetObjectMgr;
	// Destroy handler always refuses; stream-in handler admits only even ids.
	bool OnElementDestroy(CNetObject*) override { return false; }
	bool OnElementStreamIn(CNetObject* pObject, CNetMachine*) override { return pObject->GetId() % 2 == 0; }
};
}

TEST(NetObjectMgr, PreventingHandlers)
{
	CCapturingShim shim;
	CNetMachines machines(&shim);
	CPreventingManager manager(&machines, &shim);
	Strong<CTestEntity> pRegistered = Adopt(new CTestEntity(&manager));
	ASSERT_TRUE(manager.RegisterNetObject(pRegistered));
	// A registered element is destroyed even though the handler refuses.
	EXPECT_TRUE(manager.DestroyObject(pRegistered, true, false)) << "an element with an id is destroyed all the same";
	Strong<CTestEntity> pLocal = Adopt(new CTestEntity(&manager));
	// An unregistered element is kept when refused and is not left marked as deleting.
	EXPECT_FALSE(manager.DestroyObject(pLocal, true, false));
	EXPECT_FALSE(pLocal->HasFlag(NETFLAG_DELETING));
	// With the third argument true, the handler's refusal is overridden.
	EXPECT_TRUE(manager.DestroyObject(pLocal, true, true)) << "forced";

	Strong<CNetMachine> pClient = Adopt(new CNetMachine(&machines));
	pClient->m_iIndex = 0;
	pClient->m_bJoined = true;
	machines.SetSlot(0, pClient);
	CTestEntity* pOdd = new CTestEntity(&manager);
	CTestEntity* pEven = new CTestEntity(&manager);
	pOdd->SetFlag(NETFLAG_ON_ALL_DIMENSIONS, true);
	pEven->SetFlag(NETFLAG_ON_ALL_DIMENSIONS, true);
	manager.RegisterNetObject(pOdd);
	manager.RegisterNetObject(pEven);
	pOdd->Release();
	pEven->Release();
	// On all dimensions and with no player, both would be created, but only the even id passes the
	// handler.
	manager.UpdateStreaming();
	EXPECT_EQ(pOdd->IsCreatedFor(0), pOdd->GetId() % 2 == 0);
	EXPECT_EQ(pEven->IsCreatedFor(0), pEven->GetId() % 2 == 0);
}

// A crowd that is all there at once is streamed a slice of the interval at a time: every client
// once an interval, in its own slice, never the whole crowd in one frame, and a long frame does not
// make up for the slices it missed in one burst.
TEST(Streaming, DueStreamingSpreadsACrowdOverTheInterval)
{
	// Sixty-four clients with players close together, streamed over a 1000 ms interval.
	const int iClients = 64;
	const uint32_t uiInterval = 1000;
	CWorld world(iClients);
	std::vector<CTestEntity*> players;
	for (int i = 0; i < iClients; ++i)
		players.push_back(world.GivePlayer(i, {static_cast<float>(i % 8), 0, 0}));
	std::vector<int> firstStreamedAt(iClients, -1);
	size_t mostInOneCall = 0;
	// One call per millisecond over one interval.
	for (uint64_t ullNow = 5000; ullNow < 5000 + uiInterval; ++ullNow)
	{
		world.m_Shim.m_Sent.clear();
		world.m_Manager.UpdateDueStreaming(ullNow, uiInterval);
		size_t streamed = world.m_Shim.Count(PACKET_CREATE_ELEMENT);
		mostInOneCall = std::max(mostInOneCall, streamed);
		for (const tSent& sent : world.m_Shim.m_Sent)
			if (sent.m_uiId == PACKET_CREATE_ELEMENT)
			{
				// Each client gets creates in only one call of the interval.
				EXPECT_EQ(firstStreamedAt[static_cast<size_t>(sent.m_iClient)], -1) << "client " << sent.m_iClient << " streamed twice";
				firstStreamedAt[static_cast<size_t>(sent.m_iClient)] = static_cast<int>(ullNow - 5000);
			}
	}
	for (int i = 0; i < iClients; ++i)
	{
		EXPECT_NE(firstStreamedAt[static_cast<size_t>(i)], -1) << "client " << i << " was not streamed in an interval";
		for (CTestEntity* pPlayer : players)
			ASSERT_TRUE(pPlayer->IsCreatedFor(i)) << "client " << i;
	}
	// No call streams more than a slice's share: 64 / STREAM_SLICES clients.
	EXPECT_LE(mostInOneCall, static_cast<size_t>(iClients) / CNetObjectMgr::STREAM_SLICES) << "at most a slice's share at once";
	// The slices follow each other across the interval, a slice's length apart.
	std::vector<int> times(firstStreamedAt);
	std::sort(times.begin(), times.end());
	times.erase(std::unique(times.begin(), times.end()), times.end());
	// The distinct times are exactly the slice count, all within one interval.
	EXPECT_EQ(times.size(), static_cast<size_t>(CNetObjectMgr::STREAM_SLICES));
	EXPECT_LE(times.back() - times.front(), static_cast<int>(uiInterval));

	// Something new for everyone: after a frame five intervals long, only the next slice.
	CTestEntity* pCar = world.Spawn({1, 1, 0});
	world.m_Shim.m_Sent.clear();
	// A frame after a gap of several intervals serves only the next slice, not all the slices it
	// missed.
	world.m_Manager.UpdateDueStreaming(5000 + 6 * uiInterval, uiInterval);
	EXPECT_LE(world.m_Shim.Count(PACKET_CREATE_ELEMENT), static_cast<size_t>(iClients) / CNetObjectMgr::STREAM_SLICES);
	EXPECT_GT(world.m_Shim.Count(PACKET_CREATE_ELEMENT), 0u);
	world.m_Shim.m_Sent.clear();
	// One millisecond later, no new slice is due yet.
	world.m_Manager.UpdateDueStreaming(5000 + 6 * uiInterval + 1, uiInterval);
	EXPECT_EQ(world.m_Shim.Count(PACKET_CREATE_ELEMENT), 0u) << "the next slice waits its turn";
	// Running one more interval plus 40 ms reaches every slice, so every client gets the car.
	for (uint64_t ullNow = 5000 + 6 * uiInterval; ullNow <= 5000 + 7 * uiInterval + 40; ++ullNow)
		world.m_Manager.UpdateDueStreaming(ullNow, uiInterval);
	for (int i = 0; i < iClients; ++i)
		EXPECT_TRUE(pCar->IsCreatedFor(i)) << "client " << i;
}
