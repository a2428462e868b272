// The game messages' table and router, and the handlers of what clients send about peds, vehicles,
// pickups and GTA IV sessions.
#include "Multiplayer/NetObjectMgr.h"
#include "Server/GTAServer.h"

#include <cstring>
#include <vector>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerVehicle.h"

using namespace Astrel3D;

namespace {

// 4 KiB: the largest block a GTA IV relay carries.
constexpr uint16_t MAX_RELAY_LENGTH = 4096;
// 1 KiB: the largest part of a GTA IV network event.
constexpr uint16_t MAX_IV_EVENT_PART = 1024;
// An adopted element's create and sync data.
constexpr size_t MAX_ADOPTION = 16 * 1024;
// 512 bytes: every other game message is a few ids and values; session data is the longest at 257.
constexpr size_t MAX_SMALL_MESSAGE = 512;
// 64 bytes: room for a message's own fields around the blocks it carries.
constexpr size_t FIELD_ROOM = 64;
// Index of the last IV network event name. The name table in HandleIVNetworkEvent holds
// LAST_IV_EVENT + 1, that is 27, names, and a larger index drops the message.
constexpr uint8_t LAST_IV_EVENT = 26;
// GTA IV relays travel unsequenced on a channel of their own.
constexpr uint8_t IV_RELAY_CHANNEL = 2;
// A GTA IV session value that is not set: a setting that leaves it to the client, a value not chosen.
constexpr int32_t IV_NONE = -1;

// What the ped does with the vehicle: two ways in, told apart to scripts by the event's third
// value (1 for the first, 0 for the other).
enum ePedVehicleAction : uint8_t
{
	// Leaving carries no vehicle id; HandlePedVehicle takes the vehicle from the ped's
	// m_iVehicleId.
	PED_LEAVES = 1,
	PED_ENTERS = 2,
	PED_ENTERS_OTHERWISE = 3,
};

// A ped speed message carries the value alone, or two vectors before it.
enum ePedSpeedKind : uint8_t
{
	PED_SPEED_ALONE = 1,
	// Twenty-four bytes, read as six floats, come before the speed value.
	PED_SPEED_WITH_VECTORS = 2,
};
// The largest value a ped speed message may carry.
constexpr float MAX_PED_SPEED = 2.0f;

// Session data messages: the flag that data follows (else the client's is cleared).
enum eSessionDataFlags : uint8_t
{
	SESSION_DATA_STORED = 1,
};

// A message built from exactly the fields that were read, for relaying.
class CRelay
{
public:
	// The writer is bound to the new packet, so m_pPacket must be declared before m_Writer,
	// because members are initialised in declaration order.
	explicit CRelay(uint32_t uiId) : m_pPacket(Adopt(new Packet(uiId))), m_Writer(m_pPacket) {}
	CBinaryWriter& Writer() { return m_Writer; }
	// The relay keeps ownership of the packet; each caller sends it while the relay is still in
	// scope.
	Packet* Get() const { return m_pPacket; }

private:
	Strong<Packet> m_pPacket;
	CBinaryWriter m_Writer;
};

}

// Returns the ped only when the id names an existing ped synced by pClient. Any other id gives
// null, which every handler here treats as a message to drop.
CServerPed* CGTAServer::PedOf(CGameClient* pClient, int32_t iId) const
{
	CNetObject* pObject = GetElementManager()->GetObjectById(iId);
	return pObject && pObject->IsType(ELEMENT_PED) && pObject->GetSyncer() == pClient ? static_cast<CServerPed*>(pObject) : nullptr;
}

// Same rule as PedOf, for vehicles.
CServerVehicle* CGTAServer::VehicleOf(CGameClient* pClient, int32_t iId) const
{
	CNetObject* pObject = GetElementManager()->GetObjectById(iId);
	return pObject && pObject->IsType(ELEMENT_VEHICLE) && pObject->GetSyncer() == pClient ? static_cast<CServerVehicle*>(pObject) : nullptr;
}

