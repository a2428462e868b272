// What the side services (server listing, remote console, operator commands) see of the server
// and may ask of it. They hold this and never the server, so they cannot reach into its tables
// and the server's header stays out of theirs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Server/ServerSettings.h"

namespace Astrel3D {
class Context;
class Logger;
}
class CBanList;
class CPasswordChecker;

// The server as it stood when taken: copies, no pointers into the server's own tables.
struct tServerSnapshot
{
	struct tPlayer
	{
		int32_t m_iIndex = 0;
		std::string m_strName;
		// The game the client says it runs.
		std::string m_strGameName;
		std::string m_strAddress;
		// Milliseconds; 0 when not measured yet.
		uint32_t m_uiPing = 0;
		bool m_bConsole = false;
		// Disconnected, its slot not yet given back.
		bool m_bLeaving = false;
		bool IsPlaying() const { return !m_bConsole && !m_bLeaving; }
	};
	// The remote console sends these numbers.
	enum eResourceState : uint8_t
	{
		RESOURCE_STOPPED = 0,
		RESOURCE_RUNNING = 1,
		RESOURCE_FAILED = 2,
	};
	struct tResource
	{
		std::string m_strName;
		eResourceState m_State = RESOURCE_STOPPED;
		std::string m_strFailure;
	};

	// Every occupied slot in slot order, the console's too.
	std::vector<tPlayer> m_Players;
	int32_t m_iPlayerCount = 0;
	// Sorted by name.
	std::vector<tResource> m_Resources;
	std::vector<std::pair<std::string, std::string>> m_Rules;
	uint32_t m_uiProtocolNumber = 0;
	bool m_bHasConsole = false;
	// On the monotonic clock, milliseconds.
	uint64_t m_ullStartedMs = 0;
	// The work of each frame so far, in microseconds; no frames yet when the count is 0.
	uint64_t m_ullFrames = 0;
	uint64_t m_ullFrameP50 = 0, m_ullFrameP99 = 0, m_ullFrameMax = 0;

	size_t CountPlaying() const
	{
		size_t count = 0;
		for (const tPlayer& player : m_Players)
			count += player.IsPlaying() ? 1 : 0;
		return count;
	}
};

class IServerControl
{
public:
	virtual Astrel3D::Context* GetContext() const = 0;
	virtual const tServerSettings& GetSettings() const = 0;
	// Taken by the frame at least once a second and at once after a join, a departure or a rule
	// change; for what is shown.
	virtual const tServerSnapshot& GetSnapshot() const = 0;
	// Taken now, on the main thread; for what acts on it.
	virtual tServerSnapshot TakeSnapshot() const = 0;
	virtual CPasswordChecker& GetPasswordChecker() = 0;
	virtual CBanList& GetBanList() = 0;
	// Runs a line as the console, its replies going to the logger given; false when no command
	// has the line's first word.
	virtual bool RunAsConsole(const char* szLine, Astrel3D::Logger* pReplies) = 0;
	// Disconnects the player in the slot for the reason; false when no player is there.
	virtual bool DisconnectPlayer(int32_t iIndex, uint32_t uiReason) = 0;

protected:
	~IServerControl() = default;
};
