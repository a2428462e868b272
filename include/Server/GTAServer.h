// The game server: the game-specific layer over the server core.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Server/BaseServer.h"
#include "Server/VehicleColours.h"

// The game server's own settings of server.xml.
struct tGameSettings
{
	bool m_bSyncLocalEntities = false;
	// Client files checked at join: (path on the client, file on the server).
	std::vector<std::pair<std::string, std::string>> m_AnticheatFiles;
	float m_fPickupStreamInDistance = 50.0f;
	float m_fPickupStreamOutDistance = 100.0f;
	bool m_bPlanes = false;
	bool m_bTrains = false;
	bool m_bStuntJumps = false;
	bool m_bUniqueStuntJumps = false;
	bool m_bGunShops = false;
	bool m_bToiletCamera = false;
	bool m_bNameTags = true;
	bool m_bTimeSync = true;
	bool m_bWeatherSync = true;
	bool m_bIVNativeMultiplayer = false;
	int32_t m_iIVGameMode = 8;
	int32_t m_iIVEpisode = -1;
	float m_fMinuteDuration = 1.0f;
};

class CGTAServer : public CBaseServer
{
public:
	explicit CGTAServer(Astrel3D::Context* pContext);
	~CGTAServer() override;

	bool ParseConfig(CServerConfiguration* pConfig) override;

	const tGameSettings& GetGameSettings() const { return m_GameSettings; }
	CVehicleColours& GetVehicleColours() { return m_VehicleColours; }

protected:
	void OnProcess(const Astrel3D::FrameTimeInfo* pFrameInfo) override;

private:
	tGameSettings m_GameSettings;
	CVehicleColours m_VehicleColours;
};
