// The game protocol's client messages and the decoders for what the server sends back.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestClient/GameClient.h"
#include "TestClient/Message.h"

namespace TestClient {

enum eId : uint32_t
{
	ID_JOIN = 1,
	ID_JOIN_ACCEPTED = 2,
	ID_READY = 3,
	ID_ELEMENT_SYNC = 4,
	ID_PLAYER_ELEMENT = 5,
	ID_CHAT = 6,
	ID_COMMAND = 7,
	ID_RESOURCE_LIST = 8,
	ID_RESOURCE_STOPPED = 9,
	ID_NETWORK_EVENT = 10,
	ID_READY_ACKNOWLEDGED = 14,
	ID_QUIT = 16,
	ID_GAME_MODE = 17,
	ID_CLIENT_LIST = 19,
	ID_CLIENT_JOINED = 20,
	ID_CLIENT_LEFT = 21,
	ID_KEY_EVENT = 27,
	ID_SERVER_NAME = 29,
	ID_CVARS = 30,
	ID_STREAM_READY = 33,
	ID_CAMERA_FADE = 108,
	ID_FILE_CHECK = 149,
};

constexpr uint32_t GAME_PROTOCOL = 29;

struct tJoinRequest
{
	uint32_t m_uiProtocol = GAME_PROTOCOL;
	uint32_t m_rguiVersion[4] = {1, 0, 0, 0};
	std::string m_strPassword;
	std::string m_strName = "Player";
	// When set, this length is sent in place of the name's own.
	int m_iNameLengthOverride = -1;
	uint8_t m_ucGame = 1;
};

MessageWriter JoinMessage(const tJoinRequest& request);
MessageWriter FileCheckAnswer(const std::vector<std::array<uint32_t, 4>>& digests);
MessageWriter ChatMessage(const std::string& strText);
MessageWriter CommandMessage(const std::string& strCommand, const std::string& strParameters);
MessageWriter QuitMessage(bool bWithReason, uint32_t uiReason = 6);
MessageWriter KeyEventMessage(bool bDown, uint32_t uiScanCode, uint32_t uiKeyCode, uint16_t usModifiers, uint32_t uiRepeat);
MessageWriter NetworkEventMessage(const std::string& strName, const std::vector<uint8_t>& arguments);

struct tClientRecord
{
	uint32_t m_uiIndex = 0;
	uint8_t m_ucFlags = 0;
	uint8_t m_ucGame = 0;
	int32_t m_iPlayer = 0;
	std::string m_strName;
	uint16_t m_usDataCount = 0;
};

struct tJoinAccepted
{
	int32_t m_iIndex = -1;
	uint16_t m_usHTTPPort = 0;
	std::string m_strHTTPURL;
	uint16_t m_usSyncInterval = 0;
	uint8_t m_ucZero = 0xFF;
	uint8_t m_ucSyncMethod = 0;
};

bool DecodeJoinAccepted(const tReceived& packet, tJoinAccepted* pOut);
bool DecodeClientList(const tReceived& packet, uint16_t* pMaxPlayers, std::vector<tClientRecord>* pOut);
bool DecodeClientJoined(const tReceived& packet, tClientRecord* pOut);
bool DecodeChat(const tReceived& packet, std::string* pText, uint32_t* pColour);
struct tChatLine
{
	std::string m_strText;
	uint32_t m_uiColour = 0;
};
// The chat lines among what the client has received and kept, in order.
std::vector<tChatLine> ChatLines(const GameClient& client);
// How many of those lines start with the text.
size_t CountChat(const GameClient& client, const std::string& strPrefix);
// Pumps the client until a chat line the test accepts has arrived (the line goes to pHeard);
// idle runs between pumps, for whatever else must keep moving meanwhile.
bool HearChat(GameClient& client, const std::function<bool(const tChatLine&)>& accept, std::chrono::milliseconds timeout,
	tChatLine* pHeard = nullptr, const std::function<void()>& idle = {});
// The same for a line containing the text.
bool HearChat(GameClient& client, const std::string& strText, std::chrono::milliseconds timeout, std::string* pHeard = nullptr,
	const std::function<void()>& idle = {});
// Message 108: flags (bit 0 fade in, bit 1 a colour follows), duration, and the colour when flagged (0 otherwise).
bool DecodeCameraFade(const tReceived& packet, uint8_t* pFlags, float* pDuration, int32_t* pColour);
bool DecodeString(const tReceived& packet, std::string* pOut);
// Message 10: the event name, then the argument list in its stream form (left undecoded).
bool DecodeNetworkEvent(const tReceived& packet, std::string* pName, std::vector<uint8_t>* pArguments);
// One resource of message 8: its client scripts and maps, and the files to download.
struct tResourceInfo
{
	struct tEntry
	{
		uint8_t m_ucKind = 0;
		std::string m_strPath;
		std::string m_strData;
	};
	struct tFile
	{
		std::string m_strName;
		std::string m_strHash;
		uint32_t m_uiSize = 0;
		uint32_t m_uiChecksum = 0;
	};
	std::string m_strName;
	std::vector<tEntry> m_Entries;
	std::vector<tFile> m_Files;
};
bool DecodeResourceList(const tReceived& packet, std::vector<tResourceInfo>* pOut);
// Message 9: the key of the stopped resource's name.
bool DecodeResourceStopped(const tReceived& packet, uint32_t* pKey);
// The key a resource name travels as: CRC-32 of the lower-cased name.
uint32_t ResourceKey(const std::string& strName);
// Message 11: each record's element type and id, and the element's create data after them.
struct tCreateRecord
{
	int32_t m_iType = 0;
	int32_t m_iId = -1;
	std::vector<uint8_t> m_Data;
};
bool DecodeCreateRecords(const tReceived& packet, std::vector<tCreateRecord>* pOut);
// Message 4 has the same shape: each record's type, id and sync data.
using tSyncRecord = tCreateRecord;
inline bool DecodeSyncRecords(const tReceived& packet, std::vector<tSyncRecord>* pOut) { return DecodeCreateRecords(packet, pOut); }
MessageWriter SyncMessage(const std::vector<tSyncRecord>& records);
// A vehicle's sync data as a GTA III to San Andreas client sends it: matrix with the position in
// its last row, no speed, full health, no damage.
std::vector<uint8_t> VehicleSyncData(float x, float y, float z);
// A player's sync data as a GTA III to San Andreas client sends it: the ped part (in a vehicle's
// seat when one is given), then the player part.
std::vector<uint8_t> PlayerSyncData(float x, float y, float z, float fHeading, int32_t iVehicle = -1, uint8_t ucSeat = 0, uint8_t ucState = 0);
// Message 13: the element and the index of its new syncer (-1 for none).
bool DecodeSyncerChanged(const tReceived& packet, int32_t* pId, int32_t* pIndex);
// Every element the client has been told to create so far, in order.
std::vector<tCreateRecord> CreatedElements(GameClient& client);
// Messages 111 and 116: a vehicle or ped of the client's own game to be adopted, with the create
// data every element starts with (no syncer, parent, name or data) and an entity's model.
// Complete create data with default values; sync data may be appended.
MessageWriter AdoptMessage(bool bVehicle, int32_t iReference, uint64_t ullToken, int32_t iModel, uint8_t ucEntityByte = 0);
struct tAdoptionResult
{
	int32_t m_iType = 0;
	int32_t m_iReference = 0;
	uint64_t m_ullToken = 0;
	int32_t m_iId = -1;
};
// Message 112.
bool DecodeAdoptionResult(const tReceived& packet, tAdoptionResult* pOut);
bool DecodeCVars(const tReceived& packet, std::vector<std::pair<std::string, std::string>>* pOut);
bool DecodeFileCheckRequest(const tReceived& packet, std::vector<std::string>* pPaths);

// Connects, joins and answers the file check; false when any step fails. Each answer is waited for
// up to the time given (a server with a password answers after a bcrypt check).
bool JoinServer(GameClient& client, uint16_t usPort, const tJoinRequest& request,
	const std::vector<std::array<uint32_t, 4>>& digests = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Joins as szName, gets ready and waits for the game mode to spawn the player: its element id,
// or -1.
int32_t JoinAsPlayer(GameClient& client, uint16_t usPort, const char* szName);

}
