// The module interface as a module sees it, driven in-process: its version, conversions,
// errors and result rules, and that a failed registration leaves nothing behind.
#include <gtest/gtest.h>

#include "Engine/DefineHandlers.h"
#include "Engine/ModuleInterface.h"
#include "ScriptingTestSupport.h"

using namespace Interfaces;
using namespace ScriptingTest;

namespace {

// Each case starts from an unregistered module interface built over a scripting object that has
// its own context and define handlers.
class ModuleInterface : public testing::Test
{
protected:
	// m_Context is declared before m_Scripting, so it exists when its address is passed. m_Defines
	// is declared later, so it is handed over in the body once every member is built.
	ModuleInterface() : m_Scripting(&m_Context)
	{
		m_Scripting.SetDefineHandlers(&m_Defines);
		m_pInterface = new CModuleInterfaceImpl(&m_Scripting, &m_Context);
	}
	// The fixture's reference to the interface is dropped through Release rather than deleted.
	~ModuleInterface() override { m_pInterface->Release(); }

	// GetNamespace succeeds only after SetInternalName; otherwise the case gets null and a failed
	// expectation. The caller releases the namespace it gets.
	IReflectedNamespace* Namespace()
	{
		IReflectedNamespace* pNamespace = nullptr;
		EXPECT_EQ(m_pInterface->GetNamespace(&pNamespace), RESULT_OK);
		return pNamespace;
	}
	IArgumentFactory* Factory()
	{
		IArgumentFactory* pFactory = nullptr;
		EXPECT_EQ(m_pInterface->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&pFactory)), RESULT_OK);
		return pFactory;
	}
	// Looks the function up in the module's own namespace and runs it through CallFunction. An
	// empty tOutcome is returned when the name is missing.
	tOutcome Call(const char* szName, CArgumentArray* pArguments = nullptr)
	{
		ReflectedFunction* pFunction = m_pInterface->GetModuleNamespace()->GetFunction(szName);
		EXPECT_NE(pFunction, nullptr) << szName;
		return pFunction ? CallFunction(&m_Scripting, pFunction->m_Function, pFunction->m_pUser, nullptr, pArguments) : tOutcome();
	}

	Context m_Context;
	CScripting m_Scripting;
	CDefineHandlers m_Defines;
	CModuleInterfaceImpl* m_pInterface;
};

// What the last module function saw when it tried a second result.
Result g_SecondResult = RESULT_OK;

// Module functions take the native state, an int and user data and return a bool. These probe what
// INativeState does with second results, failed argument checks and errors.
bool StringThenInteger(INativeState* pState, int32_t, void*)
{
	EXPECT_EQ(pState->ReturnStringZ("first"), RESULT_OK);
	// The result of the second return is kept so the case can expect it refused.
	g_SecondResult = pState->ReturnInt32(2);
	return true;
}

bool NullThenInteger(INativeState* pState, int32_t, void*)
{
	pState->ReturnNull();
	g_SecondResult = pState->ReturnInt32(3);
	return true;
}

bool AddOne(INativeState* pState, int32_t, void*)
{
	int32_t i = 0;
	// When CheckInt32 fails the function returns false, which the caller sees as m_bResult false,
	// as the call with a string argument shows.
	if (!pState->CheckInt32(0, &i))
		return false;
	pState->ReturnInt32(i + 1);
	return true;
}

bool FailsQuietly(INativeState*, int32_t, void*)
{
	return false;
}

bool ErrsButSaysTrue(INativeState* pState, int32_t, void*)
{
	// The call still counts as failed despite returning true, with the formatted text as its
	// error.
	pState->SetError("bad %d", 7);
	return true;
}

int g_iDestroyed = 0;

// Adds the int its data points at to g_iDestroyed, so a case can tell whether it ran, and how many
// times.
void CountDestruction(IBaseObject*, void* pData)
{
	g_iDestroyed += *static_cast<int*>(pData);
}

}

