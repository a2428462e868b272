/*
 * Builds the game-specific server on top of CBaseServer: the world, the element manager, the
 * peer-to-peer system and the script classes, constants and session functions. ParseConfig reads
 * the game settings, the anticheat file list and the vehicle colour table, then copies the
 * streaming distances and a pointer to the colour table into the element manager's settings. The
 * anticheat check hashes each source file with MD5 when the config is parsed. OnPlayerJoin then
 * sends the client the game paths, and HandleFileCheck compares the client's digests in that same
 * order before marking the client verified. OnProcess advances the world by each frame's delta and
 * raises the script "OnProcess" event with that delta.
 */
#include "Server/GTAServer.h"

#include "Engine/DefineHandlers.h"
#include "Server/ServerResourceMgr.h"

#include <cstdlib>
#include <cstring>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Digests.h"
#include "Engine/FileSystem.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/GTAServerManager.h"

using namespace Astrel3D;

// The order matters: the world and element manager must exist before the peer-to-peer system,
// which takes GetElementManager(). RegisterElementClasses also casts the element manager to
// CGTAServerManager and hands it the class map, so it must run after SetElementManager.
CGTAServer::CGTAServer(Context* pContext) : CBaseServer(pContext)
{
	SetRule("Version", SERVER_VERSION);
	m_uiProtocolNumber = PROTOCOL_NUMBER;
	m_pWorld.New(new CWorld(m_Settings, m_GameSettings, m_Machines));
	SetElementManager(new CGTAServerManager(&GetMachines(), this, GetEventHandlers()));
	m_pPeer2Peer = std::make_unique<CPeer2PeerSystem>(m_GameSettings, GetElementManager());
	RegisterSettingsView();
	RegisterElementLists();
	RegisterElementClasses();
	RegisterSessionFunctions();
	DefineServerConstants();
}

// Defines each constant in the table for scripts. Before each Define, the constant is filed under
// a documentation group chosen from its name's prefix.
void CGTAServer::DefineServerConstants()
{
	struct tConstant
	{
		const char* m_szName;
		int32_t m_iValue;
	};
	static const tConstant s_rgConstants[] = {{"SERVER_VERSION_MAJOR", 1}, {"SERVER_VERSION_MINOR", 7}, {"SERVER_VERSION_PATCH", 0},
		{"GAME_UNKNOWN", 0}, {"GAME_GTA_III", GAME_GTA_III}, {"GAME_GTA_VC", GAME_GTA_VC}, {"GAME_GTA_SA", GAME_GTA_SA}, {"GAME_GTA_IV", GAME_GTA_IV}, {"GAME_GTA_IV_EFLC", GAME_GTA_IV},
		{"GAME_BULLY", GAME_BULLY}, {"GAME_MAFIA_ONE", 10}, {"GAME_MAFIA_TWO", 11}, {"GAME_MAFIA_THREE", 12}, {"GAME_MAFIA_ONE_DE", 13},
		{"ELEMENT_ELEMENT", ELEMENT_ELEMENT}, {"ELEMENT_TRANSFORMABLE", ELEMENT_TRANSFORMABLE}, {"ELEMENT_ENTITY", ELEMENT_ENTITY},
		{"ELEMENT_PHYSICAL", ELEMENT_PHYSICAL}, {"ELEMENT_PED", ELEMENT_PED}, {"ELEMENT_PLAYER", ELEMENT_PLAYER}, {"ELEMENT_VEHICLE", ELEMENT_VEHICLE},
		{"ELEMENT_BLIP", ELEMENT_BLIP}, {"ELEMENT_OBJECT", ELEMENT_OBJECT}, {"ELEMENT_BUILDING", ELEMENT_BUILDING}, {"ELEMENT_TRAIN", ELEMENT_TRAIN},
		{"ELEMENT_PICKUP", ELEMENT_PICKUP}};
	for (const tConstant& constant : s_rgConstants)
	{
		// "ELEMENT_PICKUP" matches the 8-character "ELEMENT_" prefix and "GAME_GTA_SA" the
		// 5-character "GAME_" prefix. Names with neither prefix, such as "SERVER_VERSION_MAJOR",
		// fall to the version group.
		const char* szGroup = strncmp(constant.m_szName, "ELEMENT_", 8) == 0 ? "Element type masks, for Element.isType and getElementsByType"
			: strncmp(constant.m_szName, "GAME_", 5) == 0					 ? "Game identifiers, as server.game and Client.game give them"
																			 : "The server's version";
		GetResourceMgr()->GetDefineHandlers()->SetGroup(szGroup);
		GetResourceMgr()->GetDefineHandlers()->Define(constant.m_szName, constant.m_iValue);
	}
}

