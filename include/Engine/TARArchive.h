// A read-only TAR archive (POSIX ustar and GNU headers) as a file source.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/FileSystem.h"

namespace Astrel3D {

class CTARArchive : public CVirtualFileMgr
{
public:
	struct tEntry
	{
		char m_szName[256];
		char m_Type;
		uint64_t m_DataOffset;
		uint64_t m_Size;
		uint64_t m_ModifiedTime;
	};

	class CEntry
	{
	public:
		virtual ~CEntry() = default;
		bool m_bFolder = false;
		size_t m_EntryIndex = 0;
	};

	class CDirectoryEntry : public CEntry
	{
	public:
		CDirectoryEntry(const std::string& strName, bool bCaseSensitive);
		CEntry* Find(const std::string& strName) const;
		// False when the name is taken.
		bool Add(const std::string& strName, std::unique_ptr<CEntry> pEntry);

		std::string m_strName;
		bool m_bCaseSensitive;
		// Ordered by key, so enumeration is stable.
		std::map<std::string, std::unique_ptr<CEntry>> m_Children;
		std::map<std::string, std::string> m_DisplayNames;

	private:
		std::string Key(const std::string& strName) const;
	};

	explicit CTARArchive(bool bCaseSensitive = true);

	// Parses an archive; a checksum mismatch rejects it whole. A truncated archive
	// keeps the members read before the cut.
	bool Read(Stream* pStream);

	Stream* Open(const char* szPath, bool bWrite) override;
	Stream* Create(const char*) override { return nullptr; }
	bool Exists(const char* szPath, bool bFiles, bool bFolders) override;
	bool Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser) override;

	size_t GetEntryCount() const { return m_Entries.size(); }
	const tEntry& GetEntry(size_t index) const { return m_Entries[index]; }

private:
	CEntry* Walk(const char* szPath) const;
	void BuildTree();

	bool m_bCaseSensitive;
	Strong<Stream> m_pStream;
	std::vector<tEntry> m_Entries;
	std::unique_ptr<CDirectoryEntry> m_pRoot;
};

}
