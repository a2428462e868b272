/*
 * Keeps the server's resources, the script engines and the registries that scripts use, and ties
 * them to the files under "/resources". Resources are held in a map keyed by the hash of their
 * name. A refresh scans the disk, adds or repaths resources, drops the ones that are gone or
 * ambiguous, and re-reads every manifest. Script calls and console commands start and stop
 * resources through this manager. Stops and restarts asked for by scripts are queued in
 * m_PendingActions until ProcessPendingActions runs them. File changes reported by the watcher
 * restart the affected resource in ProcessFileChanges.
 */
#include "Scripting/ResourceMgr.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Engine/AstrelNative.h"
#include "Engine/CRC32Hash.h"
#include "Engine/DefineHandlers.h"
#include "Engine/FileSystem.h"
#include "Engine/Scripting.h"
#include "Engine/TextReader.h"
#include "Engine/TextWriter.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/KeyBinds.h"
#include "Scripting/TimerHandlers.h"
#include "Scripting/XmlInterface.h"

namespace Astrel3D {

CResourceMgr::CResourceMgr(Context* pContext)
	: m_pContext(pContext),
	  m_pScripting(new CScripting(pContext)),
	  m_pEventHandlers(new EventHandlers::CEventHandlers(m_pScripting.get())),
	  m_pCommandHandlers(new CCommandHandlers()),
	  m_pDefineHandlers(new CDefineHandlers()),
	  m_pTimerHandlers(new TimerHandlers::CTimerHandlers(m_pScripting.get())),
	  m_pKeyBinds(new CKeyBinds(m_pScripting.get())),
	  m_pXmlInterface(new CXmlInterface(m_pScripting.get()))
{
	// The command registry's functions are registered first, then the define handlers are
	// attached, then the resource API; RegisterFunctions also sets m_pResourceClass, which every
	// Resource method's GetThis needs.
	m_pCommandHandlers->RegisterFunctions(m_pScripting.get());
	m_pScripting->SetDefineHandlers(m_pDefineHandlers.get());
	RegisterFunctions(m_pScripting.get());
	struct tResourceEvent
	{
		const char* m_szName;
		const char* m_szDescription;
		int32_t m_iArguments;
		const char* m_szParameters;
	};
	// The two resource events take the resource as their first argument; OnResourceStop also
	// passes whether a restart follows.
	for (const tResourceEvent& event : {tResourceEvent{"OnResourceStart", "Called when a resource starts", 1, "resource: Resource"},
			 tResourceEvent{"OnResourceStop", "Called when a resource stops", 2, "resource: Resource, restarting: bool"}})
		if (EventHandlers::CEventType* pType = m_pEventHandlers->CreateEventType(event.m_szName, event.m_szDescription, event.m_iArguments, true))
		{
			// CreateEventType can return null; such a type gets neither a source index nor
			// parameter text.
			pType->m_iSourceIndex = 0;
			pType->m_strParameters = event.m_szParameters;
		}
}

CResourceMgr::~CResourceMgr()
{
	// Resources are stopped while the handlers, engines and facade they use still exist.
	ClearAllResources();
	// Pending actions hold strong references to resources, so they are released before anything
	// else goes.
	m_PendingActions.clear();
	// Handlers hold script functions: the registries go before the engines and the facade.
	m_pTimerHandlers.reset();
	m_pKeyBinds.reset();
	m_pEventHandlers.reset();
	m_pCommandHandlers.reset();
	m_pXmlInterface.reset();
	// The facade must not keep a pointer to the define handlers once they are destroyed.
	m_pScripting->SetDefineHandlers(nullptr);
	m_pDefineHandlers.reset();
	// Engines hold each other's values, in cycles no collector of theirs sees: all let go first.
	for (const std::unique_ptr<CScriptingVM>& pEngine : m_Engines)
		pEngine->Shutdown();
	// Engines are destroyed only after every one of them has shut down, last added first.
	while (!m_Engines.empty())
		m_Engines.pop_back();
	// The facade goes last, since each engine was registered with it through AddVM.
	m_pScripting.reset();
}

CResource* CResourceMgr::NewResource(const char* szName)
{
	// The caller takes ownership of the returned resource, as EnsureLoadedResource does with
	// Adopt.
	return new CResource(this, szName);
}

bool CResourceMgr::AddEngine(std::unique_ptr<CScriptingVM> pEngine)
{
	if (!pEngine)
		return false;
	// Manifests name a language by its word and clients know it by its kind: each means one engine.
	const tScriptLanguage& language = pEngine->GetLanguage();
	// Unknown and map kinds are reserved, so an engine claiming either is always refused.
	bool bTaken = language.m_uiScriptKind == CResource::SCRIPT_UNKNOWN || language.m_uiScriptKind == CResource::SCRIPT_MAP;
	for (size_t i = 0; i < m_pScripting->GetVMCount(); ++i)
	{
		const CScriptingVM* pOther = m_pScripting->GetVMAt(i);
		// An engine is refused when any registered VM has its id, its script kind, or its manifest
		// word compared without case, e.g. "JS" against "js".
		bTaken = bTaken || pOther->GetEngineId() == pEngine->GetEngineId() || pOther->GetLanguage().m_uiScriptKind == language.m_uiScriptKind ||
			strcasecmp(pOther->GetLanguage().m_szWord, language.m_szWord) == 0;
	}
	if (bTaken)
	{
		m_pContext->LogError("The %s engine is not added: its name, language '%s' or script kind %u is taken", language.m_szEngineName,
			language.m_szWord, language.m_uiScriptKind);
		return false;
	}
	// Only an engine the facade accepted is kept; on failure the unique_ptr destroys it here.
	if (!m_pScripting->AddVM(pEngine->GetEngineId(), pEngine.get()))
		return false;
	m_Engines.push_back(std::move(pEngine));
	return true;
}

uint32_t CResourceMgr::GetResourceKey(const char* szName)
{
	// A null name is hashed like an empty one, so lookups with null do not crash.
	return CRC32Hash::NameKey(szName ? szName : "");
}

CResource* CResourceMgr::FindResourceByName(const char* szName) const
{
	auto it = m_Resources.find(GetResourceKey(szName));
	// Returns a raw pointer; the map keeps its strong reference.
	return it == m_Resources.end() ? nullptr : it->second.GetPointer();
}

std::vector<CResource*> CResourceMgr::GetResources() const
{
	// A copy, so callers may drop or stop resources while walking it without invalidating the
	// loop.
	std::vector<CResource*> resources;
	resources.reserve(m_Resources.size());
	for (const auto& entry : m_Resources)
		resources.push_back(entry.second);
	return resources;
}

const std::string& CResourceMgr::GetHtDocsPath()
{
	// Computed once and cached; if the path cannot be resolved it stays empty and is tried again
	// on the next call.
	if (m_strHtDocsPath.empty())
	{
		std::string strRoot;
		// A slash is added only when missing, e.g. root "/srv/game" gives "/srv/game/htdocs" and
		// "/srv/game/" gives the same.
		if (m_pContext->GetFileSystem() && m_pContext->GetFileSystem()->ResolvePath(strRoot))
			m_strHtDocsPath = strRoot + (strRoot.empty() || strRoot.back() == '/' ? "" : "/") + "htdocs";
	}
	return m_strHtDocsPath;
}

void CResourceMgr::EnsureLoadedResource(const char* szName, const char* szFolder, const char* szArchive, bool bLog)
{
	// Null and empty paths both count as absent.
	bool bFolder = szFolder && *szFolder;
	bool bArchive = szArchive && *szArchive;
	auto it = m_Resources.find(GetResourceKey(szName));
	if (it != m_Resources.end())
	{
		CResource* pResource = it->second;
		// A folder wins over an archive: an archive found for a resource that already has a folder
		// changes nothing.
		if (!bFolder && !pResource->GetFolderPath().empty())
			return;
		// A folder found for a resource that had only an archive replaces it and clears the
		// archive.
		pResource->SetPaths(bFolder ? szFolder : pResource->GetFolderPath(), bArchive ? szArchive : "");
		return;
	}
	Strong<CResource> pResource = Adopt(NewResource(szName));
	pResource->SetPaths(bFolder ? szFolder : "", bArchive ? szArchive : "");
	// Privilege is kept by name key, so SetPrivileged may run before the resource is first found.
	pResource->m_bPrivileged = m_Privileged.count(GetResourceKey(szName)) != 0;
	m_Resources.emplace(GetResourceKey(szName), pResource);
	if (bLog)
		m_pContext->Log("Found new resource %s", CleanLogText(szName).c_str());
}

namespace {

// Records where a name was found; false when another place of the same kind had it first.
bool Record(CResourceMgr::tEnumerateData* pData, const std::string& strName, const std::string& strPath, bool bArchive)
{
	// Folders and archives are recorded apart, so a folder "race" and an archive "race.tar" are
	// not ambiguous; the folder wins in EnsureLoadedResource.
	auto& found = bArchive ? pData->m_Archives : pData->m_Folders;
	auto inserted = found.emplace(CResourceMgr::GetResourceKey(strName.c_str()), strPath);
	// Meeting the same path again is not a conflict.
	if (inserted.second || inserted.first->second == strPath)
		return true;
	pData->m_Ambiguous.emplace_back(strName, inserted.first->second + " and " + strPath);
	return false;
}

bool EnumerateResources(const CFileMgr::tDirectoryEntry* pEntry, void* pUser)
{
	CResourceMgr::tEnumerateData* pData = static_cast<CResourceMgr::tEnumerateData*>(pUser);
	const char* szName = pEntry->m_szName;
	// Hidden entries, such as "." and "..", and empty names are skipped; after this check the name
	// has at least one character.
	if (!szName || szName[0] == '.' || szName[0] == '\0')
		return true;
	std::string strFolder = pEntry->m_szPath ? pEntry->m_szPath : "";
	// Joins with one separator, e.g. "/resources" and "race" give "/resources/race".
	std::string strPath = strFolder + (strFolder.empty() || strFolder.back() == '/' || strFolder.back() == '\\' ? "" : "/") + szName;
	size_t length = std::strlen(szName);
	if (pEntry->m_bIsFolder)
	{
		// A bracketed folder such as "[gamemodes]" is a group, not a resource: its entries are
		// scanned as if they lay in "/resources", and its result stops the outer scan when false.
		if (szName[0] == '[' && szName[length - 1] == ']')
			return pData->m_pManager->GetContext()->GetFileSystem()->Enumerate(strPath.c_str(), EnumerateResources, pUser);
		// Two folders for one name: which one ran would depend on the order of the disk.
		if (Record(pData, szName, strPath, false))
			pData->m_pManager->EnsureLoadedResource(szName, strPath.c_str(), "", pData->m_bLog);
		return true;
	}
	const char* szDot = std::strrchr(szName, '.');
	// Only files ending in ".tar", in any case, are archives; "maps.tar.gz" and a bare ".tar" are
	// skipped.
	if (!pEntry->m_bIsFile || !szDot || szDot == szName || strcasecmp(szDot + 1, "tar") != 0)
		return true;
	// The resource name is the file name without its extension, e.g. "race.tar" gives "race".
	std::string strName(szName, static_cast<size_t>(szDot - szName));
	if (Record(pData, strName, strPath, true))
		pData->m_pManager->EnsureLoadedResource(strName.c_str(), "", strPath.c_str(), pData->m_bLog);
	return true;
}

}

void CResourceMgr::DropResource(uint32_t uiKey)
{
	auto it = m_Resources.find(uiKey);
	if (it == m_Resources.end())
		return;
	// The strong reference keeps the resource alive after it leaves the map, through the stop and
	// the handler removal below.
	Strong<CResource> pResource = it->second;
	// Erased first, so nothing that runs during the stop can find it by name.
	m_Resources.erase(it);
	// Scripts may still hold it: it is in no list now and must never run again.
	pResource->m_bDropped = true;
	// No watcher change can restart it after this point.
	UnwatchResource(pResource);
	if (pResource->IsRunning())
		pResource->Stop(false);
	// Handlers bound to the resource as their source go with it.
	m_pEventHandlers->RemoveHandlersWithSource(pResource);
}

void CResourceMgr::SetPrivileged(const char* szName, bool bPrivileged)
{
	// The set is updated whether or not the resource exists yet.
	uint32_t uiKey = GetResourceKey(szName);
	if (bPrivileged)
		m_Privileged.insert(uiKey);
	else
		m_Privileged.erase(uiKey);
	// A resource already loaded gets the new flag at once.
	if (CResource* pResource = FindResourceByName(szName))
		pResource->m_bPrivileged = bPrivileged;
}

void CResourceMgr::RefreshResources(bool bLog)
{
	m_pContext->Log("Scanning resources...");
	for (auto& entry : m_Resources)
	{
		// Every path is cleared before the scan, so a resource the scan does not find keeps no
		// stale path or open archive.
		entry.second->SetPaths("", "");
		entry.second->CloseArchive();
	}
	tEnumerateData data;
	data.m_pManager = this;
	data.m_bLog = bLog;
	std::unordered_set<uint32_t> ambiguous;
	// Resources are removed only when the scan succeeded; a failed scan leaves every resource in
	// place, with its paths cleared.
	if (m_pContext->GetFileSystem()->Enumerate("/resources", EnumerateResources, &data))
	{
		// Keys are collected first because DropResource erases from the map being walked.
		std::vector<uint32_t> gone;
		for (const auto& entry : m_Resources)
			if (!data.m_Folders.count(entry.first) && !data.m_Archives.count(entry.first))
				gone.push_back(entry.first);
		for (uint32_t uiKey : gone)
		{
			if (bLog)
				m_pContext->Log("Removing resource %s", CleanLogText(m_Resources[uiKey]->GetName().c_str()).c_str());
			DropResource(uiKey);
		}
	}
	for (const auto& entry : data.m_Ambiguous)
	{
		m_pContext->LogError("Two resources are named %s (%s); rename one of them", CleanLogText(entry.first.c_str()).c_str(),
			CleanLogText(entry.second.c_str()).c_str());
		// Both places of an ambiguous name lose, not just the second one found.
		ambiguous.insert(GetResourceKey(entry.first.c_str()));
	}

	m_pContext->Log("Loading resources...");
	std::vector<uint32_t> ambiguousNames;
	// Walks a copy, so the drops queued below cannot disturb it.
	for (const auto& entry : GetResources())
	{
		uint32_t uiKey = GetResourceKey(entry->GetName().c_str());
		if (ambiguous.count(uiKey))
			ambiguousNames.push_back(uiKey);
		// Read again; a running resource goes on with what it started with until its next start.
		else if (!entry->LoadMeta(m_bServerSide))
			m_pContext->LogWarn("Failed to load resource %s!", CleanLogText(entry->GetName().c_str()).c_str());
		// A running resource is watched for the files its manifest names now.
		else if (entry->IsRunning())
			WatchResource(entry);
	}
	// Kept as failed, with the reason, so "start" can say what went wrong.
	for (uint32_t uiKey : ambiguousNames)
		DropResource(uiKey);
	// The count is taken after the ambiguous names were dropped.
	m_pContext->Log("%d resources in the resource cache", static_cast<int>(m_Resources.size()));
}

void CResourceMgr::ClearAllResources()
{
	// Keys are copied because each drop erases from the map.
	std::vector<uint32_t> keys;
	for (const auto& entry : m_Resources)
		keys.push_back(entry.first);
	for (uint32_t uiKey : keys)
		DropResource(uiKey);
	m_Resources.clear();
	// Runs once all resources have stopped, so the values they held can be freed.
	CollectGarbage();
}

void CResourceMgr::CollectGarbage()
{
	if (m_pScripting)
		m_pScripting->CollectGarbage();
}

void CResourceMgr::ProcessPendingActions()
{
	// Restarts and stops run scripts, which may queue more actions; each round takes the current
	// list and the loop runs until a round queues nothing.
	while (!m_PendingActions.empty())
	{
		std::vector<std::pair<Strong<CResource>, bool>> actions;
		// Swapping gives later queued actions a fresh list, so the vector being walked is never
		// appended to.
		actions.swap(m_PendingActions);
		for (auto& action : actions)
		{
			// A resource dropped by a refresh meanwhile has already stopped.
			if (!action.first->IsRunning())
				continue;
			if (action.second)
				action.first->Restart();
			else
				action.first->Stop(false);
		}
	}
}

void CResourceMgr::WatchResource(CResource* pResource)
{
	std::vector<CResourceWatcher::tFile> files;
	// Watching needs either the global or the resource's own auto-reload and at least one file;
	// otherwise any old watch is removed.
	if ((!m_bAutoReload && !pResource->WantsAutoReload()) || !pResource->GetWatchedFiles(files))
	{
		UnwatchResource(pResource);
		return;
	}
	// The watcher is made on first need.
	if (!m_pWatcher)
		m_pWatcher = std::make_unique<CResourceWatcher>();
	std::string strName = CleanLogText(pResource->GetName().c_str()), strError;
	if (!m_pWatcher->IsAvailable())
	{
		// The warning is logged once for the manager's lifetime; later calls return quietly.
		if (!m_bWatcherWarned)
			m_pContext->LogWarn("Resources are not restarted when their files change: inotify: %s", m_pWatcher->GetError().c_str());
		m_bWatcherWarned = true;
		return;
	}
	// A partial failure is only logged; the files that could be watched stay watched.
	if (!m_pWatcher->Watch(pResource->GetName(), files, strError))
		m_pContext->LogWarn("Resource %s: some of its files are not watched for changes (%s)", strName.c_str(), CleanLogText(strError.c_str()).c_str());
}

void CResourceMgr::UnwatchResource(CResource* pResource)
{
	if (m_pWatcher)
		m_pWatcher->Unwatch(pResource->GetName());
}

void CResourceMgr::ProcessFileChanges(uint64_t ullNowMs)
{
	if (!m_pWatcher)
		return;
	// Each change is keyed by resource name and lists the files that changed.
	for (const CResourceWatcher::tChange& change : m_pWatcher->Poll(ullNowMs))
	{
		// A resource removed since the change was seen is skipped; the strong reference keeps a
		// found one alive across its restart.
		Strong<CResource> pResource(FindResourceByName(change.m_strKey.c_str()));
		if (!pResource)
			continue;
		std::string strName = CleanLogText(pResource->GetName().c_str()), strFiles;
		for (const std::string& strFile : change.m_Files)
			strFiles += (strFiles.empty() ? "" : ", ") + CleanLogText(strFile.c_str());
		m_pContext->Log("Resource %s: %s changed, restarting", strName.c_str(), strFiles.c_str());
		// The old version stops before the new one is read; one that failed earlier is read again.
		bool bStarted;
		if (pResource->IsRunning())
			bStarted = pResource->Restart();
		else
		{
			// The archive is closed so LoadMeta reads the changed contents.
			pResource->CloseArchive();
			bStarted = pResource->LoadMeta(m_bServerSide) && pResource->Start();
		}
		RefreshResourceState(pResource);
		CollectGarbage();
		if (bStarted)
			continue;
		// A load failure takes precedence over a start failure as the reason shown.
		const std::string& strReason = pResource->IsFailed() ? pResource->GetFailure() : pResource->GetStartFailure();
		m_pContext->LogError("Resource %s failed to restart after the change: %s", strName.c_str(), CleanLogText(strReason.c_str()).c_str());
		// Watched on, so the save that fixes it starts it again.
		if (!pResource->m_bDropped)
			WatchResource(pResource);
	}
}

namespace {

// The console commands; messages go to the command registry's logger.
class CResourceCommand : public CCommandHandler
{
public:
	// REFRESH and STOP_ALL take no parameter; the other actions take one resource name.
	enum eAction { START, STOP, RESTART, REFRESH, STOP_ALL };

