// The games by the ids clients, server browsers and scripts use for them.
#pragma once

#include <cstdint>

enum eGameId : int32_t
{
	GAME_GTA_III = 1,
	GAME_GTA_VC = 2,
	GAME_GTA_SA = 3,
	GAME_GTA_IV = 5,
	GAME_BULLY = 7,
};

// The games this server hosts (it has their vehicle colours and sync data); Bully is only named.
inline bool IsHostedGame(int32_t iGameId)
{
	return iGameId == GAME_GTA_III || iGameId == GAME_GTA_VC || iGameId == GAME_GTA_SA || iGameId == GAME_GTA_IV;
}
