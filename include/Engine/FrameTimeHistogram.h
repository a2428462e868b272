// How long the server's frames take: a fixed-bucket histogram that costs one increment a frame
// and answers percentiles without keeping samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Astrel3D {

class CFrameTimeHistogram
{
public:
	// 50 us buckets up to 100 ms; longer frames share the last bucket.
	static constexpr uint32_t BUCKET_US = 50;
	static constexpr std::size_t BUCKETS = 2001;

	void Add(uint64_t ullMicroseconds);
	void Reset();
	uint64_t GetCount() const { return m_ullCount; }
	uint64_t GetMaxMicroseconds() const { return m_ullMax; }
	uint64_t GetTotalMicroseconds() const { return m_ullTotal; }
	// The upper edge of the bucket holding the given percentile (0 to 100), in microseconds; 0 when empty.
	uint64_t GetPercentileMicroseconds(double dPercentile) const;
	// Frames at or below a bucket's upper edge (exact on edges), for exporters of cumulative buckets.
	uint64_t CountAtOrBelow(uint64_t ullMicroseconds) const;

private:
	std::array<uint64_t, BUCKETS> m_Buckets{};
	uint64_t m_ullCount = 0;
	uint64_t m_ullMax = 0;
	uint64_t m_ullTotal = 0;
};

}