// The manager's element settings hold a pointer to m_VehicleColours, which ParseConfig sets.
// Clearing it here stops those settings pointing at a table that dies with this server.
CGTAServer::~CGTAServer()
{
	if (CGTAServerManager* pManager = static_cast<CGTAServerManager*>(GetElementManager()))
		pManager->GetElementSettings().m_pVehicleColours = nullptr;
}

// Only game ids 1, 2, 3 and 5 have a definitions header under /GTAInterface/. Any other id returns
// without defining anything.
void CGTAServer::LoadGameDefinitions()
{
	const char* szFile = nullptr;
	switch (m_Settings.m_iGameId)
	{
	case 1: szFile = "GTAIIIEnums.h"; break;
	case 2: szFile = "GTAVCEnums.h"; break;
	case 3: szFile = "GTASAEnums.h"; break;
	case 5: szFile = "GTAIVEnums.h"; break;
	default: return;
	}
	// A game without its header runs without its constants.
	Strong<Stream> pStream = Adopt(m_pContext->GetFileSystem()->Open((std::string("/GTAInterface/") + szFile).c_str(), false));
	if (pStream)
		GetResourceMgr()->GetDefineHandlers()->Process(pStream, szFile);
}

// Returns false, leaving the rest unread, if the base config fails, an integer setting is not an
// integer, the game is not hosted, or the vehicle colours fail to load. The settings read before
// that point keep their new values.
bool CGTAServer::ParseConfig(CServerConfiguration* pConfig)
{
	if (!CBaseServer::ParseConfig(pConfig))
		return false;
	tGameSettings& g = m_GameSettings;
	CSettingsReader reader(*pConfig, m_pContext);
	g.m_bSyncLocalEntities = reader.Boolean("synclocalentities");
	if (!reader.Integer("maxadoptedelements", &g.m_iMaxAdoptedElements))
		return false;

	// Both anticheat lists are emptied first, so parsing the config again replaces the files
	// instead of adding duplicates.
	g.m_AnticheatFiles.clear();
	m_FileChecks.clear();
	reader.ForEachEntry(pConfig->GetRoot()->FindElement("anticheat"), "file", "path", "src", "Anticheat file in config without path attribute!",
		"Anticheat file %s in config without src attribute!", [this, &g](const char* szPath, const char* szSource) {
			g.m_AnticheatFiles.emplace_back(szPath, szSource);
			AddFileToAnticheat(szPath, szSource);
		});

	// This reads m_Settings.m_iGameId, so it comes after the base config has been parsed.
	LoadGameDefinitions();

	g.m_fPickupStreamInDistance = reader.Number("pickupstreamindistance");
	g.m_fPickupStreamOutDistance = reader.Number("pickupstreamoutdistance");
	g.m_bPlanes = reader.Boolean("planes");
	g.m_bTrains = reader.Boolean("trains");
	g.m_bStuntJumps = reader.Boolean("stuntjumps");
	g.m_bUniqueStuntJumps = reader.Boolean("uniquestuntjumps");
	g.m_bGunShops = reader.Boolean("gunshops");
	g.m_bToiletCamera = reader.Boolean("toiletcamera");
	g.m_bNameTags = reader.Boolean("nametags");
	g.m_bTimeSync = reader.Boolean("timesync");
	g.m_bWeatherSync = reader.Boolean("weathersync");
	bool bIV = GetSettings().m_iGameId == GAME_GTA_IV;
	// For any game other than GTA IV the flag stays false, whatever the config says.
	g.m_bIVNativeMultiplayer = bIV && reader.Boolean("iv_nativemultiplayer");
	if (!reader.Integer("iv_gamemode", &g.m_iIVGameMode) || !reader.Integer("iv_episode", &g.m_iIVEpisode))
		return false;

	// The table is cleared before the game check, so a rejected game leaves no colours from an
	// earlier parse.
	m_VehicleColours.Clear();
	if (!IsHostedGame(GetSettings().m_iGameId))
	{
		m_pContext->LogError("game: '%s' is not a game this server knows (gta:iii, gta:vc, gta:sa, gta:iv)",
			CleanLogText(GetSettings().m_strGame.c_str()).c_str());
		return false;
	}
	if (!m_VehicleColours.Load(m_pContext->GetFileSystem(), GetSettings().m_iGameId))
		return false;
	// Every new element reads these values, including the colour table pointer that the destructor
	// clears.
	tElementSettings& elements = static_cast<CGTAServerManager*>(GetElementManager())->GetElementSettings();
	elements.m_iGameId = GetSettings().m_iGameId;
	elements.m_fStreamInDistance = GetSettings().m_fStreamInDistance;
	elements.m_fStreamOutDistance = GetSettings().m_fStreamOutDistance;
	elements.m_fPickupStreamInDistance = g.m_fPickupStreamInDistance;
	elements.m_fPickupStreamOutDistance = g.m_fPickupStreamOutDistance;
	elements.m_pVehicleColours = &m_VehicleColours;

	// GTA IV defaults to 2 seconds a minute; every other game takes the setting's registered
	// default. An explicit config value overrides either one.
	float fDefaultDuration = bIV ? 2.0f : SettingDefaultNumber("minuteduration");
	g.m_fMinuteDuration = reader.IsSet("minuteduration") ? reader.Number("minuteduration") : fDefaultDuration;
	// SetMinuteDuration returns false for a value outside CWorld::MIN_MINUTE_DURATION to
	// CWorld::MAX_MINUTE_DURATION. The game default is then stored and applied instead.
	if (!m_pWorld->SetMinuteDuration(g.m_fMinuteDuration))
	{
		m_pContext->LogWarn("The minuteduration must be a number from %g to %g seconds; using %g.", CWorld::MIN_MINUTE_DURATION,
			CWorld::MAX_MINUTE_DURATION, static_cast<double>(fDefaultDuration));
		g.m_fMinuteDuration = fDefaultDuration;
		m_pWorld->SetMinuteDuration(fDefaultDuration);
	}
	return true;
}

