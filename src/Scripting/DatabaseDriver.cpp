#include "Scripting/DatabaseDriver.h"

namespace Astrel3D {

uint64_t tDatabaseResult::CountBytes() const
{
	uint64_t ullBytes = 0;
	for (const std::vector<tDatabaseValue>& row : m_Rows)
		for (const tDatabaseValue& value : row)
			ullBytes += value.m_strData.size() + VALUE_BYTES;
	return ullBytes;
}

std::string CDatabaseDriver::CheckResultSize(const tDatabaseResult& result, uint64_t ullBytes) const
{
	if (result.m_Rows.size() > m_Limits.m_uiMaxRows)
		return "the result has more than " + std::to_string(m_Limits.m_uiMaxRows) + " rows (dbmaxrows)";
	uint64_t ullValues = static_cast<uint64_t>(result.m_Rows.size()) * result.m_Columns.size();
	if (ullBytes + ullValues * tDatabaseResult::VALUE_BYTES > m_Limits.m_ullMaxResultBytes)
		return "the result holds more than " + std::to_string(m_Limits.m_ullMaxResultBytes) + " bytes (its text and blobs, and " +
			std::to_string(tDatabaseResult::VALUE_BYTES) + " for each value)";
	return std::string();
}

std::string CDatabaseDriver::TimeLimitError() const
{
	return "the statement ran longer than " + std::to_string(m_Limits.m_uiTimeLimitMs) + " ms (dbquerytimelimit)";
}

}
