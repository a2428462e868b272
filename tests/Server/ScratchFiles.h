// Files and folders of a test's own, on the real file system.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

// A new empty folder under /tmp, or empty when none could be made.
inline std::string MakeScratchFolder(const char* szTemplate = "/tmp/astrel-test-XXXXXX")
{
	std::string strTemplate = szTemplate;
	return mkdtemp(&strTemplate[0]) ? strTemplate : "";
}

// Writes a file, making the folders on its path.
inline void WriteHostFile(const std::string& strPath, const std::string& strContent)
{
	for (size_t i = 1; i < strPath.size(); ++i)
		if (strPath[i] == '/')
			mkdir(strPath.substr(0, i).c_str(), 0755);
	std::ofstream(strPath, std::ios::binary) << strContent;
}
