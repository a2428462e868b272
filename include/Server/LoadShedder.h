// Decides how much sync to shed from how busy the server is: the share of each second its frames
// spent working, the network thread spent servicing the transport, or its threads spent waiting
// for a core (a server held to a share of a core is idle in its own count and still behind),
// whichever is more. A mostly busy second raises the level a step, a mostly idle one lowers it,
// so a short spike costs one second of thinner sync and the level never flaps per frame.
#pragma once

#include <cstdint>

namespace Astrel3D {

class CLoadShedder
{
public:
	explicit CLoadShedder(uint32_t uiMaxLevel) : m_uiMaxLevel(uiMaxLevel) {}

	static constexpr uint64_t WINDOW_MS = 1000;
	static constexpr uint32_t RAISE_AT_PERCENT = 80;
	static constexpr uint32_t LOWER_AT_PERCENT = 40;

	// One frame's work, ending at ullNowMs, the network thread's busy time in all so far and the
	// time the server's threads waited for a core in all so far (microseconds); true when this
	// closed a window and changed the level.
	bool AddFrame(uint64_t ullNowMs, uint64_t ullWorkMicroseconds, uint64_t ullNetworkBusyTotal = 0, uint64_t ullWaitTotal = 0);
	uint32_t GetLevel() const { return m_uiLevel; }
	// The busy shares of the last whole window, in percent.
	uint32_t GetBusyPercent() const { return m_uiBusyPercent; }
	uint32_t GetNetworkBusyPercent() const { return m_uiNetworkBusyPercent; }
	uint32_t GetWaitPercent() const { return m_uiWaitPercent; }

private:
	uint32_t m_uiMaxLevel;
	uint32_t m_uiLevel = 0;
	uint32_t m_uiBusyPercent = 0;
	uint32_t m_uiNetworkBusyPercent = 0;
	uint32_t m_uiWaitPercent = 0;
	uint64_t m_ullNetworkBusyAtStart = 0;
	uint64_t m_ullWaitAtStart = 0;
	uint64_t m_ullWindowStart = 0;
	uint64_t m_ullBusyMicroseconds = 0;
};

}