	CResourceCommand(CResourceMgr* pManager, eAction action) : m_pManager(pManager), m_Action(action) {}

	void Execute(const char*, const char* szParameters, CNetMachine*) override
	{
		Logger* pLogger = m_pOwner->GetLogger();
		if (m_Action == REFRESH)
		{
			m_pManager->RefreshResources(true);
			return;
		}
		if (m_Action == STOP_ALL)
		{
			int iStopped = 0;
			for (CResource* pResource : m_pManager->GetResources())
			{
				Strong<CResource> pHeld(pResource);
				// Each running resource that stops adds one to the count; the strong hold keeps it
				// alive if stopping drops other references.
				iStopped += pResource->IsRunning() && pResource->Stop(false);
			}
			// Once for all stops, not once per resource.
			m_pManager->CollectGarbage();
			pLogger->LogFormatted(LOGTYPE_INFO, "Stopped %d resources", iStopped);
			return;
		}
		if (!szParameters || !*szParameters)
		{
			pLogger->LogFormatted(LOGTYPE_ERROR, "No resource specified!");
			return;
		}
		std::string strName = CleanLogText(szParameters);
		Strong<CResource> pResource(m_pManager->FindResourceByName(szParameters));
		if (!pResource)
		{
			pLogger->LogFormatted(LOGTYPE_ERROR, "Unable to find the resource %s!", strName.c_str());
			return;
		}
		// Starting a resource whose manifest failed shows the load failure instead of trying.
		if (pResource->IsFailed() && m_Action == START)
		{
			pLogger->LogFormatted(LOGTYPE_ERROR, "%s failed to load: %s", strName.c_str(), pResource->GetFailure().c_str());
			return;
		}
		switch (m_Action)
		{
		case START:
		{
			// Starting a running resource is reported as a failure.
			if (pResource->IsRunning())
			{
				pLogger->LogFormatted(LOGTYPE_ERROR, "Failed to start resource %s", strName.c_str());
				return;
			}
			bool bStarted = pResource->Start();
			// The state is refreshed only after a successful start or stop, but always after a
			// restart, since a failed restart can leave the state changed.
			if (bStarted)
				m_pManager->RefreshResourceState(pResource);
			m_pManager->CollectGarbage();
			pLogger->LogFormatted(bStarted ? LOGTYPE_INFO : LOGTYPE_ERROR, bStarted ? "Started resource %s" : "Failed to start resource %s", strName.c_str());
			break;
		}
		case STOP:
		{
			if (!pResource->IsRunning())
			{
				pLogger->LogFormatted(LOGTYPE_ERROR, "Failed to stop resource %s", strName.c_str());
				return;
			}
			bool bStopped = pResource->Stop(false);
			if (bStopped)
				m_pManager->RefreshResourceState(pResource);
			m_pManager->CollectGarbage();
			pLogger->LogFormatted(bStopped ? LOGTYPE_INFO : LOGTYPE_ERROR, bStopped ? "Stopped resource %s" : "Failed to stop resource %s", strName.c_str());
			break;
		}
		case RESTART:
		{
			if (!pResource->IsRunning())
			{
				pLogger->LogFormatted(LOGTYPE_ERROR, "Failed to restart resource %s", strName.c_str());
				return;
			}
			bool bRestarted = pResource->Restart();
			m_pManager->RefreshResourceState(pResource);
			m_pManager->CollectGarbage();
			pLogger->LogFormatted(bRestarted ? LOGTYPE_INFO : LOGTYPE_ERROR, bRestarted ? "Restarted resource %s" : "Failed to restart resource %s",
				strName.c_str());
			break;
		}
		default: break;
		}
	}

private:
	CResourceMgr* m_pManager;
	eAction m_Action;
};

}

void CResourceMgr::RegisterCommands(CCommandHandlers* pHandlers)
{
	struct tCommand
	{
		CResourceCommand::eAction m_Action;
		const char* m_szName;
		const char* m_szUsage;
		const char* m_szHelp;
	};
	// One handler is built per row; usage and help are set before ownership moves to the registry.
	static const tCommand s_rgCommands[] = {
		{CResourceCommand::START, "start", "start NAME", "starts a resource (and what it depends on)"},
		{CResourceCommand::STOP, "stop", "stop NAME", "stops a resource"},
		{CResourceCommand::RESTART, "restart", "restart NAME", "stops a running resource and starts it again"},
		{CResourceCommand::REFRESH, "refresh", "refresh", "looks for new, changed and removed resources on disk"},
		{CResourceCommand::STOP_ALL, "stopall", "stopall", "stops every resource"},
	};
	for (const tCommand& command : s_rgCommands)
	{
		auto pHandler = std::make_unique<CResourceCommand>(this, command.m_Action);
		pHandler->m_strUsage = command.m_szUsage;
		pHandler->m_strHelp = command.m_szHelp;
		pHandlers->AddCommandHandler(std::move(pHandler), command.m_szName);
	}
}

// The script API; each function's user pointer is the manager.
struct tResourceScriptFunctions
{
	// Every function below was registered with the manager as its user pointer.
	static CResourceMgr* Manager(void* pUser) { return static_cast<CResourceMgr*>(pUser); }

