// A context like the server's: file system with the built-in archive, quiet console.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Engine/Context.h"
#include "Server/BuiltinArchive.h"

class ServerTestContext
{
public:
	// With a root folder, the server's files (resources, htdocs) live there.
	explicit ServerTestContext(const char* szRootFolder = nullptr)
	{
		m_Context.SetConsoleColours(false);
		m_Context.Initialise(szRootFolder);
		LoadTARArchive(&m_Context);
		Astrel3D::GGlobal.m_pContext = &m_Context;
	}
	~ServerTestContext()
	{
		for (const std::string& strFile : m_Files)
			unlink(strFile.c_str());
	}

	std::string WriteTemp(const std::string& strContent)
	{
		char szTemplate[] = "/tmp/astrel-config-XXXXXX";
		int fd = mkstemp(szTemplate);
		if (fd >= 0)
			close(fd);
		std::ofstream(szTemplate, std::ios::binary) << strContent;
		m_Files.push_back(szTemplate);
		return szTemplate;
	}

	Astrel3D::Context m_Context;
	std::vector<std::string> m_Files;
};
