// Native modules named in server.xml.
#include "Server/BaseServer.h"

#include "Engine/ModuleInterface.h"
#include "Engine/OS.h"

using namespace Astrel3D;

bool CBaseServer::LoadModule(const char* szSource)
{
	// The library name is szSource with ".so" appended, so server.xml names a module without its
	// extension.
	std::string strPath = std::string(szSource) + ".so";
	void* pLibrary = OS::LoadObject(strPath.c_str());
	if (!pLibrary)
	{
		m_pContext->LogWarn("Module %s failed to load!", CleanLogText(strPath.c_str()).c_str());
		return false;
	}
	typedef void (*tRegisterModule)(const char** ppName, Interfaces::IModuleInterface* pInterface);
	// RegisterModule is required. Without it the library is unloaded again, so a false return
	// never leaves this library loaded.
	tRegisterModule pfnRegister = reinterpret_cast<tRegisterModule>(OS::LoadFunction(pLibrary, "RegisterModule"));
	if (!pfnRegister)
	{
		m_pContext->LogWarn("'RegisterModule' undefined in module %s!", CleanLogText(strPath.c_str()).c_str());
		OS::UnloadObject(pLibrary);
		return false;
	}
	// MODULE_NAME is read as a data symbol holding a name pointer. It may be missing, so ppName
	// can be null, and it is still passed to RegisterModule.
	const char** ppName = static_cast<const char**>(OS::LoadFunction(pLibrary, "MODULE_NAME"));
	CModuleInterfaceImpl* pInterface = new CModuleInterfaceImpl(GetScripting(), m_pContext);
	// The journal is held through its shared_ptr before Release, so it can still be undone or
	// closed after the interface is released.
	std::shared_ptr<CModuleJournal> pJournal = pInterface->GetJournal();
	if (ppName && *ppName && **ppName)
		pInterface->SetInternalName(*ppName);
	pfnRegister(ppName, pInterface);
	// The failure flag and error text are read before Release, because the interface is not used
	// after it.
	bool bFailed = pInterface->HasFailed();
	std::string strError = pInterface->GetErrorText();
	pInterface->Release();
	if (bFailed)
	{
		// Nothing the module registered may outlive its code.
		pJournal->Undo();
		m_pContext->LogWarn("Module %s failed to register: %s", CleanLogText(strPath.c_str()).c_str(), CleanLogText(strError.c_str()).c_str());
		OS::UnloadObject(pLibrary);
		return false;
	}
	// On success the journal is closed instead of undone, so what the module registered remains.
	pJournal->Close();
	// Loaded modules stay for the life of the server.
	m_ModuleLibraries.push_back(pLibrary);
	return true;
}

// Each module element under modules is loaded in document order. A missing src or a failed load is
// logged and counted but never ends the loop, and the method returns true in every case. Example:
// three entries, one without src and one that fails to load, log "1/3 Modules loaded, 2 failed" as
// a warning.
bool CBaseServer::LoadModules(CServerConfiguration* pConfig)
{
	CElementChunk* pModules = pConfig->GetRoot()->FindElement("modules");
	if (!pModules)
		return true;
	m_pContext->Log("Loading modules...");
	int iEntries = 0, iLoaded = 0, iFailed = 0;
	// Each search starts one past the current element's index, so every module element is visited
	// once.
	for (CElementChunk* pModule = pModules->FindElement("module"); pModule; pModule = pModules->FindElement("module", pModule->m_Index + 1))
	{
		++iEntries;
		const char* szSource = pModule->Attribute("src");
		if (!szSource)
		{
			m_pContext->LogError("Error loading module: attribute src not defined!");
			++iFailed;
			continue;
		}
		if (LoadModule(szSource))
		{
			m_pContext->Log("Loaded module %s", CleanLogText(szSource).c_str());
			++iLoaded;
		}
		else
		{
			m_pContext->LogError("Error loading module %s!", CleanLogText(szSource).c_str());
			++iFailed;
		}
	}
	m_pContext->LogMessage(iFailed ? LOGTYPE_WARN : LOGTYPE_INFO, "%i/%i Modules loaded, %i failed", iLoaded, iEntries, iFailed);
	return true;
}