TEST_F(ModuleInterface, VersionNamesLogAndErrors)
{
	int32_t iMajor = 0, iMinor = 0;
	EXPECT_EQ(m_pInterface->GetAPIVersion(&iMajor, &iMinor), RESULT_OK);
	EXPECT_EQ(iMajor, 1);
	EXPECT_EQ(iMinor, 1);

	IReflectedNamespace* pNamespace = nullptr;
	// Before SetInternalName there is no module namespace, so GetNamespace fails and sets the
	// error text.
	EXPECT_EQ(m_pInterface->GetNamespace(&pNamespace), RESULT_FAILED);
	EXPECT_STREQ(m_pInterface->GetError(), "Module not registered");
	EXPECT_EQ(m_pInterface->SetInternalName("probe"), RESULT_OK);
	// A second SetInternalName is refused even with the same name, yet the registration is not
	// marked failed.
	EXPECT_EQ(m_pInterface->SetInternalName("probe"), RESULT_FAILED);
	EXPECT_STREQ(m_pInterface->GetError(), "Module already registered");
	EXPECT_FALSE(m_pInterface->HasFailed()) << "only SetError fails a registration";
	// Registering puts the module namespace under its name in the scripting object's module
	// namespace and gives it a root alias.
	EXPECT_EQ(m_Scripting.GetModuleNamespace()->GetNamespace("probe"), m_pInterface->GetModuleNamespace());
	EXPECT_TRUE(m_pInterface->GetModuleNamespace()->HasRootAlias());

	EXPECT_EQ(m_pInterface->Log(7, "x"), RESULT_OUT_OF_RANGE);
	EXPECT_EQ(m_pInterface->Log(-1, "x"), RESULT_OUT_OF_RANGE);
	EXPECT_EQ(m_pInterface->Log(3, "from a module"), RESULT_OK);

	// pOut starts non-null so the check shows that a refused GetInterface clears it. A null out
	// pointer is reported as an invalid argument.
	void* pOut = reinterpret_cast<void*>(1);
	EXPECT_EQ(m_pInterface->GetInterface(ID_Argument, &pOut), RESULT_NOT_SUPPORTED);
	EXPECT_EQ(pOut, nullptr);
	EXPECT_EQ(m_pInterface->GetInterface(ID_ModuleInterface, nullptr), RESULT_INVALID_ARGUMENT);
	EXPECT_EQ(m_pInterface->CreateInstance(ID_Stream, &pOut), RESULT_NOT_SUPPORTED);

	// SetError is what marks the registration failed, unlike the refused calls above.
	m_pInterface->SetError("x");
	EXPECT_TRUE(m_pInterface->HasFailed());
	EXPECT_STREQ(m_pInterface->GetError(), "x");
}

TEST_F(ModuleInterface, ValuesConvertAsTheirKindAllows)
{
	IArgumentFactory* pFactory = Factory();
	IArgument* pArray = nullptr;
	ASSERT_EQ(pFactory->CreateArray(&pArray), RESULT_OK);
	IArray* pAsArray = nullptr;
	IDictionary* pAsDictionary = nullptr;
	EXPECT_EQ(pArray->GetInterface(ID_Array, reinterpret_cast<void**>(&pAsArray)), RESULT_OK);
	// An array argument offers IArray but not IDictionary.
	EXPECT_EQ(pArray->GetInterface(ID_Dictionary, reinterpret_cast<void**>(&pAsDictionary)), RESULT_NOT_SUPPORTED);
	EXPECT_EQ(pArray->GetInterface(ID_Array, nullptr), RESULT_INVALID_ARGUMENT);
	ASSERT_NE(pAsArray, nullptr);

	IArgument* pNumber = nullptr;
	ASSERT_EQ(pFactory->CreateUInt32(&pNumber, 0xFFFFFFFFu), RESULT_OK);
	EXPECT_EQ(pNumber->GetType(), 4);
	EXPECT_EQ(pNumber->ToUInt32(), 0xFFFFFFFFu);
	EXPECT_EQ(pAsArray->Insert(pNumber), RESULT_OK);
	// Growing from one element to three fills the new slots with undefined values, as index 1
	// shows; index 5 is past the end.
	EXPECT_EQ(pAsArray->Resize(3), RESULT_OK);
	EXPECT_EQ(pAsArray->GetCount(), 3u);
	IArgument* pAt = nullptr;
	EXPECT_EQ(pAsArray->GetAt(5, &pAt), RESULT_OUT_OF_RANGE);
	ASSERT_EQ(pAsArray->GetAt(1, &pAt), RESULT_OK);
	EXPECT_STREQ(pAt->GetTypeName(), "undefined");
	// GetAt hands out a reference the caller releases.
	pAt->Release();

	IArgument* pText = nullptr;
	// CreateString takes an explicit length, so the zero byte in the middle is kept and ToString
	// returns all three bytes with that length.
	ASSERT_EQ(pFactory->CreateString(&pText, "a\0b", 3), RESULT_OK);
	const char* pChars = nullptr;
	size_t length = 0;
	EXPECT_EQ(pText->ToString(&pChars, &length), RESULT_OK);
	EXPECT_EQ(std::string(pChars, length), std::string("a\0b", 3));
	// A number is not turned into text by ToString.
	EXPECT_EQ(pNumber->ToString(&pChars, &length), RESULT_NOT_SUPPORTED);
	// Creating a four-component vector fails as an operation, and a null out pointer is an invalid
	// argument.
	EXPECT_EQ(pFactory->CreateVector4D(&pAt, 1, 2, 3, 4), RESULT_OPERATION_FAILED);
	EXPECT_EQ(pFactory->CreateStringZ(nullptr, "x"), RESULT_INVALID_ARGUMENT);

	// Drops each reference the case holds, the array once through each of its two interfaces.
	for (IUnknown* p : std::initializer_list<IUnknown*>{pText, pNumber, pAsArray, pArray, pFactory})
		p->Release();
}

