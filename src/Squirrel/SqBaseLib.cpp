// The base library: global functions and the default delegates of every type.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Squirrel/SqVM.h"

namespace Squirrel {

namespace {

using Args = const SqValue*;

// iCount counts this as well, so iMin and iMax bound only the script's own arguments, and a
// negative iMax means no upper bound. For example, print(x) arrives with iCount 2, giving 1
// argument, which fits 1..1. On failure it returns Fail's result, which the natives hand back as
// their own.
bool WantArgs(SqVM& vm, int iCount, int iMin, int iMax)
{
	// iCount includes this.
	if (iCount - 1 < iMin || (iMax >= 0 && iCount - 1 > iMax))
		return vm.Fail("wrong number of parameters");
	return true;
}

// Only an exact type tag passes, with no conversion: an Integer is refused where a Float is
// wanted. iIndex is the script-visible parameter number (1 is the first after this) and is used
// only in the message.
bool WantType(SqVM& vm, const SqValue& value, SqType type, int iIndex)
{
	if (value.m_Type == type)
		return true;
	return vm.Fail("parameter " + std::to_string(iIndex) + " has an invalid type '" + TypeName(value.m_Type) + "' ; expected: '" + TypeName(type) + "'");
}

// A start and end as slice() takes them: negative counts from the end.
bool SliceRange(SqVM& vm, Args pArgs, int iCount, int64_t llLength, int64_t& llStart, int64_t& llEnd)
{
	// Shared by string and array slice. The end defaults to the full length when the second
	// argument is absent.
	if (!WantArgs(vm, iCount, 1, 2) || !WantType(vm, pArgs[1], SqType::Integer, 1))
		return false;
	llStart = pArgs[1].u.i;
	llEnd = llLength;
	if (iCount > 2)
	{
		if (!WantType(vm, pArgs[2], SqType::Integer, 2))
			return false;
		llEnd = pArgs[2].u.i;
	}
	// A negative index is corrected by one length only. With length 5, slice(-2) gives start 3 and
	// end 5, while -7 becomes -2 and fails below.
	if (llStart < 0)
		llStart += llLength;
	if (llEnd < 0)
		llEnd += llLength;
	// The end may not come before the start. With length 5, slice(3, 2) is an error rather than an
	// empty result, and slice(5) is the empty tail.
	if (llStart < 0 || llStart > llLength || llEnd < llStart || llEnd > llLength)
		return vm.Fail("slice out of range");
	return true;
}

// The new array is placed in result before it is filled, and the raw pointer lets the caller fill
// it in place.
SqArray* NewArray(SqValue& result)
{
	SqArray* pArray = new SqArray();
	result = SqValue(pArray);
	return pArray;
}

// How many of (value, index, array) map and apply pass: as many as the function takes.
int ArgumentsTaken(const SqValue& function)
{
	// Anything that is not a script closure, such as a host function, is passed the value alone.
	if (function.m_Type != SqType::Closure)
		return 1;
	const SqFuncProto* pProto = function.As<SqClosure>()->Proto();
	if (pProto->m_bVarArgs)
		return 3;
	// m_iParameters counts this, so function(v, i) has 3 and is passed 2. The result is clamped to
	// 1..3: a function declaring no parameters still gets the value, and one declaring four gets
	// three.
	return std::max(1, std::min(3, pProto->m_iParameters - 1));
}

// Calls a function with this = the root table.
bool CallWith(SqVM& vm, const SqValue& function, std::initializer_list<SqValue> arguments, SqValue& result)
{
	// The initializer list is copied into a SqValueList so data() can pass a contiguous pointer to
	// CallFunction.
	SqValueList values(arguments);
	return vm.CallFunction(function, SqValue(vm.GetRoot()), values.data(), static_cast<int>(values.size()), result);
}

// Floats go through SqFloatToInteger and bools become 1 or 0. For any other type it returns false
// and leaves out unchanged, so callers that start out at 0 get 0.
bool IntegerLike(const SqValue& v, int64_t& out)
{
	if (v.m_Type == SqType::Integer)
		out = v.u.i;
	else if (v.m_Type == SqType::Float)
		out = SqFloatToInteger(v.u.f);
	else if (v.m_Type == SqType::Bool)
		out = v.u.b ? 1 : 0;
	else
		return false;
	return true;
}

}

// Each native receives the machine, the arguments with pArgs[0] as this, the count including this,
// and a result slot. It returns false to fail, after Fail has set the error.
void SqVM::RegisterBaseLibrary()
{
	SqTable* pRoot = GetRoot();
	// TextOf can fail, and print then fails with it; only on success is the text handed to
	// vm.Print.
	RegisterNative(pRoot, "print", [](SqVM& vm, Args pArgs, int iCount, SqValue&) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		std::string strText;
		if (!vm.TextOf(pArgs[1], strText))
			return false;
		vm.Print(strText);
		return true;
	});
	// The text is written straight to stderr through fwrite, not through vm.Print, and no newline
	// is added.
	RegisterNative(pRoot, "error", [](SqVM& vm, Args pArgs, int iCount, SqValue&) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		std::string strText = vm.ToText(pArgs[1]);
		fwrite(strText.data(), 1, strText.size(), stderr);
		return true;
	});
	// Only IsFalse decides. The optional second argument, turned into text with ToText, replaces
	// the default message.
	RegisterNative(pRoot, "assert", [](SqVM& vm, Args pArgs, int iCount, SqValue&) {
		if (!WantArgs(vm, iCount, 1, 2))
			return false;
		if (pArgs[1].IsFalse())
			return vm.Fail(iCount > 2 ? vm.ToText(pArgs[2]) : "assertion failed");
		return true;
	});
	// array(n, fill) takes n from 0 to MAX_ARRAY and sets every slot to the fill value, or to null
	// without one. For example, array(3, 0) gives [0, 0, 0].
	RegisterNative(pRoot, "array", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 2) || !WantType(vm, pArgs[1], SqType::Integer, 1))
			return false;
		if (pArgs[1].u.i < 0 || pArgs[1].u.i > SqVM::MAX_ARRAY)
			return vm.Fail("the array size must be from 0 to " + std::to_string(SqVM::MAX_ARRAY));
		NewArray(result)->m_Values.assign(static_cast<size_t>(pArgs[1].u.i), iCount > 2 ? pArgs[2] : SqValue());
		return true;
	});
	RegisterNative(pRoot, "type", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		// The name comes from TypeName of the argument's type tag, so it follows the same naming
		// as the type errors in WantType.
		result = vm.Intern(TypeName(pArgs[1].m_Type));
		return true;
	});
	// Any arguments are ignored; the same holds for getconsttable below.
	RegisterNative(pRoot, "getroottable", [](SqVM& vm, Args, int, SqValue& result) {
		result = SqValue(vm.GetRoot());
		return true;
	});
	RegisterNative(pRoot, "getconsttable", [](SqVM& vm, Args, int, SqValue& result) {
		result = SqValue(vm.GetConstTable());
		return true;
	});
	// The buffer name defaults to "unnamedbuffer" when the second argument is absent, and a
	// non-string name is ignored the same way. Compile's own success or failure is what the native
	// returns.
	RegisterNative(pRoot, "compilestring", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 2) || !WantType(vm, pArgs[1], SqType::String, 1))
			return false;
		std::string strName = iCount > 2 && pArgs[2].m_Type == SqType::String ? pArgs[2].As<SqString>()->m_strText : "unnamedbuffer";
		return vm.Compile(pArgs[1].As<SqString>()->m_strText, strName, result);
	});
	RegisterNative(pRoot, "collectgarbage", [](SqVM&, Args, int, SqValue& result) {
		// Reference counting frees everything else at once; this finds the cycles.
		result = SqValue::Int(static_cast<int64_t>(CollectCycles()));
		return true;
	});
	// CollectCycles fills the list with the values it found unreachable. The result is null when
	// there are none, otherwise a new array that takes over the list.
	RegisterNative(pRoot, "resurrectunreachable", [](SqVM&, Args, int, SqValue& result) {
		SqValueList unreachable;
		CollectCycles(&unreachable);
		if (unreachable.empty())
		{
			result = SqValue();
			return true;
		}
		SqArray* pArray = NewArray(result);
		pArray->m_Values = std::move(unreachable);
		return true;
	});
	// The old root is read into result before the new one is set; reversing the order would return
	// the new table. setconsttable below follows the same pattern.
	RegisterNative(pRoot, "setroottable", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1) || !WantType(vm, pArgs[1], SqType::Table, 1))
			return false;
		result = vm.GetRootValue();
		vm.SetRootValue(pArgs[1]);
		return true;
	});
	RegisterNative(pRoot, "setconsttable", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1) || !WantType(vm, pArgs[1], SqType::Table, 1))
			return false;
		result = vm.GetConstValue();
		vm.SetConstValue(pArgs[1]);
		return true;
	});
	// Line information is always kept: the switch is accepted and changes nothing.
	RegisterNative(pRoot, "enabledebuginfo", [](SqVM&, Args, int, SqValue& result) {
		result = SqValue();
		return true;
	});
	// Ignores its arguments and always returns null.
	RegisterNative(pRoot, "dummy", [](SqVM&, Args, int, SqValue& result) {
		result = SqValue();
		return true;
	});
	// Constants readable as globals. The size entries match the types this file uses: bytes in
	// std::string, int64_t integers and float numbers.
	SetGlobal("_version_", Intern("Squirrel 3.2 (Astrel)"));
	SetGlobal("_versionnumber_", SqValue::Int(320));
	SetGlobal("_charsize_", SqValue::Int(1));
	SetGlobal("_intsize_", SqValue::Int(8));
	SetGlobal("_floatsize_", SqValue::Int(4));
}