bool CGTAServer::TriggerGameEvent(const char* szName, CArgumentArray* pArguments)
{
	return TriggerEvent(szName, pArguments);
}

// A null frame info advances the world by 0 seconds and still raises the event.
void CGTAServer::OnProcess(const FrameTimeInfo* pFrameInfo)
{
	double dDelta = pFrameInfo ? pFrameInfo->m_dDeltaTime : 0.0;
	m_pWorld->Process(dDelta);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->AddNumber(dDelta);
	TriggerGameEvent("OnProcess", pArguments);
}

void CGTAServer::OnPlayerJoined(CNetMachine* pClient)
{
	m_pWorld->SendWorldState(pClient);
}

// Hashes the source file with MD5 and records the digest under the game path that the client will
// be asked about. A blank source, a missing file system, an unopenable file or a failed read logs
// an error and records nothing.
bool CGTAServer::AddFileToAnticheat(const char* szGamePath, const char* szSourcePath)
{
	m_pContext->Log("Adding anticheat file %s. Game path: %s", CleanLogText(szSourcePath).c_str(), CleanLogText(szGamePath).c_str());
	if (!*szSourcePath)
	{
		m_pContext->LogError("An anticheat file path is blank.");
		return false;
	}
	Strong<Stream> pStream;
	if (CFileSystem* pFileSystem = m_pContext->GetFileSystem())
		pStream.New(pFileSystem->Open(szSourcePath, false));
	CMD5Hash hash;
	if (pStream.IsNull() || !hash.Update(pStream))
	{
		m_pContext->LogError("Failed to read anticheat file %s.", CleanLogText(szSourcePath).c_str());
		return false;
	}
	uint8_t digest[CMD5Hash::DIGEST_SIZE];
	hash.Final(digest);
	tFileCheck check;
	check.m_strGamePath = szGamePath;
	check.m_strSourcePath = szSourcePath;
	std::memcpy(check.m_Digest, digest, sizeof(check.m_Digest));
	m_FileChecks.push_back(check);
	return true;
}

