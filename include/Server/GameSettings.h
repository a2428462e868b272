// The game server's own settings of server.xml, beside the core's in ServerSettings.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Server/ServerSettings.h"

// The game server's own settings of server.xml.
struct tGameSettings
{
	bool m_bSyncLocalEntities = SettingDefaultBoolean("synclocalentities");
	int32_t m_iMaxAdoptedElements = SettingDefaultInteger("maxadoptedelements");
	// Client files checked at join: (path on the client, file on the server).
	std::vector<std::pair<std::string, std::string>> m_AnticheatFiles;
	float m_fPickupStreamInDistance = SettingDefaultNumber("pickupstreamindistance");
	float m_fPickupStreamOutDistance = SettingDefaultNumber("pickupstreamoutdistance");
	bool m_bPlanes = SettingDefaultBoolean("planes");
	bool m_bTrains = SettingDefaultBoolean("trains");
	bool m_bStuntJumps = SettingDefaultBoolean("stuntjumps");
	bool m_bUniqueStuntJumps = SettingDefaultBoolean("uniquestuntjumps");
	bool m_bGunShops = SettingDefaultBoolean("gunshops");
	bool m_bToiletCamera = SettingDefaultBoolean("toiletcamera");
	bool m_bNameTags = SettingDefaultBoolean("nametags");
	bool m_bTimeSync = SettingDefaultBoolean("timesync");
	bool m_bWeatherSync = SettingDefaultBoolean("weathersync");
	// Only for gta:iv; false for the other games whatever the file says.
	bool m_bIVNativeMultiplayer = false;
	int32_t m_iIVGameMode = SettingDefaultInteger("iv_gamemode");
	int32_t m_iIVEpisode = SettingDefaultInteger("iv_episode");
	float m_fMinuteDuration = SettingDefaultNumber("minuteduration");
};
