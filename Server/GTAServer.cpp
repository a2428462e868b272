#include "Server/GTAServer.h"

using namespace Astrel3D;

CGTAServer::CGTAServer(Context* pContext) : CBaseServer(pContext)
{
	SetRule("Version", "1.7.0");
}

CGTAServer::~CGTAServer() = default;

bool CGTAServer::ParseConfig(CServerConfiguration* pConfig)
{
	if (!CBaseServer::ParseConfig(pConfig))
		return false;
	tGameSettings& g = m_GameSettings;
	const tGameSettings defaults;
	g.m_bSyncLocalEntities = pConfig->GetBoolValue("synclocalentities", false);

	g.m_AnticheatFiles.clear();
	if (CElementChunk* pAnticheat = pConfig->GetRoot()->FindElement("anticheat"))
	{
		for (CElementChunk* pFile = pAnticheat->FindElement("file"); pFile; pFile = pAnticheat->FindElement("file", pFile->m_Index + 1))
		{
			const char* szPath = pFile->Attribute("path");
			const char* szSource = pFile->Attribute("src");
			if (!szPath)
				m_pContext->LogError("Anticheat file in config without path attribute!");
			else if (!szSource)
				m_pContext->LogError("Anticheat file %s in config without src attribute!", CleanLogText(szPath).c_str());
			else
				g.m_AnticheatFiles.emplace_back(szPath, szSource);
		}
	}

	// The game's definition header is loaded into the script constants here once they exist.

	g.m_fPickupStreamInDistance = pConfig->GetFloatValue("pickupstreamindistance", defaults.m_fPickupStreamInDistance);
	g.m_fPickupStreamOutDistance = pConfig->GetFloatValue("pickupstreamoutdistance", defaults.m_fPickupStreamOutDistance);
	g.m_bPlanes = pConfig->GetBoolValue("planes", false);
	g.m_bTrains = pConfig->GetBoolValue("trains", false);
	g.m_bStuntJumps = pConfig->GetBoolValue("stuntjumps", false);
	g.m_bUniqueStuntJumps = pConfig->GetBoolValue("uniquestuntjumps", false);
	g.m_bGunShops = pConfig->GetBoolValue("gunshops", false);
	g.m_bToiletCamera = pConfig->GetBoolValue("toiletcamera", false);
	g.m_bNameTags = pConfig->GetBoolValue("nametags", true);
	g.m_bTimeSync = pConfig->GetBoolValue("timesync", true);
	g.m_bWeatherSync = pConfig->GetBoolValue("weathersync", true);
	bool bIV = GetSettings().m_iGameId == 5;
	g.m_bIVNativeMultiplayer = bIV ? pConfig->GetBoolValue("iv_nativemultiplayer", true) : false;
	g.m_iIVGameMode = pConfig->GetInt32Value("iv_gamemode", defaults.m_iIVGameMode);
	g.m_iIVEpisode = pConfig->GetInt32Value("iv_episode", defaults.m_iIVEpisode);

	m_VehicleColours.Clear();
	if (!m_VehicleColours.Load(m_pContext->GetFileSystem(), GetSettings().m_iGameId))
		return false;

	g.m_fMinuteDuration = pConfig->GetFloatValue("minuteduration", bIV ? 2.0f : 1.0f);
	return true;
}

void CGTAServer::OnProcess(const FrameTimeInfo*)
{
	// The world clock and the "OnProcess" script event run here once they exist.
}
