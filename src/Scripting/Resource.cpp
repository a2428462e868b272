/*
 * Loads a resource from its folder or TAR archive, reads its meta.xml manifest, publishes its
 * client files under the htdocs folder, and starts and stops its scripts. LoadMeta reads the
 * dependencies, maps, scripts and client files into memory, and records any refusal in
 * m_strFailure. Start starts the dependencies, makes one environment per registered VM, publishes
 * files, runs the maps and scripts, and triggers OnResourceStart. Stop triggers OnResourceStop,
 * removes everything registered for the resource and destroys its environments; Restart stops,
 * reloads the manifest and starts again. ResolveOwnPath keeps relative paths inside the resource's
 * folder; absolute paths are open only to a privileged resource, and only for reading.
 */
#include "Scripting/Resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Engine/AstrelNative.h"
#include "Engine/BinaryWriter.h"
#include "Engine/CRC32Hash.h"
#include "Engine/Chunk.h"
#include "Engine/Digests.h"
#include "Engine/FileSystem.h"
#include "Engine/ReplacingFile.h"
#include "Engine/Scripting.h"
#include "Engine/TARArchive.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/KeyBinds.h"
#include "Scripting/ResourceMgr.h"
#include "Scripting/TimerHandlers.h"

namespace Astrel3D {

namespace {

// Checksums and copies go through one buffer, so big client files cost no heap per file.
constexpr size_t COPY_PIECE = 1u << 20;
// Shared by LoadMeta and UpdateHtDocs. Each use reads a piece into the buffer and consumes it
// before the next read.
uint8_t g_CopyBuffer[COPY_PIECE];

bool IsAbsolute(const char* szPath)
{
	// Either separator counts, so "\foo" is treated as absolute just like "/foo".
	return szPath[0] == '/' || szPath[0] == '\\';
}

// Paths from scripts and manifests never hold "..", wherever it stands.
bool HasDots(const char* szPath)
{
	// Example: "a..b.txt" is refused just as "../x" is.
	return std::strstr(szPath, "..") != nullptr;
}

std::string Clean(const std::string& strText)
{
	return CleanLogText(strText.c_str());
}

CScriptingVM* FindEngineOfWord(const CScripting* pScripting, const char* szWord)
{
	// Language words are compared without regard to case, so "Lua" finds lua.
	for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
		if (strcasecmp(pScripting->GetVMAt(i)->GetLanguage().m_szWord, szWord) == 0)
			return pScripting->GetVMAt(i);
	return nullptr;
}

// "javascript, lua or squirrel": the registered words, in alphabetical order.
std::string ListWords(const CScripting* pScripting)
{
	std::vector<std::string> words;
	for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
		words.push_back(pScripting->GetVMAt(i)->GetLanguage().m_szWord);
	// Example: one word gives "lua", and two words give "javascript or lua".
	if (words.empty())
		return "no language is registered";
	std::sort(words.begin(), words.end());
	std::string strList = words[0];
	for (size_t i = 1; i < words.size(); ++i)
		strList += (i + 1 == words.size() ? " or " : ", ") + words[i];
	return strList;
}

}

// A null name becomes an empty one.
CResource::CResource(CResourceMgr* pManager, const char* szName) : m_pManager(pManager), m_strName(szName ? szName : "")
{
}

std::string CResource::DescribeCaller(const CNativeState* pState)
{
	// Example result: "resource foo, scripts/main.lua:12". Without a caller location, only the
	// first part is returned.
	CResource* pResource = pState ? pState->GetResource() : nullptr;
	std::string strText = pResource ? "resource " + Clean(pResource->m_strName) : std::string("no resource");
	tScriptLocation location;
	if (!CScripting::GetCallerLocation(pState, location))
		return strText;
	std::string strFile = pResource ? pResource->RelativeName(location.m_strFile) : location.m_strFile;
	return strText + ", " + CleanLogText(strFile.c_str()) + ":" + std::to_string(location.m_uiLine);
}

std::string CResource::RelativeName(const std::string& strPath) const
{
	// Example: folder "resources/foo" and path "resources/foo/main.lua" give "main.lua". A path
	// outside the folder comes back unchanged.
	std::string strFolder = m_strFolderPath.empty() ? std::string() : JoinFolder("");
	if (!strFolder.empty() && strPath.compare(0, strFolder.size(), strFolder) == 0)
		return strPath.substr(strFolder.size());
	return strPath;
}

bool CResource::GetWatchedFiles(std::vector<CResourceWatcher::tFile>& files)
{
	// An archive changes as one file and is not watched; nor is a resource with no folder now.
	if (m_strFolderPath.empty() || m_pArchive || !m_strArchivePath.empty())
		return false;
	// Names that do not resolve, such as missing files, are left out of the list. The return of
	// true still marks the resource as watched.
	std::vector<std::string> names = {"meta.xml"};
	names.insert(names.end(), m_ManifestFiles.begin(), m_ManifestFiles.end());
	for (const std::string& strName : names)
	{
		std::string strHost;
		if (ResolveOwnPath(strName.c_str(), false, strHost))
			files.push_back({strHost, strName});
	}
	return true;
}

CResource::~CResource()
{
	ClearScripts();
	DestroyEnvironments();
}

ReflectedClass* CResource::GetReflectedClass()
{
	return m_pManager ? m_pManager->GetResourceClass() : nullptr;
}

void CResource::SetPaths(const std::string& strFolder, const std::string& strArchive)
{
	m_strFolderPath = strFolder;
	m_strArchivePath = strArchive;
}

void CResource::CloseArchive()
{
	m_pArchive.reset();
}

CScriptEnvironment* CResource::GetEnvironment(uint32_t uiKind) const
{
	// The environment array is indexed like the VMs, so the index of the VM with this script kind
	// picks the environment. The result is null when no VM has that kind or when its environment
	// was never made.
	CScripting* pScripting = m_pManager ? m_pManager->GetScripting() : nullptr;
	for (size_t i = 0; pScripting && i < pScripting->GetVMCount(); ++i)
		if (pScripting->GetVMAt(i)->GetLanguage().m_uiScriptKind == uiKind)
			return m_rgpEnvironments[i];
	return nullptr;
}

bool CResource::LoadFileSystem()
{
	// A folder takes precedence over an archive. An archive, once read, is kept until CloseArchive
	// or DestroyEnvironments.
	if (m_pArchive || !m_strFolderPath.empty())
		return true;
	if (m_strArchivePath.empty())
		return false;
	Strong<Stream> pStream = Adopt(m_pManager->GetContext()->GetFileSystem()->Open(m_strArchivePath.c_str(), false));
	if (!pStream)
		return false;
	std::unique_ptr<CTARArchive> pArchive(new CTARArchive());
	// A failed read leaves m_pArchive unset, so the next call tries again.
	if (!pArchive->Read(pStream))
		return false;
	m_pArchive = std::move(pArchive);
	return true;
}

std::string CResource::JoinFolder(const char* szPath) const
{
	std::string strPath = m_strFolderPath;
	// Example: "res/foo" with "main.lua" gives "res/foo/main.lua". An empty folder returns the
	// path alone.
	if (!strPath.empty() && strPath.back() != '/' && strPath.back() != '\\')
		strPath += '/';
	return strPath + szPath;
}

bool CResource::ResolveOwnPath(const char* szPath, bool bForWriting, std::string& strOut)
{
	std::string strFolder;
	CFileSystem* pFileSystem = m_pManager->GetContext()->GetFileSystem();
	if (m_strFolderPath.empty() || !pFileSystem || !pFileSystem->GetHostPath(m_strFolderPath.c_str(), strFolder))
		return false;
	// The root is resolved so that links in the folder's own path do not make every later
	// comparison fail.
	char* szRoot = realpath(strFolder.c_str(), nullptr);
	if (!szRoot)
		return false;
	std::string strRoot = szRoot;
	free(szRoot);
	// Matches a prefix and then checks for a separator. Root "/srv/foo" accepts "/srv/foo/a" but
	// not "/srv/foobar", and a root of "/" accepts any path.
	auto inside = [&](const std::string& strReal) {
		return strReal == strRoot || (strReal.size() > strRoot.size() && strReal.compare(0, strRoot.size(), strRoot) == 0 &&
			(strRoot.back() == '/' || strReal[strRoot.size()] == '/'));
	};
	std::vector<std::string> parts;
	// Splits on either separator, drops empty and "." parts, and refuses ".." anywhere. For
	// example, "a//./b\c" becomes a, b and c. A path with no parts left, such as "." or "/", is
	// refused.
	for (const char* p = szPath; *p;)
	{
		const char* pEnd = p;
		while (*pEnd && *pEnd != '/' && *pEnd != '\\')
			++pEnd;
		std::string strPart(p, static_cast<size_t>(pEnd - p));
		if (strPart == "..")
			return false;
		if (!strPart.empty() && strPart != ".")
			parts.push_back(strPart);
		p = *pEnd ? pEnd + 1 : pEnd;
	}
	if (parts.empty())
		return false;
	std::string strCurrent = strRoot;
	// Each part is checked as it is reached, so a link earlier in the path cannot lead the later
	// parts outside the root.
	for (size_t i = 0; i < parts.size(); ++i)
	{
		bool bLast = i + 1 == parts.size();
		std::string strNext = strCurrent + (strCurrent.back() == '/' ? "" : "/") + parts[i];
		struct stat st;
		if (lstat(strNext.c_str(), &st) != 0)
		{
			// Not there: a file to be made, or a folder made now, inside the folder it is named in.
			if (!bForWriting || errno != ENOENT)
				return false;
			// Once one part is missing, every later part is missing too. Writing therefore creates
			// each missing folder with mode 0755, and leaves the last part for the caller to
			// create.
			if (!bLast && mkdir(strNext.c_str(), 0755) != 0)
				return false;
			strCurrent = strNext;
			continue;
		}
		// Links are followed only to where they really lead, which must be inside too.
		char* szReal = realpath(strNext.c_str(), nullptr);
		if (!szReal)
			return false;
		std::string strReal = szReal;
		free(szReal);
		if (!inside(strReal))
			return false;
		// The walk continues from the resolved path, so strOut names the real location with links
		// resolved.
		strCurrent = strReal;
	}
	strOut = strCurrent;
	return true;
}

Stream* CResource::OpenFile(const char* szPath, bool bWrite)
{
	// Any ".." is refused before any lookup, even for a privileged absolute path.
	if (!szPath || !*szPath || !LoadFileSystem() || HasDots(szPath))
		return nullptr;
	if (IsAbsolute(szPath))
	{
		// The whole file system holds server.xml and other resources' scripts.
		if (bWrite || !m_bPrivileged)
			return nullptr;
		// Reads go through the engine's file system rather than the host one.
		return m_pManager->GetContext()->GetFileSystem()->Open(szPath, false);
	}
	if (m_pArchive)
		return bWrite ? nullptr : m_pArchive->Open(szPath, false);
	std::string strHost;
	struct stat st;
	// Only an existing regular file opens here, so a write through this path replaces a file that
	// is already there. New files go through CreateFile or SaveFile.
	if (!ResolveOwnPath(szPath, false, strHost) || stat(strHost.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return nullptr;
	if (bWrite)
		return CReplacingFile::Open(strHost, true);
	FILE* pFile = fopen(strHost.c_str(), "rb");
	return pFile ? new CStandardStream(pFile) : nullptr;
}

namespace {

// Passes everything to the stream it wraps, and keeps a count of the open ones.
class CCountedStream : public Stream
{
public:
	// The counter is shared, so it stays valid for as long as any counted stream holds it.
	CCountedStream(Stream* pInner, std::shared_ptr<int> pCount) : m_pInner(pInner), m_pCount(std::move(pCount)) { ++*m_pCount; }
	~CCountedStream() override { --*m_pCount; }
	size_t Read(void* pBuffer, size_t count) override { return m_pInner->Read(pBuffer, count); }
	size_t Write(const void* pData, size_t count) override { return m_pInner->Write(pData, count); }
	bool Seek(int64_t offset, int whence) override { return m_pInner->Seek(offset, whence); }
	uint64_t Tell() override { return m_pInner->Tell(); }
	uint64_t GetLength() override { return m_pInner->GetLength(); }
	bool SetModifiedTime(time_t time) override { return m_pInner->SetModifiedTime(time); }

private:
	Strong<Stream> m_pInner;
	std::shared_ptr<int> m_pCount;
};

}

Stream* CResource::CountScriptFile(Stream* pStream)
{
	if (!pStream)
		return nullptr;
	// The stream is adopted first, so a refused stream is released on return.
	Strong<Stream> pHeld = Adopt(pStream);
	if (*m_pScriptFiles >= MAX_SCRIPT_FILES)
	{
		// Streams no script holds any more close at the next collection.
		m_pManager->CollectGarbage();
		if (*m_pScriptFiles >= MAX_SCRIPT_FILES)
			return nullptr;
	}
	return new CCountedStream(pHeld, m_pScriptFiles);
}

Stream* CResource::OpenManifestFile(const char* szPath)
{
	// Published files are public: the manifest names only files of the resource itself.
	if (!szPath || IsAbsolute(szPath))
		return nullptr;
	return OpenFile(szPath, false);
}

bool CResource::ResolveNewFile(const char* szPath, std::string& strHost)
{
	// Refused inside an archive, for absolute paths and for any "..". Missing folders along the
	// way are created.
	if (!szPath || !*szPath || !LoadFileSystem() || m_pArchive || IsAbsolute(szPath) || HasDots(szPath) ||
		!ResolveOwnPath(szPath, true, strHost))
		return false;
	struct stat st;
	// True when nothing exists at the path yet or a regular file does, so a folder or another kind
	// of node with that name is refused.
	return stat(strHost.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

Stream* CResource::CreateFile(const char* szPath)
{
	std::string strHost;
	return ResolveNewFile(szPath, strHost) ? CReplacingFile::Open(strHost, false) : nullptr;
}

bool CResource::SaveFile(const char* szPath, const void* pData, size_t length)
{
	std::string strHost;
	return ResolveNewFile(szPath, strHost) && CReplacingFile::WriteWhole(strHost, pData, length);
}

bool CResource::FileExists(const char* szPath, bool bFiles, bool bFolders)
{
	if (!szPath || !LoadFileSystem() || HasDots(szPath))
		return false;
	if (IsAbsolute(szPath))
		return m_bPrivileged && m_pManager->GetContext()->GetFileSystem()->Exists(szPath, bFiles, bFolders);
	if (m_pArchive)
		return m_pArchive->Exists(szPath, bFiles, bFolders);
	std::string strHost;
	struct stat st;
	if (!ResolveOwnPath(szPath, false, strHost) || stat(strHost.c_str(), &st) != 0)
		return false;
	return (bFiles && S_ISREG(st.st_mode)) || (bFolders && S_ISDIR(st.st_mode));
}

void CResource::ClearScripts()
{
	m_ServerEntries.clear();
	m_ClientEntries.clear();
}

bool CResource::ReadEntry(const char* szWhat, const char* szSource, uint32_t uiKind, bool bServer, uint32_t uiLine)
{
	Context* pContext = m_pManager->GetContext();
	std::string strName = Clean(m_strName), strSource = CleanLogText(szSource);
	Strong<Stream> pStream = Adopt(OpenManifestFile(szSource));
	if (!pStream)
	{
		Refuse(uiLine, std::string(szWhat) + " '" + strSource + "' cannot be opened: it is missing, or outside the resource");
		pContext->LogError("unable to load %s %s in resource %s!", szWhat, strSource.c_str(), strName.c_str());
		return false;
	}
	tScriptEntry entry;
	entry.m_uiKind = uiKind;
	// Example: folder "res/foo" with source "main.lua" stores "res/foo/main.lua", which
	// RelativeName later shortens for messages.
	entry.m_strPath = m_strFolderPath.empty() ? std::string(szSource) : JoinFolder(szSource);
	uint64_t ullLength = pStream->GetLength();
	if (ullLength > MAX_SCRIPT_SIZE)
	{
		Refuse(uiLine, std::string(szWhat) + " '" + strSource + "' is larger than " + std::to_string(MAX_SCRIPT_SIZE) + " bytes");
		pContext->LogError("%s %s in resource %s is larger than %llu bytes!", szWhat, strSource.c_str(), strName.c_str(),
			static_cast<unsigned long long>(MAX_SCRIPT_SIZE));
		return false;
	}
	// A zero-length file is accepted without a read.
	entry.m_Data.resize(static_cast<size_t>(ullLength));
	if (ullLength > 0 && pStream->Read(entry.m_Data.data(), entry.m_Data.size()) != entry.m_Data.size())
	{
		Refuse(uiLine, std::string(szWhat) + " '" + strSource + "' could not be read whole");
		pContext->LogError("unable to read script %s in resource %s!", strSource.c_str(), strName.c_str());
		return false;
	}
	(bServer ? m_ServerEntries : m_ClientEntries).push_back(std::move(entry));
	return true;
}

void CResource::Refuse(uint32_t uiLine, const std::string& strReason)
{
	m_strFailure = "meta.xml" + (uiLine ? " line " + std::to_string(uiLine) : std::string()) + ": " + strReason;
	m_pManager->GetContext()->LogError("resource %s: %s", Clean(m_strName).c_str(), m_strFailure.c_str());
}

bool CResource::LoadMeta(bool bServerSide)
{
	Context* pContext = m_pManager->GetContext();
	std::string strName = Clean(m_strName);
	// Cleared first, so any failure text comes from this load.
	m_strFailure.clear();
	std::unique_ptr<CElementChunk> pTree;
	std::string strXmlError;
	{
		// The stream is scoped so that meta.xml is closed once it has been parsed.
		Strong<Stream> pStream = Adopt(OpenFile("meta.xml", false));
		if (!pStream)
		{
			m_strFailure = "meta.xml is missing";
			pContext->LogError("unable to load meta.xml in resource %s!", strName.c_str());
			return false;
		}
		pTree.reset(CElementChunk::Load(pStream, ("resource " + strName + ": meta.xml").c_str(), &strXmlError));
	}
	if (!pTree)
	{
		m_strFailure = strXmlError.empty() ? std::string("meta.xml is neither XML nor an element container") : strXmlError;
		// Keeps the text from "meta.xml: " onward, which drops the prefix given to Load. For
		// example, "resource foo: meta.xml: ..." becomes "meta.xml: ...".
		size_t at = m_strFailure.find("meta.xml: ");
		if (at != std::string::npos)
			m_strFailure = m_strFailure.substr(at);
		pContext->LogError("meta.xml in resource %s is neither XML nor an element container!", strName.c_str());
		return false;
	}

	const char* szAutoReload = pTree->Attribute("autoreload");
	// Only the value "true", in any case, turns autoreload on.
	m_bAutoReload = szAutoReload && strcasecmp(szAutoReload, "true") == 0;
	std::vector<std::string> manifestFiles;

	// Unknown elements are ignored, as ever, but said: a misspelt "scrpt" would otherwise run nothing unseen.
	static const char* const s_rgszKnown[] = {"dependency", "map", "script", "file", "info"};
	for (CChunk* pChild : pTree->m_Children)
	{
		if (!pChild || pChild->m_uiKind != CHUNK_ELEMENT)
			continue;
		bool bKnown = false;
		for (const char* szKnown : s_rgszKnown)
			bKnown = bKnown || strcasecmp(szKnown, pChild->m_strName.c_str()) == 0;
		if (!bKnown)
			pContext->LogWarn("resource %s: meta.xml line %u: unknown element '%s' is ignored", strName.c_str(),
				static_cast<CElementChunk*>(pChild)->m_uiLine, CleanLogText(pChild->m_strName.c_str()).c_str());
	}

	std::vector<std::string> dependencies;
	// Each dependency must exist by name here; whether it is running is left to Start. Searching
	// from the index just past the last match walks the elements in order.
	for (CElementChunk* p = pTree->FindElement("dependency"); p; p = pTree->FindElement("dependency", p->m_Index + 1))
	{
		const char* szSource = p->Attribute("src");
		if (!szSource || !m_pManager->FindResourceByName(szSource))
		{
			Refuse(p->m_uiLine, szSource ? "dependency '" + CleanLogText(szSource) + "' is not a resource" : std::string("dependency without src"));
			pContext->LogWarn("Unable to find dependency %s for resource %s!", CleanLogText(szSource ? szSource : "").c_str(), strName.c_str());
			return false;
		}
		dependencies.push_back(szSource);
	}
	m_Dependencies = std::move(dependencies);

	// Entries and client files are cleared only after the dependencies pass, so a refused
	// dependency leaves the lists from the last load in place.
	ClearScripts();
	m_ClientFiles.clear();

	// The refusal with its place and reason, then the message operators have always had.
	auto refuse = [&](const CElementChunk* p, const std::string& strReason, const char* szMessage) {
		Refuse(p->m_uiLine, strReason);
		pContext->LogError(szMessage, strName.c_str());
		return false;
	};
	auto badType = [](const char* szType) { return "type '" + CleanLogText(szType) + "' is neither server nor client"; };

	for (CElementChunk* p = pTree->FindElement("map"); p; p = pTree->FindElement("map", p->m_Index + 1))
	{
		const char* szSource = p->Attribute("src");
		const char* szType = p->Attribute("type");
		if (!szSource)
			return refuse(p, "map element without src", "src attribute missing on map element in resource %s!");
		if (!szType)
			return refuse(p, "map element without type", "type attribute missing on map element in resource %s!");
		// The type is compared without regard to case, and anything other than server or client is
		// refused.
		bool bServer = strcasecmp(szType, "server") == 0;
		if (!bServer && strcasecmp(szType, "client") != 0)
			return refuse(p, badType(szType), "invalid type in resource %s!");
		if (!ReadEntry("map", szSource, SCRIPT_MAP, bServer, p->m_uiLine))
			return false;
		manifestFiles.push_back(szSource);
	}

	for (CElementChunk* p = pTree->FindElement("script"); p; p = pTree->FindElement("script", p->m_Index + 1))
	{
		const char* szSource = p->Attribute("src");
		const char* szType = p->Attribute("type");
		const char* szLanguage = p->Attribute("language");
		if (!szSource)
			return refuse(p, "script element without src", "src attribute missing on script element in resource %s!");
		if (!szType)
			return refuse(p, "script element without type", "type attribute missing on script element in resource %s!");
		if (!szLanguage)
			return refuse(p, "script element without language", "language attribute missing on script element in resource %s!");
		bool bServer = strcasecmp(szType, "server") == 0;
		if (!bServer && strcasecmp(szType, "client") != 0)
			return refuse(p, badType(szType), "invalid type in resource %s!");
		CScriptingVM* pEngine = FindEngineOfWord(m_pManager->GetScripting(), szLanguage);
		// A client script with an unknown language is kept with SCRIPT_UNKNOWN and sent to
		// clients; only a server script is refused.
		uint32_t uiKind = pEngine ? pEngine->GetLanguage().m_uiScriptKind : static_cast<uint32_t>(SCRIPT_UNKNOWN);
		// Refused here, where it can be named, rather than when the resource starts.
		if (!pEngine && bServer)
		{
			Refuse(p->m_uiLine, "script '" + CleanLogText(szSource) + "' has the unknown language '" + CleanLogText(szLanguage) + "' (" +
				ListWords(m_pManager->GetScripting()) + ")");
			return false;
		}
		if (!ReadEntry("script", szSource, uiKind, bServer, p->m_uiLine))
			return false;
		manifestFiles.push_back(szSource);
	}

	for (CElementChunk* p = pTree->FindElement("file"); p; p = pTree->FindElement("file", p->m_Index + 1))
	{
		const char* szSource = p->Attribute("src");
		const char* szType = p->Attribute("type");
		if (!szSource || !szType)
			return refuse(p, szSource ? "file element without type" : "file element without src",
				"src or type attribute missing on file element in resource %s!");
		Strong<Stream> pStream = Adopt(OpenManifestFile(szSource));
		if (!pStream)
		{
			Refuse(p->m_uiLine, "file '" + CleanLogText(szSource) + "' cannot be opened: it is missing, or outside the resource");
			return pContext->LogError("unable to load file %s in resource %s!", CleanLogText(szSource).c_str(), strName.c_str()), false;
		}
		// The file is opened before its type is checked, so a missing file is reported ahead of a
		// wrong type.
		if (strcasecmp(szType, "client") != 0)
			return refuse(p, "type '" + CleanLogText(szType) + "' of a file is not client", "invalid type in resource %s!");
		tClientFile file;
		// At most 255 bytes of the name are kept.
		file.m_strName.assign(szSource, strnlen(szSource, 255));
		// The hash is taken over the lowercased name, so names that differ only in case share one
		// published file name. For example, "Img/A.png" and "img/a.png" give the same hash.
		std::string strLower = file.m_strName;
		for (char& c : strLower)
			if (c >= 'A' && c <= 'Z')
				c = static_cast<char>(c - 'A' + 'a');
		CSHA256 digest;
		digest.Update(strLower.data(), strLower.size());
		uint8_t rgDigest[CSHA256::DIGEST_SIZE];
		digest.Final(rgDigest);
		file.m_strHash = ToHex(rgDigest, sizeof(rgDigest), true);
		// Publishing measures the bytes it copies; only files that are never copied are read here.
		if (bServerSide && m_pManager->GetHtDocsPath().empty())
		{
			file.m_ullSize = pStream->GetLength();
			CRC32Hash crc;
			size_t read;
			while ((read = pStream->Read(g_CopyBuffer, COPY_PIECE)) > 0)
				crc.Add(g_CopyBuffer, read);
			// The checksum is the complement of the CRC value, just as in UpdateHtDocs, so both
			// paths give players the same number.
			file.m_uiChecksum = ~crc.Get();
		}
		m_ClientFiles.push_back(std::move(file));
		manifestFiles.push_back(szSource);
	}
	// Kept from the last manifest that loaded: a broken one is watched with the files it had.
	m_ManifestFiles = std::move(manifestFiles);

	// A refresh brings a running resource's files up to date; the others publish when they start.
	if (bServerSide && m_bRunning)
		UpdateHtDocs();
	return true;
}

void CResource::UpdateHtDocs()
{
	Context* pContext = m_pManager->GetContext();
	const std::string& strRoot = m_pManager->GetHtDocsPath();
	// With nothing to publish and nothing to remove, there is no warning and no change notice.
	if (m_ClientFiles.empty() && m_Published.empty())
		return;
	if (strRoot.empty())
	{
		pContext->LogWarn("Client files of resource %s are not published: there is no htdocs folder", Clean(m_strName).c_str());
		return;
	}
	std::string strFolder = strRoot + "/resources/" + m_strName;
	std::vector<std::string> published;
	for (tClientFile& file : m_ClientFiles)
	{
		std::string strTarget = strFolder + "/" + file.m_strHash;
		// Written beside the target and renamed over it: downloads see the old file or the new one.
		std::string strTemporary = strTarget + ".part" + std::to_string(getpid());
		Strong<Stream> pSource = Adopt(OpenManifestFile(file.m_strName.c_str()));
		// The target is created only when the source opened.
		Strong<Stream> pTarget = Adopt(pSource ? CFileMgr::Create(strTemporary.c_str()) : nullptr);
		bool bCopied = pSource && pTarget;
		// Measured as copied: players are told of exactly the bytes they will download.
		CRC32Hash crc;
		uint64_t ullSize = 0;
		size_t read;
		// The CRC and the size count every piece that is read, and the loop stops at the first
		// short write.
		while (bCopied && (read = pSource->Read(g_CopyBuffer, COPY_PIECE)) > 0)
		{
			bCopied = pTarget->Write(g_CopyBuffer, read) == read;
			crc.Add(g_CopyBuffer, read);
			ullSize += read;
		}
		// The target is released before the rename, so the copy is closed and complete when it is
		// renamed.
		pTarget = nullptr;
		if (bCopied && rename(strTemporary.c_str(), strTarget.c_str()) == 0)
		{
			file.m_ullSize = ullSize;
			file.m_uiChecksum = ~crc.Get();
			published.push_back(file.m_strHash);
			continue;
		}
		// The part file is removed and the hash is left out of published.
		unlink(strTemporary.c_str());
		pContext->LogWarn("Unable to publish file %s of resource %s to %s", CleanLogText(file.m_strName.c_str()).c_str(), Clean(m_strName).c_str(),
			CleanLogText(strTarget.c_str()).c_str());
	}
	// A copy the manifest no longer lists, or that could not be renewed, is not served stale.
	for (const std::string& strHash : m_Published)
		if (std::find(published.begin(), published.end(), strHash) == published.end())
			unlink((strFolder + "/" + strHash).c_str());
	m_Published = std::move(published);
	// The manager is notified after every run, with the resource's path under htdocs.
	m_pManager->PublishedFilesChanged("/resources/" + m_strName);
}

void CResource::UnpublishHtDocs()
{
	if (m_Published.empty())
		return;
	std::string strFolder = m_pManager->GetHtDocsPath() + "/resources/" + m_strName;
	for (const std::string& strHash : m_Published)
		unlink((strFolder + "/" + strHash).c_str());
	m_Published.clear();
	// Only when empty: whatever else is there is not the resource's.
	rmdir(strFolder.c_str());
	m_pManager->PublishedFilesChanged("/resources/" + m_strName);
}

void CResource::WriteClientInfo(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	// Layout: the name; the entry count; for each entry its kind byte, path, size and bytes; the
	// file count; for each file its name, hash, size and checksum. The reader must follow the same
	// order.
	writer.WriteString(m_strName.c_str(), m_strName.size());
	writer.WriteUInt32(static_cast<uint32_t>(m_ClientEntries.size()));
	for (const tScriptEntry& entry : m_ClientEntries)
	{
		writer.WriteUInt8(static_cast<uint8_t>(entry.m_uiKind));
		writer.WriteString(entry.m_strPath.c_str(), entry.m_strPath.size());
		writer.WriteUInt32(static_cast<uint32_t>(entry.m_Data.size()));
		if (!entry.m_Data.empty())
			writer.Write(entry.m_Data.data(), entry.m_Data.size());
	}
	writer.WriteUInt32(static_cast<uint32_t>(m_ClientFiles.size()));
	for (const tClientFile& file : m_ClientFiles)
	{
		writer.WriteString(file.m_strName.c_str(), file.m_strName.size());
		writer.WriteString(file.m_strHash.c_str(), file.m_strHash.size());
		// The size is written as 32 bits.
		writer.WriteUInt32(static_cast<uint32_t>(file.m_ullSize));
		writer.WriteUInt32(file.m_uiChecksum);
	}
}

void CResource::DestroyEnvironments()
{
	for (CScriptEnvironment*& pEnvironment : m_rgpEnvironments)
	{
		if (pEnvironment)
			pEnvironment->Destroy();
		pEnvironment = nullptr;
	}
	// The archive goes as well, so a later start reads it again.
	m_pArchive.reset();
}

bool CResource::FailStart(const std::string& strReason)
{
	m_pManager->GetContext()->LogLifecycle(LOGTYPE_ERROR, "START: Resource %s failed to load!", Clean(m_strName).c_str());
	m_strStartFailure = strReason;
	// The environments and whatever the scripts made so far go; the resource never ran.
	m_bRunning = true;
	Stop(false);
	m_bStarting = false;
	return false;
}

bool CResource::Start()
{
	Context* pContext = m_pManager->GetContext();
	std::string strName = Clean(m_strName);
	pContext->LogLifecycle(LOGTYPE_INFO, "START: Starting resource %s...", strName.c_str());
	if (m_bDropped)
	{
		pContext->LogLifecycle(LOGTYPE_WARN, "START: Resource %s was removed; refresh to find it again", strName.c_str());
		return false;
	}
	if (m_bStarting)
	{
		pContext->LogLifecycle(LOGTYPE_WARN, "START: Resource %s already starting!", strName.c_str());
		return false;
	}
	if (m_bRunning)
	{
		pContext->LogLifecycle(LOGTYPE_WARN, "START: Resource %s already running!", strName.c_str());
		return false;
	}
	if (IsFailed())
	{
		pContext->LogLifecycle(LOGTYPE_ERROR, "START: %s failed to load: %s", strName.c_str(), m_strFailure.c_str());
		return false;
	}
	// Set before the dependencies start, so a cycle that leads back to this resource finds it
	// starting and skips it.
	m_bStarting = true;
	// Held across the start: a script may drop its own resource's last reference.
	Strong<CResource> pSelf(this);
	for (const std::string& strDependency : m_Dependencies)
	{
		CResource* pDependency = m_pManager->FindResourceByName(strDependency.c_str());
		if (pDependency && (pDependency->m_bStarting || pDependency->m_bRunning))
			continue;
		if (!pDependency || !pDependency->Start())
		{
			pContext->LogLifecycle(LOGTYPE_ERROR, "START: Failed to start dependant resources for %s!", strName.c_str());
			m_strStartFailure = "the resource " + CleanLogText(strDependency.c_str()) + " it depends on did not start";
			// No environment exists yet, so only the flag is reset and FailStart is not needed.
			m_bStarting = false;
			return false;
		}
	}

	const std::vector<tScriptEntry>& entries = m_pManager->IsServerSide() ? m_ServerEntries : m_ClientEntries;
	CScripting* pScripting = m_pManager->GetScripting();
	for (size_t i = 0; i < pScripting->GetVMCount(); ++i)
	{
		CScriptingVM* pVM = pScripting->GetVMAt(i);
		// One environment is made per VM, even when no script uses that language. Only a missing
		// environment that a script needs fails the start.
		m_rgpEnvironments[i] = pVM->CreateEnvironment(m_strName.c_str(), this);
		bool bUsed = false;
		for (const tScriptEntry& entry : entries)
			bUsed |= entry.m_uiKind == pVM->GetLanguage().m_uiScriptKind;
		if (!m_rgpEnvironments[i] && bUsed)
		{
			pContext->LogLifecycle(LOGTYPE_ERROR, "START: The %s engine could not make an environment for resource %s", pVM->GetEngineName(),
				strName.c_str());
			return FailStart(std::string("the ") + pVM->GetEngineName() + " engine could not make an environment");
		}
	}

	if (!LoadFileSystem())
		return FailStart("its files cannot be reached");
	// On the server side, client files are published before any script runs.
	if (m_pManager->IsServerSide())
		UpdateHtDocs();

	// Entries run in the order LoadMeta read them: all maps first, then all scripts.
	for (const tScriptEntry& entry : entries)
	{
		// Script bytes come from the memory that LoadMeta read, so edits on disk take effect only
		// after a reload.
		Strong<CMemoryStream> pStream = Adopt(new CMemoryStream(entry.m_Data.data(), entry.m_Data.size()));
		bool bLoaded = false;
		if (entry.m_uiKind == SCRIPT_MAP)
		{
			std::unique_ptr<CElementChunk> pTree(CElementChunk::Load(pStream, ("resource " + m_strName + ": " + entry.m_strPath).c_str()));
			bLoaded = pTree && m_pManager->LoadMap(pTree.get(), this);
		}
		else if (CScriptEnvironment* pEnvironment = GetEnvironment(entry.m_uiKind))
			bLoaded = pEnvironment->DoFile(pStream, entry.m_strPath.c_str());
		// A script whose kind has no environment counts as not loaded and fails the start.
		if (!bLoaded)
			return FailStart((entry.m_uiKind == SCRIPT_MAP ? "map " : "script ") + CleanLogText(RelativeName(entry.m_strPath).c_str()) +
				(entry.m_uiKind == SCRIPT_MAP ? " did not load" : " failed to run (its error is logged above)"));
	}

	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->AddObject(this);
	// Handlers that ran may test isStarted; the resource counts as running from here.
	m_bRunning = true;
	// A false result from Trigger is taken to mean that a handler prevented the start.
	if (!m_pManager->GetEventHandlers()->Trigger("OnResourceStart", pArguments))
		return FailStart("an OnResourceStart handler prevented the start");
	pContext->LogLifecycle(LOGTYPE_INFO, "START: Resource %s started.", strName.c_str());
	m_bStarting = false;
	m_strStartFailure.clear();
	m_pManager->WatchResource(this);
	return true;
}

bool CResource::Stop(bool bRestarting)
{
	Context* pContext = m_pManager->GetContext();
	std::string strName = Clean(m_strName);
	pContext->LogLifecycle(LOGTYPE_INFO, "STOP: Stopping resource %s...", strName.c_str());
	if (!m_bRunning)
	{
		pContext->LogLifecycle(LOGTYPE_WARN, "STOP: Resource %s already stopped!", strName.c_str());
		return false;
	}
	Strong<CResource> pSelf(this);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(this);
	pArguments->AddBoolean(bRestarting);
	// A handler can block a normal stop. During FailStart m_bStarting is set, so the stop goes on.
	if (!m_pManager->GetEventHandlers()->Trigger("OnResourceStop", pArguments) && !m_bStarting)
	{
		pContext->LogLifecycle(LOGTYPE_ERROR, "STOP: Resource %s failed to stop!", strName.c_str());
		return false;
	}
	m_pManager->UnwatchResource(this);
	m_pManager->RemoveThingsAssociatedWithResource(this);
	m_pManager->GetEventHandlers()->RemoveHandlers(this);
	m_pManager->GetCommandHandlers()->RemoveHandlers(this);
	m_pManager->GetTimerHandlers()->RemoveTimers(this);
	m_pManager->GetKeyBinds()->RemoveHandlers(this);
	// Another resource's call into a stopped one finds nothing to call.
	m_Exports.Clear();
	DestroyEnvironments();
	m_bRunning = false;
	// A restart replaces the files in place, so downloads never find them missing.
	if (!bRestarting)
		UnpublishHtDocs();
	pContext->LogLifecycle(LOGTYPE_INFO, "STOP: Resource %s stopped.", strName.c_str());
	return true;
}

bool CResource::Restart()
{
	m_pManager->GetContext()->LogLifecycle(LOGTYPE_INFO, "RESTART: Restarting resource %s...", Clean(m_strName).c_str());
	Strong<CResource> pSelf(this);
	// Restart applies only to a running resource, and a stop that a handler blocks ends it.
	if (!m_bRunning || !Stop(true))
		return false;
	// What was edited on disk since the start is what starts again.
	CloseArchive();
	if (!LoadMeta(m_pManager->IsServerSide()))
	{
		m_pManager->GetContext()->LogLifecycle(LOGTYPE_ERROR, "START: %s failed to load: %s", Clean(m_strName).c_str(), m_strFailure.c_str());
		UnpublishHtDocs();
		return false;
	}
	bool bStarted = Start();
	// Start can fail before any cleanup, for example on a dependency, which leaves the files
	// published by the earlier run in place; they are removed here. After every other failure,
	// FailStart has already unpublished them, so this call finds none.
	if (!m_bRunning)
		UnpublishHtDocs();
	return bStarted;
}

}
