// Keeps a repeated log line from flooding the log: each text may come in a burst, then once a
// second; the copies held back are counted, and the count is written as a line of its own when
// the holding back ends (before the next copy written, or once the text has been quiet a second).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Astrel3D {

class CLogFloodGuard
{
public:
	static constexpr uint32_t BURST = 10;
	static constexpr uint64_t REFILL_MS = 1000;
	// Lines remembered at once; past it, new lines are written unguarded.
	static constexpr size_t MAX_LINES = 4096;

	struct tHeldBack
	{
		std::string m_strLine;
		int32_t m_iType = 0;
		uint32_t m_uiCount = 0;
	};

	// True when the line is to be written now; *pHeldBefore is how many copies were held back
	// since the last one written, to be reported first.
	bool Admit(const std::string& strLine, int32_t iType, uint64_t ullNowMs, uint32_t* pHeldBefore);
	// Lines with copies held back that have been quiet for a second, with their counts, which restart.
	std::vector<tHeldBack> TakeOverdue(uint64_t ullNowMs);
	// The line that reports copies held back.
	static std::string Report(const std::string& strLine, uint32_t uiCount);

private:
	struct tLine
	{
		// Copies that may still be written at once, in thousandths.
		uint64_t m_ullTokens = BURST * REFILL_MS;
		uint64_t m_ullUpdatedMs = 0;
		uint64_t m_ullLastHeldMs = 0;
		uint32_t m_uiHeld = 0;
		int32_t m_iType = 0;
	};
	void Refill(tLine& line, uint64_t ullNowMs);

	std::mutex m_Lock;
	std::unordered_map<std::string, tLine> m_Lines;
};

}
