/*
 * Reads a tar archive from a stream into a read-only tree of folders and files. Read scans the
 * 512-byte headers, checks each checksum, and records regular files and folders with their data
 * offset and size. BuildTree then splits each recorded path into a folder tree keyed by name,
 * lowercased when the archive is case-insensitive. Walk follows a path through that tree for Open,
 * Exists and Enumerate. Open returns a stream limited to one member's bytes in the shared source
 * stream, so Read must succeed before anything can be opened.
 */
#include "Engine/TARArchive.h"

#include <cstring>

namespace Astrel3D {

static constexpr size_t BLOCK_SIZE = 512;

// Folds only ASCII A-Z and passes every other byte through, so case-insensitive lookups match only
// ASCII letters without regard to case.
static std::string Lower(const std::string& str)
{
	std::string out = str;
	for (char& c : out)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	return out;
}

// Splits on '/' and drops empty parts and ".", so "/a//./b/" gives {a, b} and a null or empty path
// gives nothing; ".." is kept as an ordinary name.
static std::vector<std::string> SplitPath(const char* szPath)
{
	std::vector<std::string> parts;
	std::string strPart;
	for (const char* p = szPath ? szPath : ""; ; ++p)
	{
		if (*p == '/' || *p == '\0')
		{
			if (!strPart.empty() && strPart != ".")
				parts.push_back(strPart);
			strPart.clear();
			if (!*p)
				break;
		}
		else
			strPart += *p;
	}
	return parts;
}

// An octal field: digits, then NUL or spaces. False on anything else or on overflow.
static bool ParseOctal(const unsigned char* pField, size_t length, uint64_t* pValue)
{
	uint64_t value = 0;
	size_t i = 0;
	while (i < length && pField[i] == ' ')
		++i;
	for (; i < length && pField[i] >= '0' && pField[i] <= '7'; ++i)
	{
		// If any of the top three bits is set, value * 8 would exceed 64 bits, so the parse fails
		// before the value can wrap.
		if (value >> 61)
			return false;
		value = value * 8 + static_cast<uint64_t>(pField[i] - '0');
	}
	for (; i < length; ++i)
		if (pField[i] != '\0' && pField[i] != ' ')
			return false;
	*pValue = value;
	return true;
}

// The checksum field at offsets 148-155 counts as eight spaces. Both the unsigned and the signed
// byte sums are accepted, because tar writers differ on which one they store.
static bool ChecksumMatches(const unsigned char* pHeader)
{
	uint64_t stored;
	if (!ParseOctal(pHeader + 148, 8, &stored))
		return false;
	int64_t unsignedSum = 0, signedSum = 0;
	for (size_t i = 0; i < BLOCK_SIZE; ++i)
	{
		unsigned char c = (i >= 148 && i < 156) ? ' ' : pHeader[i];
		unsignedSum += c;
		signedSum += static_cast<signed char>(c);
	}
	return static_cast<int64_t>(stored) == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

CTARArchive::CDirectoryEntry::CDirectoryEntry(const std::string& strName, bool bCaseSensitive)
	: m_strName(strName), m_bCaseSensitive(bCaseSensitive)
{
	m_bFolder = true;
}

std::string CTARArchive::CDirectoryEntry::Key(const std::string& strName) const
{
	return m_bCaseSensitive ? strName : Lower(strName);
}

CTARArchive::CEntry* CTARArchive::CDirectoryEntry::Find(const std::string& strName) const
{
	auto it = m_Children.find(Key(strName));
	return it == m_Children.end() ? nullptr : it->second.get();
}

// Refuses a name whose key already exists, so with case folding "A" and "a" cannot both be added
// and the first one stays; the display name keeps the original case for Enumerate.
bool CTARArchive::CDirectoryEntry::Add(const std::string& strName, std::unique_ptr<CEntry> pEntry)
{
	std::string strKey = Key(strName);
	if (m_Children.count(strKey))
		return false;
	m_Children.emplace(strKey, std::move(pEntry));
	m_DisplayNames.emplace(strKey, strName);
	return true;
}

CTARArchive::CTARArchive(bool bCaseSensitive)
	: m_bCaseSensitive(bCaseSensitive), m_pRoot(new CDirectoryEntry("", bCaseSensitive))
{
}

bool CTARArchive::Read(Stream* pStream)
{
	// Each call starts again from an empty tree and an empty entry list.
	m_Entries.clear();
	m_pRoot.reset(new CDirectoryEntry("", m_bCaseSensitive));
	m_pStream = pStream;
	if (!pStream)
		return false;

	unsigned char header[BLOCK_SIZE];
	for (;;)
	{
		if (pStream->Read(header, BLOCK_SIZE) != BLOCK_SIZE)
			break;
		bool bZero = true;
		for (unsigned char c : header)
			if (c)
			{
				bZero = false;
				break;
			}
		// An all-zero block marks the end of the archive.
		if (bZero)
			break;
		// A bad checksum drops the stream and every entry read so far, and Read fails.
		if (!ChecksumMatches(header))
		{
			m_pStream.SetNull();
			m_Entries.clear();
			return false;
		}
		uint64_t size = 0, modified = 0;
		ParseOctal(header + 124, 12, &size);
		ParseOctal(header + 136, 12, &modified);
		char type = static_cast<char>(header[156]);
		// A NUL type counts as a regular file. Only regular files ('0') and folders ('5') are
		// recorded, but every member's data is skipped below.
		if (type == '\0')
			type = '0';
		if (type == '0' || type == '5')
		{
			tEntry entry;
			std::string strName(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 100));
			// POSIX ustar keeps the leading folders in a prefix field; GNU's magic has two spaces and no prefix.
			if (std::memcmp(header + 257, "ustar\0", 6) == 0 && header[345])
				strName = std::string(reinterpret_cast<const char*>(header + 345), strnlen(reinterpret_cast<const char*>(header + 345), 155)) + "/" + strName;
			snprintf(entry.m_szName, sizeof(entry.m_szName), "%s", strName.c_str());
			entry.m_Type = type;
			// The member's data starts right after its header, which is where the stream now
			// stands.
			entry.m_DataOffset = pStream->Tell();
			entry.m_Size = type == '5' ? 0 : size;
			entry.m_ModifiedTime = modified;
			m_Entries.push_back(entry);
		}
		// Data is padded to whole blocks, so a size of 700 is skipped as 1024 bytes.
		uint64_t padded = (size + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
		if (padded > static_cast<uint64_t>(INT64_MAX) || !pStream->Seek(static_cast<int64_t>(padded), SEEK_ORIGIN_CURRENT))
		{
			// A member that runs past the end is cut off; the ones before it stay.
			if (!m_Entries.empty() && m_Entries.back().m_DataOffset == pStream->Tell())
				m_Entries.pop_back();
			break;
		}
	}
	BuildTree();
	return true;
}

void CTARArchive::BuildTree()
{
	for (size_t i = 0; i < m_Entries.size(); ++i)
	{
		std::vector<std::string> parts = SplitPath(m_Entries[i].m_szName);
		if (parts.empty())
			continue;
		bool bFolder = m_Entries[i].m_Type == '5';
		CDirectoryEntry* pFolder = m_pRoot.get();
		// A folder member creates every part of its path; a file creates all but the last part,
		// which is its own name.
		size_t folderParts = bFolder ? parts.size() : parts.size() - 1;
		bool bBroken = false;
		for (size_t k = 0; k < folderParts; ++k)
		{
			CEntry* pChild = pFolder->Find(parts[k]);
			if (!pChild)
			{
				CDirectoryEntry* pNew = new CDirectoryEntry(parts[k], m_bCaseSensitive);
				// Missing intermediate folders are created on the way, so a file listed before its
				// folder still lands in the tree.
				pFolder->Add(parts[k], std::unique_ptr<CEntry>(pNew));
				pChild = pNew;
			}
			if (!pChild->m_bFolder)
			{
				// A file stands where a folder is needed: the member is skipped.
				bBroken = true;
				break;
			}
			pFolder = static_cast<CDirectoryEntry*>(pChild);
		}
		if (bBroken || bFolder)
			continue;
		std::unique_ptr<CEntry> pFile(new CEntry());
		pFile->m_EntryIndex = i;
		// Add refuses a second file with the same key, so the earlier member wins.
		pFolder->Add(parts.back(), std::move(pFile));
	}
}

// An empty path or "/" yields the root; a path that continues below a file fails.
CTARArchive::CEntry* CTARArchive::Walk(const char* szPath) const
{
	CEntry* pEntry = m_pRoot.get();
	for (const std::string& strPart : SplitPath(szPath))
	{
		if (!pEntry->m_bFolder)
			return nullptr;
		pEntry = static_cast<CDirectoryEntry*>(pEntry)->Find(strPart);
		if (!pEntry)
			return nullptr;
	}
	return pEntry;
}

Stream* CTARArchive::Open(const char* szPath, bool bWrite)
{
	// Writing is never allowed, and nothing opens until Read has kept a stream.
	if (bWrite || m_pStream.IsNull())
		return nullptr;
	CEntry* pEntry = Walk(szPath);
	if (!pEntry || pEntry->m_bFolder)
		return nullptr;
	const tEntry& entry = m_Entries[pEntry->m_EntryIndex];
	return new CStreamRangeStream(m_pStream, entry.m_DataOffset, entry.m_Size);
}

bool CTARArchive::Exists(const char* szPath, bool bFiles, bool bFolders)
{
	CEntry* pEntry = Walk(szPath);
	if (!pEntry)
		return false;
	return pEntry->m_bFolder ? bFolders : bFiles;
}

bool CTARArchive::Enumerate(const char* szPath, CFileMgr::EnumerateCallback pfnCallback, void* pUser)
{
	CEntry* pEntry = Walk(szPath);
	if (!pEntry || !pEntry->m_bFolder)
		return true;
	CDirectoryEntry* pFolder = static_cast<CDirectoryEntry*>(pEntry);
	for (const auto& child : pFolder->m_Children)
	{
		// The path is passed on as given, or as "/" when null. Enumerate returns false only when
		// the callback stops it.
		const std::string& strName = pFolder->m_DisplayNames[child.first];
		CFileMgr::tDirectoryEntry entry = {szPath ? szPath : "/", strName.c_str(), !child.second->m_bFolder, child.second->m_bFolder};
		if (!pfnCallback(&entry, pUser))
			return false;
	}
	return true;
}

}
