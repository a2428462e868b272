// The game server: the game-specific layer over the server core.
#pragma once

#include <memory>
#include <unordered_map>

#include "Server/Peer2PeerSystem.h"

#include <string>
#include <utility>
#include <vector>

#include "Server/BaseServer.h"
#include "Server/GameClient.h"
#include "Server/GamePacketIds.h"
#include "Server/VehicleColours.h"
#include "Server/GameSettings.h"
#include "Server/World.h"

class CServerPed;
class CServerVehicle;

class CGTAServer : public CBaseServer
{
public:
	// The protocol number game clients present when they join.
	static constexpr uint32_t PROTOCOL_NUMBER = 29;

	explicit CGTAServer(Astrel3D::Context* pContext);
	~CGTAServer() override;

	bool ParseConfig(CServerConfiguration* pConfig) override;

	const tGameSettings& GetGameSettings() const { return m_GameSettings; }

	void ProcessPacket(const Astrel3D::tPeerInfo& peer, uint32_t uiId, Astrel3D::Stream* pStream) override;
	size_t GetLargestMessage(uint32_t uiId) const override;
	using CBaseServer::ProcessPacket;
	// The game messages' table, the adoption messages among them; an id without a row is the core's.
	using tGameMessage = tMessage<void (CGTAServer::*)(CGameClient*, uint32_t, Astrel3D::Stream*)>;
	static CMessageTable<tGameMessage> GetGameMessages();
	Astrel3D::CNetMachine* NewMachine() override;
	void OnPlayerJoin(Astrel3D::CNetMachine* pClient) override;
	void OnPlayerJoined(Astrel3D::CNetMachine* pClient) override;
	CWorld* GetWorld() const { return m_pWorld; }
	// Fires a game event; false when a handler prevented the default. Scripts' handlers are
	// reached through the event registry, which this build does not have yet: nothing prevents.
	virtual bool TriggerGameEvent(const char* szName, Astrel3D::CArgumentArray* pArguments);

	// One file clients must hold unchanged: its path on the client and its MD5 digest words.
	struct tFileCheck
	{
		std::string m_strGamePath;
		std::string m_strSourcePath;
		uint32_t m_Digest[4];
	};
	// Reads the server's copy through the file system; false (after logging why) skips it.
	bool AddFileToAnticheat(const char* szGamePath, const char* szSourcePath);
	const std::vector<tFileCheck>& GetFileChecks() const { return m_FileChecks; }
	CVehicleColours& GetVehicleColours() { return m_VehicleColours; }
	// The script class of the element type ("Element" for types without their own).
	Astrel3D::ReflectedClass* GetElementScriptClass(int32_t iType) const;

protected:
	void OnProcess(const Astrel3D::FrameTimeInfo* pFrameInfo) override;

private:
	void RegisterSettingsView();
	void RegisterElementLists();
	void RegisterElementClasses();
	void RegisterSessionFunctions();
	// Server version, game ids and element type masks, for every script.
	void DefineServerConstants();
	// The configured game's header, when the server has one, into the script constants.
	void LoadGameDefinitions();
	// The game messages' handlers, one a message or a family of messages read alike.
	void HandleFileCheck(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandlePedVehicle(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandlePedWasted(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleAdoption(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleVehicleEngine(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleVehicleToggle(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandlePedFall(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	// Jump, crouch, uncrouch and signal: the ped's id alone.
	void HandlePedMove(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandlePedAction(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	// The ped's id and one byte (144, 145) or four (146).
	void HandlePedBytes(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandlePedSpeed(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandlePickupCollected(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	// The GTA IV native multiplayer relays to one client (133, and 143 with a value).
	void HandleIVRelay(CGameClient* pSender, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleIVSession(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleIVRequestSession(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleIVSessionData(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleIVQuerySessionData(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleCameraInterior(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleIVSessionGroup(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	void HandleIVNetworkEvent(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	// The element with the id when it is a ped (a vehicle) and the client is its syncer; else null.
	CServerPed* PedOf(CGameClient* pClient, int32_t iId) const;
	CServerVehicle* VehicleOf(CGameClient* pClient, int32_t iId) const;

	tGameSettings m_GameSettings;
	std::vector<tFileCheck> m_FileChecks;
	Astrel3D::Strong<CWorld> m_pWorld;
	CVehicleColours m_VehicleColours;
	std::unordered_map<int32_t, Astrel3D::ReflectedClass*> m_ElementClasses;
	// Made once the element registry is in place.
	std::unique_ptr<CPeer2PeerSystem> m_pPeer2Peer;
};
