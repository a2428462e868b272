/*
 * Holds a loaded element tree of the server configuration and reads named values from it as text,
 * integers, floats and booleans, each with a default. Every getter goes through GetText. GetText
 * treats a missing root, a missing element and an empty element alike as no value, so the getter
 * then falls back to its default.
 */
#include "Server/ServerConfiguration.h"

#include <cstdlib>
#include <cstring>

using namespace Astrel3D;

CServerConfiguration::CServerConfiguration() = default;
CServerConfiguration::~CServerConfiguration() = default;

bool CServerConfiguration::Load(Stream* pStream, const char* szName)
{
	m_pRoot.reset(CElementChunk::Load(pStream, szName));
	return m_pRoot != nullptr;
}

const char* CServerConfiguration::GetText(const char* szName) const
{
	if (!m_pRoot)
		return nullptr;
	CElementChunk* pElement = m_pRoot->FindElement(szName);
	if (!pElement || pElement->m_Text.GetLength() == 0)
		return nullptr;
	return pElement->m_Text.GetString();
}

bool CServerConfiguration::HasValue(const char* szName) const
{
	return GetText(szName) != nullptr;
}

std::string CServerConfiguration::GetStringValue(const char* szName, const char* szDefault) const
{
	const char* szText = GetText(szName);
	return szText ? szText : (szDefault ? szDefault : "");
}

std::string CServerConfiguration::GetStringValue(const char* szName, const char* szDefault, size_t maxLength) const
{
	std::string str = GetStringValue(szName, szDefault);
	if (str.size() > maxLength)
		str.resize(maxLength);
	return str;
}

int32_t CServerConfiguration::GetInt32Value(const char* szName, int32_t iDefault) const
{
	const char* szText = GetText(szName);
	// Text that does not parse reads as 0 from strtol, not as the default: "abc" gives 0.
	return szText ? static_cast<int32_t>(std::strtol(szText, nullptr, 10)) : iDefault;
}

float CServerConfiguration::GetFloatValue(const char* szName, float fDefault) const
{
	const char* szText = GetText(szName);
	return szText ? std::strtof(szText, nullptr) : fDefault;
}

// Accepts only the exact lower-case words true and false or the digits 1 and 0. Anything else
// leaves *pValue untouched and returns false.
static bool ParseBool(const char* szText, bool* pValue)
{
	if (std::strcmp(szText, "true") == 0 || std::strcmp(szText, "1") == 0)
		*pValue = true;
	else if (std::strcmp(szText, "false") == 0 || std::strcmp(szText, "0") == 0)
		*pValue = false;
	else
		return false;
	return true;
}

bool CServerConfiguration::GetBoolValue(const char* szName, bool bDefault) const
{
	const char* szText = GetText(szName);
	bool bValue = bDefault;
	// Text that does not parse keeps bDefault, because ParseBool leaves bValue alone when it
	// fails.
	if (szText)
		ParseBool(szText, &bValue);
	return bValue;
}

bool ReadBoolAttribute(const CElementChunk* pElement, const char* szName, bool* pValue)
{
	const char* szText = pElement ? pElement->Attribute(szName) : nullptr;
	return szText && ParseBool(szText, pValue);
}