// Forwards a client's IV relay block to one other client, with the target field replaced by the
// sender's index so the receiver knows who sent it. Both relay ids come here; the value variant
// carries one extra 16-bit field first, and it is kept in place.
void CGTAServer::HandleIVRelay(CGameClient* pSender, uint32_t uiId, Stream* pStream)
{
	bool bWithValue = uiId == GAME_PACKET_IV_RELAY_VALUE;
	// With IV native multiplayer off, relays are ignored.
	if (!m_GameSettings.m_bIVNativeMultiplayer)
		return;
	CBinaryReader reader(pStream);
	uint16_t usValue = 0, usTarget = 0, usLength = 0;
	if (bWithValue)
		reader.ReadUInt16(&usValue);
	reader.ReadUInt16(&usTarget);
	reader.ReadUInt16(&usLength);
	// Exactly the declared bytes travel; a message that holds fewer is dropped.
	if (reader.HasFailed() || usLength < 1 || usLength > MAX_RELAY_LENGTH || usLength > reader.GetRemaining())
		return;
	// Example: a declared length of 300 with 300 bytes left passes. The same length with 200 bytes
	// left is dropped, as are 0 and 5000, before any copy.
	std::vector<uint8_t> data(usLength);
	if (reader.Read(data.data(), usLength) != usLength)
		return;
	// usTarget is a machine index; an empty slot or a console machine gets nothing.
	CGameClient* pTarget = static_cast<CGameClient*>(GetMachines().MachineAt(usTarget));
	if (!pTarget || pTarget->m_bConsole)
		return;
	// If either client's session is not yet known, the relay passes. Otherwise both must share the
	// same m_iSessionB, which the session handlers below set.
	bool bSameSession = !pSender->m_bSessionKnown || !pTarget->m_bSessionKnown || pSender->m_iSessionB == pTarget->m_iSessionB;
	if (!bSameSession)
		return;
	CRelay relay(uiId);
	if (bWithValue)
		relay.Writer().WriteUInt16(usValue);
	relay.Writer().WriteUInt16(static_cast<uint16_t>(pSender->m_iIndex));
	relay.Writer().WriteUInt16(usLength);
	relay.Writer().Write(data.data(), data.size());
	pTarget->SendPacket(relay.Get(), PACKET_PRIORITY_LOW, PACKET_FLAG_UNSEQUENCED, IV_RELAY_CHANNEL);
}

// Handles a ped leaving or entering a vehicle. Scripts may veto through the event, and only then
// is the message relayed with the ped as the related object. Any other action value, or a ped the
// sender does not sync, is dropped.
void CGTAServer::HandlePedVehicle(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CNetObjectMgr* pManager = GetElementManager();
	CBinaryReader reader(pStream);
	int32_t iPed = -1, iVehicle = -1;
	uint8_t ucAction = 0;
	reader.ReadInt32(&iPed);
	reader.ReadUInt8(&ucAction);
	// Only the two entering actions carry a vehicle id.
	bool bEnters = ucAction == PED_ENTERS || ucAction == PED_ENTERS_OTHERWISE;
	if (bEnters)
		reader.ReadInt32(&iVehicle);
	CServerPed* pPed = reader.HasFailed() ? nullptr : PedOf(pClient, iPed);
	if (!pPed)
		return;
	CRelay relay(GAME_PACKET_PED_VEHICLE);
	relay.Writer().WriteInt32(iPed);
	relay.Writer().WriteUInt8(ucAction);
	// Arguments: the ped, the vehicle and, on entering, 1 or 0 for which way in.
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(3));
	pArguments->AddObject(pPed);
	if (ucAction == PED_LEAVES)
	{
		// A ped that is in no vehicle cannot leave one, so nothing is fired or relayed.
		if (pPed->m_iVehicleId == INVALID_NETWORK_ID)
			return;
		pArguments->AddObject(pManager->GetObjectById(pPed->m_iVehicleId));
		if (!TriggerGameEvent("OnPedExitVehicle", pArguments))
			return;
		// A handler may have destroyed the ped or disconnected its player.
		if (PedOf(pClient, iPed) != pPed)
			return;
	}
	else if (bEnters)
	{
		CNetObject* pObject = pManager->GetObjectById(iVehicle);
		// Only a vehicle the sender has, within reach of the ped: entering is no way to take
		// over the syncer role of any vehicle in the world.
		if (!pObject || !pObject->IsType(ELEMENT_VEHICLE) || !pObject->IsCreatedFor(pClient->m_iIndex) ||
			!CServerEntity::AreWithin(pPed, pObject, CServerPed::MAX_VEHICLE_REACH))
			return;
		pArguments->AddObject(pObject);
		pArguments->AddNumber(ucAction == PED_ENTERS ? 1 : 0);
		if (!TriggerGameEvent("OnPedEnterVehicle", pArguments))
			return;
		// A handler may have destroyed either, or disconnected the player.
		if (PedOf(pClient, iPed) != pPed || pManager->GetObjectById(iVehicle) != pObject)
			return;
		// A syncer a script forced on the vehicle stays.
		if (!pObject->HasFlag(NETFLAG_FORCED_SYNCER))
			pObject->SetSyncer(pPed->GetSyncer(), false);
		// Only entering relays the vehicle id. The leave message carries just the ped id and the
		// action.
		relay.Writer().WriteInt32(iVehicle);
	}
	else
		return;
	pManager->SendObjectRelatedPacket(relay.Get(), pPed);
}

