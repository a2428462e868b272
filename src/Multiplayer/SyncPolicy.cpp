/*
 * Builds the distance bands that set how many rounds pass between syncs: EveryRound makes one band
 * that reaches any distance and syncs each round, and ParseSyncBands reads bands from text.
 */
#include "Multiplayer/SyncPolicy.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Astrel3D {

tSyncPolicy tSyncPolicy::EveryRound()
{
	tSyncPolicy policy;
	policy.m_Bands.push_back({INFINITY, 1});
	return policy;
}

bool ParseSyncBands(const char* szText, std::vector<tSyncBand>* pBands)
{
	if (!szText)
		return false;
	std::vector<tSyncBand> bands;
	const char* p = szText;
	for (;;)
	{
		while (*p == ' ' || *p == ',' || *p == '\t')
			++p;
		if (!*p)
			break;
		// Nothing may follow the band that reaches any distance.
		if (!bands.empty() && std::isinf(bands.back().m_fDistance))
			return false;
		float fDistance = INFINITY;
		char* pEnd = nullptr;
		// Text such as "50:1, 200:3, *:10" gives bands ending at 50 and 200 and a last one, marked
		// '*', that reaches any distance.
		if (*p == '*')
			pEnd = const_cast<char*>(p + 1);
		else
		{
			// Written as !(x > 0) so a NaN fails too; a parsed "inf" fails the 1e6 bound.
			fDistance = std::strtof(p, &pEnd);
			// Finite, positive, beyond the band before, and no further than the world reaches.
			if (pEnd == p || !(fDistance > 0.0f) || fDistance > 1e6f || (!bands.empty() && !(fDistance > bands.back().m_fDistance)))
				return false;
		}
		// A digit must follow ':' directly, so strtol never takes a sign or a leading space; the
		// count must be 1 to 255.
		if (*pEnd != ':' || pEnd[1] < '0' || pEnd[1] > '9')
			return false;
		const char* pRounds = pEnd + 1;
		errno = 0;
		long lEvery = std::strtol(pRounds, &pEnd, 10);
		if (errno || lEvery < 1 || lEvery > 255 || (*pEnd && *pEnd != ' ' && *pEnd != ',' && *pEnd != '\t'))
			return false;
		bands.push_back({fDistance, static_cast<uint32_t>(lEvery)});
		p = pEnd;
	}
	// Text without a closing '*' band is rejected, and *pBands is left untouched on every failure.
	if (bands.empty() || !std::isinf(bands.back().m_fDistance))
		return false;
	*pBands = std::move(bands);
	return true;
}

}