	// Needs m_pResourceClass, which RegisterFunctions sets before any script can call a method.
	static bool GetThis(CNativeState* pState, void* pUser, CResource** ppResource)
	{
		return pState->GetThis(Manager(pUser)->m_pResourceClass, ppResource);
	}

	// The calling script's resource; scripts run outside any resource (tests, tools) have none.
	static CResource* Caller(CNativeState* pState)
	{
		// Raises a script error and returns null when the script has no resource; callers then
		// return false.
		CResource* pResource = pState->GetResource();
		if (!pResource)
			pState->Error("this function needs a script of a resource");
		return pResource;
	}

	// Returns null rather than an error when the script has no resource.
	static bool ThisResource(CNativeState* pState, int32_t, void*)
	{
		if (CResource* pResource = pState->GetResource())
			pState->ReturnObject(pResource);
		else
			pState->ReturnNull();
		return true;
	}

	// Functions return false only when an argument check, GetThis or Caller fails; an absent
	// result, such as an unknown name, returns null instead.
	static bool FindByName(CNativeState* pState, int32_t, void* pUser)
	{
		const char* szName = pState->CheckString(0);
		if (!szName)
			return false;
		if (CResource* pResource = Manager(pUser)->FindResourceByName(szName))
			pState->ReturnObject(pResource);
		else
			pState->ReturnNull();
		return true;
	}