// Fires OnPedWasted with the ped, the element found for the killer id, the two raw bytes and the
// reporting client. Nothing is relayed, and the event's result is not used.
void CGTAServer::HandlePedWasted(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CNetObjectMgr* pManager = GetElementManager();
	CBinaryReader reader(pStream);
	int32_t iPed = -1, iKiller = -1;
	uint8_t ucValue1 = 0, ucValue2 = 0;
	reader.ReadInt32(&iPed);
	reader.ReadInt32(&iKiller);
	reader.ReadUInt8(&ucValue1);
	reader.ReadUInt8(&ucValue2);
	CServerPed* pPed = reader.HasFailed() ? nullptr : PedOf(pClient, iPed);
	if (!pPed)
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(5));
	pArguments->AddObject(pPed);
	pArguments->AddObject(pManager->GetObjectById(iKiller));
	pArguments->AddNumber(static_cast<int32_t>(ucValue1));
	pArguments->AddNumber(static_cast<int32_t>(ucValue2));
	pArguments->AddObject(pClient);
	TriggerGameEvent("OnPedWasted", pArguments);
}

// A vehicle the sender does not sync is ignored. Any nonzero byte turns the engine on.
void CGTAServer::HandleVehicleEngine(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iVehicle = -1;
	uint8_t ucEngine = 0;
	reader.ReadInt32(&iVehicle);
	reader.ReadUInt8(&ucEngine);
	if (CServerVehicle* pVehicle = reader.HasFailed() ? nullptr : VehicleOf(pClient, iVehicle))
		pVehicle->SetEngine(ucEngine != 0);
}

// Relays only real changes. A flag that matches the stored m_bSyncerToggle (compared as zero or
// nonzero) sends nothing, and the stored value is updated before the relay goes out.
void CGTAServer::HandleVehicleToggle(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CNetObjectMgr* pManager = GetElementManager();
	CBinaryReader reader(pStream);
	int32_t iVehicle = -1;
	uint8_t ucFlag = 0;
	reader.ReadInt32(&iVehicle);
	reader.ReadUInt8(&ucFlag);
	CServerVehicle* pVehicle = reader.HasFailed() ? nullptr : VehicleOf(pClient, iVehicle);
	if (!pVehicle || (ucFlag != 0) == pVehicle->m_bSyncerToggle)
		return;
	pVehicle->m_bSyncerToggle = ucFlag != 0;
	CRelay relay(GAME_PACKET_VEHICLE_TOGGLE);
	relay.Writer().WriteInt32(iVehicle);
	relay.Writer().WriteUInt8(ucFlag);
	pManager->SendObjectRelatedPacket(relay.Get(), pVehicle);
}

