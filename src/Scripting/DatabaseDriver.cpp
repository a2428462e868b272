#include "Scripting/DatabaseDriver.h"

namespace Astrel3D {

namespace {

// What one value costs beyond its text or blob, here and once made a script value in its row's
// map: without it, many columns of many rows of small values fit every other limit.
constexpr uint64_t VALUE_BYTES = 128;

}

std::string CDatabaseDriver::CheckResultSize(const tDatabaseResult& result, uint64_t ullBytes) const
{
	if (result.m_Rows.size() > m_Limits.m_uiMaxRows)
		return "the result has more than " + std::to_string(m_Limits.m_uiMaxRows) + " rows (dbmaxrows)";
	uint64_t ullValues = static_cast<uint64_t>(result.m_Rows.size()) * result.m_Columns.size();
	if (ullBytes + ullValues * VALUE_BYTES > m_Limits.m_ullMaxResultBytes)
		return "the result holds more than " + std::to_string(m_Limits.m_ullMaxResultBytes) + " bytes (its text and blobs, and " +
			std::to_string(VALUE_BYTES) + " for each value)";
	return std::string();
}

std::string CDatabaseDriver::TimeLimitError() const
{
	return "the statement ran longer than " + std::to_string(m_Limits.m_uiTimeLimitMs) + " ms (dbquerytimelimit)";
}

}
