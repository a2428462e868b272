/*
 * Tests the client slot table CNetMachines and the per-client CNetMachine. The cases cover slot
 * bounds and occupied slots, the lowest-free-slot search that skips the local machine's slot, the
 * exact serialized client record, the rules for client data values, and a gone machine refusing to
 * send. The last test routes packets through ElementTest::CCapturingShim to count which clients
 * get game data packets and which get update notices.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ElementTestWorld.h"
#include "Multiplayer/NetMachine.h"

using namespace Astrel3D;

namespace {

// Copies every byte the stream holds, for whole-record comparison.
std::vector<uint8_t> Bytes(CUnlimitedStream* pStream)
{
	return std::vector<uint8_t>(pStream->GetData(), pStream->GetData() + pStream->GetLength());
}

}

TEST(NetMachines, IndexesOutsideTheTableFindNothing)
{
	CNetMachines machines(nullptr);
	Strong<CNetMachine> pMachine = Adopt(new CNetMachine(&machines));
	ASSERT_TRUE(machines.SetSlot(3, pMachine));
	// An occupied slot cannot be set again.
	EXPECT_FALSE(machines.SetSlot(3, pMachine));
	EXPECT_EQ(machines.MachineAt(3), pMachine.GetPointer());
	// Negative indexes, indexes past the 256-slot table and an empty slot within it (4) all find
	// nothing.
	for (int iIndex : {-2, -1, 256, 65535, 4, INT32_MIN})
		EXPECT_EQ(machines.MachineAt(iIndex), nullptr) << iIndex;
	EXPECT_EQ(machines.GetMachineFromPeer(nullptr), nullptr);
	EXPECT_FALSE(machines.SetSlot(-1, pMachine));
	EXPECT_FALSE(machines.SetSlot(256, pMachine));
}

TEST(NetMachines, LowestFreeSlotSkipsTheConsole)
{
	CNetMachines machines(nullptr);
	// Slot 255 belongs to the local machine, so FindFreeSlot hands out only 0 to 254 and returns
	// -1 once those are full.
	machines.m_iLocalMachine = 255;
	std::vector<Strong<CNetMachine>> held;
	for (int i = 0; i < 255; ++i)
	{
		int iSlot = machines.FindFreeSlot();
		ASSERT_EQ(iSlot, i);
		held.push_back(Adopt(new CNetMachine(&machines)));
		machines.SetSlot(iSlot, held.back());
	}
	EXPECT_EQ(machines.FindFreeSlot(), -1);
	// The freed slot 7 is now the lowest free one, found ahead of any later slot.
	machines.ClearSlot(7);
	EXPECT_EQ(machines.FindFreeSlot(), 7);
}

TEST(NetMachine, ClientRecordBytes)
{
	CNetMachine machine(nullptr);
	machine.m_bAdministrator = true;
	machine.m_GameId = 3;
	machine.m_strName = "Ann";
	Strong<CArgument> value;
	value.New(new CArgumentInteger(7));
	machine.SetData("k", value, false);
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	ASSERT_TRUE(machine.Write(stream));
	EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 'A', 'n', 'n', 0x01, 0x00, 0x01, 'k',
		ARGUMENT_INTEGER, 0x07, 0x00, 0x00, 0x00}));
}

TEST(NetMachine, DataRules)
{
	CNetMachine machine(nullptr);
	Strong<CArgument> value;
	value.New(new CArgumentString("v"));
	EXPECT_TRUE(machine.SetData("a", value, false));
	EXPECT_NE(machine.m_Data.Get("a"), nullptr);
	Strong<CArgument> nil;
	nil.New(new CArgument(ARGUMENT_NIL));
	// Setting a nil value removes the key instead of storing it.
	EXPECT_TRUE(machine.SetData("a", nil, false));
	EXPECT_EQ(machine.m_Data.Get("a"), nullptr);
	// A value that cannot be cloned is refused and changes nothing.
	Strong<CArgument> reserved;
	reserved.New(new CArgument(ARGUMENT_TABLE));
	// A table value is refused and leaves the data unchanged.
	EXPECT_FALSE(machine.SetData("b", reserved, false));
	EXPECT_EQ(machine.m_Data.Get("b"), nullptr);
}

TEST(NetMachine, GoneMachinesSendNothing)
{
	CNetMachine machine(nullptr);
	machine.m_pPeer = reinterpret_cast<NetPeer>(0x1234);
	// MarkGone clears the peer and the index, and SendPacket then fails.
	machine.MarkGone();
	EXPECT_EQ(machine.m_pPeer, nullptr);
	EXPECT_EQ(machine.m_iIndex, INVALID_CLIENT_ID);
	Strong<Packet> packet = Adopt(new Packet(6));
	EXPECT_FALSE(machine.SendPacket(packet));
}

namespace {

// A client whose verification is a flag the test sets directly.
class CCheckedClient : public CNetMachine
{
public:
	using CNetMachine::CNetMachine;
	bool IsVerified() const override { return m_bChecked; }
	bool m_bChecked = false;
};

}

TEST(NetMachines, GameDataReachesOnlyVerifiedClientsAndNoticesEveryAdmittedOne)
{
	ElementTest::CCapturingShim shim;
	CNetMachines machines(&shim);
	std::vector<Strong<CCheckedClient>> clients;
	for (int i = 0; i < 2; ++i)
	{
		clients.push_back(Adopt(new CCheckedClient(&machines)));
		clients.back()->m_iIndex = i;
		clients.back()->m_pPeer = reinterpret_cast<NetPeer>(static_cast<intptr_t>(i + 1));
		machines.SetSlot(i, clients.back());
	}
	clients[0]->m_bChecked = true;

	Strong<CArgument> value;
	value.New(new CArgumentInteger(7));
	// With the last argument true, client 0's data change and clear each send a packet; only the
	// verified client 0 receives them, while SendUpdate's notice also reaches the unverified
	// client 1.
	clients[0]->SetData("score", value, true);
	clients[0]->ClearData();
	clients[0]->SendUpdate();
	EXPECT_EQ(shim.Count(PACKET_CLIENT_DATA_SET, 0), 1u);
	EXPECT_EQ(shim.Count(PACKET_CLIENT_DATA_CLEARED, 0), 1u);
	EXPECT_EQ(shim.Count(PACKET_CLIENT_DATA_SET, 1), 0u) << "client data is game data";
	EXPECT_EQ(shim.Count(PACKET_CLIENT_DATA_CLEARED, 1), 0u);
	EXPECT_EQ(shim.Count(PACKET_CLIENT_UPDATE, 1), 1u) << "a notice reaches every admitted client";
}