// The event fires before the relay but cannot stop it, since its result is ignored. Every client
// except the sender gets the four fields as read.
void CGTAServer::HandlePedFall(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iPed = -1, iValue1 = 0, iValue2 = 0;
	int8_t cValue3 = 0;
	reader.ReadInt32(&iPed);
	reader.ReadInt32(&iValue1);
	reader.ReadInt32(&iValue2);
	reader.ReadInt8(&cValue3);
	CServerPed* pPed = reader.HasFailed() ? nullptr : PedOf(pClient, iPed);
	if (!pPed)
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(4));
	pArguments->AddObject(pPed);
	pArguments->AddNumber(iValue1);
	pArguments->AddNumber(iValue2);
	pArguments->AddNumber(static_cast<int32_t>(cValue3));
	TriggerGameEvent("OnPedFall", pArguments);
	CRelay relay(uiId);
	relay.Writer().WriteInt32(iPed);
	relay.Writer().WriteInt32(iValue1);
	relay.Writer().WriteInt32(iValue2);
	relay.Writer().WriteInt8(cValue3);
	GetElementManager()->SendPacketExcluding(relay.Get(), pClient);
}

// Serves the jump, crouch, uncrouch and signal ids. The signal id has no event name, so it is only
// relayed.
void CGTAServer::HandlePedMove(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iPed = -1;
	reader.ReadInt32(&iPed);
	CServerPed* pPed = reader.HasFailed() ? nullptr : PedOf(pClient, iPed);
	if (!pPed)
		return;
	const char* szEvent = uiId == GAME_PACKET_PED_JUMP ? "OnPedJump" : uiId == GAME_PACKET_PED_CROUCH ? "OnPedCrouch" : uiId == GAME_PACKET_PED_UNCROUCH ? "OnPedUncrouch" : nullptr;
	if (szEvent)
	{
		Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
		pArguments->AddObject(pPed);
		TriggerGameEvent(szEvent, pArguments);
	}
	CRelay relay(uiId);
	relay.Writer().WriteInt32(iPed);
	GetElementManager()->SendPacketExcluding(relay.Get(), pClient);
}

// Relays the four fields unchanged to every other client, with no script event; the only check is
// that the sender syncs the ped.
void CGTAServer::HandlePedAction(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iPed = -1, iValue1 = 0, iValue2 = 0;
	uint8_t ucValue = 0;
	reader.ReadInt32(&iPed);
	reader.ReadUInt8(&ucValue);
	reader.ReadInt32(&iValue1);
	reader.ReadInt32(&iValue2);
	if (reader.HasFailed() || !PedOf(pClient, iPed))
		return;
	CRelay relay(uiId);
	relay.Writer().WriteInt32(iPed);
	relay.Writer().WriteUInt8(ucValue);
	relay.Writer().WriteInt32(iValue1);
	relay.Writer().WriteInt32(iValue2);
	GetElementManager()->SendPacketExcluding(relay.Get(), pClient);
}

void CGTAServer::HandlePedBytes(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int32_t iPed = -1;
	uint8_t bytes[4] = {};
	// PED_FOUR_BYTES carries four bytes and both single-byte ids carry one; the four-byte buffer
	// fits either.
	size_t count = uiId == GAME_PACKET_PED_FOUR_BYTES ? 4 : 1;
	reader.ReadInt32(&iPed);
	reader.ReadUInt8(bytes, count);
	if (reader.HasFailed() || !PedOf(pClient, iPed))
		return;
	CRelay relay(uiId);
	relay.Writer().WriteInt32(iPed);
	relay.Writer().WriteUInt8(bytes, count);
	GetElementManager()->SendPacketExcluding(relay.Get(), pClient);
}

