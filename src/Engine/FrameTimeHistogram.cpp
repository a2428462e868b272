/*
 * Collects frame durations in microseconds into fixed-width buckets, and keeps their count, total
 * and largest value. Percentile and at-or-below queries are answered from the bucket counts alone,
 * so their answers are bucket upper bounds capped at the recorded maximum. Reset returns every
 * field to a default-constructed histogram.
 */
#include "Engine/FrameTimeHistogram.h"

#include <algorithm>
#include <cmath>

namespace Astrel3D {

void CFrameTimeHistogram::Add(uint64_t ullMicroseconds)
{
	// Bucket i holds durations in (i*BUCKET_US, (i+1)*BUCKET_US], and zero goes to bucket 0. If
	// BUCKET_US were 1000, then 1000 lands in bucket 0 and 1001 in bucket 1. Anything past the
	// range is counted in the last bucket.
	size_t bucket = ullMicroseconds == 0 ? 0 : static_cast<size_t>((ullMicroseconds - 1) / BUCKET_US);
	++m_Buckets[std::min(bucket, BUCKETS - 1)];
	++m_ullCount;
	m_ullTotal += ullMicroseconds;
	m_ullMax = std::max(m_ullMax, ullMicroseconds);
}

void CFrameTimeHistogram::Reset()
{
	*this = CFrameTimeHistogram();
}

uint64_t CFrameTimeHistogram::GetPercentileMicroseconds(double dPercentile) const
{
	if (m_ullCount == 0)
		return 0;
	double dClamped = std::min(100.0, std::max(0.0, dPercentile));
	// Nearest-rank method: the smallest rank covering the percentile, never below 1. The 50th
	// percentile of 3 samples is rank ceil(1.5) = 2.
	uint64_t ullRank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(dClamped / 100.0 * static_cast<double>(m_ullCount))));
	uint64_t ullSeen = 0;
	for (size_t i = 0; i < BUCKETS; ++i)
	{
		ullSeen += m_Buckets[i];
		if (ullSeen >= ullRank)
			return i == BUCKETS - 1 ? m_ullMax : std::min<uint64_t>(m_ullMax, (i + 1) * BUCKET_US);
	}
	return m_ullMax;
}

uint64_t CFrameTimeHistogram::CountAtOrBelow(uint64_t ullMicroseconds) const
{
	// Only whole buckets whose upper bound is at or below the query are counted, so a bucket that
	// straddles it is left out.
	if (ullMicroseconds >= m_ullMax)
		return m_ullCount;
	uint64_t ullCount = 0;
	for (size_t i = 0; i < BUCKETS - 1 && (i + 1) * BUCKET_US <= ullMicroseconds; ++i)
		ullCount += m_Buckets[i];
	return ullCount;
}

}
