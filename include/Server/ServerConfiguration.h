// The parsed server.xml. Element names are matched case-insensitively.
#pragma once

#include <cstdio>
#include <memory>

namespace pugi {
class xml_document;
class xml_node;
}

class CServerConfiguration
{
public:
	CServerConfiguration();
	~CServerConfiguration();

	// False when the text is not a well-formed document with a root element.
	bool Load(FILE* pFile);
	pugi::xml_node GetRoot() const;

private:
	std::unique_ptr<pugi::xml_document> m_pDocument;
};