TEST_F(ModuleInterface, ModuleFunctionsKeepTheFrameRules)
{
	ASSERT_EQ(m_pInterface->SetInternalName("probe"), RESULT_OK);
	IReflectedNamespace* pNamespace = Namespace();
	pNamespace->RegisterFunction("stringThenInteger", "", StringThenInteger, nullptr);
	pNamespace->RegisterFunction("nullThenInteger", "", NullThenInteger, nullptr);
	pNamespace->RegisterFunction("addOne", "i", AddOne, nullptr);
	pNamespace->RegisterFunction("failsQuietly", "", FailsQuietly, nullptr);
	pNamespace->RegisterFunction("errsButSaysTrue", "", ErrsButSaysTrue, nullptr);
	// Registering without a function pointer is refused.
	EXPECT_EQ(pNamespace->RegisterFunction("noCode", "", nullptr, nullptr), RESULT_INVALID_ARGUMENT);
	pNamespace->Release();

	// A function's first non-null result stands: the integer after "first" is refused, and "first"
	// is what comes back.
	tOutcome outcome = Call("stringThenInteger");
	EXPECT_EQ(g_SecondResult, RESULT_OPERATION_FAILED);
	ASSERT_TRUE(outcome.m_pValue);
	EXPECT_STREQ(outcome.m_pValue->ToString(), "first");
	outcome = Call("nullThenInteger");
	EXPECT_EQ(g_SecondResult, RESULT_OK) << "a null result may be replaced";
	int32_t iValue = 0;
	ASSERT_TRUE(outcome.m_pValue && outcome.m_pValue->ToNumber(&iValue));
	EXPECT_EQ(iValue, 3);

	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddNumber(41);
	outcome = Call("addOne", pArguments);
	ASSERT_TRUE(outcome.m_bResult && outcome.m_pValue && outcome.m_pValue->ToNumber(&iValue));
	EXPECT_EQ(iValue, 42);
	Strong<CArgumentArray> pText = Adopt(new CArgumentArray());
	pText->AddString("x");
	// A string where CheckInt32 expects an integer fails the call.
	EXPECT_FALSE(Call("addOne", pText).m_bResult);
	EXPECT_FALSE(Call("failsQuietly").m_bResult);
	outcome = Call("errsButSaysTrue");
	// An error set during the call fails it even though the function returned true, and the
	// formatted text comes back in m_strError.
	EXPECT_FALSE(outcome.m_bResult);
	EXPECT_EQ(outcome.m_strError, "bad 7");
}