	static bool GetResources(CNativeState* pState, int32_t, void* pUser)
	{
		CResourceMgr* pManager = Manager(pUser);
		// Sized from the map to avoid regrowth while filling.
		CArgumentArray* pArray = new CArgumentArray(pManager->m_Resources.size());
		for (CResource* pResource : pManager->GetResources())
			pArray->AddObject(pResource);
		pState->ReturnAndOwn(pArray);
		return true;
	}

	static bool ExportFunction(CNativeState* pState, int32_t, void*)
	{
		const char* szName = pState->CheckString(0);
		// Each check runs only if the one before it passed, so the first failure ends the call.
		CFunction* pFunction = szName ? pState->CheckFunction(1) : nullptr;
		CResource* pResource = pFunction ? Caller(pState) : nullptr;
		if (!pResource)
			return false;
		// The function goes into the calling script's own resource, not one chosen by name.
		pResource->GetExports().SetAndOwn(szName, new CArgumentFunction(pFunction));
		return true;
	}

	static bool Name(CNativeState* pState, int32_t, void* pUser)
	{
		CResource* pResource;
		if (!GetThis(pState, pUser, &pResource))
			return false;
		pState->ReturnString(pResource->GetName().c_str(), pResource->GetName().size());
		return true;
	}

	static bool IsStarted(CNativeState* pState, int32_t, void* pUser)
	{
		CResource* pResource;
		if (!GetThis(pState, pUser, &pResource))
			return false;
		pState->ReturnBoolean(pResource->IsRunning());
		return true;
	}

