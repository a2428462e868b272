// What elements take from the server when they are made and when they sync.
#pragma once

#include <cstdint>

#include "Server/GameIds.h"

class CVehicleColours;

struct tElementSettings
{
	CVehicleColours* m_pVehicleColours = nullptr;
	int32_t m_iGameId = GAME_GTA_III;
	float m_fStreamInDistance = 100.0f;
	float m_fStreamOutDistance = 200.0f;
	float m_fPickupStreamInDistance = 50.0f;
	float m_fPickupStreamOutDistance = 100.0f;
};

// Set by the game server from its configuration; elements copy distances at construction.
extern tElementSettings g_ElementSettings;