// Each block fills the delegate table of one type. The natives cast pArgs[0] with As<> without
// checking, so they rely on the receiver having the delegate's type.
void SqVM::RegisterDelegates()
{
	// ------------------------------------------------------------ numbers and bools
	SqTable* pNumber = m_NumberDelegate.As<SqTable>();
	RegisterNative(pNumber, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
	// An integer passes unchanged, a float goes through SqFloatToInteger and a bool becomes 1 or
	// 0.
	RegisterNative(pNumber, "tointeger", [](SqVM&, Args pArgs, int, SqValue& result) {
		int64_t v = 0;
		IntegerLike(pArgs[0], v);
		result = SqValue::Int(v);
		return true;
	});
	// An integer is cast to float (3 becomes 3.0) and a bool becomes 1.0 or 0.0; any other
	// receiver is read as a float.
	RegisterNative(pNumber, "tofloat", [](SqVM&, Args pArgs, int, SqValue& result) {
		const SqValue& v = pArgs[0];
		result = SqValue::Float(v.m_Type == SqType::Integer ? static_cast<float>(v.u.i) : v.m_Type == SqType::Bool ? (v.u.b ? 1.0f : 0.0f) : v.u.f);
		return true;
	});
	// Only the low byte survives the char cast: 65 and 321 (65 + 256) both give the same one-byte
	// string.
	RegisterNative(pNumber, "tochar", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		int64_t v = 0;
		IntegerLike(pArgs[0], v);
		result = vm.Intern(std::string(1, static_cast<char>(v)));
		return true;
	});
	// A number has no object to point at, so its weakref is the number itself.
	RegisterNative(pNumber, "weakref", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = pArgs[0];
		return true;
	});
	// Objects share one weak reference each.
	SqNativeFunction weakref = [](SqVM&, Args pArgs, int, SqValue& result) {
		// Values that are not objects come back unchanged, just as numbers do.
		if (!pArgs[0].IsObject())
		{
			result = pArgs[0];
			return true;
		}
		SqObject* pObject = pArgs[0].u.o;
		// An existing m_pWeak is reused; otherwise a new SqWeakRef is made for the object.
		result = SqValue(pObject->m_pWeak ? static_cast<SqObject*>(pObject->m_pWeak) : new SqWeakRef(pObject));
		return true;
	};
	// The one shared weakref native goes into the string, table, array, function, class, instance,
	// generator and thread delegates.
	for (SqValue* pDelegate :
		{&m_StringDelegate, &m_TableDelegate, &m_ArrayDelegate, &m_FunctionDelegate, &m_ClassDelegate, &m_InstanceDelegate, &m_GeneratorDelegate, &m_ThreadDelegate})
		RegisterNative(pDelegate->As<SqTable>(), "weakref", weakref);

	// ------------------------------------------------------------ generators
	SqTable* pGenerator = m_GeneratorDelegate.As<SqTable>();
	RegisterNative(pGenerator, "getstatus", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		static const char* const s_rgszStatus[] = {"suspended", "running", "dead"};
		// m_eState indexes the names directly: 0 is suspended, 1 running and 2 dead.
		result = vm.Intern(s_rgszStatus[pArgs[0].As<SqGenerator>()->m_eState]);
		return true;
	});
	RegisterNative(pGenerator, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
	SqTable* pWeak = m_WeakRefDelegate.As<SqTable>();
	RegisterNative(pWeak, "ref", [](SqVM&, Args pArgs, int, SqValue& result) {
		// The result is null when m_pTarget is null, that is, when the weak reference no longer
		// has a target.
		SqObject* pTarget = pArgs[0].As<SqWeakRef>()->m_pTarget;
		result = pTarget ? SqValue(pTarget) : SqValue();
		return true;
	});
	// A weak reference asked for its weakref returns itself rather than wrapping it again.
	RegisterNative(pWeak, "weakref", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = pArgs[0];
		return true;
	});
	RegisterNative(pWeak, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});

	// ------------------------------------------------------------ strings
	SqTable* pString = m_StringDelegate.As<SqTable>();
	// The size of the std::string, so the length is counted in bytes.
	RegisterNative(pString, "len", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = SqValue::Int(static_cast<int64_t>(pArgs[0].As<SqString>()->m_strText.size()));
		return true;
	});
	RegisterNative(pString, "tostring", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = pArgs[0];
		return true;
	});
	// An optional base from 2 to 36 is accepted; without it the base is 10.
	RegisterNative(pString, "tointeger", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		int iBase = 10;
		if (iCount > 1)
		{
			if (!WantType(vm, pArgs[1], SqType::Integer, 1) || pArgs[1].u.i < 2 || pArgs[1].u.i > 36)
				return vm.Fail("the base must be from 2 to 36");
			iBase = static_cast<int>(pArgs[1].u.i);
		}
		const std::string& strText = pArgs[0].As<SqString>()->m_strText;
		char* pEnd = nullptr;
		// strtoll skips leading spaces and stops at the first character that is not a digit.
		// "12abc" gives 12, and "ff".tointeger(16) gives 255.
		long long llValue = std::strtoll(strText.c_str(), &pEnd, iBase);
		// It fails only when not a single character was consumed, as with "abc" in base 10.
		if (pEnd == strText.c_str())
			return vm.Fail("cannot convert the string");
		result = SqValue::Int(llValue);
		return true;
	});
	RegisterNative(pString, "tofloat", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		const std::string& strText = pArgs[0].As<SqString>()->m_strText;
		char* pEnd = nullptr;
		// Like tointeger, trailing text is ignored: "1.5e2x" gives 150.0, and only a string with
		// no number at its start fails.
		float fValue = std::strtof(strText.c_str(), &pEnd);
		if (pEnd == strText.c_str())
			return vm.Fail("cannot convert the string");
		result = SqValue::Float(fValue);
		return true;
	});
	RegisterNative(pString, "slice", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		const std::string& strText = pArgs[0].As<SqString>()->m_strText;
		int64_t llStart, llEnd;
		if (!SliceRange(vm, pArgs, iCount, static_cast<int64_t>(strText.size()), llStart, llEnd))
			return false;
		// Byte positions from SliceRange: "hello".slice(1, -1) gives "ell".
		result = vm.Intern(strText.substr(static_cast<size_t>(llStart), static_cast<size_t>(llEnd - llStart)));
		return true;
	});
	// find(sub, start) returns the byte index of the first match at or after start, or null when
	// there is none. "abcabc".find("c", 3) gives 5.
	RegisterNative(pString, "find", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 2) || !WantType(vm, pArgs[1], SqType::String, 1))
			return false;
		const std::string& strText = pArgs[0].As<SqString>()->m_strText;
		int64_t llStart = 0;
		if (iCount > 2)
		{
			if (!WantType(vm, pArgs[2], SqType::Integer, 2))
				return false;
			llStart = pArgs[2].u.i;
			// start may equal the length, where only an empty substring can still match.
			if (llStart < 0 || llStart > static_cast<int64_t>(strText.size()))
				return vm.Fail("invalid index");
		}
		size_t at = strText.find(pArgs[1].As<SqString>()->m_strText, static_cast<size_t>(llStart));
		result = at == std::string::npos ? SqValue() : SqValue::Int(static_cast<int64_t>(at));
		return true;
	});
	RegisterNative(pString, "tolower", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		std::string strText = pArgs[0].As<SqString>()->m_strText;
		for (char& c : strText)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		result = vm.Intern(std::move(strText));
		return true;
	});
	RegisterNative(pString, "toupper", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		std::string strText = pArgs[0].As<SqString>()->m_strText;
		for (char& c : strText)
			c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		result = vm.Intern(std::move(strText));
		return true;
	});

	// ------------------------------------------------------------ tables
	SqTable* pTable = m_TableDelegate.As<SqTable>();
	// Counts the slots through Size().
	RegisterNative(pTable, "len", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = SqValue::Int(static_cast<int64_t>(pArgs[0].As<SqTable>()->Size()));
		return true;
	});
	RegisterNative(pTable, "rawget", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		// Looks only in this table through Get. A missing key is an error here, not null.
		if (!pArgs[0].As<SqTable>()->Get(pArgs[1], result))
			return vm.Fail("the index '" + vm.ToText(pArgs[1]) + "' does not exist");
		return true;
	});
	RegisterNative(pTable, "rawset", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 2))
			return false;
		// A null key is refused. Any other value is written with NewSlot, and the table is
		// returned so calls can chain.
		if (pArgs[1].m_Type == SqType::Null)
			return vm.Fail("null cannot be used as index");
		pArgs[0].As<SqTable>()->NewSlot(pArgs[1], pArgs[2]);
		result = pArgs[0];
		return true;
	});
	RegisterNative(pTable, "rawdelete", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		// Remove writes the removed value into result.
		pArgs[0].As<SqTable>()->Remove(pArgs[1], &result);
		return true;
	});
	RegisterNative(pTable, "rawin", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		// True exactly when Find returns a slot for the key.
		result = SqValue::Bool(pArgs[0].As<SqTable>()->Find(pArgs[1]) != nullptr);
		return true;
	});
	// A _tostring that fails gives the plain text.
	RegisterNative(pTable, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
	RegisterNative(pTable, "clear", [](SqVM&, Args pArgs, int, SqValue& result) {
		// The delegate stays.
		SqValue delegate = pArgs[0].As<SqTable>()->m_Delegate;
		pArgs[0].As<SqTable>()->Clear();
		pArgs[0].As<SqTable>()->m_Delegate = delegate;
		result = pArgs[0];
		return true;
	});
	RegisterNative(pTable, "setdelegate", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		// Exactly one argument is required, and it must be a table or null. A null delegate ends
		// the loop check at once.
		if (iCount != 2 || (pArgs[1].m_Type != SqType::Table && pArgs[1].m_Type != SqType::Null))
			return vm.Fail("the delegate must be a table or null");
		// A delegate chain must not lead back to the table.
		for (const SqValue* p = &pArgs[1]; p->m_Type == SqType::Table; p = &p->As<SqTable>()->m_Delegate)
			if (p->u.o == pArgs[0].u.o)
				return vm.Fail("the delegate chain would loop");
		pArgs[0].As<SqTable>()->m_Delegate = pArgs[1];
		result = pArgs[0];
		return true;
	});
	RegisterNative(pTable, "getdelegate", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = pArgs[0].As<SqTable>()->m_Delegate;
		return true;
	});
	RegisterNative(pTable, "keys", [](SqVM&, Args pArgs, int, SqValue& result) {
		SqArray* pArray = NewArray(result);
		const SqTable* pTable = pArgs[0].As<SqTable>();
		// Keys come in KeyAt index order, from 0 to Size() - 1.
		for (size_t i = 0; i < pTable->Size(); ++i)
			pArray->m_Values.push_back(pTable->KeyAt(i));
		return true;
	});
	RegisterNative(pTable, "values", [](SqVM&, Args pArgs, int, SqValue& result) {
		SqArray* pArray = NewArray(result);
		// Values come in the order Slots() yields them.
		for (const auto& entry : pArgs[0].As<SqTable>()->Slots())
			pArray->m_Values.push_back(entry.second);
		return true;
	});
	// filter(func) calls func(key, value) with this set to the root table. Each pair whose result
	// is not false is copied into a new table, and the receiver is left as it was.
	RegisterNative(pTable, "filter", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		SqTable* pOut = new SqTable();
		// out holds the new table from the start, so it is owned even when the loop returns early.
		SqValue out(pOut);
		// A copy: the function may change the table.
		SqList<std::pair<SqValue, SqValue>> entries = pArgs[0].As<SqTable>()->Slots();
		for (const auto& entry : entries)
		{
			SqValue keep;
			// A failing call stops the filter at once, and the error is passed on.
			if (!CallWith(vm, pArgs[1], {entry.first, entry.second}, keep))
				return false;
			if (!keep.IsFalse())
				pOut->NewSlot(entry.first, entry.second);
		}
		result = std::move(out);
		return true;
	});

	// ------------------------------------------------------------ arrays
	SqTable* pArray = m_ArrayDelegate.As<SqTable>();
	// Returns a reference into the receiver's own list, fetched anew on each use, so the natives
	// see any change a script call made in between.
	auto values = [](Args pArgs) -> SqValueList& { return pArgs[0].As<SqArray>()->m_Values; };
	RegisterNative(pArray, "len", [values](SqVM&, Args pArgs, int, SqValue& result) {
		result = SqValue::Int(static_cast<int64_t>(values(pArgs).size()));
		return true;
	});
	// Shared by append and push: one argument is added at the end, and the array is returned for
	// chaining.
	auto append = [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		values(pArgs).push_back(pArgs[1]);
		result = pArgs[0];
		return true;
	};
	RegisterNative(pArray, "append", append);
	RegisterNative(pArray, "push", append);
	RegisterNative(pArray, "extend", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1) || !WantType(vm, pArgs[1], SqType::Array, 1))
			return false;
		// The items are copied first, so a.extend(a) works: [1, 2] becomes [1, 2, 1, 2].
		SqValueList items = pArgs[1].As<SqArray>()->m_Values;
		// The combined size is checked against MAX_ARRAY before anything is inserted, so a failure
		// leaves the array unchanged.
		if (values(pArgs).size() + items.size() > static_cast<size_t>(SqVM::MAX_ARRAY))
			return vm.Fail("array too big");
		values(pArgs).insert(values(pArgs).end(), items.begin(), items.end());
		result = pArgs[0];
		return true;
	});
	RegisterNative(pArray, "pop", [values](SqVM& vm, Args pArgs, int, SqValue& result) {
		if (values(pArgs).empty())
			return vm.Fail("pop on a empty array");
		// The last value is moved out before pop_back drops its slot; top below copies it instead.
		result = std::move(values(pArgs).back());
		values(pArgs).pop_back();
		return true;
	});
	RegisterNative(pArray, "top", [values](SqVM& vm, Args pArgs, int, SqValue& result) {
		if (values(pArgs).empty())
			return vm.Fail("top() on a empty array");
		result = values(pArgs).back();
		return true;
	});
	RegisterNative(pArray, "insert", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 2) || !WantType(vm, pArgs[1], SqType::Integer, 1))
			return false;
		// The index may equal the size, which appends: [a, b].insert(2, c) gives [a, b, c].
		if (pArgs[1].u.i < 0 || static_cast<uint64_t>(pArgs[1].u.i) > values(pArgs).size())
			return vm.Fail("index out of range");
		values(pArgs).insert(values(pArgs).begin() + pArgs[1].u.i, pArgs[2]);
		result = pArgs[0];
		return true;
	});
	RegisterNative(pArray, "remove", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1) || !WantType(vm, pArgs[1], SqType::Integer, 1))
			return false;
		// Unlike insert, the index must be below the size. The removed value is moved into result
		// before it is erased.
		if (pArgs[1].u.i < 0 || static_cast<uint64_t>(pArgs[1].u.i) >= values(pArgs).size())
			return vm.Fail("index out of range");
		result = std::move(values(pArgs)[static_cast<size_t>(pArgs[1].u.i)]);
		values(pArgs).erase(values(pArgs).begin() + pArgs[1].u.i);
		return true;
	});
	RegisterNative(pArray, "resize", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 2) || !WantType(vm, pArgs[1], SqType::Integer, 1))
			return false;
		if (pArgs[1].u.i < 0 || pArgs[1].u.i > SqVM::MAX_ARRAY)
			return vm.Fail("the size must be from 0 to " + std::to_string(SqVM::MAX_ARRAY));
		// Growing fills the new slots with the second argument, or null without one; shrinking
		// drops the tail.
		values(pArgs).resize(static_cast<size_t>(pArgs[1].u.i), iCount > 2 ? pArgs[2] : SqValue());
		result = pArgs[0];
		return true;
	});
	RegisterNative(pArray, "reverse", [values](SqVM&, Args pArgs, int, SqValue& result) {
		std::reverse(values(pArgs).begin(), values(pArgs).end());
		result = pArgs[0];
		return true;
	});
	RegisterNative(pArray, "slice", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		int64_t llStart, llEnd;
		if (!SliceRange(vm, pArgs, iCount, static_cast<int64_t>(values(pArgs).size()), llStart, llEnd))
			return false;
		// A copy of the half-open range: [1, 2, 3, 4].slice(1, 3) gives [2, 3].
		SqValueList items(values(pArgs).begin() + llStart, values(pArgs).begin() + llEnd);
		NewArray(result)->m_Values = std::move(items);
		return true;
	});
	RegisterNative(pArray, "clear", [values](SqVM&, Args pArgs, int, SqValue& result) {
		values(pArgs).clear();
		result = pArgs[0];
		return true;
	});
	RegisterNative(pArray, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
	RegisterNative(pArray, "find", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		const auto& items = values(pArgs);
		for (size_t i = 0; i < items.size(); ++i)
		{
			// RawEqual is tried first. Otherwise two numbers are compared as floats, so finding
			// 2.0 in [1, 2] gives 1. The first match wins, and null means none matched.
			if (RawEqual(items[i], pArgs[1]) ||
				(items[i].IsNumber() && pArgs[1].IsNumber() && (items[i].m_Type == SqType::Integer ? static_cast<float>(items[i].u.i) : items[i].u.f) ==
																	(pArgs[1].m_Type == SqType::Integer ? static_cast<float>(pArgs[1].u.i) : pArgs[1].u.f)))
			{
				result = SqValue::Int(static_cast<int64_t>(i));
				return true;
			}
		}
		result = SqValue();
		return true;
	});
	RegisterNative(pArray, "sort", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		// The only argument is an optional compare function.
		if (!WantArgs(vm, iCount, 0, 1))
			return false;
		// Sorted in a copy: a compare function that changes the array cannot break the sort.
		SqValueList items = values(pArgs);
		bool bFailed = false;
		// The compare function returns an integer, and a negative value puts a before b. Without
		// one the built-in order below is used.
		SqValue compare = iCount > 1 ? pArgs[1] : SqValue();
		auto less = [&](const SqValue& a, const SqValue& b) {
			// Once a call has failed, every later comparison answers false without calling the
			// script again, and stable_sort simply runs to its end.
			if (bFailed)
				return false;
			SqValue order;
			if (compare.m_Type != SqType::Null)
			{
				if (!CallWith(vm, compare, {a, b}, order))
				{
					bFailed = true;
					return false;
				}
				if (order.m_Type != SqType::Integer)
				{
					vm.Fail("the compare function must return an integer");
					bFailed = true;
					return false;
				}
				return order.u.i < 0;
			}
			// Two integers compare exactly as int64_t. A mixed pair converts the integer to float,
			// so 1 and 1.5 order as 1.0 < 1.5.
			if (a.IsNumber() && b.IsNumber())
				return (a.m_Type == SqType::Integer && b.m_Type == SqType::Integer)
					? a.u.i < b.u.i
					: (a.m_Type == SqType::Integer ? static_cast<float>(a.u.i) : a.u.f) < (b.m_Type == SqType::Integer ? static_cast<float>(b.u.i) : b.u.f);
			// Strings compare by std::string's operator<, byte by byte.
			if (a.m_Type == SqType::String && b.m_Type == SqType::String)
				return a.As<SqString>()->m_strText < b.As<SqString>()->m_strText;
			// Instances and tables compare through their _cmp, as the operators do.
			int iOrder = 0;
			if (!vm.HostCompare(a, b, iOrder))
			{
				bFailed = true;
				return false;
			}
			return iOrder < 0;
		};
		// A stable merge sort stays correct even when the compare function is inconsistent.
		std::stable_sort(items.begin(), items.end(), less);
		// Because only the copy was sorted, a failed sort leaves the array as it was, and the
		// error already set is returned.
		if (bFailed)
			return false;
		// The sorted copy replaces the contents, so any change the compare function made to the
		// array during the sort is overwritten.
		values(pArgs) = std::move(items);
		result = pArgs[0];
		return true;
	});
	// map(func) calls func with this set to the root table and the first iTaken of (value, index,
	// array). For example, function(v, i) gets the value and the index. The items are copied, so
	// the count is fixed when the map starts.
	RegisterNative(pArray, "map", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		SqValueList items = values(pArgs);
		int iTaken = ArgumentsTaken(pArgs[1]);
		SqValue self = pArgs[0];
		SqArray* pOut = NewArray(result);
		for (size_t i = 0; i < items.size(); ++i)
		{
			// arguments[0] is this, and CallFunction is passed the slots after it.
			SqValue value, arguments[4] = {SqValue(vm.GetRoot()), items[i], SqValue::Int(static_cast<int64_t>(i)), self};
			if (!vm.CallFunction(pArgs[1], arguments[0], arguments + 1, iTaken, value))
				return false;
			pOut->m_Values.push_back(std::move(value));
		}
		return true;
	});
	// Like map, but each result replaces the element in place, and the receiver itself is
	// returned.
	RegisterNative(pArray, "apply", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		int iTaken = ArgumentsTaken(pArgs[1]);
		SqValue self = pArgs[0];
		// The live list is read on every round, so values the function changed or appended are
		// seen.
		for (size_t i = 0; i < values(pArgs).size(); ++i)
		{
			SqValue value, arguments[4] = {SqValue(vm.GetRoot()), values(pArgs)[i], SqValue::Int(static_cast<int64_t>(i)), self};
			if (!vm.CallFunction(pArgs[1], arguments[0], arguments + 1, iTaken, value))
				return false;
			// When the function has shrunk the array, a result for an index now past the end is
			// dropped instead of written.
			if (i < values(pArgs).size())
				values(pArgs)[i] = std::move(value);
		}
		result = pArgs[0];
		return true;
	});
	// reduce(func, initial) folds from the left. With a summing function, [1, 2, 3] calls (1, 2)
	// and then (3, 3), giving 6.
	RegisterNative(pArray, "reduce", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 2))
			return false;
		SqValueList items = values(pArgs);
		size_t first = 0;
		SqValue accumulated;
		// With an initial value the fold starts at index 0. Without one the first element is the
		// start and the loop begins at 1, and an empty array with no initial value gives null.
		if (iCount > 2)
			accumulated = pArgs[2];
		else if (!items.empty())
			accumulated = items[first++];
		for (size_t i = first; i < items.size(); ++i)
		{
			SqValue next;
			if (!CallWith(vm, pArgs[1], {accumulated, items[i]}, next))
				return false;
			accumulated = std::move(next);
		}
		result = std::move(accumulated);
		return true;
	});
	// The function is called as func(index, value), so the index comes first, unlike the key and
	// value order of table filter. Kept items go into a new array.
	RegisterNative(pArray, "filter", [values](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		SqValueList items = values(pArgs);
		SqArray* pOut = NewArray(result);
		for (size_t i = 0; i < items.size(); ++i)
		{
			SqValue keep;
			if (!CallWith(vm, pArgs[1], {SqValue::Int(static_cast<int64_t>(i)), items[i]}, keep))
				return false;
			if (!keep.IsFalse())
				pOut->m_Values.push_back(items[i]);
		}
		return true;
	});

	// ------------------------------------------------------------ functions
	SqTable* pFunction = m_FunctionDelegate.As<SqTable>();
	// call and acall tell the error handler when the function fails; pcall and pacall do not.
	auto call = [](bool bReportErrors) {
		// The first argument is this for the call and the rest are passed on: f.call(obj, 1, 2)
		// calls f with this obj and arguments 1 and 2. At least the this argument is required.
		return [bReportErrors](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
			if (!WantArgs(vm, iCount, 1, -1))
				return false;
			SqValueList arguments(pArgs + 2, pArgs + iCount);
			return vm.CallFunction(pArgs[0], pArgs[1], arguments.data(), static_cast<int>(arguments.size()), result, bReportErrors);
		};
	};
	RegisterNative(pFunction, "call", call(true));
	RegisterNative(pFunction, "pcall", call(false));
	auto arrayCall = [](bool bReportErrors) {
		// The array holds this first and the arguments after it: f.acall([obj, 1, 2]) matches
		// f.call(obj, 1, 2). The array is copied before the call.
		return [bReportErrors](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
			if (!WantArgs(vm, iCount, 1, 1) || !WantType(vm, pArgs[1], SqType::Array, 1))
				return false;
			SqValueList items = pArgs[1].As<SqArray>()->m_Values;
			if (items.empty())
				return vm.Fail("the array must hold this first");
			return vm.CallFunction(pArgs[0], items[0], items.data() + 1, static_cast<int>(items.size() - 1), result, bReportErrors);
		};
	};
	RegisterNative(pFunction, "acall", arrayCall(true));
	RegisterNative(pFunction, "pacall", arrayCall(false));
	// A value that is not a script closure comes back unchanged. Otherwise a new closure shares
	// the prototype, copies the outers, defaults, root and base, and takes WeakOf of the argument
	// as its environment. The original closure is not changed.
	RegisterNative(pFunction, "bindenv", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		if (pArgs[0].m_Type != SqType::Closure)
		{
			result = pArgs[0];
			return true;
		}
		const SqClosure* pSource = pArgs[0].As<SqClosure>();
		SqClosure* pBound = new SqClosure(pSource->Proto());
		result = SqValue(pBound);
		pBound->m_Outers = pSource->m_Outers;
		pBound->m_Defaults = pSource->m_Defaults;
		pBound->m_Root = pSource->m_Root;
		pBound->m_Base = pSource->m_Base;
		pBound->m_Env = WeakOf(pArgs[1]);
		return true;
	});
	// A closure's own root table, where it finds its globals; the machine's when none was set.
	RegisterNative(pFunction, "setroot", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		// The root must be a table, and a host function is refused. The call returns null.
		if (!WantArgs(vm, iCount, 1, 1) || !WantType(vm, pArgs[1], SqType::Table, 1))
			return false;
		if (pArgs[0].m_Type != SqType::Closure)
			return vm.Fail("a host function has no root table");
		pArgs[0].As<SqClosure>()->m_Root = pArgs[1];
		result = SqValue();
		return true;
	});
	RegisterNative(pFunction, "getroot", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		// A closure's root comes through RootOf; any other function reports the machine's root.
		result = pArgs[0].m_Type == SqType::Closure ? SqValue(vm.RootOf(pArgs[0].As<SqClosure>())) : vm.GetRootValue();
		return true;
	});
	RegisterNative(pFunction, "getinfos", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		SqTable* pInfo = new SqTable();
		result = SqValue(pInfo);
		// A host function reports native, name, a paramscheck of 0 and an empty typecheck array,
		// and no other keys.
		if (pArgs[0].m_Type == SqType::NativeClosure)
		{
			pInfo->NewSlot(vm.Intern("native"), SqValue::Bool(true));
			pInfo->NewSlot(vm.Intern("name"), vm.Intern(pArgs[0].As<SqNativeClosure>()->m_strName));
			// Host functions here check their arguments themselves: none are declared.
			pInfo->NewSlot(vm.Intern("paramscheck"), SqValue::Int(0));
			pInfo->NewSlot(vm.Intern("typecheck"), SqValue(new SqArray()));
			return true;
		}
		// Every value that is not a NativeClosure is taken to be a closure from here on.
		const SqFuncProto* pProto = pArgs[0].As<SqClosure>()->Proto();
		pInfo->NewSlot(vm.Intern("native"), SqValue::Bool(false));
		pInfo->NewSlot(vm.Intern("name"), vm.Intern(pProto->m_strName));
		pInfo->NewSlot(vm.Intern("src"), vm.Intern(pProto->m_strSource));
		SqArray* pParameters = new SqArray();
		pInfo->NewSlot(vm.Intern("parameters"), SqValue(pParameters));
		// The declared parameters: this is hidden.
		for (int i = 1; i < pProto->m_iParameters; ++i)
			pParameters->m_Values.push_back(i - 1 < static_cast<int>(pProto->m_ParameterNames.size()) ? vm.Intern(pProto->m_ParameterNames[static_cast<size_t>(i - 1)])
																										: SqValue());
		if (pProto->m_bVarArgs)
			pParameters->m_Values.push_back(vm.Intern("..."));
		SqArray* pDefaults = new SqArray();
		pInfo->NewSlot(vm.Intern("defparams"), SqValue(pDefaults));
		pDefaults->m_Values = pArgs[0].As<SqClosure>()->m_Defaults;
		pInfo->NewSlot(vm.Intern("varargs"), SqValue::Int(pProto->m_bVarArgs ? 1 : 0));
		return true;
	});
	RegisterNative(pFunction, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});

	// ------------------------------------------------------------ classes and instances
	SqTable* pClassDelegate = m_ClassDelegate.As<SqTable>();
	RegisterNative(pClassDelegate, "getbase", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = pArgs[0].As<SqClass>()->m_Base;
		return true;
	});
	RegisterNative(pClassDelegate, "instance", [](SqVM&, Args pArgs, int, SqValue& result) {
		// An instance without running the constructor.
		pArgs[0].As<SqClass>()->m_bLocked = true;
		result = SqValue(new SqInstance(pArgs[0].As<SqClass>()));
		return true;
	});
	// With no argument or a null key, the class's own attributes are returned. Otherwise the
	// member's are returned, and an unknown member is an error.
	RegisterNative(pClassDelegate, "getattributes", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		SqClass* pClass = pArgs[0].As<SqClass>();
		if (iCount < 2 || pArgs[1].m_Type == SqType::Null)
		{
			result = pClass->m_Attributes;
			return true;
		}
		SqClass::tMember* pMember = pClass->FindMember(pArgs[1]);
		if (!pMember)
			return vm.Fail("invalid member '" + vm.ToText(pArgs[1]) + "'");
		result = pMember->m_Attributes;
		return true;
	});
	// setattributes(member, value) is refused on a sealed class. A null member selects the class
	// attributes, and the old value is returned.
	RegisterNative(pClassDelegate, "setattributes", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 2))
			return false;
		SqClass* pClass = pArgs[0].As<SqClass>();
		if (pClass->m_bSealed)
			return vm.Fail(pClass->SealedError());
		SqValue* pSlot = &pClass->m_Attributes;
		if (pArgs[1].m_Type != SqType::Null)
		{
			SqClass::tMember* pMember = pClass->FindMember(pArgs[1]);
			if (!pMember)
				return vm.Fail("invalid member '" + vm.ToText(pArgs[1]) + "'");
			pSlot = &pMember->m_Attributes;
		}
		result = *pSlot;
		*pSlot = pArgs[2];
		return true;
	});
	// Without a key argument the answer is false.
	RegisterNative(pClassDelegate, "rawin", [](SqVM&, Args pArgs, int iCount, SqValue& result) {
		result = SqValue::Bool(iCount > 1 && pArgs[0].As<SqClass>()->FindMember(pArgs[1]) != nullptr);
		return true;
	});
	RegisterNative(pClassDelegate, "rawget", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		SqClass* pClass = pArgs[0].As<SqClass>();
		SqClass::tMember* pMember = pClass->FindMember(pArgs[1]);
		if (!pMember)
			return vm.Fail("the index '" + vm.ToText(pArgs[1]) + "' does not exist");
		// The value is read through ValueOf rather than from the member record directly.
		result = pClass->ValueOf(*pMember);
		return true;
	});
	// newmember(key, value, attributes, static) gives the class's own _newmember the final say
	// when it has one.
	RegisterNative(pClassDelegate, "newmember", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 4))
			return false;
		// The class's _newmember decides instead, as for a member declared in its body.
		SqValue key = vm.Intern("_newmember");
		SqClass::tMember* pNewMember = pArgs[0].As<SqClass>()->FindMember(key);
		// A key of "_newmember" itself skips the handler and goes straight to AddClassMember, so
		// the handler can be set or replaced directly.
		if (pNewMember && !RawEqual(pArgs[1], key))
		{
			SqValue method = pArgs[0].As<SqClass>()->ValueOf(*pNewMember), ignored;
			// The handler always gets four arguments: the key, the value, the attributes or null,
			// and the static flag as a bool. Its return value is ignored, and the class is
			// returned.
			SqValue arguments[4] = {pArgs[1], pArgs[2], iCount > 3 ? pArgs[3] : SqValue(), SqValue::Bool(iCount > 4 && !pArgs[4].IsFalse())};
			if (!vm.CallFunction(method, pArgs[0], arguments, 4, ignored))
				return false;
			result = pArgs[0];
			return true;
		}
		// The comma expression sets result only after AddClassMember succeeds, and it then yields
		// true.
		return vm.AddClassMember(pArgs[0], pArgs[1], pArgs[2], iCount > 4 && !pArgs[4].IsFalse(), iCount > 3 ? &pArgs[3] : nullptr) &&
			((result = pArgs[0]), true);
	});
	// Adds the member directly, never calling _newmember.
	auto newMember = [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 4))
			return false;
		return vm.AddClassMember(pArgs[0], pArgs[1], pArgs[2], iCount > 4 && !pArgs[4].IsFalse(), iCount > 3 ? &pArgs[3] : nullptr) &&
			((result = pArgs[0]), true);
	};
	RegisterNative(pClassDelegate, "rawnewmember", newMember);
	RegisterNative(pClassDelegate, "rawset", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 2))
			return false;
		// An existing static stays static.
		SqClass::tMember* pMember = pArgs[0].As<SqClass>()->FindMember(pArgs[1]);
		// A new key is added as non-static. The attributes are left alone, since nullptr is passed
		// for them.
		return vm.AddClassMember(pArgs[0], pArgs[1], pArgs[2], pMember && pMember->m_bStatic, nullptr) && ((result = pArgs[0]), true);
	});
	RegisterNative(pClassDelegate, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
	SqTable* pInstanceDelegate = m_InstanceDelegate.As<SqTable>();
	RegisterNative(pInstanceDelegate, "getclass", [](SqVM&, Args pArgs, int, SqValue& result) {
		result = pArgs[0].As<SqInstance>()->m_Class;
		return true;
	});
	RegisterNative(pInstanceDelegate, "rawin", [](SqVM&, Args pArgs, int iCount, SqValue& result) {
		// Looks at the class's member table, so methods and fields both count.
		result = SqValue::Bool(iCount > 1 && pArgs[0].As<SqInstance>()->Class()->FindMember(pArgs[1]) != nullptr);
		return true;
	});
	RegisterNative(pInstanceDelegate, "rawget", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 1, 1))
			return false;
		SqInstance* pInstance = pArgs[0].As<SqInstance>();
		SqClass::tMember* pMember = pInstance->Class()->FindMember(pArgs[1]);
		if (!pMember)
			return vm.Fail("the index '" + vm.ToText(pArgs[1]) + "' does not exist");
		// Fields are read from the instance's own m_Fields; other members come from the class's
		// m_Values at the same m_uiIndex.
		result = pMember->m_bField ? pInstance->m_Fields[pMember->m_uiIndex] : pInstance->Class()->m_Values[pMember->m_uiIndex];
		return true;
	});
	RegisterNative(pInstanceDelegate, "rawset", [](SqVM& vm, Args pArgs, int iCount, SqValue& result) {
		if (!WantArgs(vm, iCount, 2, 2))
			return false;
		SqInstance* pInstance = pArgs[0].As<SqInstance>();
		SqClass::tMember* pMember = pInstance->Class()->FindMember(pArgs[1]);
		// Only fields can be set through an instance. A method or any other non-field member gets
		// the same "does not exist" error as a missing key.
		if (!pMember || !pMember->m_bField)
			return vm.Fail("the index '" + vm.ToText(pArgs[1]) + "' does not exist");
		pInstance->m_Fields[pMember->m_uiIndex] = pArgs[2];
		result = pArgs[0];
		return true;
	});
	// A _tostring that fails gives the plain text.
	RegisterNative(pInstanceDelegate, "tostring", [](SqVM& vm, Args pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
}

}
