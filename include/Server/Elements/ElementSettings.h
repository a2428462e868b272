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

namespace Astrel3D {
class CNetObjectMgr;
}

// The settings of the game server whose registry holds the element (its registry keeps them,
// set from the configuration); the defaults for a registry of another kind. Elements copy the
// distances at construction.
const tElementSettings& ElementSettingsOf(const Astrel3D::CNetObjectMgr* pManager);

