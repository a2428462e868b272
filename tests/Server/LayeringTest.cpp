// The server class is reached only by the server's own files; the side services see it through
// IServerControl. Checked over the sources, following includes, so a header in between does not
// hide a reach back into the server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Root of the source tree, taken from the ASTREL_SOURCE_DIR macro the build supplies. Every path
// below is joined onto it.
const std::string SOURCE_DIR = ASTREL_SOURCE_DIR;

// Walks strDir/strRelative depth first and appends each .h or .cpp file as a path relative to
// strDir, such as "src/Server/Main.cpp", so names match the "include/..." form IncludesOf returns.
// A folder that cannot be opened adds nothing.
void ListSources(const std::string& strDir, const std::string& strRelative, std::vector<std::string>& out)
{
	DIR* pDir = opendir((strDir + "/" + strRelative).c_str());
	if (!pDir)
		return;
	while (dirent* pEntry = readdir(pDir))
	{
		std::string strName = pEntry->d_name;
		if (strName == "." || strName == "..")
			continue;
		std::string strPath = strRelative.empty() ? strName : strRelative + "/" + strName;
		struct stat st;
		// stat follows links, so a linked folder is walked too; an entry it cannot read is
		// skipped.
		if (stat((strDir + "/" + strPath).c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode))
			ListSources(strDir, strPath, out);
		else if (std::regex_match(strName, std::regex(R"(.*\.(h|cpp))")))
			out.push_back(strPath);
	}
	closedir(pDir);
}

// The project headers a file includes, as paths from the source folder.
std::vector<std::string> IncludesOf(const std::string& strFile)
{
	std::ifstream file(SOURCE_DIR + "/" + strFile);
	std::vector<std::string> includes;
	std::string strLine;
	static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
	std::smatch match;
	while (std::getline(file, strLine))
		if (std::regex_search(strLine, match, include))
		{
			// Quoted includes are looked up under include/ alone. One that is not there, such as a
			// header beside the including file, is dropped and not followed.
			std::string strPath = "include/" + match[1].str();
			struct stat st;
			if (stat((SOURCE_DIR + "/" + strPath).c_str(), &st) == 0)
				includes.push_back(strPath);
		}
	return includes;
}

// Tells whether strFile includes strTarget directly or through any chain of project headers. known
// keeps finished answers across all roots, so a shared header is read once per run. visiting is
// the current chain, and meeting a file already on it returns false, which ends include cycles.
bool Reaches(const std::string& strFile, const std::string& strTarget, std::map<std::string, bool>& known, std::set<std::string>& visiting)
{
	auto found = known.find(strFile);
	if (found != known.end())
		return found->second;
	if (!visiting.insert(strFile).second)
		return false;
	bool bReaches = false;
	for (const std::string& strInclude : IncludesOf(strFile))
		if (strInclude == strTarget || Reaches(strInclude, strTarget, known, visiting))
			bReaches = true;
	visiting.erase(strFile);
	// Recorded only once the file has left the chain, after all its includes were followed.
	known[strFile] = bReaches;
	return bReaches;
}

// Judged by file name alone, whatever the folder: "GTAServerElements.cpp" and "Main.cpp" count as
// the server's, "ServerHelper.cpp" does not.
bool IsServerOwnFile(const std::string& strPath)
{
	std::string strName = strPath.substr(strPath.rfind('/') + 1);
	static const std::regex own(R"((BaseServer|GTAServer)[A-Za-z]*\.(h|cpp)|Main\.cpp|ServerCommandHandlers\.cpp|ServerResourceMgr\.cpp)");
	return std::regex_match(strName, own);
}

}

TEST(Layering, OnlyTheServersOwnFilesIncludeTheServerClass)
{
	std::vector<std::string> files;
	for (const char* szDir : {"include", "src", "Server", "tools", "bench"})
		ListSources(SOURCE_DIR, szDir, files);
	// Fewer than 101 files means SOURCE_DIR is wrong, and an empty offender list would then prove
	// nothing.
	ASSERT_GT(files.size(), 100u) << "sources not found under " << SOURCE_DIR;
	std::map<std::string, bool> known;
	std::vector<std::string> offenders;
	for (const std::string& strFile : files)
	{
		// A fresh chain for each root, while known is shared by all of them.
		std::set<std::string> visiting;
		if (!IsServerOwnFile(strFile) && Reaches(strFile, "include/Server/BaseServer.h", known, visiting))
			offenders.push_back(strFile);
	}
	EXPECT_TRUE(offenders.empty()) << "reach the server class: " << ::testing::PrintToString(offenders);
}