// The "trainers" variable is parsed with strtol, so "0" and any text not starting with a number
// both give 0 and disallow trainers. An unset variable or "1" allows them.
CNetMachine* CGTAServer::NewMachine()
{
	CGameClient* pClient = new CGameClient(&GetMachines());
	// Trainers are allowed unless the "trainers" variable says 0.
	const char* szTrainers = GetCVars().Get("trainers");
	pClient->m_bTrainers = !szTrainers || std::strtol(szTrainers, nullptr, 10) != 0;
	return pClient;
}

// The packet is a 32-bit count followed by each game path, in m_FileChecks order. HandleFileCheck
// expects the digests back in that same order.
void CGTAServer::OnPlayerJoin(CNetMachine* pClient)
{
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_FILE_CHECK));
	CBinaryWriter writer(pPacket);
	writer.WriteUInt32(static_cast<uint32_t>(m_FileChecks.size()));
	for (const tFileCheck& check : m_FileChecks)
		writer.WriteString(check.m_strGamePath.c_str());
	pClient->SendPacket(pPacket);
}

// Expects the file count and then, for each recorded file in order, four 32-bit words compared
// byte-for-byte with its 16-byte digest. Any mismatch disconnects the peer.
void CGTAServer::HandleFileCheck(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	std::string strAddress = GetPeerAddressText(pClient->m_pPeer);
	// A peer with no readable address is dropped before anything from it is parsed.
	if (strAddress.empty())
	{
		DisconnectPeer(pClient->m_pPeer, DISCONNECT_NO_ADDRESS);
		return;
	}
	std::string strClean = CleanLogText(strAddress.c_str());
	CBinaryReader reader(pStream);
	int32_t iCount = -1;
	reader.ReadInt32(&iCount);
	// The count must equal the server's list exactly. An unreadable count stays -1 and fails here.
	if (reader.HasFailed() || iCount < 0 || static_cast<size_t>(iCount) != m_FileChecks.size())
	{
		m_pContext->LogWarn("CONNECT: %s revoked connection [CRC CHECK FAILED]", strClean.c_str());
		DisconnectPeer(pClient->m_pPeer, DISCONNECT_FILE_CHECK_FAILED);
		return;
	}
	for (const tFileCheck& check : m_FileChecks)
	{
		uint32_t words[4] = {0, 0, 0, 0};
		reader.ReadUInt32(words, 4);
		// A short answer cannot match: missing words never pass as zeros.
		if (reader.HasFailed() || std::memcmp(words, check.m_Digest, sizeof(words)) != 0)
		{
			m_pContext->LogWarn("CONNECT: %s revoked connection [CRC CHECK FAILED - %s]", strClean.c_str(),
				CleanLogText(check.m_strGamePath.c_str()).c_str());
			DisconnectPeer(pClient->m_pPeer, DISCONNECT_FILE_CHECK_FAILED);
			return;
		}
	}
	// With no anticheat files, a count of 0 reaches this line at once and the client is verified.
	pClient->m_bVerified = true;
}
