// The one packet id space of the game protocol, and the disconnect reasons.
#pragma once

#include <cstdint>

// Every core message id, sent or received, as X(name, value): the enumeration is made from this
// list, and the tests walk it to find each id's row in the core's message table.
#define ASTREL_PACKET_IDS(X) \
	X(PACKET_JOIN, 1) \
	X(PACKET_JOIN_ACCEPTED, 2) \
	X(PACKET_READY, 3) \
	X(PACKET_ELEMENT_SYNC, 4) \
	X(PACKET_PLAYER_ELEMENT, 5) \
	X(PACKET_CHAT, 6) \
	X(PACKET_COMMAND, 7) \
	X(PACKET_RESOURCE_LIST, 8) \
	X(PACKET_RESOURCE_STATE, 9) \
	X(PACKET_NETWORK_EVENT, 10) \
	X(PACKET_CREATE_ELEMENT, 11) \
	X(PACKET_ELEMENT_DESTROYED, 12) \
	X(PACKET_SYNCER_CHANGED, 13) \
	X(PACKET_READY_ACKNOWLEDGED, 14) \
	X(PACKET_ELEMENT_PARENT, 15) \
	X(PACKET_QUIT, 16) \
	X(PACKET_GAME_MODE, 17) \
	X(PACKET_ELEMENT_NAME, 18) \
	X(PACKET_CLIENT_LIST, 19) \
	X(PACKET_CLIENT_JOINED, 20) \
	X(PACKET_CLIENT_LEFT, 21) \
	X(PACKET_ELEMENT_DATA_SET, 22) \
	X(PACKET_ELEMENT_DATA_CLEARED, 23) \
	X(PACKET_CLIENT_DATA_SET, 24) \
	X(PACKET_CLIENT_DATA_CLEARED, 25) \
	X(PACKET_CLIENT_PLAYER_CHANGED, 26) \
	X(PACKET_KEY_EVENT, 27) \
	X(PACKET_ELEMENT_DIMENSION, 28) \
	X(PACKET_SERVER_NAME, 29) \
	X(PACKET_CVARS, 30) \
	X(PACKET_SYNCER_REQUEST, 31) \
	X(PACKET_STREAM_READY, 33) \
	X(PACKET_CLIENT_UPDATE, 34)

enum ePacketId : uint32_t
{
#define ASTREL_PACKET_ID(name, value) name = value,
	ASTREL_PACKET_IDS(ASTREL_PACKET_ID)
#undef ASTREL_PACKET_ID
};

enum eDisconnectReason : uint32_t
{
	DISCONNECT_SERVER_FULL = 1,
	DISCONNECT_UNSUPPORTED_CLIENT = 2,
	DISCONNECT_WRONG_GAME = 3,
	DISCONNECT_WRONG_PASSWORD = 4,
	// Not one the protocol lists: a connection that did not join, or get ready, in time.
	DISCONNECT_TIMEOUT = 5,
	DISCONNECT_QUIT = 6,
	DISCONNECT_BANNED = 7,
	DISCONNECT_NO_ADDRESS = 8,
	DISCONNECT_INVALID_NICKNAME = 9,
	DISCONNECT_NICKNAME_IN_USE = 12,
	DISCONNECT_KICKED = 13,
	DISCONNECT_FILE_CHECK_FAILED = 14,
	// Never sent: the server's own record of a peer cut off for its backlog of reliable
	// messages; the peer itself is told it timed out.
	DISCONNECT_OVERFLOW = 256,
};
