// The server's side of the native module interface (Module/AstrelModule.h): the objects a
// module talks to, and the record of what a module's registration did.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Module/AstrelModule.h"

namespace Astrel3D {

class Context;
class CScripting;
class ReflectedNamespace;

// What one module registered, so that a registration that fails can be taken back before the
// module's library closes: nothing registered may point into unmapped code.
class CModuleJournal
{
public:
	// Undo steps are recorded only while the registration runs.
	bool IsOpen() const { return m_bOpen; }
	void Record(std::function<void()> undo)
	{
		if (m_bOpen)
			m_Undo.push_back(std::move(undo));
	}
	// Takes everything back, newest first, and closes the journal.
	void Undo();
	// Keeps everything and closes the journal.
	void Close()
	{
		m_bOpen = false;
		m_Undo.clear();
	}
	size_t GetCount() const { return m_Undo.size(); }

private:
	bool m_bOpen = true;
	std::vector<std::function<void()>> m_Undo;
};

// The IModuleInterface handed to one module's RegisterModule.
class CModuleInterfaceImpl final : public Interfaces::IModuleInterface
{
public:
	CModuleInterfaceImpl(CScripting* pScripting, Context* pContext);

	Interfaces::Result GetInterface(const Interfaces::tUUID& id, void** ppOut) override;
	uint32_t AddRef() override { return ++m_uiRefCount; }
	uint32_t Release() override;
	Interfaces::Result GetAPIVersion(int32_t* piMajor, int32_t* piMinor) override;
	Interfaces::Result CreateInstance(const Interfaces::tUUID& id, void** ppOut) override;
	Interfaces::Result GetScripting(Interfaces::IScripting** ppOut) override;
	Interfaces::Result GetNamespace(Interfaces::IReflectedNamespace** ppOut) override;
	Interfaces::Result SetInternalName(const char* szName) override;
	Interfaces::Result Log(int32_t iLevel, const char* szText) override;
	void SetError(const char* szText) override;
	const char* GetError() override;

	bool HasFailed() const { return m_bFailed; }
	const std::string& GetErrorText() const { return m_strError; }
	ReflectedNamespace* GetModuleNamespace() const { return m_pNamespace; }
	const std::shared_ptr<CModuleJournal>& GetJournal() const { return m_pJournal; }

private:
	uint32_t m_uiRefCount = 1;
	CScripting* m_pScripting;
	Context* m_pContext;
	ReflectedNamespace* m_pNamespace = nullptr;
	std::shared_ptr<CModuleJournal> m_pJournal;
	bool m_bFailed = false;
	std::string m_strError;
	std::string m_strErrorCopy;
};

// Lets reflected functions of modules run: a module function gets an INativeState frame.
void InstallModuleCalls();

}
