/*
 * Builds a Prometheus text-format exposition in one string. Family writes a metric's HELP and TYPE
 * lines, and Sample then adds one line per labelled value, so each family's samples follow its own
 * Family call. Help text escapes backslash and newline; label values also escape the double quote,
 * so a"b is written as a\"b.
 */
#include "Server/MetricsWriter.h"

#include <cmath>
#include <cstdio>

void CMetricsWriter::Family(const char* szName, const char* szType, const char* szHelp)
{
	m_strText += "# HELP ";
	m_strText += szName;
	m_strText += ' ';
	for (const char* p = szHelp; *p; ++p)
	{
		if (*p == '\\')
			m_strText += "\\\\";
		else if (*p == '\n')
			m_strText += "\\n";
		else
			m_strText += *p;
	}
	m_strText += "\n# TYPE ";
	m_strText += szName;
	m_strText += ' ';
	m_strText += szType;
	m_strText += '\n';
}

std::string CMetricsWriter::EscapeLabelValue(const std::string& strValue)
{
	std::string strOut;
	strOut.reserve(strValue.size());
	for (char c : strValue)
	{
		if (c == '\\')
			strOut += "\\\\";
		else if (c == '"')
			strOut += "\\\"";
		else if (c == '\n')
			strOut += "\\n";
		else
			strOut += c;
	}
	return strOut;
}

void CMetricsWriter::WriteName(const char* szName, const tLabels& labels)
{
	m_strText += szName;
	if (labels.empty())
		return;
	m_strText += '{';
	for (size_t i = 0; i < labels.size(); ++i)
	{
		if (i)
			m_strText += ',';
		m_strText += labels[i].first;
		m_strText += "=\"";
		m_strText += EscapeLabelValue(labels[i].second);
		m_strText += '"';
	}
	m_strText += '}';
}

void CMetricsWriter::Sample(const char* szName, const tLabels& labels, uint64_t ullValue)
{
	WriteName(szName, labels);
	m_strText += ' ';
	m_strText += std::to_string(ullValue);
	m_strText += '\n';
}

void CMetricsWriter::Sample(const char* szName, const tLabels& labels, double dValue)
{
	WriteName(szName, labels);
	char szValue[64];
	// NaN and the infinities use the format's own spellings; other values use %.17g, which gives
	// enough digits to read back the same double, so 0.1 prints as 0.10000000000000001.
	if (std::isnan(dValue))
		std::snprintf(szValue, sizeof(szValue), "NaN");
	else if (std::isinf(dValue))
		std::snprintf(szValue, sizeof(szValue), dValue > 0 ? "+Inf" : "-Inf");
	else
		std::snprintf(szValue, sizeof(szValue), "%.17g", dValue);
	m_strText += ' ';
	m_strText += szValue;
	m_strText += '\n';
}