// The kind byte comes first and decides the layout. Kind 2 has 24 bytes of vectors before the
// speed, kind 1 has none, and any other kind is dropped before the speed is read.
void CGTAServer::HandlePedSpeed(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint8_t ucKind = 0;
	int32_t iPed = -1;
	float fValue = 0;
	uint8_t vectors[24] = {};
	reader.ReadUInt8(&ucKind);
	reader.ReadInt32(&iPed);
	if (ucKind == PED_SPEED_WITH_VECTORS)
		reader.ReadUInt8(vectors, sizeof(vectors));
	else if (ucKind != PED_SPEED_ALONE)
		return;
	reader.ReadSingle(&fValue);
	// The negated range test also drops NaN, zero and negatives. For example, 1.5 and 2.0 pass,
	// and 2.01 does not.
	if (reader.HasFailed() || !(fValue > 0.0f && fValue <= MAX_PED_SPEED) || !PedOf(pClient, iPed))
		return;
	// The two blocks are vectors: nothing out of the world is passed on.
	float rgfVectors[6];
	// memcpy reads the 24 bytes as six floats without breaking aliasing rules. For kind 1 the
	// checked values are those of the zero-filled buffer.
	std::memcpy(rgfVectors, vectors, sizeof(rgfVectors));
	for (float f : rgfVectors)
		if (!CWorldBounds::IsWithin(f))
			return;
	CRelay relay(uiId);
	// The relay is rebuilt field by field, so only what was read and checked goes out.
	relay.Writer().WriteUInt8(ucKind);
	relay.Writer().WriteInt32(iPed);
	if (ucKind == PED_SPEED_WITH_VECTORS)
		relay.Writer().WriteUInt8(vectors, sizeof(vectors));
	relay.Writer().WriteSingle(fValue);
	GetElementManager()->SendPacketExcluding(relay.Get(), pClient);
}

// Both the pickup and the ped must exist, be of the right type and be synced by the sender. Then
// the event fires and nothing else happens.
void CGTAServer::HandlePickupCollected(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CNetObjectMgr* pManager = GetElementManager();
	CBinaryReader reader(pStream);
	int32_t iPickup = -1, iPed = -1;
	reader.ReadInt32(&iPickup);
	reader.ReadInt32(&iPed);
	if (reader.HasFailed())
		return;
	CNetObject* pPickup = pManager->GetObjectById(iPickup);
	CNetObject* pPed = pManager->GetObjectById(iPed);
	// The collector's own syncer must report it, not just whoever syncs the pickup.
	if (!pPickup || !pPickup->IsType(ELEMENT_PICKUP) || pPickup->GetSyncer() != pClient || !pPed ||
		!pPed->IsType(ELEMENT_PED) || pPed->GetSyncer() != pClient)
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(pPickup);
	pArguments->AddObject(pPed);
	TriggerGameEvent("OnPickupCollected", pArguments);
}

// Stores the second and third bytes as signed session values, so 255 becomes -1. The first byte is
// read only to skip it, and a short message changes nothing.
void CGTAServer::HandleIVSession(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint8_t ucUnused = 0, ucB = 0, ucA = 0;
	reader.ReadUInt8(&ucUnused);
	reader.ReadUInt8(&ucB);
	reader.ReadUInt8(&ucA);
	if (reader.HasFailed())
		return;
	pClient->m_iSessionB = static_cast<int8_t>(ucB);
	pClient->m_iSessionA = static_cast<int8_t>(ucA);
}

// Lets scripts veto a client's session request, then either quick-matches the client or answers
// with an episode. A configured episode other than IV_NONE overrides the requested one.
void CGTAServer::HandleIVRequestSession(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	int8_t cRequested = 0;
	reader.ReadInt8(&cRequested);
	if (reader.HasFailed())
		return;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(pClient);
	pArguments->AddNumber(static_cast<int32_t>(cRequested));
	if (!TriggerGameEvent("OnRequestSession", pArguments))
		return;
	// Example: a setting of 2 with a request of 0 gives 2, and a setting of -1 with a request of 1
	// gives 1.
	int32_t iEpisode = m_GameSettings.m_iIVEpisode != IV_NONE ? m_GameSettings.m_iIVEpisode : cRequested;
	// A quick match needs both a game mode setting and native multiplayer on. Otherwise the
	// client's session values are set here and it is told the episode.
	if (m_GameSettings.m_iIVGameMode != IV_NONE && m_GameSettings.m_bIVNativeMultiplayer)
	{
		pClient->QuickMatch(m_GameSettings.m_iIVGameMode, iEpisode);
		return;
	}
	pClient->m_iSessionA = IV_NONE;
	pClient->m_iSessionB = iEpisode;
	Strong<Packet> pAnswer = Adopt(new Packet(GAME_PACKET_IV_SESSION_ANSWER));
	// The answer is a single 32-bit episode.
	CBinaryWriter(pAnswer).WriteInt32(iEpisode);
	pClient->SendPacket(pAnswer);
}

