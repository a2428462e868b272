/*
 * Tests the reflection registry and the script-visible "reflection" namespace. Property, function
 * and alias lookups reach from a class to its base, and namespaces are added once and found
 * case-sensitively. Construction reports each way a constructor can fail to produce an object.
 * clone, move, tostring, createFunction and call are driven through CallGlobal with bad arguments
 * and exact error texts. A function passed as an argument comes back as an object of the function
 * class and can be called. Registered VMs are found by display name, and class definition and
 * garbage collection reach every VM.
 */
#include <gtest/gtest.h>

#include "Engine/Context.h"
#include "ScriptingTestSupport.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// Natives returning distinct numbers, so a lookup's result can be identified by comparing function
// pointers.
bool ReturnSeven(CNativeState* pState, int32_t, void*)
{
	pState->ReturnNumber(int32_t(7));
	return true;
}

bool ReturnEight(CNativeState* pState, int32_t, void*)
{
	pState->ReturnNumber(int32_t(8));
	return true;
}

}

TEST(Reflection, LookupsFollowTheBaseChain)
{
	ReflectedNamespace space("global");
	ReflectedClass* pBase = space.NewClass("Base", nullptr);
	ReflectedClass* pDerived = space.NewClass("Derived", pBase);
	// These getters are never called here; only pointer identity matters.
	pBase->AddProperty(nullptr, "health", ARGUMENT_FLOAT, ReturnSeven, nullptr);
	pBase->AddProperty(nullptr, "name", ARGUMENT_STRING, ReturnSeven, nullptr);
	pDerived->AddProperty(nullptr, "name", ARGUMENT_STRING, ReturnEight, nullptr);
	pBase->RegisterFunction("jump", "t", ReturnSeven);
	// Derived has no "health" of its own, so both lookups yield the same base entry.
	EXPECT_EQ(pDerived->GetProperty("health"), pBase->GetProperty("health"));
	EXPECT_EQ(pDerived->GetProperty("name")->m_Getter.m_pfnNative, &ReturnEight) << "the class's own property shadows the base's";
	EXPECT_NE(pDerived->GetFunction("jump"), nullptr);
	EXPECT_EQ(pDerived->GetProperty("nothing"), nullptr);
	// A failed lookup returns null and leaves its reason in g_szError.
	EXPECT_STREQ(g_szError, "Property nothing not found.");
	EXPECT_TRUE(pDerived->IsA(pBase));
	EXPECT_FALSE(pBase->IsA(pDerived));
	// An alias is expected only for a function the class registers itself. "jump" is on Base, so
	// Derived's alias fails, while Base's alias is then found from Derived through the chain.
	EXPECT_TRUE(pDerived->RegisterAlias("leap", "jump") == false) << "jump lives on the base";
	EXPECT_TRUE(pBase->RegisterAlias("leap", "jump"));
	EXPECT_EQ(pDerived->GetFunction("leap")->m_Function.m_pfnNative, &ReturnSeven);

	ReflectedNamespace* pFirst = space.AddNamespace("game");
	// Adding an existing name returns the first namespace rather than a second one, which the
	// count of 1 confirms.
	EXPECT_EQ(space.AddNamespace("game"), pFirst);
	EXPECT_EQ(space.GetNamespaces().size(), 1u);
	EXPECT_EQ(space.GetNamespace("Game"), nullptr) << "names are case-sensitive";
	EXPECT_STREQ(g_szError, "Namespace Game not found.");
}

TEST(Reflection, ConstructCloneMoveAndToStringFailures)
{
	CScripting scripting(nullptr);
	ReflectedClass* pPlain = scripting.GetGlobal()->NewClass("Plain", nullptr);
	// Each later RegisterConstructor replaces the earlier one. Construct reports in turn: no
	// constructor, no return value, a non-object return, and an object argument holding null.
	EXPECT_EQ(Reflection::Construct(&scripting, pPlain), nullptr);
	EXPECT_STREQ(g_szError, "Class is not constructable");

	pPlain->RegisterConstructor("", [](CNativeState*, int32_t, void*) { return true; });
	EXPECT_EQ(Reflection::Construct(&scripting, pPlain), nullptr);
	EXPECT_STREQ(g_szError, "Constructor didn't return anything");
	pPlain->RegisterConstructor("", ReturnSeven);
	EXPECT_EQ(Reflection::Construct(&scripting, pPlain), nullptr);
	EXPECT_STREQ(g_szError, "Constructor didn't return object");
	pPlain->RegisterConstructor("", [](CNativeState* pState, int32_t, void*) {
		pState->ReturnAndOwn(new CArgumentObject(nullptr));
		return true;
	});
	EXPECT_EQ(Reflection::Construct(&scripting, pPlain), nullptr);
	EXPECT_STREQ(g_szError, "Constructor returned null");

	// The script functions of "reflection", called without their objects or on classless ones.
	ReflectedNamespace* pReflection = scripting.GetReflectionNamespace();
	// A function of the namespace, the arguments to pass, and the exact error it must leave.
	struct tCase
	{
		const char* m_szFunction;
		Args m_Arguments;
		const char* m_szError;
	};
	Strong<CBaseObject> pClassless = Adopt(new CBaseObject());
	Strong<CBaseObject> pPlainObject = Adopt(new CBaseObject());
	pPlainObject->SetReflectedClass(pPlain);
	// Missing and non-object arguments fail in the argument check with the word "Object". A
	// classless object fails before any capability check. Plain lacks clone, move and tostring
	// support. move fails on a missing second object and on the same object twice.
	const tCase cases[] = {
		{"clone", Args(), "Expected Object for argument 1"},
		{"clone", Args().Int(1), "Expected Object for argument 1"},
		{"clone", Args().Object(pClassless), "Class not part of reflection"},
		{"clone", Args().Object(pPlainObject), "Class is not cloneable"},
		{"move", Args().Object(pPlainObject), "Expected Object for argument 2"},
		{"move", Args().Object(pPlainObject).Object(pPlainObject), "Cannot move to same place"},
		{"move", Args().Object(pPlainObject).Object(pClassless), "Class is not movable"},
		{"tostring", Args(), "Expected Object for argument 1"},
		{"tostring", Args().Object(pPlainObject), "Class doesn't implement ToString"},
		{"createFunction", Args().Str("x"), "Expected Function for argument 1"},
		{"call", Args().Object(pPlainObject), "Expected Function for argument 1"},
	};
	for (const tCase& c : cases)
	{
		// CallGlobal also checks that a false result comes with the error flag raised.
		tOutcome outcome = CallGlobal(&scripting, pReflection, c.m_szFunction, c.m_Arguments);
		EXPECT_FALSE(outcome.m_bResult) << c.m_szFunction;
		EXPECT_EQ(outcome.m_strError, c.m_szError) << c.m_szFunction;
	}
}

