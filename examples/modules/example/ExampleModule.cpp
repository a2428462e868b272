// An example native module: "module.example" (also "example" at the scripts' root) with a
// function, a class with a constructor, a method and a property, and a constant.
//   <modules><module src="modules/example"/></modules>
#include <cstdio>
#include <string>

#include "Module/AstrelModule.h"

using namespace Interfaces;

namespace {

// RegisterModule sets both and the native functions read them, so the host must register the
// module before calling any of those functions.
IReflectedClass* g_pCounterClass = nullptr;
IModuleInterface* g_pInterface = nullptr;

bool Add(INativeState* pState, int32_t, void*)
{
	int32_t a = 0, b = 0;
	if (!pState->CheckInt32(0, &a) || !pState->CheckInt32(1, &b))
		return false;
	pState->ReturnInt32(a + b);
	return true;
}

bool Greet(INativeState* pState, int32_t, void*)
{
	size_t length = 0;
	// The std::string is built from pointer and length, so a name with embedded zero bytes passes
	// through whole.
	const char* szName = pState->CheckString(0, &length);
	if (!szName)
		return false;
	std::string strText = "Hello, " + std::string(szName, length) + "!";
	pState->ReturnString(strText.data(), strText.size());
	return true;
}

// Runs when a Counter object is destroyed, receiving the int32_t that CounterConstruct allocated.
// This is the only place that count is freed.
void FreeCount(IBaseObject*, void* pData)
{
	delete static_cast<int32_t*>(pData);
}

// new Counter(start)
bool CounterConstruct(INativeState* pState, int32_t iArguments, void*)
{
	int32_t iStart = 0;
	// The start value is optional. With no argument the counter begins at 0, and a non-integer
	// first argument fails the call.
	if (iArguments > 0 && !pState->CheckInt32(0, &iStart))
		return false;
	IBaseObject* pObject = nullptr;
	if (g_pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject)) != RESULT_OK)
	{
		pState->SetError("cannot make a Counter");
		return false;
	}
	// The count is allocated only after the object exists, so a failed CreateInstance allocates
	// nothing.
	int32_t* pCount = new int32_t(iStart);
	pObject->AssignClass(g_pCounterClass);
	pObject->SetPrivate(pCount);
	pObject->AddDestructor(FreeCount, pCount);
	pState->ReturnObject(pObject);
	// The reference from CreateInstance is dropped after the object is handed back as the result.
	pObject->Release();
	return true;
}

int32_t* CountOf(INativeState* pState)
{
	IBaseObject* pThis = nullptr;
	// GetThis with the class refuses a receiver that is not a Counter, so the private pointer is
	// cast only on Counter objects.
	if (pState->GetThis(&pThis, g_pCounterClass) != RESULT_OK)
		return nullptr;
	int32_t* pCount = static_cast<int32_t*>(pThis->GetPrivate());
	// The count stays valid after this Release for as long as the object lives, since only
	// FreeCount frees it.
	pThis->Release();
	return pCount;
}

bool CounterIncrement(INativeState* pState, int32_t, void*)
{
	int32_t* pCount = CountOf(pState);
	if (!pCount)
		return false;
	// Pre-increment returns the new value: a Counter made with 5 returns 6 from its first
	// increment.
	pState->ReturnInt32(++*pCount);
	return true;
}

bool CounterValue(INativeState* pState, int32_t, void*)
{
	int32_t* pCount = CountOf(pState);
	if (!pCount)
		return false;
	pState->ReturnInt32(*pCount);
	return true;
}

}

extern "C" {

const char* MODULE_NAME = "example";

void RegisterModule(const char**, IModuleInterface* pInterface)
{
	g_pInterface = pInterface;
	// The module keeps its own reference to the interface so CounterConstruct can use it later.
	g_pInterface->AddRef();
	IReflectedNamespace* pNamespace = nullptr;
	if (pInterface->GetNamespace(&pNamespace) != RESULT_OK)
	{
		pInterface->SetError("no namespace");
		return;
	}
	pNamespace->RegisterFunction("add", "ii", Add, nullptr);
	pNamespace->RegisterFunction("greet", "s", Greet, nullptr);
	// The constructor, method and property are registered only when NewClass succeeds; add and
	// greet are registered either way.
	if (pNamespace->NewClass(&g_pCounterClass, "Counter", nullptr) == RESULT_OK)
	{
		g_pCounterClass->RegisterConstructor("|i", CounterConstruct, nullptr);
		g_pCounterClass->RegisterFunction("increment", "t", CounterIncrement, nullptr);
		g_pCounterClass->AddProperty(nullptr, "value", 4, CounterValue, nullptr);
	}
	pNamespace->Release();

	IScripting* pScripting = nullptr;
	IDefineHandlers* pDefines = nullptr;
	if (pInterface->GetScripting(&pScripting) == RESULT_OK && pScripting->GetDefineHandlers(&pDefines) == RESULT_OK)
	{
		pDefines->DefineSigned("EXAMPLE_ANSWER", 42);
		pDefines->Release();
	}
	// Released on its own because GetScripting may succeed even when GetDefineHandlers fails.
	if (pScripting)
		pScripting->Release();
	pInterface->Log(3, "example module registered");
}

}
