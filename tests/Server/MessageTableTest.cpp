// Every message id has exactly one row in its layer's table: adding an id means saying how a
// client's copy is taken (handler, largest size, sender, limit), or that clients never send it.
#include <gtest/gtest.h>

#include <vector>

#include "Network/PacketIds.h"
#include "Server/GTAServer.h"
#include "Server/GamePacketIds.h"

namespace {

#define ASTREL_ID(name, value) name,
const std::vector<uint32_t> s_CoreIds = {ASTREL_PACKET_IDS(ASTREL_ID)};
const std::vector<uint32_t> s_GameIds = {ASTREL_GAME_PACKET_IDS(ASTREL_ID)};
#undef ASTREL_ID

template <typename TTable>
void ExpectOneRowEach(const TTable& table, const std::vector<uint32_t>& ids)
{
	size_t rows = 0;
	for (const auto& row : table)
	{
		++rows;
		if (row.IsAccepted())
		{
			EXPECT_GT(row.m_Largest, 0u) << "message " << row.m_uiId;
		}
	}
	for (uint32_t uiId : ids)
	{
		size_t count = 0;
		for (const auto& row : table)
			count += row.m_uiId == uiId;
		EXPECT_EQ(count, 1u) << "message " << uiId;
	}
	EXPECT_EQ(rows, ids.size()) << "one row an id, and no rows for ids the enumeration does not have";
}

}

TEST(MessageTables, EveryCoreIdHasOneRow)
{
	ExpectOneRowEach(CBaseServer::GetCoreMessages(), s_CoreIds);
}

TEST(MessageTables, EveryGameIdHasOneRow)
{
	ExpectOneRowEach(CGTAServer::GetGameMessages(), s_GameIds);
}