// Stores or clears the sender's session data for later queries. A flag byte without
// SESSION_DATA_STORED clears it; with the flag, a length byte and that many bytes follow.
void CGTAServer::HandleIVSessionData(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	if (!m_GameSettings.m_bIVNativeMultiplayer)
		return;
	CBinaryReader reader(pStream);
	uint8_t ucFlags = 0;
	reader.ReadUInt8(&ucFlags);
	if (reader.HasFailed())
		return;
	if (!(ucFlags & SESSION_DATA_STORED))
	{
		pClient->m_bHasSessionData = false;
		pClient->m_uiSessionDataLength = 0;
		return;
	}
	uint8_t ucLength = 0;
	// A one-byte length is at most 255, so the 256-byte buffer always holds it.
	uint8_t data[256];
	reader.ReadUInt8(&ucLength);
	// Stored data is replaced only after a full read, so a short message leaves the previous data
	// as it was.
	if (reader.HasFailed() || reader.Read(data, ucLength) != ucLength)
		return;
	std::memcpy(pClient->m_SessionData, data, ucLength);
	pClient->m_uiSessionDataLength = ucLength;
	pClient->m_bHasSessionData = true;
}

// Answers the asking client with another client's stored session data. The reply echoes the index
// so it can be matched, then carries a 0 or 1 flag, and the length and bytes only when data is
// stored.
void CGTAServer::HandleIVQuerySessionData(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	if (!m_GameSettings.m_bIVNativeMultiplayer)
		return;
	CBinaryReader reader(pStream);
	uint16_t usIndex = 0;
	reader.ReadUInt16(&usIndex);
	CGameClient* pOther = reader.HasFailed() ? nullptr : static_cast<CGameClient*>(GetMachines().MachineAt(usIndex));
	if (!pOther || pOther->m_bConsole)
		return;
	Strong<Packet> pAnswer = Adopt(new Packet(GAME_PACKET_IV_SESSION_DATA_ANSWER));
	CBinaryWriter writer(pAnswer);
	writer.WriteUInt16(usIndex);
	writer.WriteUInt8(pOther->m_bHasSessionData ? 1 : 0);
	if (pOther->m_bHasSessionData)
	{
		writer.WriteUInt8(static_cast<uint8_t>(pOther->m_uiSessionDataLength));
		writer.Write(pOther->m_SessionData, static_cast<size_t>(pOther->m_uiSessionDataLength));
	}
	pClient->SendPacket(pAnswer);
}

// No event and no relay: the byte is only stored on the client.
void CGTAServer::HandleCameraInterior(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	reader.ReadUInt8(&pClient->m_ucCameraInterior);
}

// Marks the client's session as known, which makes HandleIVRelay compare groups for it. The group
// byte is stored signed in m_iSessionB.
void CGTAServer::HandleIVSessionGroup(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint8_t ucGroup = 0;
	reader.ReadUInt8(&ucGroup);
	if (reader.HasFailed())
		return;
	pClient->m_bSessionKnown = true;
	pClient->m_iSessionB = static_cast<int8_t>(ucGroup);
}

