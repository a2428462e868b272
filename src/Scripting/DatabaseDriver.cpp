#include "Scripting/DatabaseDriver.h"

namespace Astrel3D {

std::string CDatabaseDriver::CheckResultSize(const tDatabaseResult& result, uint64_t ullBytes) const
{
	if (result.m_Rows.size() > m_Limits.m_uiMaxRows)
		return "the result has more than " + std::to_string(m_Limits.m_uiMaxRows) + " rows (dbmaxrows)";
	if (ullBytes > m_Limits.m_ullMaxResultBytes)
		return "the result holds more than " + std::to_string(m_Limits.m_ullMaxResultBytes) + " bytes";
	return std::string();
}

std::string CDatabaseDriver::TimeLimitError() const
{
	return "the statement ran longer than " + std::to_string(m_Limits.m_uiTimeLimitMs) + " ms (dbquerytimelimit)";
}

}