	static bool IsStarting(CNativeState* pState, int32_t, void* pUser)
	{
		CResource* pResource;
		if (!GetThis(pState, pUser, &pResource))
			return false;
		pState->ReturnBoolean(pResource->IsStarting());
		return true;
	}

	static bool Start(CNativeState* pState, int32_t, void* pUser)
	{
		CResource* pResource;
		if (!GetThis(pState, pUser, &pResource))
			return false;
		// A start runs scripts, so the resource is held in case they drop the last reference.
		Strong<CResource> pHeld(pResource);
		pState->ReturnBoolean(pResource->Start());
		return true;
	}

	// A stop asked for by a script runs once the script has returned, so no script loses the
	// environment it is running in; the result says whether there is something to stop.
	static bool Queue(CNativeState* pState, void* pUser, bool bRestart)
	{
		CResource* pResource;
		if (!GetThis(pState, pUser, &pResource))
			return false;
		CResourceMgr* pManager = Manager(pUser);
		bool bRunning = pResource->IsRunning();
		// Nothing is queued for a resource that is not running, and false tells the script so.
		if (bRunning)
			pManager->m_PendingActions.emplace_back(Strong<CResource>(pResource), bRestart);
		pState->ReturnBoolean(bRunning);
		return true;
	}

	static bool Stop(CNativeState* pState, int32_t, void* pUser) { return Queue(pState, pUser, false); }
	static bool Restart(CNativeState* pState, int32_t, void* pUser) { return Queue(pState, pUser, true); }

