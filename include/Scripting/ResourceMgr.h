// Everything scripts live in: the scripting facade and its engines, the registries of events,
// commands, timers and key binds, the XML classes, and the cache of resources found under
// "/resources", with the console commands and script functions that start and stop them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Engine/AstrelReference.h"
#include "Engine/Context.h"
#include "Scripting/Resource.h"

namespace Astrel3D {

class CCommandHandlers;
class CDefineHandlers;
class CElementChunk;
class CKeyBinds;
class CScripting;
class CScriptingVM;
class CXmlInterface;
class ReflectedClass;
namespace EventHandlers { class CEventHandlers; }
namespace TimerHandlers { class CTimerHandlers; }

class CResourceMgr
{
public:
	explicit CResourceMgr(Context* pContext);
	virtual ~CResourceMgr();
	CResourceMgr(const CResourceMgr&) = delete;
	CResourceMgr& operator=(const CResourceMgr&) = delete;

	virtual CResource* NewResource(const char* szName);
	// Tells clients about the resource's state; nothing here.
	virtual void RefreshResourceState(CResource* pResource) {}
	// Removes what the resource made outside the registries (elements, network handlers).
	virtual void RemoveThingsAssociatedWithResource(CResource* pResource) {}
	virtual bool LoadMap(CElementChunk* pTree, CResource* pResource) { return true; }

	// Hands an engine to the facade; it lives as long as the manager. Registering it is all a
	// language needs to be known to manifests, resources and metrics. False when its name, word
	// or script kind is taken.
	bool AddEngine(std::unique_ptr<CScriptingVM> pEngine);

	// Case-insensitive.
	CResource* FindResourceByName(const char* szName) const;
	static uint32_t GetResourceKey(const char* szName);
	void EnsureLoadedResource(const char* szName, const char* szFolder, const char* szArchive, bool bLog);
	void RefreshResources(bool bLog);
	// Granted by the configuration, by name: a resource made again after a refresh keeps it.
	void SetPrivileged(const char* szName, bool bPrivileged);
	void ClearAllResources();
	// Every cached resource, in cache order.
	std::vector<CResource*> GetResources() const;
	size_t GetResourceCount() const { return m_Resources.size(); }
	void CollectGarbage();

	// Runs the stops and restarts scripts asked for, once the asking script has returned.
	void ProcessPendingActions();

	// Every running folder resource is watched (server.xml's autoreload); otherwise only those
	// whose meta.xml asks. Set before resources start.
	void SetAutoReload(bool bAutoReload) { m_bAutoReload = bAutoReload; }
	// Called by a resource once it runs, and when it stops.
	void WatchResource(CResource* pResource);
	void UnwatchResource(CResource* pResource);
	// Restarts the resources whose files changed, once the changes have settled; called each
	// frame while no script runs.
	void ProcessFileChanges(uint64_t ullNowMs);
	const CResourceWatcher* GetWatcher() const { return m_pWatcher.get(); }
	// The console commands "start", "stop", "restart", "refresh" and "stopall".
	void RegisterCommands(CCommandHandlers* pHandlers);
	void RegisterFunctions(CScripting* pScripting);

	// The host folder client files are published in; resolved once, used by writer and server.
	void SetHtDocsPath(const std::string& strHostPath) { m_strHtDocsPath = strHostPath; }
	const std::string& GetHtDocsPath();
	// Told the request path of a resource's published files ("/resources/NAME") each time they
	// are replaced or removed, on the main thread, so copies held elsewhere go with them.
	void SetPublishListener(std::function<void(const std::string&)> listener) { m_PublishListener = std::move(listener); }
	void PublishedFilesChanged(const std::string& strPath)
	{
		if (m_PublishListener)
			m_PublishListener(strPath);
	}

	Context* GetContext() const { return m_pContext; }
	CScripting* GetScripting() const { return m_pScripting.get(); }
	EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEventHandlers.get(); }
	CCommandHandlers* GetCommandHandlers() const { return m_pCommandHandlers.get(); }
	CDefineHandlers* GetDefineHandlers() const { return m_pDefineHandlers.get(); }
	TimerHandlers::CTimerHandlers* GetTimerHandlers() const { return m_pTimerHandlers.get(); }
	CKeyBinds* GetKeyBinds() const { return m_pKeyBinds.get(); }
	CXmlInterface* GetXmlInterface() const { return m_pXmlInterface.get(); }
	ReflectedClass* GetResourceClass() const { return m_pResourceClass; }
	bool IsServerSide() const { return m_bServerSide; }

	// One discovery pass: where each name was found, and names found at two places of one kind.
	struct tEnumerateData
	{
		CResourceMgr* m_pManager = nullptr;
		bool m_bLog = false;
		std::unordered_map<uint32_t, std::string> m_Folders;
		std::unordered_map<uint32_t, std::string> m_Archives;
		std::vector<std::pair<std::string, std::string>> m_Ambiguous;
	};

protected:
	Context* m_pContext;
	std::unique_ptr<CScripting> m_pScripting;
	std::vector<std::unique_ptr<CScriptingVM>> m_Engines;
	std::unique_ptr<EventHandlers::CEventHandlers> m_pEventHandlers;
	std::unique_ptr<CCommandHandlers> m_pCommandHandlers;
	std::unique_ptr<CDefineHandlers> m_pDefineHandlers;
	std::unique_ptr<TimerHandlers::CTimerHandlers> m_pTimerHandlers;
	std::unique_ptr<CKeyBinds> m_pKeyBinds;
	std::unique_ptr<CXmlInterface> m_pXmlInterface;
	ReflectedClass* m_pResourceClass = nullptr;
	std::unordered_map<uint32_t, Strong<CResource>> m_Resources;
	bool m_bServerSide = false;

private:
	void DropResource(uint32_t uiKey);

	std::string m_strHtDocsPath;
	std::function<void(const std::string&)> m_PublishListener;
	std::unordered_set<uint32_t> m_Privileged;
	// Resources scripts asked to stop (false) or restart (true).
	std::vector<std::pair<Strong<CResource>, bool>> m_PendingActions;
	bool m_bAutoReload = false;
	// Made when the first resource is watched.
	std::unique_ptr<CResourceWatcher> m_pWatcher;
	bool m_bWatcherWarned = false;

	friend struct tResourceScriptFunctions;
};

}
