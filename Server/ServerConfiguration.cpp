#include "Server/ServerConfiguration.h"

#include <pugixml.hpp>

#include <vector>

// server.xml is a few kilobytes; anything this large is not a configuration file.
static constexpr long MAX_CONFIG_SIZE = 16 * 1024 * 1024;

CServerConfiguration::CServerConfiguration() : m_pDocument(new pugi::xml_document())
{
}

CServerConfiguration::~CServerConfiguration() = default;

bool CServerConfiguration::Load(FILE* pFile)
{
	if (!pFile || fseek(pFile, 0, SEEK_END) != 0)
		return false;
	long size = ftell(pFile);
	if (size <= 0 || size > MAX_CONFIG_SIZE || fseek(pFile, 0, SEEK_SET) != 0)
		return false;
	std::vector<char> buffer(static_cast<size_t>(size));
	if (fread(buffer.data(), 1, buffer.size(), pFile) != buffer.size())
		return false;
	pugi::xml_parse_result result = m_pDocument->load_buffer(buffer.data(), buffer.size(), pugi::parse_default);
	return result && m_pDocument->document_element();
}

pugi::xml_node CServerConfiguration::GetRoot() const
{
	return m_pDocument->document_element();
}