	static bool Exports(CNativeState* pState, int32_t, void* pUser)
	{
		CResource* pResource;
		if (!GetThis(pState, pUser, &pResource))
			return false;
		// The exports map itself is returned, so later exports of the resource show up through it.
		pState->Return(&pResource->GetExports());
		return true;
	}

	static bool GetExport(CNativeState* pState, int32_t, void* pUser)
	{
		CResource* pResource;
		const char* szName = nullptr;
		if (!GetThis(pState, pUser, &pResource) || !(szName = pState->CheckString(0)))
			return false;
		if (CArgument* pValue = pResource->GetExports().Get(szName))
			pState->Return(pValue);
		else
			pState->ReturnNull();
		return true;
	}

	static bool OpenFile(CNativeState* pState, int32_t, void*)
	{
		const char* szPath = pState->CheckString(0);
		bool bWrite = false;
		// The second argument may be left out or null, which means read-only.
		if (!szPath || (!pState->IsNull(1) && !pState->CheckBoolean(1, &bWrite)))
			return false;
		CResource* pResource = Caller(pState);
		if (!pResource)
			return false;
		Stream* pOpened = pResource->OpenFile(szPath, bWrite);
		// CountScriptFile returns null when the resource has too many files open; Adopt then owns
		// whatever was returned.
		Strong<Stream> pStream = Adopt(pResource->CountScriptFile(pOpened));
		// Only a file that opened but could not be counted is an error; a file that did not open
		// returns a null stream.
		if (pOpened && !pStream)
			return pState->Error("too many open files");
		pState->ReturnStream(pStream);
		return true;
	}

