// One resource: a folder or TAR archive under "/resources" with its meta.xml, the scripts and
// maps it lists, the files it offers clients, and the script environments it runs in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/AstrelArguments.h"
#include "Engine/AstrelReference.h"
#include "Engine/AstrelStream.h"
#include "Engine/Scripting.h"
#include "Scripting/ResourceWatcher.h"

namespace Astrel3D {

class CResourceMgr;
class CTARArchive;

class CResource : public CBaseObject
{
public:
	// Kinds are wire values, sent to clients with each client script, so never renumbered. Each
	// language's own is declared by its engine (tScriptLanguage); CResourceMgr::AddEngine
	// refuses one that is taken.
	enum eScriptKind : uint32_t
	{
		SCRIPT_UNKNOWN = 0,
		SCRIPT_MAP = 4,
	};

	// Scripts and maps are read whole into memory; bigger files are refused before allocating.
	static constexpr uint64_t MAX_SCRIPT_SIZE = 64ull << 20;

	struct tScriptEntry
	{
		uint32_t m_uiKind = SCRIPT_UNKNOWN;
		std::string m_strPath;
		std::vector<uint8_t> m_Data;
	};

	struct tClientFile
	{
		std::string m_strName;
		// 64 upper-case hexadecimal digits: the published file's name.
		std::string m_strHash;
		uint64_t m_ullSize = 0;
		uint32_t m_uiChecksum = 0;
	};

	CResource(CResourceMgr* pManager, const char* szName);
	// "resource NAME, server.js:12": who made a native call, for the warnings it logs on the
	// script's behalf; the file as meta.xml names it, the line left out when unknown.
	static std::string DescribeCaller(const CNativeState* pState);
	~CResource() override;
	ReflectedClass* GetReflectedClass() override;

	// (Re)reads meta.xml and everything it lists; errors are logged and give false.
	bool LoadMeta(bool bServerSide);
	virtual bool Start();
	bool Stop(bool bRestarting);
	bool Restart();

	// File access confined to the resource: no "..", nothing outside its folder or archive (links
	// resolved, the real path checked), absolute paths only for privileged resources and only for
	// reading. What is written goes to a new file that replaces the old one only when whole.
	Stream* OpenFile(const char* szPath, bool bWrite);
	Stream* CreateFile(const char* szPath);
	// The resource's scripts hold at most this many files open at once: one that never closes
	// its files would otherwise take every descriptor the server has.
	static constexpr int MAX_SCRIPT_FILES = 256;
	// A stream for a script, counted until it is let go; null when the scripts hold too many.
	Stream* CountScriptFile(Stream* pStream);
	bool FileExists(const char* szPath, bool bFiles, bool bFolders);
	// The whole content of a file of the resource's folder, written so it is old or new, never cut.
	bool SaveFile(const char* szPath, const void* pData, size_t length);
	bool LoadFileSystem();
	// Where a file the resource writes goes: its own folder, not an archive, not a folder's name.
	bool ResolveNewFile(const char* szPath, std::string& strHost);
	void ClearScripts();
	// Client files are published under htdocs while the resource runs: copied in whole at the
	// start (replacing the old copies at once), removed at the stop.
	void UpdateHtDocs();
	void UnpublishHtDocs();
	void WriteClientInfo(Stream* pStream) const;

	const std::string& GetName() const { return m_strName; }
	bool IsRunning() const { return m_bRunning; }
	// A resource whose manifest was refused is kept, with the reason, until a refresh or a
	// restart reads it again; it cannot be started meanwhile.
	bool IsFailed() const { return !m_strFailure.empty(); }
	const std::string& GetFailure() const { return m_strFailure; }
	// Why the last start failed (a script that did not run, a handler that said no); empty
	// once a start succeeds. Unlike a refused manifest it does not keep the resource from starting.
	const std::string& GetStartFailure() const { return m_strStartFailure; }
	// Asked for by its meta.xml (autoreload="true" on the root element).
	bool WantsAutoReload() const { return m_bAutoReload; }
	// meta.xml and every file it names, as host paths with links resolved; false for a resource
	// that is not a folder (an archive changes as a whole and is not watched).
	bool GetWatchedFiles(std::vector<CResourceWatcher::tFile>& files);
	// A path the resource's engines were given, as meta.xml names it.
	std::string RelativeName(const std::string& strPath) const;
	bool IsStarting() const { return m_bStarting; }
	const std::string& GetFolderPath() const { return m_strFolderPath; }
	const std::string& GetArchivePath() const { return m_strArchivePath; }
	void SetPaths(const std::string& strFolder, const std::string& strArchive);
	// Closes the archive; the next file access opens it again.
	void CloseArchive();
	CArgumentMap& GetExports() { return m_Exports; }
	CResourceMgr* GetManager() const { return m_pManager; }
	const std::vector<tScriptEntry>& GetServerEntries() const { return m_ServerEntries; }
	const std::vector<tScriptEntry>& GetClientEntries() const { return m_ClientEntries; }
	const std::vector<tClientFile>& GetClientFiles() const { return m_ClientFiles; }
	const std::vector<std::string>& GetDependencies() const { return m_Dependencies; }
	// The environment of the registered engine of that script kind, made at the start.
	CScriptEnvironment* GetEnvironment(uint32_t uiKind) const;

	// Granted by server.xml: may read (never write) absolute paths of the whole file system.
	bool m_bPrivileged = false;
	// Files the scripts hold open; shared with the streams, which may outlive the resource.
	std::shared_ptr<int> m_pScriptFiles = std::make_shared<int>(0);
	// Removed from the manager (gone from disk, or failed to load): never started again.
	bool m_bDropped = false;

private:
	// A file the manifest names: relative, inside the resource, for reading.
	Stream* OpenManifestFile(const char* szPath);
	std::string JoinFolder(const char* szPath) const;
	// The host path of a file of the resource's folder, every link on the way resolved and the
	// result inside the folder's real path; for writing, missing folders are made (inside) and the
	// file need not exist. False when the path leads out or cannot be had.
	bool ResolveOwnPath(const char* szPath, bool bForWriting, std::string& strOut);
	bool ReadEntry(const char* szWhat, const char* szSource, uint32_t uiKind, bool bServer, uint32_t uiLine);
	// Records why the manifest is refused (with its line when known) and logs it with the resource.
	void Refuse(uint32_t uiLine, const std::string& strReason);
	void DestroyEnvironments();
	bool FailStart(const std::string& strReason);

	CResourceMgr* m_pManager;
	std::string m_strName;
	// By the engine's place in the facade's table; null where it made none.
	CScriptEnvironment* m_rgpEnvironments[CScripting::MAX_VMS] = {};
	// Names, looked up again at each start, so a dropped resource is never used.
	std::vector<std::string> m_Dependencies;
	std::vector<tScriptEntry> m_ServerEntries;
	std::vector<tScriptEntry> m_ClientEntries;
	std::vector<tClientFile> m_ClientFiles;
	// Hashes of the files under htdocs now, so a stop or a shorter manifest removes exactly those.
	std::vector<std::string> m_Published;
	bool m_bStarting = false;
	bool m_bRunning = false;
	std::string m_strFailure;
	std::string m_strStartFailure;
	bool m_bAutoReload = false;
	// What the last manifest that loaded named: maps, scripts and files, relative.
	std::vector<std::string> m_ManifestFiles;
	std::string m_strFolderPath;
	std::string m_strArchivePath;
	std::unique_ptr<CTARArchive> m_pArchive;
	CArgumentMap m_Exports;
};

}