// Reads an event index and two length-prefixed blocks, each at most MAX_IV_EVENT_PART bytes and
// never more than the message holds, and passes them to scripts with the event's name. An index
// above LAST_IV_EVENT or any short block drops the message.
void CGTAServer::HandleIVNetworkEvent(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint8_t ucIndex = 0;
	uint16_t usFirst = 0, usSecond = 0;
	reader.ReadUInt8(&ucIndex);
	reader.ReadUInt16(&usFirst);
	if (reader.HasFailed() || ucIndex > LAST_IV_EVENT || usFirst > MAX_IV_EVENT_PART || usFirst > reader.GetRemaining())
		return;
	std::vector<uint8_t> first(usFirst);
	// A zero-length block skips the read and is later passed to scripts as null instead of bytes.
	if (usFirst && reader.Read(first.data(), usFirst) != usFirst)
		return;
	reader.ReadUInt16(&usSecond);
	if (reader.HasFailed() || usSecond > MAX_IV_EVENT_PART || usSecond > reader.GetRemaining())
		return;
	std::vector<uint8_t> second(usSecond);
	if (usSecond && reader.Read(second.data(), usSecond) != usSecond)
		return;
	static const char* const rgszEvents[LAST_IV_EVENT + 1] = {"REQUEST_CONTROL_EVENT", "GIVE_CONTROL_EVENT",
		"OBJECT_ID_FREED_EVENT", "WEAPON_DAMAGE_EVENT", "REQUEST_PICKUP_EVENT", "GAME_CLOCK_AND_WEATHER_EVENT",
		"RESURRECT_PLAYER_EVENT", "RESURRECTED_LOCAL_PLAYER_EVENT", "GIVE_WEAPON_EVENT", "REMOVE_WEAPON_EVENT",
		"REMOVE_ALL_WEAPONS_EVENT", "VEHICLE_COMPONENT_CONTROL_EVENT", "REQUEST_FIRE_EVENT", "START_FIRE_EVENT",
		"REQUEST_EXPLOSION_EVENT", "START_EXPLOSION_EVENT", "START_PROJECTILE_EVENT", "SESSION_SETTINGS_CHANGED_EVENT",
		"ALTER_WANTED_LEVEL_EVENT", "CREATE_PICKUP_EVENT", "CHANGE_RADIO_STATION_EVENT", "UPDATE_GPS_EVENT",
		"RAGDOLL_REQUEST_EVENT", "MARK_AS_NO_LONGER_NEEDED_EVENT", "PLAYER_TAUNT_EVENT", "DOOR_BREAK_EVENT",
		"HOST_VARIABLES_VERIFY_EVENT"};
	// Arguments: the client, the index, its name, then each block or null.
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(5));
	pArguments->AddObject(pClient);
	pArguments->AddNumber(static_cast<int32_t>(ucIndex));
	pArguments->AddString(rgszEvents[ucIndex]);
	if (usFirst)
		pArguments->AddBytes(first.data(), first.size());
	else
		pArguments->AddNull();
	if (usSecond)
		pArguments->AddBytes(second.data(), second.size());
	else
		pArguments->AddNull();
	TriggerGameEvent("OnAddIVNetworkEvent", pArguments);
}

// Adoption is handled entirely by the peer-to-peer component; this only forwards the message.
void CGTAServer::HandleAdoption(CGameClient* pClient, uint32_t uiId, Stream* pStream)
{
	m_pPeer2Peer->HandleAdoption(pClient, uiId, pStream);
}

