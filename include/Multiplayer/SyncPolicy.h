// How often each receiver gets an element's sync: by the distance from its player, within a
// budget of records per round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Astrel3D {

// An element nearer than m_fDistance (and beyond the band before) is due every m_uiEvery rounds.
struct tSyncBand
{
	float m_fDistance;
	uint32_t m_uiEvery;
};

struct tSyncPolicy
{
	// Increasing distances; the last reaches any distance, so a streamed element is never left out.
	std::vector<tSyncBand> m_Bands;
	// Records one receiver gets in a round at most; 0 for no limit.
	uint32_t m_uiBudget = 0;

	// Every element every round, without a limit.
	static tSyncPolicy EveryRound();
	// The rounds between records for an element this far away, squared; NaN (no position to
	// measure from) counts as the nearest. Thinning (0 to MAX_THINNING) sheds the far first: each
	// level up to FAR_THINNING doubles the rounds of every band past the first, and each level
	// beyond that doubles the nearest band's too (a crowd in one place has nothing far to shed).
	uint32_t EveryAtSquared(float fSquaredDistance, uint32_t uiThinning = 0) const
	{
		uiThinning = std::min(uiThinning, MAX_THINNING);
		uint32_t uiNear = uiThinning > FAR_THINNING ? uiThinning - FAR_THINNING : 0;
		if (m_Bands.empty())
			return 1u << uiNear;
		if (std::isnan(fSquaredDistance))
			return m_Bands.front().m_uiEvery << uiNear;
		size_t band = 0;
		while (band + 1 < m_Bands.size() && !(fSquaredDistance < m_Bands[band].m_fDistance * m_Bands[band].m_fDistance))
			++band;
		uint32_t uiEvery = m_Bands[band].m_uiEvery;
		return band > 0 ? uiEvery << uiThinning : uiEvery << uiNear;
	}
	static constexpr uint32_t FAR_THINNING = 3;
	static constexpr uint32_t MAX_THINNING = 5;
};

// Reads a band table written "100:1 300:2 *:4": DISTANCE:ROUNDS entries (spaces or commas between),
// distances increasing, rounds from 1 to 255, the last "*" for any distance. False, with the
// bands untouched, when the text is anything else.
bool ParseSyncBands(const char* szText, std::vector<tSyncBand>* pBands);

// Where an element's due rounds fall for a receiver: where (round + phase) % every is 0. Spread
// by hashing, so far elements created together do not all fall due in the same round.
inline uint32_t SyncPhase(uint32_t uiReceiver, uint32_t uiElement)
{
	uint32_t x = uiReceiver * 0x9E3779B1u ^ uiElement * 0x85EBCA77u;
	return x ^ (x >> 15);
}

}
