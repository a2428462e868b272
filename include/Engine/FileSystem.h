// The virtual file system: host folders (and archives) joined under one tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Engine/AstrelStream.h"

namespace Astrel3D {

class CFileMgr
{
public:
	struct tDirectoryEntry
	{
		const char* m_szPath;
		const char* m_szName;
		bool m_bIsFile;
		bool m_bIsFolder;
	};
	// Returns true to go on, false to stop.
	typedef bool (*EnumerateCallback)(const tDirectoryEntry* pEntry, void* pUser);

	// Creates the parent folders and the file on the host; null on failure.
	static Stream* Create(const char* szHostPath);
};

class CVirtualFileMgr
{
public:
	virtual ~CVirtualFileMgr() = default;
	// Each returned stream carries one reference for the caller.
	virtual Stream* Open(const char* szPath, bool bWrite) = 0;
	virtual Stream* Create(const char* szPath) = 0;
	virtual bool Exists(const char* szPath, bool bFiles, bool bFolders) = 0;
	virtual bool Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser) = 0;
};

// True when a path has a ".." component. Mounted folders pass ".." to the host; callers that
// take paths from scripts or manifests refuse such paths with this.
bool PathEscapes(const char* szPath);

class CMountedPath : public CVirtualFileMgr
{
public:
	explicit CMountedPath(const char* szHostFolder);

	Stream* Open(const char* szPath, bool bWrite) override;
	Stream* Create(const char* szPath) override;
	bool Exists(const char* szPath, bool bFiles, bool bFolders) override;
	bool Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser) override;

	const std::string& GetHostFolder() const { return m_strHostFolder; }
	// The host path for a virtual path, or false when the path is refused.
	bool GetHostPath(const char* szPath, std::string& strOut) const;

private:
	std::string m_strHostFolder;
};

class CFileSystem : public CVirtualFileMgr
{
public:
	CFileSystem() = default;
	~CFileSystem() override;
	CFileSystem(const CFileSystem&) = delete;
	CFileSystem& operator=(const CFileSystem&) = delete;

	// Sources are searched in the order they were mounted.
	void Mount(std::unique_ptr<CVirtualFileMgr> pSource);
	size_t GetMountCount() const { return m_Sources.size(); }

	Stream* Open(const char* szPath, bool bWrite) override;
	Stream* Create(const char* szPath) override;
	bool Exists(const char* szPath, bool bFiles, bool bFolders) override;
	bool Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser) override;

	// The host folder of the first mounted folder that exists.
	bool ResolvePath(std::string& strOut);
	// Where a virtual path that exists lies on the host, in the first mounted folder that has it.
	bool GetHostPath(const char* szPath, std::string& strOut);

private:
	std::vector<std::unique_ptr<CVirtualFileMgr>> m_Sources;
};

}