	static bool CreateFile(CNativeState* pState, int32_t, void*)
	{
		const char* szPath = pState->CheckString(0);
		CResource* pResource = szPath ? Caller(pState) : nullptr;
		if (!pResource)
			return false;
		Stream* pCreated = pResource->CreateFile(szPath);
		Strong<Stream> pStream = Adopt(pResource->CountScriptFile(pCreated));
		if (pCreated && !pStream)
			return pState->Error("too many open files");
		pState->ReturnStream(pStream);
		return true;
	}

	static bool FileExists(CNativeState* pState, int32_t, void*)
	{
		const char* szPath = pState->CheckString(0);
		bool bFiles = true, bFolders = true;
		// Both flags default to true and each may be passed as null to keep its default.
		if (!szPath || (!pState->IsNull(1) && !pState->CheckBoolean(1, &bFiles)) || (!pState->IsNull(2) && !pState->CheckBoolean(2, &bFolders)))
			return false;
		CResource* pResource = Caller(pState);
		if (!pResource)
			return false;
		pState->ReturnBoolean(pResource->FileExists(szPath, bFiles, bFolders));
		return true;
	}

	static bool LoadTextFile(CNativeState* pState, int32_t, void*)
	{
		const char* szPath = pState->CheckString(0);
		CResource* pResource = szPath ? Caller(pState) : nullptr;
		if (!pResource)
			return false;
		Strong<Stream> pStream = Adopt(pResource->OpenFile(szPath, false));
		CTextReader reader(pStream);
		// The reader is built either way but only read from when the file opened; a missing or
		// unreadable file returns null.
		const std::string* pText = pStream ? reader.LoadText() : nullptr;
		if (pText)
			pState->ReturnString(pText->c_str(), pText->size());
		else
			pState->ReturnNull();
		return true;
	}

