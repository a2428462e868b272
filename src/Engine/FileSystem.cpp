/*
 * Maps absolute virtual paths onto host folders and hands out POSIX file streams for them.
 * CFileSystem keeps its sources in mount order, makes each path absolute, and asks the sources in
 * turn; the first one that answers wins. CMountedPath joins a virtual path onto its host folder
 * without confining "..", which callers check with PathEscapes first. Enumerate merges the
 * listings of all sources and reports each name once.
 */
#include "Engine/FileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <unordered_set>

namespace Astrel3D {

Stream* CFileMgr::Create(const char* szHostPath)
{
	if (!szHostPath || !*szHostPath)
		return nullptr;
	std::string strPath = szHostPath;
	size_t slash = strPath.find_last_of("/\\");
	// slash > 0 skips paths such as "/x", whose only folder is the root.
	if (slash != std::string::npos && slash > 0)
	{
		std::string strFolder = strPath.substr(0, slash);
		// Creates every prefix that ends at a separator, then the whole folder: for "a/b/c.txt"
		// that is mkdir("a") and then mkdir("a/b"). Failures, such as a folder that already
		// exists, are ignored, and fopen reports the outcome.
		for (size_t i = 1; i <= strFolder.size(); ++i)
		{
			if (i == strFolder.size() || strFolder[i] == '/' || strFolder[i] == '\\')
				mkdir(strFolder.substr(0, i).c_str(), 0755);
		}
	}
	// "wb+" truncates a file that already exists.
	FILE* pFile = fopen(szHostPath, "wb+");
	return pFile ? new CStandardStream(pFile) : nullptr;
}

bool PathEscapes(const char* szPath)
{
	if (!szPath)
		return false;
	const char* p = szPath;
	while (*p)
	{
		const char* pEnd = p;
		while (*pEnd && *pEnd != '/' && *pEnd != '\\')
			++pEnd;
		// Only a whole ".." component counts: "x/../y" escapes, while "..a" and "a.." do not.
		if (pEnd - p == 2 && p[0] == '.' && p[1] == '.')
			return true;
		// Steps past a separator but stays on the terminator, so the loop ends.
		p = *pEnd ? pEnd + 1 : pEnd;
	}
	return false;
}

CMountedPath::CMountedPath(const char* szHostFolder) : m_strHostFolder(szHostFolder ? szHostFolder : "")
{
}

bool CMountedPath::GetHostPath(const char* szPath, std::string& strOut) const
{
	// ".." goes to the host as it is: server.xml's paths are the operator's, and whoever takes
	// paths from scripts or manifests confines them first (PathEscapes).
	if (!szPath)
		return false;
	// With no host folder, the virtual path is used as the host path unchanged.
	if (m_strHostFolder.empty())
	{
		strOut = szPath;
		return true;
	}
	strOut = m_strHostFolder;
	char last = strOut.back();
	if (last != '/' && last != '\\')
		strOut += '/';
	// Leading slashes are dropped, so "/a" under "srv" becomes "srv/a" and not "srv//a".
	while (*szPath == '/')
		++szPath;
	strOut += szPath;
	return true;
}

Stream* CMountedPath::Open(const char* szPath, bool bWrite)
{
	std::string strHost;
	if (!GetHostPath(szPath, strHost))
		return nullptr;
	struct stat st;
	// fopen succeeds on folders; only regular files are streams.
	if (stat(strHost.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return nullptr;
	// "r+b" writes in place; it neither creates nor truncates the file.
	FILE* pFile = fopen(strHost.c_str(), bWrite ? "r+b" : "rb");
	return pFile ? new CStandardStream(pFile) : nullptr;
}

Stream* CMountedPath::Create(const char* szPath)
{
	std::string strHost;
	if (!GetHostPath(szPath, strHost))
		return nullptr;
	return CFileMgr::Create(strHost.c_str());
}

bool CMountedPath::Exists(const char* szPath, bool bFiles, bool bFolders)
{
	std::string strHost;
	if (!GetHostPath(szPath, strHost))
		return false;
	struct stat st;
	if (stat(strHost.c_str(), &st) != 0)
		return false;
	return (bFiles && S_ISREG(st.st_mode)) || (bFolders && S_ISDIR(st.st_mode));
}

bool CMountedPath::Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser)
{
	std::string strHost;
	// True means the callback never asked to stop; a missing folder just has nothing to list.
	if (!GetHostPath(szPath, strHost))
		return true;
	DIR* pDir = opendir(strHost.c_str());
	if (!pDir)
		return true;
	bool bContinue = true;
	while (bContinue)
	{
		dirent* pEntry = readdir(pDir);
		if (!pEntry)
			break;
		if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0)
			continue;
		std::string strEntry = strHost;
		if (strEntry.empty() || strEntry.back() != '/')
			strEntry += '/';
		strEntry += pEntry->d_name;
		struct stat st;
		if (stat(strEntry.c_str(), &st) != 0)
			continue;
		// m_szPath is the host folder here; CFileSystem::Enumerate swaps in the virtual path.
		CFileMgr::tDirectoryEntry entry = {strHost.c_str(), pEntry->d_name, S_ISREG(st.st_mode), S_ISDIR(st.st_mode)};
		bContinue = pfnCallback(&entry, pUser);
	}
	closedir(pDir);
	return bContinue;
}

static std::string MakeAbsolute(const char* szPath)
{
	if (!szPath)
		return "/";
	// A null path becomes "/", and "a" becomes "/a".
	return *szPath == '/' ? std::string(szPath) : std::string("/") + szPath;
}

CFileSystem::~CFileSystem() = default;

void CFileSystem::Mount(std::unique_ptr<CVirtualFileMgr> pSource)
{
	if (pSource)
		m_Sources.push_back(std::move(pSource));
}

Stream* CFileSystem::Open(const char* szPath, bool bWrite)
{
	std::string strPath = MakeAbsolute(szPath);
	for (const auto& pSource : m_Sources)
	{
		if (Stream* pStream = pSource->Open(strPath.c_str(), bWrite))
			return pStream;
	}
	return nullptr;
}

Stream* CFileSystem::Create(const char* szPath)
{
	std::string strPath = MakeAbsolute(szPath);
	for (const auto& pSource : m_Sources)
	{
		if (Stream* pStream = pSource->Create(strPath.c_str()))
			return pStream;
	}
	return nullptr;
}

bool CFileSystem::Exists(const char* szPath, bool bFiles, bool bFolders)
{
	std::string strPath = MakeAbsolute(szPath);
	for (const auto& pSource : m_Sources)
	{
		if (pSource->Exists(strPath.c_str(), bFiles, bFolders))
			return true;
	}
	return false;
}

namespace {
struct tEnumerateOnce
{
	std::unordered_set<std::string> m_Seen;
	const char* m_szVirtualPath;
	CFileMgr::EnumerateCallback m_pfnCallback;
	void* m_pUser;
	bool m_bStopped = false;
};

bool EnumerateOnce(const CFileMgr::tDirectoryEntry* pEntry, void* pUser)
{
	tEnumerateOnce* pState = static_cast<tEnumerateOnce*>(pUser);
	// Entries are matched by name only, so the first mounted source that lists a name hides the
	// same name in later sources, even if one is a file and the other a folder.
	if (!pState->m_Seen.insert(pEntry->m_szName).second)
		return true;
	CFileMgr::tDirectoryEntry entry = *pEntry;
	entry.m_szPath = pState->m_szVirtualPath;
	if (!pState->m_pfnCallback(&entry, pState->m_pUser))
	{
		pState->m_bStopped = true;
		return false;
	}
	return true;
}
}

bool CFileSystem::Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser)
{
	std::string strPath = MakeAbsolute(szPath);
	tEnumerateOnce state;
	// Entries carry the path as the caller gave it, not the absolute form.
	state.m_szVirtualPath = szPath ? szPath : "/";
	state.m_pfnCallback = pfnCallback;
	state.m_pUser = pUser;
	for (const auto& pSource : m_Sources)
	{
		// The source's return value is ignored; m_bStopped records whether the caller's callback
		// asked to stop.
		pSource->Enumerate(strPath.c_str(), &EnumerateOnce, &state);
		if (state.m_bStopped)
			return false;
	}
	return true;
}

bool CFileSystem::GetHostPath(const char* szPath, std::string& strOut)
{
	std::string strPath = MakeAbsolute(szPath);
	for (const auto& pSource : m_Sources)
	{
		CMountedPath* pMounted = dynamic_cast<CMountedPath*>(pSource.get());
		struct stat st;
		std::string strHost;
		// Only mounted sources are tried, and the first whose joined host path exists on disk is
		// returned.
		if (pMounted && pMounted->GetHostPath(strPath.c_str(), strHost) && stat(strHost.c_str(), &st) == 0)
		{
			strOut = strHost;
			return true;
		}
	}
	return false;
}

bool CFileSystem::ResolvePath(std::string& strOut)
{
	for (const auto& pSource : m_Sources)
	{
		CMountedPath* pMounted = dynamic_cast<CMountedPath*>(pSource.get());
		struct stat st;
		// Ignores strOut's incoming value and returns the host folder of the first mounted source
		// whose folder exists on disk.
		if (pMounted && stat(pMounted->GetHostFolder().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		{
			strOut = pMounted->GetHostFolder();
			return true;
		}
	}
	return false;
}

}
