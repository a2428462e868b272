/*
 * Tests the argument-checking frame a native receives. A grid runs every Check call against every
 * kind of value and expects acceptance exactly for the listed kinds. Each rejection must set
 * m_bHasError and leave "Expected <word> for argument 1" in g_szError. Further tests cover number
 * truncation, indexes past the end, class checks along a base chain and on 'this', functions with
 * no code, argument counts derived from masks, and that the outcome carries only the first
 * returned value. Each frame is built with null scripting and resource pointers and only an
 * argument list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "ScriptingTestSupport.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// One kind of argument for the grid: the name that check cases list in their accepted sets, and a
// callback that appends one value of that kind. "missing" appends nothing, so index 0 is past the
// end.
struct tValueKind
{
	const char* m_szName;
	std::function<void(CArgumentArray*)> m_Add;
};

// One Check call on argument 0, the word its failure message must carry, and the value names it
// must accept; every other value must be rejected.
struct tCheckCase
{
	const char* m_szWord;
	std::function<bool(CNativeState&)> m_Check;
	// Matched by string against tValueKind::m_szName, so a name here that matches no value makes
	// every value count as rejected for this check.
	std::set<std::string> m_Accepts;
};

// Builds a new array of numbers in order and returns it for the caller to hand to AddAndOwn or
// Args::Value. With bStringSecond the second element becomes the string "x", so {1, 2, 3} gives
// [1, "x", 3]: three elements, not all numbers.
CArgumentArray* NumberArray(std::initializer_list<double> values, bool bStringSecond = false)
{
	CArgumentArray* pArray = new CArgumentArray();
	int i = 0;
	for (double d : values)
	{
		// i counts positions, so only index 1 is swapped; a one-element list is unchanged.
		if (bStringSecond && i == 1)
			pArray->AddString("x");
		else
			pArray->AddNumber(d);
		++i;
	}
	return pArray;
}

}

TEST(NativeState, EveryCheckAcceptsItsKindsAndNamesTheRest)
{
	Strong<CBaseObject> pObject = Adopt(new CBaseObject());
	Strong<CTestFunction> pFunction = Adopt(new CTestFunction());
	// "array2" and "array3" should convert only to the vector of their own length, and "array3
	// with a string" to nothing. This shows an array counts as a vector only when its length
	// matches and every element is a number.
	const tValueKind values[] = {
		{"nil", [](CArgumentArray* p) { p->AddNull(); }},
		{"undefined", [](CArgumentArray* p) { p->AddUndefined(); }},
		{"bool", [](CArgumentArray* p) { p->AddBoolean(true); }},
		{"int", [](CArgumentArray* p) { p->AddNumber(int32_t(7)); }},
		{"int64", [](CArgumentArray* p) { p->AddNumber(int64_t(7)); }},
		{"float", [](CArgumentArray* p) { p->AddNumber(2.9f); }},
		{"double", [](CArgumentArray* p) { p->AddNumber(2.9); }},
		{"string", [](CArgumentArray* p) { p->AddString("text"); }},
		{"bytes", [](CArgumentArray* p) { p->AddBytes("ab", 2); }},
		{"vec2", [](CArgumentArray* p) { p->AddVector2D(CVector2D(1, 2)); }},
		{"vec3", [](CArgumentArray* p) { p->AddVector3D(CVector3D(1, 2, 3)); }},
		{"array2", [](CArgumentArray* p) { p->AddAndOwn(NumberArray({1, 2})); }},
		{"array3", [](CArgumentArray* p) { p->AddAndOwn(NumberArray({1, 2, 3})); }},
		{"array3 with a string", [](CArgumentArray* p) { p->AddAndOwn(NumberArray({1, 2, 3}, true)); }},
		{"matrix", [](CArgumentArray* p) { p->AddMatrix4x4(CMatrix4x4()); }},
		{"object", [&](CArgumentArray* p) { p->AddObject(pObject); }},
		{"function", [&](CArgumentArray* p) { p->AddAndOwn(new CArgumentFunction(pFunction)); }},
		{"missing", [](CArgumentArray*) {}},
	};
	// Integer checks accept floats and doubles as well as integers, and number checks accept
	// integers; bool is in neither set.
	const std::set<std::string> numbers = {"int", "int64", "float", "double"};
	// The paired rows pin the message word to the target type: int32_t and uint8_t targets report
	// "integer", float and double report "number". No check accepts nil or undefined.
	const tCheckCase checks[] = {
		{"boolean", [](CNativeState& s) { bool b; return s.CheckBoolean(0, &b); }, {"bool"}},
		{"integer", [](CNativeState& s) { int32_t i; return s.CheckNumber(0, &i); }, numbers},
		{"integer", [](CNativeState& s) { uint8_t i; return s.CheckNumber(0, &i); }, numbers},
		{"number", [](CNativeState& s) { float f; return s.CheckNumber(0, &f); }, numbers},
		{"number", [](CNativeState& s) { double d; return s.CheckNumber(0, &d); }, numbers},
		{"string", [](CNativeState& s) { return s.CheckString(0) != nullptr; }, {"string"}},
		{"bytes", [](CNativeState& s) { size_t n; return s.CheckBytes(0, &n) != nullptr; }, {"bytes"}},
		{"Vector2D", [](CNativeState& s) { CVector2D v; return s.CheckVector2D(0, &v); }, {"vec2", "array2"}},
		{"Vector3D", [](CNativeState& s) { CVector3D v; return s.CheckVector3D(0, &v); }, {"vec3", "array3"}},
		{"Matrix4x4", [](CNativeState& s) { CMatrix4x4 m; return s.CheckMatrix4x4(0, &m); }, {"matrix"}},
		{"Instance", [](CNativeState& s) { return s.CheckReferenceable(0) != nullptr; }, {"object"}},
		{"Function", [](CNativeState& s) { return s.CheckFunction(0) != nullptr; }, {"function"}},
	};
	// 12 checks by 18 values gives 216 frames.
	for (const tCheckCase& check : checks)
	{
		for (const tValueKind& value : values)
		{
			// A fresh array and frame for each pair, so an error flag raised by one pair cannot
			// carry into the next.
			Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray());
			value.m_Add(pArguments);
			CNativeState state(nullptr, nullptr, pArguments);
			bool bAccepted = check.m_Check(state);
			bool bExpected = check.m_Accepts.count(value.m_szName) > 0;
			EXPECT_EQ(bAccepted, bExpected) << check.m_szWord << " given " << value.m_szName;
			// The flag must mirror the result both ways: raised on rejection, still clear on
			// acceptance.
			EXPECT_EQ(state.m_bHasError, !bAccepted) << check.m_szWord << " given " << value.m_szName;
			if (!bAccepted)
			{
				// Index 0 is reported as "argument 1", because messages number from one. The
				// "missing" value fails with the same type word as a wrong type.
				EXPECT_EQ(std::string(g_szError), std::string("Expected ") + check.m_szWord + " for argument 1") << value.m_szName;
			}
		}
	}
}

TEST(NativeState, ConversionsAndArgumentNumbers)
{
	// Argument 0 is the float 2.9f and argument 1 the integer 3; the stored Args keeps the array
	// alive for as long as the frame.
	Args stateArgs = Args().Float(2.9f).Int(3);
	CNativeState state(nullptr, nullptr, stateArgs);
	int32_t i = 0;
	ASSERT_TRUE(state.CheckNumber(0, &i));
	// 2.9f read as int32_t gives 2, and 3 read as float gives 3.0f.
	EXPECT_EQ(i, 2) << "floats are truncated toward zero";
	float f = 0;
	ASSERT_TRUE(state.CheckNumber(1, &f));
	EXPECT_EQ(f, 3.0f);
	// Index 2 is past both arguments and fails with the type wording, numbered from one as
	// "argument 3".
	EXPECT_FALSE(state.CheckNumber(2, &i));
	EXPECT_STREQ(g_szError, "Expected integer for argument 3");

	Args vectorsArgs = Args().Value(NumberArray({1, 2, 3}));
	CNativeState vectors(nullptr, nullptr, vectorsArgs);
	CVector3D v;
	ASSERT_TRUE(vectors.CheckVector3D(0, &v));
	EXPECT_EQ(v, CVector3D(1, 2, 3));
	// The list holds one argument, so index 5 is past the end and counts as null; the array at
	// index 0 does not.
	EXPECT_TRUE(vectors.IsNull(5));
	EXPECT_FALSE(vectors.IsNull(0));
}

TEST(NativeState, ClassChecksAndThis)
{
	ReflectedNamespace space("global");
	// Derived inherits from Base, and Other is unrelated; the object is tagged as Derived.
	ReflectedClass* pBase = space.NewClass("Base", nullptr);
	ReflectedClass* pDerived = space.NewClass("Derived", pBase);
	ReflectedClass* pOther = space.NewClass("Other", nullptr);
	Strong<CBaseObject> pObject = Adopt(new CBaseObject());
	pObject->SetReflectedClass(pDerived);

	Args stateArgs = Args().Object(pObject).Null().Undefined();
	CNativeState state(nullptr, nullptr, stateArgs);
	CBaseObject* pOut = nullptr;
	// The fourth argument of CheckClass receives the object; Base accepts a Derived object through
	// the chain.
	EXPECT_TRUE(state.CheckClass(pBase, 0, false, &pOut));
	EXPECT_EQ(pOut, pObject.GetPointer());
	EXPECT_FALSE(state.CheckClass(pOther, 0, false, &pOut));
	EXPECT_STREQ(g_szError, "Expected Other for argument 1");
	// With the third parameter true, nil (index 1) and undefined (index 2) pass and pOut is set to
	// nullptr. With it false, nil fails with the class name as the word.
	EXPECT_TRUE(state.CheckClass(pBase, 1, true, &pOut));
	EXPECT_EQ(pOut, nullptr);
	EXPECT_TRUE(state.CheckClass(pBase, 2, true, &pOut));
	EXPECT_FALSE(state.CheckClass(pBase, 1, false, &pOut));
	EXPECT_STREQ(g_szError, "Expected Base for argument 2");

	// m_pThis starts unset, so any class check on it fails first on null.
	EXPECT_FALSE(state.GetThis(pBase, &pOut));
	EXPECT_STREQ(g_szError, "'this' is null");
	state.m_pThis = pObject;
	EXPECT_TRUE(state.GetThis(pBase, &pOut));
	// A null class skips the class test and accepts any non-null 'this'; a mismatch reports the
	// class before "expected".
	EXPECT_TRUE(state.GetThis(nullptr, &pOut));
	EXPECT_FALSE(state.GetThis(pOther, &pOut));
	EXPECT_STREQ(g_szError, "Other expected for 'this'");
}

TEST(NativeState, FunctionsWithoutCodeAndMasks)
{
	// No native is given, so calling it must fail and name the function.
	ScriptFunction empty("lonely", "s", nullptr);
	Args stateArgs = Args();
	CNativeState state(nullptr, nullptr, stateArgs);
	EXPECT_FALSE(empty.Call(&state, 0, nullptr));
	EXPECT_STREQ(g_szError, "Cannot call lonely");

	// Expected counts: 't' and '*' add nothing, characters after '|' add nothing, and each other
	// character adds one. For example "sc|b" counts s and c, giving 2, and "txb" counts x and b,
	// giving 2.
	const std::pair<const char*, int32_t> masks[] = {{"", 0}, {"sc|b", 2}, {"txb", 2}, {"t", 0}, {"z*", 1}, {"iii|i", 3}, {"sx*", 2}, {".", 1}};
	for (const auto& mask : masks)
		EXPECT_EQ(ScriptFunction::CalcArgumentCount(mask.first), mask.second) << mask.first;
}

TEST(NativeState, OnlyTheFirstResultCounts)
{
	// The native returns twice; CallFunction copies only element 0 of the return list, so the
	// outcome holds 1.
	ScriptFunction twoResults("two", "", [](CNativeState* pState, int32_t, void*) {
		pState->ReturnNumber(int32_t(1));
		pState->ReturnString("second");
		return true;
	});
	// Null arguments make CallFunction substitute an empty list, so the native sees a count of 0.
	tOutcome outcome = CallFunction(nullptr, twoResults, nullptr, nullptr, nullptr);
	ASSERT_TRUE(outcome.m_bResult);
	EXPECT_EQ(Number<int32_t>(outcome), 1);
}