TEST_F(ModuleInterface, AFailedRegistrationIsTakenBackWhole)
{
	CDefineHandlers& defines = m_Defines;
	defines.Define("BEFORE", 1);
	ReflectedNamespace* pGlobal = m_Scripting.GetGlobal();
	// The counts are taken before "Existing" is added, so that class must still be there after the
	// undo, one more than classesBefore.
	size_t functionsBefore = pGlobal->GetFunctions().size(), classesBefore = pGlobal->GetClasses().size();
	pGlobal->NewClass("Existing", nullptr);

	ASSERT_EQ(m_pInterface->SetInternalName("doomed"), RESULT_OK);
	IReflectedNamespace* pNamespace = Namespace();
	// From here until SetError the module registers a function and a child namespace in its own
	// namespace. Straight into the global namespace it puts a function, a property and the class
	// "Leaky", plus two defines.
	pNamespace->RegisterFunction("f", "", AddOne, nullptr);
	IReflectedNamespace* pChild = nullptr;
	pNamespace->AddNamespace("child", &pChild);
	pChild->RegisterFunction("g", "", AddOne, nullptr);
	pChild->Release();
	pNamespace->Release();

	IScripting* pScripting = nullptr;
	ASSERT_EQ(m_pInterface->GetScripting(&pScripting), RESULT_OK);
	IReflectedNamespace* pRoot = nullptr;
	ASSERT_EQ(pScripting->GetGlobal(&pRoot), RESULT_OK);
	pRoot->RegisterFunction("rootLeak", "", AddOne, nullptr);
	pRoot->AddProperty(nullptr, "rootProperty", 4, AddOne, nullptr);
	IReflectedClass* pClass = nullptr;
	ASSERT_EQ(pRoot->NewClass(&pClass, "Leaky", nullptr), RESULT_OK);
	pClass->RegisterFunction("m", "t", AddOne, nullptr);
	pClass->Release();
	IBaseObject* pObject = nullptr;
	ASSERT_EQ(m_pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject)), RESULT_OK);
	// A null class is refused. The same destructor with the same data can be added only once, and
	// a null destructor is refused.
	EXPECT_EQ(pObject->AssignClass(nullptr), RESULT_INVALID_ARGUMENT);
	int iWeight = 1;
	EXPECT_EQ(pObject->AddDestructor(CountDestruction, &iWeight), RESULT_OK);
	EXPECT_EQ(pObject->AddDestructor(CountDestruction, &iWeight), RESULT_NOT_AVAILABLE);
	EXPECT_EQ(pObject->AddDestructor(nullptr, &iWeight), RESULT_INVALID_ARGUMENT);
	IDefineHandlers* pDefines = nullptr;
	ASSERT_EQ(pScripting->GetDefineHandlers(&pDefines), RESULT_OK);
	pDefines->DefineSigned("DOOMED", 5);
	pDefines->DefineUnsigned("DOOMED_TOO", 6);
	pDefines->Release();
	pRoot->Release();
	pScripting->Release();

	// Before the undo there is one extra global function, rootLeak, and three defines: BEFORE and
	// the module's two.
	EXPECT_EQ(pGlobal->GetFunctions().size(), functionsBefore + 1);
	EXPECT_EQ(defines.GetDefines().size(), 3u);
	m_pInterface->SetError("gave up");
	// SetError marks the registration failed, and Undo on the interface's journal then removes
	// what the module added, as checked below.
	m_pInterface->GetJournal()->Undo();

	EXPECT_EQ(pGlobal->GetFunctions().size(), functionsBefore);
	EXPECT_EQ(pGlobal->GetProperty("rootProperty"), nullptr);
	EXPECT_EQ(pGlobal->GetClasses().size(), classesBefore + 1) << "only the module's class goes";
	EXPECT_EQ(pGlobal->GetClass("Leaky"), nullptr);
	// The module's own namespace leaves the module namespace as well.
	EXPECT_EQ(m_Scripting.GetModuleNamespace()->GetNamespace("doomed"), nullptr);
	ASSERT_EQ(defines.GetDefines().size(), 1u);
	EXPECT_EQ(defines.GetDefines()[0].m_strName, "BEFORE");
	// The object outlives the module: its destructor, in the closed module's code, must not run.
	g_iDestroyed = 0;
	// After the undo, the object's destructor does not run when its last reference goes, which
	// g_iDestroyed staying 0 shows.
	pObject->Release();
	EXPECT_EQ(g_iDestroyed, 0);
}

