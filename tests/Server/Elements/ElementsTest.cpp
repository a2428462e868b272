/*
 * Tests the server's element classes as CGTAServerManager makes them. It checks the flags and
 * stream distances the factory gives each type, and the byte layout of create and sync records
 * against records built with MessageWriter. It also checks how reading a sync record rejects bad
 * numbers and bad seat claims, and what setters and destruction send through the capturing shim.
 * The fixture puts two joined client machines in slots 0 and 1, and Make registers elements with
 * the manager. Create, Sync and ReadSync pass records through streams, and BaseCreate builds the
 * prefix every create record starts with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "Multiplayer/ElementTestWorld.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/Elements/ServerBlip.h"
#include "Server/Elements/ServerBuilding.h"
#include "Server/Elements/ServerMarker.h"
#include "Server/Elements/ServerObject.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/Elements/ServerPlayer.h"
#include "Server/Elements/ServerTrain.h"
#include "Server/GTAServerManager.h"
#include "Server/VehicleColours.h"
#include "TestClient/Message.h"

using namespace Astrel3D;
using namespace ElementTest;
using TestClient::MessageWriter;

namespace {

typedef std::vector<uint8_t> Bytes;

// Writes the create packet into a fresh growable stream and copies the bytes out; a failed write
// is a test failure, but whatever was written is still returned.
Bytes Create(CNetObject* pObject)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	EXPECT_TRUE(pObject->WriteCreatePacket(stream));
	return Bytes(stream->GetData(), stream->GetData() + stream->GetLength());
}

// Same as Create, for the sync packet.
Bytes Sync(CNetObject* pObject)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	EXPECT_TRUE(pObject->WriteSyncPacket(stream));
	return Bytes(stream->GetData(), stream->GetData() + stream->GetLength());
}

// Hands the bytes to the object as a memory stream and returns the object's own verdict, so tests
// can check that a record is refused.
bool ReadSync(CNetObject* pObject, const Bytes& bytes)
{
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(bytes.data(), bytes.size()));
	return pObject->ReadSyncPacket(stream);
}

// The net object's part of create data for an unnamed element without data.
MessageWriter BaseCreate(int32_t iSyncer = -1, int32_t iParent = -1, int32_t iDimension = 0)
{
	MessageWriter writer;
	// Field order is syncer, parent, dimension, the empty name, then a 16-bit zero; each test
	// appends its type's own fields after this.
	writer.I32(iSyncer).I32(iParent).I32(iDimension).String("").U16(0);
	return writer;
}

// Appends every float of the matrix in storage order; the sync offsets below count this as 64
// bytes.
MessageWriter& Matrix(MessageWriter& writer, const CMatrix4x4& matrix)
{
	for (float f : matrix.m)
		writer.F32(f);
	return writer;
}

class ElementsTest : public testing::Test
{
protected:
	// Members are built in declaration order, and the manager takes both the machines and the
	// shim, so those two must be declared before it.
	ElementsTest() : m_Machines(&m_Shim), m_Manager(&m_Machines, &m_Shim)
	{
		// The local machine index is kept apart from both client indices, 0 and 1.
		m_Machines.m_iLocalMachine = 255;
		for (int i = 0; i < 2; ++i)
		{
			Strong<CNetMachine> pClient = Adopt(new CNetMachine(&m_Machines));
			pClient->m_iIndex = i;
			// Peer handles are made from i + 1, so each client's handle is distinct and none is
			// null.
			pClient->m_pPeer = reinterpret_cast<NetPeer>(static_cast<intptr_t>(i + 1));
			pClient->m_bJoined = true;
			m_Machines.SetSlot(i, pClient);
			// The strong references keep both machines alive for the whole test, so they can be
			// passed as syncers and creation targets.
			m_Clients.push_back(pClient);
		}
	}
	// The settings elements made for this registry take.
	tElementSettings& Settings() { return m_Manager.GetElementSettings(); }

	// Creates and registers an element, then drops the creation reference; the caller does not own
	// the returned pointer.
	template<class T>
	T* Make(int32_t iType)
	{
		T* pObject = static_cast<T*>(m_Manager.Create(iType));
		m_Manager.RegisterNetObject(pObject);
		pObject->Release();
		return pObject;
	}

	CCapturingShim m_Shim;
	CNetMachines m_Machines;
	CGTAServerManager m_Manager;
	std::vector<Strong<CNetMachine>> m_Clients;
};

}

TEST_F(ElementsTest, FactoryMakesEveryClassWithItsFlags)
{
	struct Case
	{
		int32_t m_iType;
		bool m_bFindSyncer, m_bSendSync, m_bDistance, m_bAlways, m_bOnlyDetached;
		float m_fIn;
	};
	// Two different distances, so the pickup's 40 shows that it reads the pickup setting rather
	// than the general one.
	Settings().m_fStreamInDistance = 120.0f;
	Settings().m_fPickupStreamInDistance = 40.0f;
	for (const Case& c : {Case{ELEMENT_PED, true, true, true, false, false, 120}, Case{ELEMENT_PLAYER, true, true, true, true, false, 120},
			 Case{ELEMENT_VEHICLE, true, true, true, false, false, 120}, Case{ELEMENT_TRAIN, true, true, false, true, false, 120},
			 Case{ELEMENT_BUILDING, false, false, true, false, false, 120}, Case{ELEMENT_OBJECT, false, false, true, false, false, 120},
			 Case{ELEMENT_BLIP, false, true, true, false, true, 120}, Case{ELEMENT_PICKUP, false, false, true, false, false, 40},
			 Case{ELEMENT_MARKER, false, false, true, false, false, 120}})
	{
		Strong<CNetObject> pObject;
		// New takes over the factory's reference, so each case's element is freed when the next
		// case replaces it.
		pObject.New(m_Manager.Create(c.m_iType));
		ASSERT_FALSE(pObject.IsNull()) << c.m_iType;
		EXPECT_EQ(pObject->m_iType, c.m_iType);
		EXPECT_EQ(pObject->HasFlag(NETFLAG_FIND_SYNCER), c.m_bFindSyncer) << c.m_iType;
		EXPECT_EQ(pObject->HasFlag(NETFLAG_SEND_SYNC), c.m_bSendSync) << c.m_iType;
		EXPECT_EQ(pObject->HasFlag(NETFLAG_DISTANCE_STREAMING), c.m_bDistance) << c.m_iType;
		EXPECT_EQ(pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER), c.m_bAlways) << c.m_iType;
		EXPECT_EQ(pObject->HasFlag(NETFLAG_ONLY_SYNC_IF_DETACHED), c.m_bOnlyDetached) << c.m_iType;
		EXPECT_FLOAT_EQ(pObject->m_fStreamInDistance, c.m_fIn) << c.m_iType;
	}
	// The entity base type is not one the factory makes.
	EXPECT_EQ(m_Manager.Create(ELEMENT_ENTITY), nullptr);
}

TEST_F(ElementsTest, EntityTransform)
{
	// Built directly and never registered, so it has no id.
	CServerBuilding building(&m_Manager);
	EXPECT_EQ(building.m_Matrix, CMatrix4x4());
	EXPECT_EQ(building.m_iModelIndex, -1);
	EXPECT_EQ(building.m_ucInterior, 0);
	EXPECT_FLOAT_EQ(building.GetHeading(), 0.0f);
	building.SetPosition({1, 2, 3});
	building.SetHeading(static_cast<float>(M_PI / 2));
	EXPECT_NEAR(building.GetHeading(), M_PI / 2, 1e-6);
	CVector3D position;
	building.GetPosition(&position);
	EXPECT_EQ(position, CVector3D(1, 2, 3));
	// The angles run from -3 to 3.1, inside (-π, π], so each single-axis rotation should read back
	// as given.
	for (float z : {-3.0f, -1.0f, 0.0f, 0.5f, 2.5f, 3.1f})
	{
		building.SetRotation({0, 0, z});
		CVector3D rotation;
		building.GetRotation(&rotation);
		EXPECT_NEAR(rotation.x, 0.0f, 1e-5) << z;
		EXPECT_NEAR(rotation.y, 0.0f, 1e-5) << z;
		EXPECT_NEAR(rotation.z, z, 1e-5) << z;
	}
	// All three axes at once must still read back within 1e-4.
	building.SetRotation({0.3f, -0.4f, 1.2f});
	CVector3D rotation;
	building.GetRotation(&rotation);
	EXPECT_NEAR(rotation.x, 0.3f, 1e-4);
	EXPECT_NEAR(rotation.y, -0.4f, 1e-4);
	EXPECT_NEAR(rotation.z, 1.2f, 1e-4);
	// A model set on an element without id is stored and sent nowhere.
	building.SetModelIndex(77);
	EXPECT_EQ(building.m_iModelIndex, 77);
	EXPECT_TRUE(m_Shim.m_Sent.empty());
}

TEST_F(ElementsTest, EntityAndPhysicalData)
{
	CServerObject* pObject = Make<CServerObject>(ELEMENT_OBJECT);
	pObject->m_iModelIndex = 1337;
	pObject->m_ucInterior = 3;
	pObject->m_ucEntityByte = 9;
	pObject->SetPosition({5, 6, 7});
	pObject->m_vecVelocity = {1, 0, 0};
	MessageWriter create = BaseCreate();
	// The object's create fields follow the prefix: 32-bit model, interior byte, then the entity
	// byte.
	create.I32(1337).U8(3).U8(9);
	EXPECT_EQ(Create(pObject), create.Bytes());
	MessageWriter sync;
	// The sync record is the 64-byte matrix, the velocity (1, 0, 0), then a second vector that is
	// zero here.
	Matrix(sync, pObject->m_Matrix).F32(1).F32(0).F32(0).F32(0).F32(0).F32(0);
	EXPECT_EQ(Sync(pObject), sync.Bytes());
	// Read back into another object; a short record changes nothing.
	CServerObject other(&m_Manager);
	EXPECT_TRUE(ReadSync(&other, sync.Bytes()));
	EXPECT_EQ(other.m_Matrix, pObject->m_Matrix);
	CServerObject untouched(&m_Manager);
	// Thirty bytes stop partway through the matrix; the read fails and the matrix stays identity,
	// so a partial record is not applied.
	Bytes shortBytes(sync.Bytes().begin(), sync.Bytes().begin() + 30);
	EXPECT_FALSE(ReadSync(&untouched, shortBytes));
	EXPECT_EQ(untouched.m_Matrix, CMatrix4x4());
}

// Builds the fields both game modes share: aux id, position, two zero vectors, current heading,
// heading, health, entering-state byte, vehicle id, seat and weapon.
static MessageWriter PedSyncPrefix(CServerPed& ped)
{
	MessageWriter writer;
	CVector3D position;
	ped.GetPosition(&position);
	writer.I32(ped.m_iAuxId).F32(position.x).F32(position.y).F32(position.z).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0);
	writer.F32(ped.m_fCurrentHeading).F32(ped.m_fHeading).F32(ped.m_fHealth).U8(static_cast<uint8_t>(ped.m_eVehicleEnteringState));
	writer.I32(ped.m_iVehicleId).U8(ped.m_ucSeat).U16(ped.m_usWeapon);
	return writer;
}

TEST_F(ElementsTest, PedAndPlayerData)
{
	CServerPed ped(&m_Manager);
	ped.m_iPedKind = 21;
	ped.SetPosition({1, 2, 3});
	ped.m_usWeapon = 22;
	MessageWriter create = BaseCreate();
	// The ped's create fields: a 32-bit -1, two zero bytes, then the ped kind 21.
	create.I32(-1).U8(0).U8(0).I32(21);
	EXPECT_EQ(Create(&ped), create.Bytes());

	MessageWriter sync = PedSyncPrefix(ped);
	// With the default game id, these further fields follow the weapon.
	sync.U16(0).U16(0).U8(0).F32(0).U8(0).U8(0);
	EXPECT_EQ(Sync(&ped), sync.Bytes());

	// With GTA IV the record ends after the weapon with a 16-bit blob length and that many blob
	// bytes.
	Settings().m_iGameId = GAME_GTA_IV;
	MessageWriter iv = PedSyncPrefix(ped);
	iv.U16(0);
	EXPECT_EQ(Sync(&ped), iv.Bytes()) << "GTA IV: a lone zero length after the weapon";
	ped.m_uiBlobLength = 3;
	std::memcpy(ped.m_Blob, "abc", 3);
	MessageWriter ivBlob = PedSyncPrefix(ped);
	ivBlob.U16(3).Raw("abc", 3);
	EXPECT_EQ(Sync(&ped), ivBlob.Bytes());
	// Puts the game id back, so the player record below uses the default layout.
	Settings().m_iGameId = 1;

	CServerPlayer player(&m_Manager);
	MessageWriter playerSync = PedSyncPrefix(player);
	playerSync.U16(0).U16(0).U8(0).F32(0).U8(0).U8(0).U16(0);
	uint8_t block[48] = {};
	// After the ped fields, a player adds a 48-byte block, a 32-bit zero, a byte 1 and a 16-bit 4.
	playerSync.Raw(block, 48).U32(0).U8(1).U16(4);
	EXPECT_EQ(Sync(&player), playerSync.Bytes());

	// Reading builds the matrix from the heading and the position.
	CServerPed reader(&m_Manager);
	MessageWriter incoming;
	// Heading π/2 is in the current-heading slot; the test expects the matrix entry m[1] to come
	// out as 1 from it.
	incoming.I32(-1).F32(10).F32(20).F32(30).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(static_cast<float>(M_PI / 2)).F32(1).F32(50);
	// The tail ends with a byte 1, a blob length of 2 and the two blob bytes.
	incoming.U8(0).I32(-1).U8(0).U16(0).U16(0).U16(0).U8(0).F32(0).U8(0).U8(1).U16(2).Raw("xy", 2);
	ASSERT_TRUE(ReadSync(&reader, incoming.Bytes()));
	CVector3D position;
	reader.GetPosition(&position);
	EXPECT_EQ(position, CVector3D(10, 20, 30));
	EXPECT_NEAR(reader.m_Matrix.m[1], 1.0f, 1e-6);
	EXPECT_FLOAT_EQ(reader.m_fHealth, 50.0f);
	EXPECT_EQ(reader.m_uiPedBlobLength, 2u);
	// A blob length outside 1 to 1024 reads no bytes.
	MessageWriter bad;
	bad.I32(-1).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(0);
	// A length of 5000 exceeds 1024, so the record is still accepted but the stored length becomes
	// 0.
	bad.U8(0).I32(-1).U8(0).U16(0).U16(0).U16(0).U8(0).F32(0).U8(0).U8(1).U16(5000);
	EXPECT_TRUE(ReadSync(&reader, bad.Bytes()));
	EXPECT_EQ(reader.m_uiPedBlobLength, 0u);
}

TEST_F(ElementsTest, VehicleAndTrainData)
{
	CServerVehicle vehicle(&m_Manager);
	EXPECT_FLOAT_EQ(vehicle.m_fHealth, 1000.0f);
	EXPECT_EQ(vehicle.m_iLockedStatus, 1);
	EXPECT_FALSE(vehicle.m_bEngine);
	vehicle.m_rgucColours[0] = 5;
	vehicle.m_bEngine = true;
	MessageWriter create = BaseCreate();
	// In palette form the 32-bit value before the engine byte is 4, followed by four colour bytes
	// (5, 0, 0, 0).
	create.I32(-1).U8(0).U8(0).I32(4).U8(1).U8(5).U8(0).U8(0).U8(0);
	EXPECT_EQ(Create(&vehicle), create.Bytes());
	vehicle.m_bRGBColours = true;
	vehicle.m_rgiRGBColours[1] = -1;
	MessageWriter rgb = BaseCreate();
	// In RGB form that value is 6, and four 32-bit colours take the place of the bytes; the -1
	// passes through unchanged.
	rgb.I32(-1).U8(0).U8(0).I32(6).U8(1).I32(0).I32(-1).I32(0).I32(0);
	EXPECT_EQ(Create(&vehicle), rgb.Bytes());

	vehicle.m_Damage.m_ucKind = 2;
	vehicle.m_Damage.m_rgD[0] = 1;
	vehicle.m_Damage.m_rgD[1] = 3;
	Bytes sync = Sync(&vehicle);
	// Matrix, velocities, flag, health, three values, flag 2, value 4, then the damage byte.
	size_t damageAt = 64 + 24 + 4 + 4 + 12 + 1 + 4;
	// That offset works out to 64 + 24 + 4 + 4 + 12 + 1 + 4 = 113.
	ASSERT_GT(sync.size(), damageAt);
	// The exact byte for kind 2 with these values is pinned here; reading the record back must
	// restore m_rgD[1].
	EXPECT_EQ(sync[damageAt], 0x36);
	CServerVehicle back(&m_Manager);
	ASSERT_TRUE(ReadSync(&back, sync));
	EXPECT_EQ(back.m_Damage.m_rgD[1], 3);
	// Kind 1 damage carries the A, C and D arrays, and all three must survive the round trip.
	vehicle.m_Damage.m_ucKind = 1;
	vehicle.m_Damage.m_rgA[5] = 2;
	vehicle.m_Damage.m_rgC[6] = 3;
	vehicle.m_Damage.m_rgD[3] = 1;
	ASSERT_TRUE(ReadSync(&back, Sync(&vehicle)));
	EXPECT_EQ(back.m_Damage.m_rgA[5], 2);
	EXPECT_EQ(back.m_Damage.m_rgC[6], 3);
	EXPECT_EQ(back.m_Damage.m_rgD[3], 1);

	CServerTrain train(&m_Manager);
	train.m_fTrackPosition = 12.5f;
	train.m_fSpeed = 3.0f;
	MessageWriter onTrack;
	// While the train is on the track, the record is a flag byte of 12 (4 | 8) followed by track
	// position and speed.
	onTrack.U8(4 | 8).F32(12.5f).F32(3.0f);
	EXPECT_EQ(Sync(&train), onTrack.Bytes());
	train.m_bDerailed = true;
	// Once derailed, the record is the flag byte, the 64-byte matrix and two vectors (24 bytes):
	// 89 bytes in all.
	EXPECT_EQ(Sync(&train).size(), 1u + 64 + 24);
	// Reading with the light bits clear leaves the lights on; only derailed follows the client.
	MessageWriter incoming;
	// Flag byte 0, position 1 and speed 2.
	incoming.U8(0).F32(1).F32(2);
	ASSERT_TRUE(ReadSync(&train, incoming.Bytes()));
	EXPECT_FALSE(train.m_bDerailed);
	EXPECT_TRUE(train.m_bHeadlights);
	EXPECT_TRUE(train.m_bTaillights);
}

TEST_F(ElementsTest, BlipPickupMarkerData)
{
	CServerBlip blip(&m_Manager);
	blip.SetPosition({1, 2, 3});
	MessageWriter blipCreate = BaseCreate();
	// Blip create: position, bytes 1 and 3, then the colour 0xFF00FF, all from the blip's defaults
	// except the position.
	blipCreate.F32(1).F32(2).F32(3).U8(1).U8(3).I32(0xFF00FF);
	EXPECT_EQ(Create(&blip), blipCreate.Bytes());
	CServerPickup pickup(&m_Manager);
	pickup.m_iModelIndex = 1240;
	MessageWriter pickupCreate = BaseCreate();
	// Pickup create: position, model, a byte 2 and a 32-bit zero.
	pickupCreate.F32(0).F32(0).F32(0).I32(1240).U8(2).I32(0);
	EXPECT_EQ(Create(&pickup), pickupCreate.Bytes());
	// A pickup writes no sync data at all.
	EXPECT_TRUE(Sync(&pickup).empty());
	CServerMarker marker(&m_Manager);
	MessageWriter markerCreate = BaseCreate();
	// Marker create: position and then a float 1.0.
	markerCreate.F32(0).F32(0).F32(0).F32(1.0f);
	EXPECT_EQ(Create(&marker), markerCreate.Bytes());

	// An attached blip reports its parent's position and ignores synced positions.
	CServerObject* pParent = Make<CServerObject>(ELEMENT_OBJECT);
	CServerBlip* pAttached = Make<CServerBlip>(ELEMENT_BLIP);
	pParent->SetPosition({9, 9, 9});
	ASSERT_TRUE(pAttached->SetParent(pParent));
	CVector3D position;
	pAttached->GetPosition(&position);
	EXPECT_EQ(position, CVector3D(9, 9, 9));
	MessageWriter moved;
	moved.F32(1).F32(1).F32(1);
	ASSERT_TRUE(ReadSync(pAttached, moved.Bytes()));
	// The read is accepted, yet the attached blip's own position stays zero.
	EXPECT_EQ(pAttached->m_vecPosition, CVector3D(0, 0, 0));
}

TEST_F(ElementsTest, ARecordWithANumberOutOfTheWorldIsDroppedWhole)
{
	CServerObject* pObject = Make<CServerObject>(ELEMENT_OBJECT);
	CServerVehicle* pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
	CServerPed* pPed = Make<CServerPed>(ELEMENT_PED);
	CServerPlayer* pPlayer = Make<CServerPlayer>(ELEMENT_PLAYER);
	CServerBlip* pBlip = Make<CServerBlip>(ELEMENT_BLIP);
	CServerTrain* pTrain = Make<CServerTrain>(ELEMENT_TRAIN);
	// The train is not included, since its record below is read at offsets after the flag byte
	// instead.
	for (CNetObject* pElement : std::initializer_list<CNetObject*>{pObject, pVehicle, pPed, pPlayer, pBlip})
		pElement->SetPosition({10, 20, 30});
	// A NaN made from fixed bits, copied with memcpy so that no float conversion changes it.
	uint32_t uiNaNBits = 0xFFDA0A0Au;
	float fChosenNaN;
	std::memcpy(&fChosenNaN, &uiNaNBits, sizeof(fChosenNaN));
	const float fInfinity = std::numeric_limits<float>::infinity();
	struct Case
	{
		const char* m_szWhat;
		CNetObject* m_pElement;
		size_t m_Offset;
		float m_fValue;
	};
	// Offsets are byte positions in each sync record. For the object, 48 is float 12 of the
	// matrix. For the vehicle, 64 is just past the matrix and 92 is 64 + 24 + 4. For the ped, 4 is
	// just past the aux id, 28 is 4 + 12 + 12, and 48 follows the two headings at 40 and 44. For
	// the train, 1 and 5 follow its flag byte.
	const Case cases[] = {
		{"object x NaN", pObject, 48, fChosenNaN},
		{"object rotation infinite", pObject, 0, fInfinity},
		{"vehicle x beyond the world", pVehicle, 48, 3e38f},
		{"vehicle y beyond the world", pVehicle, 52, -100001.0f},
		{"vehicle speed infinite", pVehicle, 64, -fInfinity},
		{"vehicle turn NaN", pVehicle, 80, fChosenNaN},
		{"vehicle health NaN", pVehicle, 92, fChosenNaN},
		{"ped x NaN", pPed, 4, fChosenNaN},
		{"ped speed beyond the world", pPed, 28, 3e38f},
		{"ped health infinite", pPed, 48, fInfinity},
		{"player x beyond the world", pPlayer, 4, -3e38f},
		{"player heading NaN", pPlayer, 40, fChosenNaN},
		{"blip x NaN", pBlip, 0, fChosenNaN},
		{"train place infinite", pTrain, 1, fInfinity},
		{"train speed NaN", pTrain, 5, fChosenNaN},
	};
	for (const Case& c : cases)
	{
		Bytes before = Sync(c.m_pElement);
		Bytes bad = before;
		// The patched float must lie wholly inside the record.
		ASSERT_LE(c.m_Offset + 4, bad.size()) << c.m_szWhat;
		std::memcpy(bad.data() + c.m_Offset, &c.m_fValue, 4);
		EXPECT_FALSE(ReadSync(c.m_pElement, bad)) << c.m_szWhat;
		// A rejected record must leave every field as it was, not just the bad one.
		EXPECT_EQ(Sync(c.m_pElement), before) << c.m_szWhat << ": nothing of it is kept";
		// The same record with an ordinary number goes through.
		float fGood = 99.5f;
		std::memcpy(bad.data() + c.m_Offset, &fGood, 4);
		EXPECT_TRUE(ReadSync(c.m_pElement, bad)) << c.m_szWhat;
		// Puts the element back to its original state for any later case on the same element.
		EXPECT_TRUE(ReadSync(c.m_pElement, before)) << c.m_szWhat;
	}
}

TEST_F(ElementsTest, OccupantsAndDrivers)
{
	CServerVehicle* pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
	CServerPlayer* pPlayer = Make<CServerPlayer>(ELEMENT_PLAYER);
	// Client 1 syncs the player as a forced syncer; client 0 syncs the vehicle, not forced.
	pPlayer->SetSyncer(m_Clients[1], true);
	pVehicle->SetSyncer(m_Clients[0], false);
	EXPECT_FALSE(pVehicle->HasOccupant());
	// With no occupant, the vehicle has no sync to send to the player's client.
	EXPECT_FALSE(pVehicle->CanSendSync(m_Clients[1]));

	// A seat is taken only in a vehicle the client has and can reach; any other claim leaves the
	// ped in no vehicle at all, so nobody is told of it.
	auto claim = [&](uint8_t ucSeat) {
		pPlayer->m_iVehicleId = pVehicle->GetId();
		pPlayer->m_eVehicleEnteringState = VEHICLE_STATE_INSIDE;
		pPlayer->m_ucSeat = ucSeat;
		// Runs the player's own record back through ReadSync, so the seat checks apply as if
		// client 1 had sent the claim.
		return ReadSync(pPlayer, Sync(pPlayer));
	};
	struct Refused
	{
		const char* m_szWhy;
		uint8_t m_ucSeat;
		bool m_bCreated;
		float m_fDistance;
	};
	// The three refusals are: seat 9 does not exist, the vehicle is not created for client 1, and
	// the vehicle is one unit beyond reach of the ped at the origin.
	for (const Refused& refused : {Refused{"no such seat", 9, true, 0.0f}, Refused{"not on the client", 0, false, 0.0f},
			 Refused{"out of reach", 0, true, CServerPed::MAX_VEHICLE_REACH + 1.0f}})
	{
		// Client 1 is the player's syncer, so its copy of the vehicle is the one that counts.
		pVehicle->SetCreatedFor(1, refused.m_bCreated);
		pVehicle->SetPosition({refused.m_fDistance, 0, 0});
		// The record as a whole is accepted; only the seat claim is dropped.
		ASSERT_TRUE(claim(refused.m_ucSeat)) << refused.m_szWhy;
		EXPECT_FALSE(pVehicle->HasOccupant()) << refused.m_szWhy;
		EXPECT_EQ(pPlayer->m_iVehicleId, -1) << refused.m_szWhy;
		EXPECT_EQ(pPlayer->GetVehicle(), nullptr) << refused.m_szWhy;
		EXPECT_EQ(pVehicle->GetSyncer(), m_Clients[0].GetPointer()) << refused.m_szWhy;
	}
	// Now one unit inside reach of the origin.
	pVehicle->SetPosition({CServerPed::MAX_VEHICLE_REACH - 1.0f, 0, 0});
	// A record that brings its own place along is measured from where the ped was too.
	pPlayer->m_iVehicleId = pVehicle->GetId();
	pPlayer->m_ucSeat = 0;
	Bytes fromBeside = Sync(pPlayer);
	// The qualified call sets only the entity's position, skipping any override the player class
	// has.
	pPlayer->CServerEntity::SetPosition({90, 0, 0});
	ASSERT_TRUE(ReadSync(pPlayer, fromBeside));
	EXPECT_EQ(pPlayer->m_iVehicleId, -1) << "jumped into the seat from 90 units away";
	EXPECT_FALSE(pVehicle->HasOccupant());
	pPlayer->CServerEntity::SetPosition({0, 0, 0});
	// A seat another ped holds is not taken from it.
	CServerPed* pDriver = Make<CServerPed>(ELEMENT_PED);
	// Seats the driver directly, without going through a sync record.
	pDriver->SetVehicleEnteringState(pVehicle, 0, VEHICLE_STATE_INSIDE);
	ASSERT_EQ(pVehicle->GetOccupant(0), pDriver);
	ASSERT_TRUE(claim(0));
	EXPECT_EQ(pVehicle->GetOccupant(0), pDriver);
	EXPECT_EQ(pPlayer->m_iVehicleId, -1);
	// Destroying the driver frees seat 0.
	m_Manager.DestroyObject(pDriver, true, false);
	ASSERT_TRUE(claim(0));
	EXPECT_EQ(pVehicle->GetOccupant(0), pPlayer);
	// The vehicle's syncer was not forced, so taking the driver's seat moves syncing to the
	// player's client 1.
	EXPECT_EQ(pVehicle->GetSyncer(), m_Clients[1].GetPointer()) << "the driver syncs the vehicle";
	EXPECT_TRUE(pVehicle->CanSendSync(m_Clients[0]));
	// A forced syncer is not handed over, though the seat is taken.
	pVehicle->SetSyncer(m_Clients[0], true);
	ASSERT_TRUE(claim(0));
	EXPECT_EQ(pVehicle->GetOccupant(0), pPlayer);
	EXPECT_EQ(pVehicle->GetSyncer(), m_Clients[0].GetPointer());
	// Clears the syncer and removes the vehicle from client 0, so the existence check starts from
	// nothing.
	pVehicle->SetSyncer(nullptr, false);
	pVehicle->SetCreatedFor(0, false);

	// A ped in the vehicle exists on a client only where the vehicle does.
	EXPECT_FALSE(pPlayer->CanExistForMachine(m_Clients[0]));
	pVehicle->SetCreatedFor(0, true);
	EXPECT_TRUE(pPlayer->CanExistForMachine(m_Clients[0]));

	// The occupant leaves: the slot goes stale and the vehicle stops syncing.
	pPlayer->m_iVehicleId = -1;
	EXPECT_EQ(pVehicle->GetOccupant(0), nullptr);
	EXPECT_FALSE(pVehicle->CanSendSync(m_Clients[1]));

	// A destroyed player, still held by someone (a script, say), sits in no seat.
	Strong<CServerPlayer> pHeld(pPlayer);
	ASSERT_TRUE(claim(0));
	ASSERT_EQ(pVehicle->GetOccupant(0), pPlayer);
	m_Manager.DestroyObject(pPlayer, true, false);
	EXPECT_EQ(pVehicle->GetOccupant(0), nullptr);
	EXPECT_FALSE(pVehicle->HasOccupant());
	EXPECT_EQ(pHeld->GetVehicle(), nullptr);
}

TEST_F(ElementsTest, VehicleSettersAndDestruction)
{
	CServerVehicle* pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
	CServerPlayer* pPlayer = Make<CServerPlayer>(ELEMENT_PLAYER);
	// Both are created for client 0, so changes have somewhere to be sent.
	pVehicle->SetCreatedFor(0, true);
	pPlayer->SetCreatedFor(0, true);
	m_Shim.m_Sent.clear();
	// Both values equal the vehicle's defaults checked in VehicleAndTrainData.
	pVehicle->SetDoorsLocked(1);
	pVehicle->SetEngine(false);
	EXPECT_TRUE(m_Shim.m_Sent.empty()) << "unchanged values send nothing";
	pVehicle->SetDoorsLocked(2);
	pVehicle->SetEngine(true);
	pVehicle->Fix();
	// Each real change sends exactly one packet of its kind.
	EXPECT_EQ(m_Shim.Count(GAME_PACKET_VEHICLE_LOCKED), 1u);
	EXPECT_EQ(m_Shim.Count(GAME_PACKET_VEHICLE_ENGINE), 1u);
	EXPECT_EQ(m_Shim.Count(GAME_PACKET_VEHICLE_FIX), 1u);

	pPlayer->m_iVehicleId = pVehicle->GetId();
	pPlayer->m_eVehicleEnteringState = VEHICLE_STATE_INSIDE;
	int32_t iVehicle = pVehicle->GetId();
	m_Shim.m_Sent.clear();
	ASSERT_TRUE(m_Manager.DestroyObject(pVehicle, true, false));
	// The player steps out (101 with -1) before the vehicle's delete message.
	ASSERT_GE(m_Shim.m_Sent.size(), 2u);
	// Starting both at the list's size means "not found", so each loop keeps only the first match.
	size_t stepOut = m_Shim.m_Sent.size(), deleted = m_Shim.m_Sent.size();
	for (size_t i = 0; i < m_Shim.m_Sent.size(); ++i)
	{
		if (m_Shim.m_Sent[i].m_uiId == GAME_PACKET_PED_VEHICLE_STATE && stepOut == m_Shim.m_Sent.size())
			stepOut = i;
		if (m_Shim.m_Sent[i].m_uiId == PACKET_ELEMENT_DESTROYED && deleted == m_Shim.m_Sent.size())
			deleted = i;
	}
	EXPECT_LT(stepOut, deleted);
	int32_t iNamed = 0;
	// The four bytes from offset 12 of the step-out message hold the vehicle id it names; -1 means
	// no vehicle.
	std::memcpy(&iNamed, &m_Shim.m_Sent[stepOut].m_Bytes[12], 4);
	EXPECT_EQ(iNamed, -1);
	EXPECT_EQ(pPlayer->m_iVehicleId, -1);
	EXPECT_EQ(m_Manager.GetObjectById(iVehicle), nullptr);
}

TEST_F(ElementsTest, ColoursComeFromTheModelsTable)
{
	CVehicleColours colours;
	// Both lines give model 106 the colours 1 and 3, so those colours result whichever line is
	// chosen.
	std::string strTable = "106 1 3\n106 1 3\n";
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(strTable.data(), strTable.size()));
	colours.LoadFromStream(stream);
	// The settings point at a local table; they are reset at the end, before the table goes out of
	// scope.
	Settings().m_pVehicleColours = &colours;
	CServerVehicle* pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
	pVehicle->SetCreatedFor(0, true);
	m_Shim.m_Sent.clear();
	// Changing the model sends one model packet and takes the colours from the table.
	pVehicle->SetModelIndex(106);
	EXPECT_EQ(pVehicle->m_rgucColours[0], 1);
	EXPECT_EQ(pVehicle->m_rgucColours[1], 3);
	EXPECT_EQ(m_Shim.Count(GAME_PACKET_MODEL), 1u);
	pVehicle->ApplyColourChanges();
	ASSERT_EQ(m_Shim.Count(GAME_PACKET_VEHICLE_COLOURS), 1u);
	// Only the payload after the first 12 bytes is compared: 0, then colours 1 and 3, then two
	// zeros.
	EXPECT_EQ(Bytes(m_Shim.m_Sent.back().m_Bytes.begin() + 12, m_Shim.m_Sent.back().m_Bytes.end()), (Bytes{0, 1, 3, 0, 0}));
	// A model without definitions keeps its colours.
	pVehicle->m_rgucColours[0] = 9;
	// Model 999 has no entry, so randomising fails and the colours set by hand stay.
	pVehicle->SetModelIndex(999);
	EXPECT_FALSE(pVehicle->RandomiseColours());
	EXPECT_EQ(pVehicle->m_rgucColours[0], 9);
	Settings().m_pVehicleColours = nullptr;
}
