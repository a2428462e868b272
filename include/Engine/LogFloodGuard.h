// Keeps a repeated log line from flooding the log: the same text is written at most once a
// second; the copies held back are counted and reported with the next one written, or by
// TakeOverdue once the second is over.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Astrel3D {

class CLogFloodGuard
{
public:
	static constexpr uint64_t WINDOW_MS = 1000;
	// Lines remembered at once; past it, new lines are written unguarded.
	static constexpr size_t MAX_LINES = 4096;

	// True when the line is to be written now; *pSuppressed is how many copies were held back
	// since it was last written.
	bool Admit(const std::string& strLine, uint64_t ullNowMs, uint32_t* pSuppressed);
	// Lines with copies held back whose second is over, and how many; their counts restart.
	std::vector<std::pair<std::string, uint32_t>> TakeOverdue(uint64_t ullNowMs);

private:
	struct tLine
	{
		uint64_t m_ullWrittenMs = 0;
		uint32_t m_uiSuppressed = 0;
	};
	std::mutex m_Lock;
	std::unordered_map<std::string, tLine> m_Lines;
};

}