// The table lists the game's messages. Each entry gives the id, the handler (null where none is
// set), the largest allowed size, which class of sender Admits lets in, and whether the message
// counts against relay limits.
CMessageTable<CGTAServer::tGameMessage> CGTAServer::GetGameMessages()
{
	// Ids 123 to 148 and 154 cost a relay token, even those the server only sends, as they always have.
	static constexpr tGameMessage s_rgMessages[] = {
		{GAME_PACKET_PED_VEHICLE_STATE, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_CLOCK, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_WEATHER, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_MODEL, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_PED_VEHICLE, &CGTAServer::HandlePedVehicle, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_PED_WASTED, &CGTAServer::HandlePedWasted, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_CAMERA_FADE, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_TIMER, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_SSV_BRIDGE, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		// Only from a client in the game: before "ready" nothing streams to it.
		{GAME_PACKET_ADOPT_VEHICLE, &CGTAServer::HandleAdoption, MAX_ADOPTION, SENDER_JOINED, LIMIT_NONE},
		{GAME_PACKET_PEER_RELAY, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_ADOPT_PED, &CGTAServer::HandleAdoption, MAX_ADOPTION, SENDER_JOINED, LIMIT_NONE},
		{GAME_PACKET_VEHICLE_COLOURS, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_VEHICLE_FIX, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_VEHICLE_LOCKED, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_VEHICLE_ENGINE, &CGTAServer::HandleVehicleEngine, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_VEHICLE_TOGGLE, &CGTAServer::HandleVehicleToggle, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_PED_FALL, &CGTAServer::HandlePedFall, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_JUMP, &CGTAServer::HandlePedMove, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_CROUCH, &CGTAServer::HandlePedMove, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_UNCROUCH, &CGTAServer::HandlePedMove, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_ACTION, &CGTAServer::HandlePedAction, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_GIVE_WEAPON, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_MINUTE_DURATION, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PICKUP_COLLECTED, &CGTAServer::HandlePickupCollected, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_RELAY, &CGTAServer::HandleIVRelay, MAX_RELAY_LENGTH + FIELD_ROOM, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_SESSION_ANSWER, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_QUICK_MATCH, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_HOST_SESSION, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_JOIN_SESSION, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_SESSION, &CGTAServer::HandleIVSession, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_REQUEST_SESSION, &CGTAServer::HandleIVRequestSession, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_SESSION_DATA, &CGTAServer::HandleIVSessionData, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_QUERY_SESSION_DATA, &CGTAServer::HandleIVQuerySessionData, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_SESSION_DATA_ANSWER, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_IV_RELAY_VALUE, &CGTAServer::HandleIVRelay, MAX_RELAY_LENGTH + FIELD_ROOM, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_BYTE_A, &CGTAServer::HandlePedBytes, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_BYTE_B, &CGTAServer::HandlePedBytes, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_FOUR_BYTES, &CGTAServer::HandlePedBytes, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_SPEED, &CGTAServer::HandlePedSpeed, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PED_SIGNAL, &CGTAServer::HandlePedMove, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_RELAYS},
		// Until its file check passes a client may send only the answer, and only once. GetLargestMessage
		// adds a digest for each file checked.
		{GAME_PACKET_FILE_CHECK, &CGTAServer::HandleFileCheck, sizeof(int32_t) + FIELD_ROOM, SENDER_UNVERIFIED, LIMIT_NONE},
		{GAME_PACKET_INTERIOR, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_CAMERA_INTERIOR, &CGTAServer::HandleCameraInterior, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_IV_SESSION_GROUP, &CGTAServer::HandleIVSessionGroup, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_TRAINERS, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
		{GAME_PACKET_IV_NETWORK_EVENT, &CGTAServer::HandleIVNetworkEvent, 2 * MAX_IV_EVENT_PART + FIELD_ROOM, SENDER_VERIFIED, LIMIT_RELAYS},
		{GAME_PACKET_PLAYER_POSITION, nullptr, MAX_SMALL_MESSAGE, SENDER_VERIFIED, LIMIT_NONE},
	};
	// Checked at compile time because Find is given a table sorted by id, so a new entry must go
	// in at its id's place.
	static_assert(CMessageTable<tGameMessage>::IsSorted(s_rgMessages), "the game's messages must be sorted by id");
	return s_rgMessages;
}

// Ids not in the table go to the base server. A table entry reaches its handler only when Admits
// passes for its sender class and limit and IsAccepted holds.
void CGTAServer::ProcessPacket(const tPeerInfo& peer, uint32_t uiId, Stream* pStream)
{
	const tGameMessage* pMessage = GetGameMessages().Find(uiId);
	if (!pMessage)
	{
		CBaseServer::ProcessPacket(peer, uiId, pStream);
		return;
	}
	CGameClient* pClient = static_cast<CGameClient*>(GetMachines().GetMachineFromPeer(peer.m_pPeer));
	if (Admits(pMessage->m_Sender, pMessage->m_Limit, peer.m_pPeer, pClient) && pMessage->IsAccepted())
		(this->*pMessage->m_pfnHandle)(pClient, uiId, pStream);
}

// The file check's limit grows with the number of checked files: with 3 checks it is
// sizeof(int32_t) + 64 plus three digests.
size_t CGTAServer::GetLargestMessage(uint32_t uiId) const
{
	if (const tGameMessage* pMessage = GetGameMessages().Find(uiId))
		return pMessage->m_Largest + (uiId == GAME_PACKET_FILE_CHECK ? sizeof(tFileCheck::m_Digest) * m_FileChecks.size() : 0);
	// An id among the game's without a name of its own is held to the size of the small ones.
	if (uiId >= GAME_PACKET_PED_VEHICLE_STATE && uiId <= GAME_PACKET_PLAYER_POSITION)
		return MAX_SMALL_MESSAGE;
	// Ids outside the game's range keep the base server's limits.
	return CBaseServer::GetLargestMessage(uiId);
}
