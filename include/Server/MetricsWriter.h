// Writes the Prometheus text exposition format: one HELP and TYPE header per family, then its
// samples, label values escaped.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CMetricsWriter
{
public:
	using tLabels = std::vector<std::pair<std::string, std::string>>;

	// Starts a family; szType is "counter", "gauge" or "histogram".
	void Family(const char* szName, const char* szType, const char* szHelp);
	void Sample(const char* szName, const tLabels& labels, uint64_t ullValue);
	void Sample(const char* szName, const tLabels& labels, double dValue);
	void Sample(const char* szName, uint64_t ullValue) { Sample(szName, tLabels(), ullValue); }
	void Sample(const char* szName, double dValue) { Sample(szName, tLabels(), dValue); }

	const std::string& GetText() const { return m_strText; }

	// Backslash, double quote and line feed escaped as the format wants them.
	static std::string EscapeLabelValue(const std::string& strValue);

private:
	void WriteName(const char* szName, const tLabels& labels);

	std::string m_strText;
};