TEST_F(ModuleInterface, ADestructorRunsWhenItsObjectGoes)
{
	IBaseObject* pObject = nullptr;
	ASSERT_EQ(m_pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject)), RESULT_OK);
	int iWeight = 10;
	ASSERT_EQ(pObject->AddDestructor(CountDestruction, &iWeight), RESULT_OK);
	// With the journal closed instead of undone, releasing the object runs its destructor once
	// with its data, adding 10.
	m_pInterface->GetJournal()->Close();
	g_iDestroyed = 0;
	pObject->Release();
	EXPECT_EQ(g_iDestroyed, 10);
}

namespace {

// What the module was told when it tried to borrow a server class or relabel a server object.
Result g_rgBorrowResults[3] = {RESULT_OK, RESULT_OK, RESULT_OK};
// Kept in globals because BorrowClass receives only the native state and needs the module's class
// and interface.
IReflectedClass* g_pModuleClass = nullptr;
IModuleInterface* g_pBorrowingInterface = nullptr;

bool BorrowClass(INativeState* pState, int32_t, void*)
{
	IBaseObject* pServerObject = nullptr;
	IReflectedClass* pServerClass = nullptr;
	// Argument 0 must be an object; its class is fetched so the three borrowings below can be
	// tried with it.
	if (!pState->CheckClass(nullptr, 0, false, &pServerObject) || pServerObject->GetReflectedClass(&pServerClass) != RESULT_OK)
		return false;
	IScripting* pScripting = nullptr;
	IReflectedNamespace* pRoot = nullptr;
	g_pBorrowingInterface->GetScripting(&pScripting);
	pScripting->GetGlobal(&pRoot);
	IReflectedClass* pDerived = nullptr;
	// In order, the three results are: deriving a new global class from the server class, giving a
	// module-made object the server class, and giving the server object the module's class.
	g_rgBorrowResults[0] = pRoot->NewClass(&pDerived, "Impostor", pServerClass);
	IBaseObject* pOwn = nullptr;
	g_pBorrowingInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pOwn));
	g_rgBorrowResults[1] = pOwn->AssignClass(pServerClass);
	g_rgBorrowResults[2] = pServerObject->AssignClass(g_pModuleClass);
	pOwn->Release();
	// pDerived is released only when NewClass filled it in.
	if (pDerived)
		pDerived->Release();
	pServerClass->Release();
	pServerObject->Release();
	pRoot->Release();
	pScripting->Release();
	return true;
}

}

TEST_F(ModuleInterface, ServerClassesAreNotAModulesToBorrow)
{
	// The server's classes are C++ types their functions cast to: a module object dressed as one,
	// or a server object dressed as a module's, would be read past its end.
	ReflectedClass* pNative = m_Scripting.GetGlobal()->NewClass("Native", nullptr);
	// A CBaseObject given the class "Native" is created on the server side, not through the module
	// interface.
	Strong<CBaseObject> pServerObject = Adopt(new CBaseObject());
	pServerObject->SetReflectedClass(pNative);
	ASSERT_EQ(m_pInterface->SetInternalName("borrower"), RESULT_OK);
	IReflectedNamespace* pNamespace = Namespace();
	ASSERT_EQ(pNamespace->NewClass(&g_pModuleClass, "Own", nullptr), RESULT_OK);
	IReflectedClass* pDerivedOwn = nullptr;
	EXPECT_EQ(pNamespace->NewClass(&pDerivedOwn, "OwnDerived", g_pModuleClass), RESULT_OK) << "its own classes it may derive from";
	pNamespace->RegisterFunction("borrow", ".", BorrowClass, nullptr);
	// Set before the call, since BorrowClass reads it.
	g_pBorrowingInterface = m_pInterface;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
	pArguments->AddObject(pServerObject);
	// The call succeeds, but each of the three attempts inside it is refused, and the server
	// object keeps its class.
	EXPECT_TRUE(Call("borrow", pArguments).m_bResult);
	EXPECT_EQ(g_rgBorrowResults[0], RESULT_NOT_SUPPORTED);
	EXPECT_EQ(g_rgBorrowResults[1], RESULT_NOT_SUPPORTED);
	EXPECT_EQ(g_rgBorrowResults[2], RESULT_NOT_SUPPORTED);
	EXPECT_EQ(pServerObject->GetReflectedClass(), pNative);
	pDerivedOwn->Release();
	g_pModuleClass->Release();
	pNamespace->Release();
}