	static bool SaveTextFile(CNativeState* pState, int32_t, void*)
	{
		size_t length = 0;
		const char* szPath = pState->CheckString(0);
		const char* szText = szPath ? pState->CheckString(1, &length) : nullptr;
		CResource* pResource = szText ? Caller(pState) : nullptr;
		if (!pResource)
			return false;
		// Old or new, never cut short: the text replaces the file only once it is all on disk. The
		// mark first, as every text file the server writes has it.
		std::string strContent = "\xEF\xBB\xBF";
		strContent.append(szText, length);
		// A failed save returns null rather than false; success returns true.
		if (!pResource->SaveFile(szPath, strContent.data(), strContent.size()))
		{
			pState->ReturnNull();
			return true;
		}
		pState->ReturnBoolean(true);
		return true;
	}
};

void CResourceMgr::RegisterFunctions(CScripting* pScripting)
{
	typedef tResourceScriptFunctions F;
	// All script names are added to the global namespace, except the methods and properties of the
	// Resource class below.
	ReflectedNamespace* pGlobal = pScripting->GetGlobal();
	// "platform" is the built-in library's namespace already; its "name" is the platform's name.
	pGlobal->AddProperty(this, "thisResource", ARGUMENT_OBJECT, F::ThisResource, nullptr)->Doc("The resource the running script belongs to", "Resource");
	pGlobal->RegisterFunction("findResourceByName", "s", F::FindByName, this)->Doc("name", "Resource?", "The resource of the name, or null");
	pGlobal->RegisterFunction("getResources", "", F::GetResources, this)->Doc("", "Resource[]", "Every resource the server knows");
	pGlobal->RegisterFunction("exportFunction", "sc", F::ExportFunction, this)->Doc("name, callback", "bool", "Makes a function callable by other resources through this resource's exports");
	// The class pointer is kept for GetThis, which checks that a method's receiver is a Resource.
	ReflectedClass* pClass = m_pResourceClass = pGlobal->NewClass("Resource", nullptr)->Doc("A resource: a folder or archive of scripts, maps and files with a meta.xml");
	pClass->AddProperty(this, "name", ARGUMENT_STRING, F::Name, nullptr)->Doc("The resource's name");
	pClass->AddProperty(this, "isStarted", ARGUMENT_BOOLEAN, F::IsStarted, nullptr)->Doc("Whether it is running");
	pClass->AddProperty(this, "isStarting", ARGUMENT_BOOLEAN, F::IsStarting, nullptr)->Doc("Whether it is starting");
	pClass->RegisterFunction("start", "t", F::Start, this)->Doc("", "bool", "Starts the resource");
	pClass->RegisterFunction("stop", "t", F::Stop, this)->Doc("", "bool", "Stops the resource");
	pClass->RegisterFunction("restart", "t", F::Restart, this)->Doc("", "bool", "Stops and starts the resource");
	pClass->AddProperty(this, "exports", ARGUMENT_MAP, F::Exports, nullptr)->Doc("The functions the resource exported, by name");
	pClass->RegisterFunction("getExport", "ts", F::GetExport, this)->Doc("name", "function?", "One exported function, or null");
	// The file functions act on the calling script's resource through Caller, not on a receiver.
	pGlobal->RegisterFunction("openFile", "s|b", F::OpenFile, this)->Doc("path, writable", "Stream?", "Opens a file of the resource's folder, or null", "const file = openFile(\"data.txt\");");
	pGlobal->RegisterFunction("createFile", "s", F::CreateFile, this)->Doc("path", "Stream?", "Creates (or empties) a file in the resource's folder, or null");
	pGlobal->RegisterFunction("fileExists", "s|bb", F::FileExists, this)->Doc("path, inResource, ofClient", "bool", "Whether the file exists in the resource's folder");
	pGlobal->RegisterFunction("loadTextFile", "s", F::LoadTextFile, this)->Doc("path", "string?", "A text file's contents, or null");
	pGlobal->RegisterFunction("saveTextFile", "ss", F::SaveTextFile, this)->Doc("path, text", "bool", "Writes a text file");
}

}
