// A module that registers a little everywhere and then fails: the server must take all of it
// back before it closes the library.
#include "Module/AstrelModule.h"

using namespace Interfaces;

namespace {

// Returns 1 to every caller; only its registration matters here.
bool Leak(INativeState* pState, int32_t, void*)
{
	pState->ReturnInt32(1);
	return true;
}

}

extern "C" {

const char* MODULE_NAME = "failing";

// Each registration runs only when its interface is obtained, and each interface is released as
// soon as its registrations are done.
void RegisterModule(const char**, IModuleInterface* pInterface)
{
	IReflectedNamespace* pNamespace = nullptr;
	if (pInterface->GetNamespace(&pNamespace) == RESULT_OK)
	{
		pNamespace->RegisterFunction("leak", "", Leak, nullptr);
		pNamespace->Release();
	}
	IScripting* pScripting = nullptr;
	if (pInterface->GetScripting(&pScripting) == RESULT_OK)
	{
		IReflectedNamespace* pGlobal = nullptr;
		if (pScripting->GetGlobal(&pGlobal) == RESULT_OK)
		{
			pGlobal->RegisterFunction("failingLeak", "", Leak, nullptr);
			IReflectedClass* pClass = nullptr;
			if (pGlobal->NewClass(&pClass, "FailingClass", nullptr) == RESULT_OK)
			{
				pClass->RegisterFunction("leak", "t", Leak, nullptr);
				pClass->Release();
			}
			pGlobal->Release();
		}
		IDefineHandlers* pDefines = nullptr;
		if (pScripting->GetDefineHandlers(&pDefines) == RESULT_OK)
		{
			pDefines->DefineSigned("FAILING_CONSTANT", 7);
			pDefines->Release();
		}
		pScripting->Release();
	}
	// The error comes last, so the load fails with the namespace function, global function, class
	// method and constant already registered, and nothing undone by the module itself.
	pInterface->SetError("the failing module gives up");
}

}
