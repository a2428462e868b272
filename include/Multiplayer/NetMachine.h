// Participants: connected game clients and the server console, and the table of their slots.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/AstrelArguments.h"
#include "Engine/AstrelReference.h"
#include "Engine/TokenBucket.h"
#include "Multiplayer/NetObject.h"
#include "Network/NetCompatibilityShim.h"

namespace Astrel3D {

class CNetMachines;
class CNetObject;
class CNetObjectMgr;

constexpr int32_t INVALID_CLIENT_ID = -1;
constexpr int32_t INVALID_NETWORK_ID = -1;
constexpr int MAX_MACHINES = 256;
constexpr int CONSOLE_SLOT = 255;

class CNetMachine : public CBaseObject
{
public:
	explicit CNetMachine(CNetMachines* pMachines);
	~CNetMachine() override;

	// False for the console, a machine that has left, or without a transport.
	bool SendPacket(Stream* pPacket, uint32_t uiPriority = PACKET_PRIORITY_LOW, uint32_t uiFlags = PACKET_FLAG_RELIABLE, uint8_t ucChannel = 0);
	// Tells this client which element is its player (message 5).
	void SendPlayer();
	// The player element: the weak reference, or else the element with the remembered id.
	CNetObject* GetPlayer();
	// Names the element after the client and tells everyone (message 26), then this client.
	void SetPlayer(CNetObject* pPlayer);
	CNetObjectMgr* GetManager() const;
	// Broadcasts the administrator and console flags (message 34).
	void SendUpdate();
	// Stores (or, for a null or nil value, removes) a data value; sync broadcasts it.
	bool SetData(const std::string& strKey, const CArgument* pValue, bool bSync);
	void RemoveData(const std::string& strKey);
	void ClearData();
	// The client record of the client list.
	bool Write(Stream* pStream) const;
	// The machine has left: it holds no transport peer and sends nothing any more.
	void MarkGone();
	bool IsGone() const { return m_bGone; }
	// Whether the client may receive game data; a server with a file check says when.
	virtual bool IsVerified() const { return true; }

	CNetMachines* m_pNetMachines;
	CIPAddress m_Address;
	NetPeer m_pPeer = nullptr;
	std::string m_strGameName;
	int32_t m_GameId = -1;
	int32_t m_iIndex = INVALID_CLIENT_ID;
	std::string m_strName;
	Weak<CNetObject> m_pPlayer;
	int32_t m_iPlayerId = INVALID_NETWORK_ID;
	CArgumentMap m_Data;
	bool m_bJoined = false;
	bool m_bAdministrator = false;
	bool m_bConsole = false;
	bool m_bStreamReady = true;
	// When a warning this client caused was last logged (milliseconds), for rate limiting.
	uint64_t m_ullLastWarningTime = 0;
	// What this client may send per second; the excess is dropped and counted.
	CTokenBucket m_ChatLimit;
	CTokenBucket m_CommandLimit;
	CTokenBucket m_KeyLimit;
	// Ped actions and GTA IV messages the server passes on to other clients.
	CTokenBucket m_RelayLimit;
	uint64_t m_ullDroppedMessages = 0;
	// In replay synchronisation, the earliest time the next answering batch may go.
	uint64_t m_ullNextReplayTime = 0;

private:
	bool m_bGone = false;
};

// Writes a data map in the wire form of element and client data: u16 count, then key, tag, payload.
bool WriteDataBlock(Stream* pStream, const CArgumentMap& data);

class CNetMachines
{
public:
	explicit CNetMachines(CNetCompatibilityShim* pTransport) : m_pTransport(pTransport) {}
	~CNetMachines();
	CNetMachines(const CNetMachines&) = delete;
	CNetMachines& operator=(const CNetMachines&) = delete;

	// The machine in a slot; null for an index outside 0 to 255 or an empty slot.
	CNetMachine* MachineAt(int iIndex) const;
	CNetMachine* GetMachineFromPeer(NetPeer pPeer) const;
	// The lowest free slot below the local machine's, or -1.
	int FindFreeSlot() const;
	// Puts the machine into the slot (one reference taken); false when the slot is bad or taken.
	bool SetSlot(int iIndex, CNetMachine* pMachine);
	void ClearSlot(int iIndex);
	int CountOccupied() const;

	// Who a broadcast reaches: chat and server notices go to every admitted client, game data
	// (elements, client data, network events) only to those that passed the file check.
	enum eAudience
	{
		AUDIENCE_ADMITTED,
		AUDIENCE_VERIFIED,
	};
	// Sends to the audience's network clients (never to peers that only connected), except one.
	void Broadcast(Stream* pPacket, eAudience audience, CNetMachine* pExcept = nullptr, uint32_t uiPriority = PACKET_PRIORITY_LOW,
		uint32_t uiFlags = PACKET_FLAG_RELIABLE, uint8_t ucChannel = 0);

	CNetCompatibilityShim* GetTransport() const { return m_pTransport; }
	int m_iLocalMachine = -1;
	// The element registry, once the server has one.
	CNetObjectMgr* m_pNetObjectMgr = nullptr;

private:
	CNetCompatibilityShim* m_pTransport;
	Strong<CNetMachine> m_rgpSlots[MAX_MACHINES];
};

}