TEST(Reflection, FunctionsTravelAsObjectsAndAreCalled)
{
	CScripting scripting(nullptr);
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction(&scripting));
	// Every call of the test function returns the string "done".
	pFunction->m_pResult = Adopt<CArgument>(new CArgumentString("done"));
	tOutcome made = CallGlobal(&scripting, scripting.GetReflectionNamespace(), "createFunction", Args().Function(pFunction));
	ASSERT_TRUE(made.m_bResult);
	ASSERT_TRUE(made.m_pValue->IsObject());
	EXPECT_EQ(made.m_pValue->ToObject(scripting.GetFunctionClass()), pFunction.GetPointer());

	// The function object is argument 1, followed by 1 and "two".
	tOutcome called = CallGlobal(&scripting, scripting.GetReflectionNamespace(), "call", Args().Object(pFunction).Int(1).Str("two"));
	ASSERT_TRUE(called.m_bResult);
	EXPECT_EQ(Text(called), "done");
	ASSERT_EQ(pFunction->m_Calls.size(), 1u);
	// The recorded call holds 2 arguments, so the function object is not passed on as one of its
	// own arguments.
	EXPECT_EQ(static_cast<CArgumentArray*>(pFunction->m_Calls[0].GetPointer())->GetArrayCount(), 2u);

	// The generic callback clones the arguments and returns the first result.
	tOutcome generic = CallFunction(&scripting, CScripting::GetGenericCallback(), pFunction, nullptr, Args().Int(1).Int(2).Int(3));
	ASSERT_TRUE(generic.m_bResult);
	EXPECT_EQ(Text(generic), "done");
	// The second recorded call, from the generic callback, holds all three arguments given to it.
	EXPECT_EQ(static_cast<CArgumentArray*>(pFunction->m_Calls[1].GetPointer())->GetArrayCount(), 3u);
}

TEST(Reflection, EnginesAreFoundByTheirNames)
{
	// A VM that defines nothing else: DefineClasses returns m_bDefines and CollectGarbage counts
	// its calls.
	class CStubVM : public CScriptingVM
	{
	public:
		using CScriptingVM::CScriptingVM;
		bool DefineClasses() override { return m_bDefines; }
		void CollectGarbage() override { ++m_iCollections; }
		CScriptEnvironment* CreateEnvironment(const char*) override { return nullptr; }
		void SetTimeLimit(uint32_t) override {}
		bool m_bDefines = true;
		int m_iCollections = 0;
	};
	CScripting scripting(nullptr);
	CStubVM lua(&scripting, {"lua", "Lua", 1, 5000, 0}), squirrel(&scripting, {"squirrel", "Squirrel", 2, 5000, 0});
	ASSERT_TRUE(scripting.AddVM(lua.GetEngineId(), &lua));
	ASSERT_TRUE(scripting.AddVM(squirrel.GetEngineId(), &squirrel));
	// Found by the second name in its configuration, "Squirrel"; the first, lower-case one does
	// not match.
	EXPECT_EQ(scripting.GetVM("Squirrel"), &squirrel);
	EXPECT_EQ(scripting.GetVM("squirrel"), nullptr) << "the name's case counts";
	EXPECT_EQ(scripting.GetVM("SpiderMonkey"), nullptr);
	// True only while every registered VM's DefineClasses succeeds; one false makes the whole call
	// false.
	EXPECT_TRUE(scripting.DefineAllClasses());
	squirrel.m_bDefines = false;
	EXPECT_FALSE(scripting.DefineAllClasses());
	// The global native runs CollectGarbage once on each registered VM.
	CallGlobal(&scripting, scripting.GetGlobal(), "collectAllGarbage");
	EXPECT_EQ(lua.m_iCollections, 1);
	EXPECT_EQ(squirrel.m_iCollections, 1);
}
