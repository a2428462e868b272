/*
 * Implements the Squirrel host API on top of the SqVM machine. Each sq_open creates one SQShared,
 * which holds the single machine, the main handle, the thread handles, the host callbacks and the
 * registry. Every HSQUIRRELVM is an SQVM with its own value stack, frame base, root table and
 * error state. API calls move values between a handle's stack and machine calls, and each failure
 * becomes an error text plus a last-error value. Host functions made by sq_newclosure run through
 * SqApiClosure, which copies the machine's arguments onto a new frame of the running handle;
 * CRunning marks that handle, so host functions, print and debug callbacks receive it.
 */
#include "Squirrel/SqApi.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Squirrel/SqVM.h"

namespace Squirrel {

struct SQShared
{
	// The one interpreter shared by all handles; only its root value is switched to match the
	// handle that is running.
	SqVM m_Machine;
	// Owned here and deleted by sq_close; thread handles live in m_Threads instead.
	SQVM* m_pMain = nullptr;
	// The thread whose call is running: host functions get it as their v.
	SQVM* m_pRunning = nullptr;
	// Owns the thread handles; sq_close on the main handle destroys them all.
	std::vector<std::unique_ptr<SQVM>> m_Threads;
	SQPRINTFUNCTION m_pfnPrint = nullptr;
	SQPRINTFUNCTION m_pfnError = nullptr;
	SQCOMPILERERROR m_pfnCompileError = nullptr;
	SQDEBUGHOOK m_pfnDebugHook = nullptr;
	// The table pushed by sq_pushregistrytable, shared by every handle of this machine.
	SqValue m_Registry;
};

struct SQVM
{
	SQShared* m_pShared;
	// Holds the values the API indexes. Positions below m_Base belong to callers' frames and
	// cannot be reached through stack indices.
	SqValueList m_Stack;
	// Index of the current frame's first value (a host function's 'this').
	size_t m_Base = 0;
	// This handle's root table, installed in the machine while a call on this handle runs.
	SqValue m_Root;
	// The interpreter thread of a call made on this (non-main) thread; kept while it is suspended.
	SqValue m_Thread;
	// What sq_getlasterror pushes: an interned message, or the thrown value after sq_throwobject.
	SqValue m_LastError;
	// The text that SqApiClosure turns into a machine failure when a host function returns a
	// negative result.
	std::string m_strError;
	SQUserPointer m_pForeign = nullptr;
};

namespace {

// Maps an API index to a slot. Positive indices count from the frame base starting at 1, negative
// ones count from the top, and 0 or anything outside the frame gives null. With base 2 and five
// values, 1 is slot 2 and -1 is slot 4, while -4 fails because the frame holds only three values.
SqValue* At(HSQUIRRELVM v, SQInteger idx)
{
	size_t size = v->m_Stack.size();
	size_t index;
	if (idx > 0)
		index = v->m_Base + static_cast<size_t>(idx - 1);
	else if (idx < 0 && static_cast<size_t>(-idx) <= size - v->m_Base)
		index = size - static_cast<size_t>(-idx);
	else
		return nullptr;
	return index < size ? &v->m_Stack[index] : nullptr;
}

// An index out of range reads as a shared static null instead of failing.
const SqValue& Get(HSQUIRRELVM v, SQInteger idx)
{
	static const SqValue s_Null;
	const SqValue* pValue = At(v, idx);
	return pValue ? *pValue : s_Null;
}

// Always returns SQ_ERROR, so callers can return its result directly. The message is interned as a
// string value for sq_getlasterror.
SQRESULT Error(HSQUIRRELVM v, const std::string& strMessage)
{
	v->m_strError = strMessage;
	v->m_LastError = v->m_pShared->m_Machine.Intern(strMessage);
	return SQ_ERROR;
}

// The object at idx when it is of the type; otherwise null, with "<what> expected" as the error.
template<class T>
T* Want(HSQUIRRELVM v, SQInteger idx, SqType type, const char* szWhat)
{
	const SqValue& value = Get(v, idx);
	if (value.m_Type == type)
		return value.As<T>();
	Error(v, std::string(szWhat) + " expected");
	return nullptr;
}

// The machine's last error becomes the thread's.
SQRESULT MachineError(HSQUIRRELVM v)
{
	return Error(v, v->m_pShared->m_Machine.GetError());
}

void Push(HSQUIRRELVM v, SqValue value)
{
	v->m_Stack.push_back(std::move(value));
}

// Never pops below the frame base; an empty frame gives null.
SqValue Pop(HSQUIRRELVM v)
{
	if (v->m_Stack.size() <= v->m_Base)
		return SqValue();
	SqValue value = std::move(v->m_Stack.back());
	v->m_Stack.pop_back();
	return value;
}

// Any enum value not listed falls through to OT_NULL.
SQObjectType TypeOf(SqType type)
{
	switch (type)
	{
	case SqType::Null: return OT_NULL;
	case SqType::Integer: return OT_INTEGER;
	case SqType::Float: return OT_FLOAT;
	case SqType::Bool: return OT_BOOL;
	case SqType::UserPointer: return OT_USERPOINTER;
	case SqType::String: return OT_STRING;
	case SqType::Table: return OT_TABLE;
	case SqType::Array: return OT_ARRAY;
	case SqType::Closure: return OT_CLOSURE;
	case SqType::NativeClosure: return OT_NATIVECLOSURE;
	case SqType::FuncProto: return OT_FUNCPROTO;
	case SqType::Outer: return OT_OUTER;
	case SqType::Class: return OT_CLASS;
	case SqType::Instance: return OT_INSTANCE;
	case SqType::Generator: return OT_GENERATOR;
	case SqType::WeakRef: return OT_WEAKREF;
	case SqType::Thread: return OT_THREAD;
	}
	return OT_NULL;
}

// Sets one bit per type, at the type's enum value, for the type-mask checks.
constexpr uint32_t Bit(SqType type)
{
	return 1u << static_cast<uint32_t>(type);
}

// One parameter's accepted types from a mask's letters; 0 for a letter the mask does not know.
uint32_t MaskLetter(char c)
{
	switch (c)
	{
	case 'o': return Bit(SqType::Null);
	case 'i': return Bit(SqType::Integer);
	case 'f': return Bit(SqType::Float);
	case 'n': return Bit(SqType::Integer) | Bit(SqType::Float);
	case 's': return Bit(SqType::String);
	case 't': return Bit(SqType::Table);
	case 'a': return Bit(SqType::Array);
	// Userdata is not a type of this interpreter: nothing matches it.
	case 'u': return 1u << 31;
	case 'c': return Bit(SqType::Closure) | Bit(SqType::NativeClosure);
	case 'g': return Bit(SqType::Generator);
	case 'p': return Bit(SqType::UserPointer);
	case 'v': return Bit(SqType::Thread);
	case 'x': return Bit(SqType::Instance);
	case 'y': return Bit(SqType::Class);
	case 'b': return Bit(SqType::Bool);
	case '.': return ~0u;
	default: return 0;
	}
}

// Renders a mask as type names joined by |, or as "any" for the '.' mask. The NativeClosure bit is
// skipped, so a 'c' mask, which sets both closure bits, is named only once.
std::string MaskText(uint32_t uiMask)
{
	if (uiMask == ~0u)
		return "any";
	std::string strText;
	for (uint32_t t = 0; t <= static_cast<uint32_t>(SqType::Thread); ++t)
	{
		if (!(uiMask & (1u << t)) || static_cast<SqType>(t) == SqType::NativeClosure)
			continue;
		if (!strText.empty())
			strText += "|";
		strText += TypeName(static_cast<SqType>(t));
	}
	return strText;
}

// A host function made by sq_newclosure.
class SqApiClosure : public SqNativeClosure
{
public:
	// m_Function is a lambda that captures this and forwards to Invoke, so the closure object must
	// outlive every call made through it.
	SqApiClosure(SQShared* pShared, SQFUNCTION pfnFunction, SqValueList freeVariables)
		: SqNativeClosure("", nullptr), m_pShared(pShared), m_pfnFunction(pfnFunction), m_FreeVariables(std::move(freeVariables))
	{
		m_Function = [this](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) { return Invoke(vm, pArgs, iCount, result); };
	}

	// Checks the argument count and types, then runs the host function on a fresh frame of the
	// running handle: the arguments, 'this' first, followed by the free variables. The frame is
	// removed and the base restored after the call on every path.
	bool Invoke(SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result)
	{
		// A positive check needs exactly that many arguments, 'this' included. A negative check
		// needs at least its absolute value, so -2 accepts two or more, and 0 disables the count
		// check.
		if (m_iParamsCheck > 0 && iCount != m_iParamsCheck)
			return vm.Fail("wrong number of parameters");
		if (m_iParamsCheck < 0 && iCount < -m_iParamsCheck)
			return vm.Fail("wrong number of parameters");
		// Masks beyond the arguments given are ignored, and so are arguments beyond the masks.
		for (size_t i = 0; i < m_TypeMasks.size() && i < static_cast<size_t>(iCount); ++i)
		{
			if (!(m_TypeMasks[i] & Bit(pArgs[i].m_Type)))
				return vm.Fail("parameter " + std::to_string(i) + " has an invalid type '" + TypeName(pArgs[i].m_Type) + "' ; expected: '" +
					MaskText(m_TypeMasks[i]) + "'");
		}
		// Host functions see the handle that started the current call, or the main handle when no
		// handle is marked running.
		SQVM* v = m_pShared->m_pRunning ? m_pShared->m_pRunning : m_pShared->m_pMain;
		size_t savedBase = v->m_Base;
		// The new frame is everything at and above this size, so resize(top) below removes exactly
		// that frame.
		size_t top = v->m_Stack.size();
		v->m_Stack.insert(v->m_Stack.end(), pArgs, pArgs + iCount);
		v->m_Stack.insert(v->m_Stack.end(), m_FreeVariables.begin(), m_FreeVariables.end());
		v->m_Base = top;
		// Cleared so that a stale message from an earlier call is not reported for this one.
		v->m_strError.clear();
		SQInteger iResult = m_pfnFunction(v);
		bool bOk = true;
		// Suspension sets a null result, and a negative return fails with the handle's error text.
		// A positive return takes the top of the stack only when the function pushed something. A
		// zero return sets no result.
		if (iResult == SQ_SUSPEND_FLAG)
			result = SqValue();
		else if (iResult < 0)
			bOk = vm.Fail(v->m_strError.empty() ? "unknown error" : v->m_strError);
		else if (iResult > 0 && v->m_Stack.size() > top)
			result = v->m_Stack.back();
		// Done on failure as well, so the caller's frame is left intact.
		v->m_Stack.resize(top);
		v->m_Base = savedBase;
		return bOk;
	}

	SQShared* m_pShared;
	SQFUNCTION m_pfnFunction;
	SqValueList m_FreeVariables;
	SQInteger m_iParamsCheck = 0;
	std::vector<uint32_t> m_TypeMasks;
};

// A call made on a thread: host functions it reaches get that thread, and scripts see its root table.
class CRunning
{
public:
	// Saves the previous running handle and machine root, then installs this handle's. Nested
	// calls across handles restore each level in turn as they unwind.
	explicit CRunning(HSQUIRRELVM v) : m_v(v), m_pShared(v->m_pShared), m_pPrevious(v->m_pShared->m_pRunning), m_PreviousRoot(v->m_pShared->m_Machine.GetRootValue())
	{
		m_pShared->m_pRunning = v;
		m_pShared->m_Machine.SetRootValue(v->m_Root);
	}
	~CRunning()
	{
		// A script's setroottable changed this thread's root.
		m_v->m_Root = m_pShared->m_Machine.GetRootValue();
		m_pShared->m_pRunning = m_pPrevious;
		m_pShared->m_Machine.SetRootValue(m_PreviousRoot);
	}
	CRunning(const CRunning&) = delete;
	CRunning& operator=(const CRunning&) = delete;

private:
	SQVM* m_v;
	SQShared* m_pShared;
	SQVM* m_pPrevious;
	SqValue m_PreviousRoot;
};

// Without raiseerror the error handler is not called.
class CQuietErrors
{
public:
	// Installing a null handler turns error reporting off for the scope; the destructor puts the
	// saved handler back.
	CQuietErrors(SqVM& machine, bool bQuiet) : m_Machine(machine), m_bQuiet(bQuiet)
	{
		if (bQuiet)
		{
			m_Handler = machine.GetErrorHandler();
			machine.SetErrorHandler(SqValue());
		}
	}
	~CQuietErrors()
	{
		if (m_bQuiet)
			m_Machine.SetErrorHandler(m_Handler);
	}
	CQuietErrors(const CQuietErrors&) = delete;
	CQuietErrors& operator=(const CQuietErrors&) = delete;

private:
	SqVM& m_Machine;
	bool m_bQuiet;
	SqValue m_Handler;
};

// The caller owns the new handle: sq_open keeps it as the main handle, and sq_newthread keeps it
// in m_Threads.
SQVM* NewVM(SQShared* pShared, const SqValue& root)
{
	SQVM* v = new SQVM();
	v->m_pShared = pShared;
	v->m_Root = root;
	return v;
}

// Depends on the enum order: String and every type after it are counted objects with AddRef and
// Release, and the earlier types are plain values.
bool IsObjectType(SqType type)
{
	return type >= SqType::String;
}

// A value holding a reference of its own to the handle's object.
SqValue ToValue(const HSQOBJECT& obj)
{
	SqValue value;
	value.m_Type = obj.m_Type;
	value.u = obj.u;
	// Plain values need no reference.
	if (IsObjectType(obj.m_Type))
		value.u.o->AddRef();
	return value;
}

}

// ---- machines and threads ----

HSQUIRRELVM sq_open(SQInteger)
{
	// Each sq_open creates its own shared state, registry and machine. The returned handle is the
	// main one, and its root is the machine's initial root.
	SQShared* pShared = new SQShared();
	pShared->m_Registry = SqValue(new SqTable());
	SQVM* v = NewVM(pShared, pShared->m_Machine.GetRootValue());
	pShared->m_pMain = v;
	// Machine print output goes to the host print callback along with the running handle, and is
	// dropped until sq_setprintfunc installs one. The lambda holds pShared by pointer, which stays
	// valid until sq_close deletes it.
	pShared->m_Machine.SetPrint([pShared](const std::string& strText) {
		if (pShared->m_pfnPrint)
			pShared->m_pfnPrint(pShared->m_pRunning ? pShared->m_pRunning : pShared->m_pMain, "%s", strText.c_str());
	});
	return v;
}

// The new handle starts with the friend's root table and an idle machine thread. That thread value
// is pushed on the friend's stack, while the handle itself is owned by the shared state.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger)
{
	SQShared* pShared = friendvm->m_pShared;
	pShared->m_Threads.emplace_back(NewVM(pShared, friendvm->m_Root));
	SQVM* v = pShared->m_Threads.back().get();
	v->m_Thread = pShared->m_Machine.NewThread(SqValue());
	Push(friendvm, v->m_Thread);
	return v;
}

// Closing a thread handle only removes and destroys it, and a handle that is not found is ignored.
// Closing the main handle tears everything down.
void sq_close(HSQUIRRELVM v)
{
	SQShared* pShared = v->m_pShared;
	if (v != pShared->m_pMain)
	{
		for (auto it = pShared->m_Threads.begin(); it != pShared->m_Threads.end(); ++it)
			if (it->get() == v)
			{
				pShared->m_Threads.erase(it);
				return;
			}
		return;
	}
	// Values go before the machine that owns their strings.
	pShared->m_Threads.clear();
	v->m_Stack.clear();
	v->m_Root.Clear();
	v->m_LastError.Clear();
	pShared->m_Registry.Clear();
	delete v;
	delete pShared;
}

SqVM& sq_getmachine(HSQUIRRELVM v)
{
	return v->m_pShared->m_Machine;
}

// A thread handle reports its machine thread's status when that thread is running or suspended.
// Otherwise, and always for the main handle, a handle counts as running only while CRunning marks
// it.
SQInteger sq_getvmstate(HSQUIRRELVM v)
{
	if (v->m_Thread.m_Type == SqType::Thread)
	{
		switch (v->m_pShared->m_Machine.GetThreadStatus(v->m_Thread))
		{
		case SqVM::THREAD_RUNNING: return SQ_VMSTATE_RUNNING;
		case SqVM::THREAD_SUSPENDED: return SQ_VMSTATE_SUSPENDED;
		default: break;
		}
	}
	return v->m_pShared->m_pRunning == v ? SQ_VMSTATE_RUNNING : SQ_VMSTATE_IDLE;
}

// Returns SQ_SUSPEND_FLAG; a host function returns it in turn, and SqApiClosure then gives a null
// result.
SQRESULT sq_suspendvm(HSQUIRRELVM v)
{
	if (!v->m_pShared->m_Machine.Suspend(SqValue()))
		return MachineError(v);
	return SQ_SUSPEND_FLAG;
}

// Resumes the handle's suspended machine thread. With resumedret, the popped top value is passed
// to WakeThread; with retval, the thread's result is pushed. The last parameter is ignored.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool)
{
	SqVM& machine = v->m_pShared->m_Machine;
	if (v->m_Thread.m_Type != SqType::Thread || machine.GetThreadStatus(v->m_Thread) != SqVM::THREAD_SUSPENDED)
		return Error(v, "the thread is not suspended");
	SqValue value = resumedret ? Pop(v) : SqValue();
	SqValue result;
	bool bOk;
	{
		// The scope ends before the error is read, so the root and the error handler are restored
		// first.
		CRunning running(v);
		CQuietErrors quiet(machine, !raiseerror);
		bOk = machine.WakeThread(v->m_Thread, value, result);
	}
	if (!bOk)
		return MachineError(v);
	if (retval)
		Push(v, std::move(result));
	return SQ_OK;
}

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc)
{
	// Both callbacks are shared by every handle of the machine.
	v->m_pShared->m_pfnPrint = printfunc;
	v->m_pShared->m_pfnError = errfunc;
}

SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v)
{
	return v->m_pShared->m_pfnPrint;
}

SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v)
{
	return v->m_pShared->m_pfnError;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p)
{
	// Stored per handle, unlike the print callbacks.
	v->m_pForeign = p;
}

SQUserPointer sq_getforeignptr(HSQUIRRELVM v)
{
	return v->m_pForeign;
}

// ---- errors, compiling and debugging ----

void sq_seterrorhandler(HSQUIRRELVM v)
{
	// The popped value replaces the machine's handler for every handle.
	v->m_pShared->m_Machine.SetErrorHandler(Pop(v));
}

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f)
{
	v->m_pShared->m_pfnCompileError = f;
}

// Compiles a buffer into a closure and pushes it; a null buffer or a size that is not positive
// compiles an empty source. The compile-error callback gets the message, source name, line and
// column only when raiseerror is set, but the handle's error is set either way.
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror)
{
	SqVM& machine = v->m_pShared->m_Machine;
	SqValue closure;
	int iLine = 0, iColumn = 0;
	std::string strSource(s ? s : "", s && size > 0 ? static_cast<size_t>(size) : 0);
	std::string strName = sourcename ? sourcename : "";
	if (!machine.Compile(strSource, strName, closure, &iLine, &iColumn))
	{
		// The message without the "name:line: " the machine puts before it.
		std::string strMessage = machine.GetError();
		std::string strPrefix = strName + ":" + std::to_string(iLine) + ": ";
		if (strMessage.compare(0, strPrefix.size(), strPrefix) == 0)
			strMessage.erase(0, strPrefix.size());
		if (raiseerror && v->m_pShared->m_pfnCompileError)
			v->m_pShared->m_pfnCompileError(v, strMessage.c_str(), strName.c_str(), iLine, iColumn);
		return Error(v, strMessage);
	}
	Push(v, std::move(closure));
	return SQ_OK;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err)
{
	return Error(v, err ? err : "");
}

SQRESULT sq_throwobject(HSQUIRRELVM v)
{
	SqValue value = Pop(v);
	// Error first records the value's text, and then the value itself replaces the interned
	// message as the last error.
	SQRESULT result = Error(v, v->m_pShared->m_Machine.ToText(value));
	v->m_LastError = std::move(value);
	return result;
}

void sq_getlasterror(HSQUIRRELVM v)
{
	Push(v, v->m_LastError);
}

void sq_reseterror(HSQUIRRELVM v)
{
	v->m_LastError.Clear();
	v->m_strError.clear();
}

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si)
{
	// The texts live in the thread until the next call.
	static thread_local SqVM::tStackEntry s_Entry;
	// Fails for a null si, or for a level at which the machine has no frame.
	if (!si || !v->m_pShared->m_Machine.GetStackInfo(level, s_Entry))
		return SQ_ERROR;
	si->funcname = s_Entry.m_strFunction.c_str();
	si->source = s_Entry.m_strSource.c_str();
	si->line = s_Entry.m_iLine;
	return SQ_OK;
}

void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook)
{
	// A hook given as a C pointer is reached through a native closure, and a null hook clears the
	// machine's hook.
	SQShared* pShared = v->m_pShared;
	pShared->m_pfnDebugHook = hook;
	if (!hook)
	{
		pShared->m_Machine.SetDebugHook(SqValue());
		return;
	}
	// The machine calls hooks as functions: this one hands the arguments on.
	SqValue function(new SqNativeClosure("debughook", [pShared](SqVM&, const SqValue* pArgs, int iCount, SqValue&) {
		// Calls with fewer than five arguments are ignored. Arguments 1 and 3 are passed as
		// integers, or 0 when they are not integers; arguments 2 and 4 are passed as texts, or
		// empty when they are not strings.
		if (iCount < 5 || !pShared->m_pfnDebugHook)
			return true;
		SQVM* pRunning = pShared->m_pRunning ? pShared->m_pRunning : pShared->m_pMain;
		auto text = [](const SqValue& value) { return value.m_Type == SqType::String ? value.As<SqString>()->m_strText.c_str() : ""; };
		pShared->m_pfnDebugHook(pRunning, pArgs[1].m_Type == SqType::Integer ? pArgs[1].u.i : 0, text(pArgs[2]),
			pArgs[3].m_Type == SqType::Integer ? pArgs[3].u.i : 0, text(pArgs[4]));
		return true;
	}));
	pShared->m_Machine.SetDebugHook(function);
}

void sq_setdebughook(HSQUIRRELVM v)
{
	// A script-level hook replaces any host hook, and the C pointer is cleared along with it.
	v->m_pShared->m_pfnDebugHook = nullptr;
	v->m_pShared->m_Machine.SetDebugHook(Pop(v));
}

void sq_enabledebuginfo(HSQUIRRELVM, SQBool)
{
	// Line information is always kept.
}

// ---- the stack ----

SQInteger sq_gettop(HSQUIRRELVM v)
{
	// Counts only the current frame.
	return static_cast<SQInteger>(v->m_Stack.size() - v->m_Base);
}

void sq_settop(HSQUIRRELVM v, SQInteger newtop)
{
	// Negative values are ignored, and growing the stack pads it with default values.
	if (newtop >= 0)
		v->m_Stack.resize(v->m_Base + static_cast<size_t>(newtop));
}

void sq_push(HSQUIRRELVM v, SQInteger idx)
{
	Push(v, Get(v, idx));
}

void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop)
{
	// Stops at the frame base, so asking for more values than the frame holds only empties the
	// frame.
	for (SQInteger i = 0; i < nelemstopop && v->m_Stack.size() > v->m_Base; ++i)
		v->m_Stack.pop_back();
}

void sq_poptop(HSQUIRRELVM v)
{
	sq_pop(v, 1);
}

void sq_remove(HSQUIRRELVM v, SQInteger idx)
{
	// Later values shift down one slot; an invalid index does nothing.
	if (SqValue* pValue = At(v, idx))
		v->m_Stack.erase(v->m_Stack.begin() + (pValue - v->m_Stack.data()));
}

SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize)
{
	if (nsize > 0)
		v->m_Stack.reserve(v->m_Stack.size() + static_cast<size_t>(nsize));
	return SQ_OK;
}

SQInteger sq_cmp(HSQUIRRELVM v)
{
	int iOrder = 0;
	// Compares the values at -2 and -1 and reduces the machine's order to -1, 0 or 1; both values
	// stay on the stack.
	if (!v->m_pShared->m_Machine.HostCompare(Get(v, -2), Get(v, -1), iOrder))
		MachineError(v);
	return iOrder < 0 ? -1 : iOrder > 0 ? 1 : 0;
}

// ---- making values ----

void sq_pushnull(HSQUIRRELVM v)
{
	Push(v, SqValue());
}

void sq_pushinteger(HSQUIRRELVM v, SQInteger n)
{
	Push(v, SqValue::Int(n));
}

void sq_pushfloat(HSQUIRRELVM v, SQFloat f)
{
	Push(v, SqValue::Float(f));
}

void sq_pushbool(HSQUIRRELVM v, SQBool b)
{
	Push(v, SqValue::Bool(b != 0));
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len)
{
	// A null pointer pushes null, and a negative length means the text is null-terminated.
	if (!s)
	{
		Push(v, SqValue());
		return;
	}
	size_t length = len < 0 ? std::strlen(s) : static_cast<size_t>(len);
	Push(v, v->m_pShared->m_Machine.Intern(std::string(s, length)));
}

void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p)
{
	Push(v, SqValue::UserPointer(p));
}

void sq_newtable(HSQUIRRELVM v)
{
	Push(v, SqValue(new SqTable()));
}

void sq_newtableex(HSQUIRRELVM v, SQInteger)
{
	sq_newtable(v);
}

void sq_newarray(HSQUIRRELVM v, SQInteger size)
{
	SqArray* pArray = new SqArray();
	SqValue value(pArray);
	// Sizes outside 1 to MAX_ARRAY give an empty array rather than an error.
	if (size > 0 && size <= SqVM::MAX_ARRAY)
		pArray->m_Values.resize(static_cast<size_t>(size));
	Push(v, std::move(value));
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars)
{
	// Takes up to nfreevars values from the top of the frame, in stack order, as free variables
	// that every call appends after its arguments. Asking for more values than the frame holds
	// takes the whole frame.
	size_t available = v->m_Stack.size() - v->m_Base;
	size_t count = nfreevars < available ? static_cast<size_t>(nfreevars) : available;
	SqValueList freeVariables(v->m_Stack.end() - static_cast<std::ptrdiff_t>(count), v->m_Stack.end());
	v->m_Stack.resize(v->m_Stack.size() - count);
	Push(v, SqValue(new SqApiClosure(v->m_pShared, func, std::move(freeVariables))));
}

// Parses the type mask into one bit set per parameter, 'this' first. Spaces are skipped, and |
// merges the next letter into the current parameter, so "t|ys n" gives three parameters: table or
// class, string, then number. A leading or trailing | and an unknown letter fail without changing
// the closure.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask)
{
	const SqValue& top = Get(v, -1);
	// Only closures made by sq_newclosure carry checks; every other native closure is rejected.
	SqApiClosure* pClosure = top.m_Type == SqType::NativeClosure ? dynamic_cast<SqApiClosure*>(top.As<SqNativeClosure>()) : nullptr;
	if (!pClosure)
		return Error(v, "native closure expected");
	std::vector<uint32_t> masks;
	if (typemask)
	{
		uint32_t uiCurrent = 0;
		bool bOr = false;
		for (const char* p = typemask; *p; ++p)
		{
			if (*p == ' ')
				continue;
			if (*p == '|')
			{
				if (!uiCurrent)
					return Error(v, "invalid type mask");
				bOr = true;
				continue;
			}
			uint32_t uiLetter = MaskLetter(*p);
			if (!uiLetter)
				return Error(v, std::string("invalid type mask letter '") + *p + "'");
			if (bOr)
			{
				masks.back() |= uiLetter;
				bOr = false;
			}
			else
				masks.push_back(uiLetter);
			uiCurrent = uiLetter;
		}
		if (bOr)
			return Error(v, "invalid type mask");
	}
	pClosure->m_TypeMasks = std::move(masks);
	// SQ_MATCHTYPEMASKSTRING becomes an exact count equal to the number of parsed parameters.
	pClosure->m_iParamsCheck = nparamscheck == SQ_MATCHTYPEMASKSTRING ? static_cast<SQInteger>(pClosure->m_TypeMasks.size()) : nparamscheck;
	return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name)
{
	SqNativeClosure* pClosure = Want<SqNativeClosure>(v, idx, SqType::NativeClosure, "native closure");
	if (!pClosure)
		return SQ_ERROR;
	pClosure->m_strName = name ? name : "";
	return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase)
{
	// With hasbase, the base is popped first and handed to the machine.
	SqValue base = hasbase ? Pop(v) : SqValue();
	SqValue cls;
	if (!v->m_pShared->m_Machine.HostNewClass(hasbase ? &base : nullptr, cls))
		return MachineError(v);
	Push(v, std::move(cls));
	return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx)
{
	const SqValue& cls = Get(v, idx);
	if (cls.m_Type != SqType::Class)
		return Error(v, "class expected");
	SqClass* pClass = cls.As<SqClass>();
	// Marks the class locked before making the instance.
	pClass->m_bLocked = true;
	Push(v, SqValue(new SqInstance(pClass)));
	return SQ_OK;
}

void sq_pushroottable(HSQUIRRELVM v)
{
	Push(v, v->m_Root);
}

void sq_pushregistrytable(HSQUIRRELVM v)
{
	Push(v, v->m_pShared->m_Registry);
}

void sq_pushconsttable(HSQUIRRELVM v)
{
	Push(v, v->m_pShared->m_Machine.GetConstValue());
}

SQRESULT sq_setroottable(HSQUIRRELVM v)
{
	// Null is accepted as well as a table. While this handle runs, the machine's root changes at
	// once; otherwise the new root is installed at its next call.
	SqValue table = Pop(v);
	if (table.m_Type != SqType::Table && table.m_Type != SqType::Null)
		return Error(v, "table expected");
	v->m_Root = table;
	if (v->m_pShared->m_pRunning == v)
		v->m_pShared->m_Machine.SetRootValue(table);
	return SQ_OK;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v)
{
	SqValue table = Pop(v);
	if (table.m_Type != SqType::Table)
		return Error(v, "table expected");
	v->m_pShared->m_Machine.SetConstValue(table);
	return SQ_OK;
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx)
{
	const SqValue& array = Get(v, idx);
	if (array.m_Type != SqType::Array)
		return Error(v, "array expected");
	// The array reference stays valid across Pop, because pop_back removes only the last slot.
	SqValue value = Pop(v);
	SqArray* pArray = array.As<SqArray>();
	// A full array fails after the value has already been popped.
	if (pArray->m_Values.size() >= static_cast<size_t>(SqVM::MAX_ARRAY))
		return Error(v, "the array is too big");
	pArray->m_Values.push_back(std::move(value));
	return SQ_OK;
}

// ---- reading values ----

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx)
{
	return TypeOf(Get(v, idx).m_Type);
}

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx)
{
	SqVM& machine = v->m_pShared->m_Machine;
	const SqValue value = Get(v, idx);
	SqValue method, result;
	// A _typeof metamethod, when the value has one, supplies the name; otherwise the built-in type
	// name is pushed.
	if (machine.FindMetamethod(value, "_typeof", method))
	{
		if (!machine.CallFunction(method, value, nullptr, 0, result))
			return MachineError(v);
		Push(v, std::move(result));
		return SQ_OK;
	}
	Push(v, machine.Intern(TypeName(value.m_Type)));
	return SQ_OK;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx)
{
	SqVM& machine = v->m_pShared->m_Machine;
	Push(v, machine.Intern(machine.ToText(Get(v, idx))));
	return SQ_OK;
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b)
{
	const SqValue& value = Get(v, idx);
	bool bTrue;
	// Null, zero numbers, false and null pointers are false; every object type is true whatever it
	// holds.
	switch (value.m_Type)
	{
	case SqType::Null: bTrue = false; break;
	case SqType::Integer: bTrue = value.u.i != 0; break;
	case SqType::Float: bTrue = value.u.f != 0.0f; break;
	case SqType::Bool: bTrue = value.u.b; break;
	case SqType::UserPointer: bTrue = value.u.p != nullptr; break;
	default: bTrue = true; break;
	}
	if (b)
		*b = bTrue ? SQTrue : SQFalse;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx)
{
	const SqValue& value = Get(v, idx);
	switch (value.m_Type)
	{
	// Only strings, arrays and tables have a size, and a string's size is its length in bytes.
	case SqType::String: return static_cast<SQInteger>(value.As<SqString>()->m_strText.size());
	case SqType::Array: return static_cast<SQInteger>(value.As<SqArray>()->m_Values.size());
	case SqType::Table: return static_cast<SQInteger>(value.As<SqTable>()->Size());
	default: return Error(v, std::string("the size of a ") + TypeName(value.m_Type) + " cannot be taken");
	}
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i)
{
	const SqValue& value = Get(v, idx);
	// Floats are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; bools give 1 or 0.
	if (value.m_Type == SqType::Integer)
		*i = value.u.i;
	else if (value.m_Type == SqType::Float)
		*i = static_cast<SQInteger>(value.u.f);
	else if (value.m_Type == SqType::Bool)
		*i = value.u.b ? 1 : 0;
	else
		return Error(v, "integer expected");
	return SQ_OK;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f)
{
	const SqValue& value = Get(v, idx);
	// Integers convert to floats, but bools, unlike in sq_getinteger, do not.
	if (value.m_Type == SqType::Float)
		*f = value.u.f;
	else if (value.m_Type == SqType::Integer)
		*f = static_cast<SQFloat>(value.u.i);
	else
		return Error(v, "float expected");
	return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b)
{
	const SqValue& value = Get(v, idx);
	if (value.m_Type != SqType::Bool)
		return Error(v, "bool expected");
	*b = value.u.b ? SQTrue : SQFalse;
	return SQ_OK;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c)
{
	return sq_getstringandsize(v, idx, c, nullptr);
}

SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar** c, SQInteger* size)
{
	const SqValue& value = Get(v, idx);
	if (value.m_Type != SqType::String)
		return Error(v, "string expected");
	// The pointer points into the string object's own text, so it stays valid only while that
	// value is referenced.
	const std::string& strText = value.As<SqString>()->m_strText;
	*c = strText.c_str();
	if (size)
		*size = static_cast<SQInteger>(strText.size());
	return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p)
{
	const SqValue& value = Get(v, idx);
	if (value.m_Type != SqType::UserPointer)
		return Error(v, "userpointer expected");
	*p = value.u.p;
	return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag)
{
	SqClass* pClass = Want<SqClass>(v, idx, SqType::Class, "class");
	if (!pClass)
		return SQ_ERROR;
	pClass->m_pTypeTag = typetag;
	return SQ_OK;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag)
{
	const SqValue& value = Get(v, idx);
	// An instance answers with its class's tag.
	const SqClass* pClass = value.m_Type == SqType::Class ? value.As<SqClass>() : value.m_Type == SqType::Instance ? value.As<SqInstance>()->Class() : nullptr;
	if (!pClass)
		return Error(v, "class or instance expected");
	*typetag = const_cast<void*>(pClass->m_pTypeTag);
	return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p)
{
	SqInstance* pInstance = Want<SqInstance>(v, idx, SqType::Instance, "instance");
	if (!pInstance)
		return SQ_ERROR;
	pInstance->m_pUser = p;
	return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag)
{
	const SqInstance* pInstance = Want<SqInstance>(v, idx, SqType::Instance, "instance");
	if (!pInstance)
		return SQ_ERROR;
	// With a non-null typetag, the instance must pass HasTag for it; a null tag skips the check.
	if (typetag && !pInstance->HasTag(typetag))
		return Error(v, "invalid type tag");
	*p = pInstance->m_pUser;
	return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook)
{
	const SqValue& value = Get(v, idx);
	// Anything that is not an instance is ignored without an error.
	if (value.m_Type == SqType::Instance)
		value.As<SqInstance>()->m_pfnHostRelease = hook;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx)
{
	const SqInstance* pInstance = Want<SqInstance>(v, idx, SqType::Instance, "instance");
	if (!pInstance)
		return SQ_ERROR;
	Push(v, pInstance->m_Class);
	return SQ_OK;
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx)
{
	const SqClass* pClass = Want<SqClass>(v, idx, SqType::Class, "class");
	if (!pClass)
		return SQ_ERROR;
	Push(v, pClass->m_Base);
	return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v)
{
	const SqValue& instance = Get(v, -2);
	const SqValue& cls = Get(v, -1);
	if (instance.m_Type != SqType::Instance || cls.m_Type != SqType::Class)
		return SQFalse;
	// Walks the instance's class and then its bases. Anything other than an instance and a class
	// gives false.
	for (const SqClass* pClass = instance.As<SqInstance>()->Class(); pClass;
		 pClass = pClass->m_Base.m_Type == SqType::Class ? pClass->m_Base.As<SqClass>() : nullptr)
		if (pClass == cls.As<SqClass>())
			return SQTrue;
	return SQFalse;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx)
{
	const SqValue value = Get(v, idx);
	// Plain values and strings are pushed unchanged. For any other object, a weak reference it
	// already has is reused.
	if (!value.IsObject() || value.m_Type == SqType::String)
	{
		Push(v, value);
		return;
	}
	SqObject* pObject = value.u.o;
	Push(v, SqValue(pObject->m_pWeak ? static_cast<SqObject*>(pObject->m_pWeak) : new SqWeakRef(pObject)));
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx)
{
	const SqWeakRef* pWeak = Want<SqWeakRef>(v, idx, SqType::WeakRef, "weak reference");
	if (!pWeak)
		return SQ_ERROR;
	SqObject* pTarget = pWeak->m_pTarget;
	// A target that is gone pushes null.
	Push(v, pTarget ? SqValue(pTarget) : SqValue());
	return SQ_OK;
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx)
{
	const SqValue& value = Get(v, idx);
	SqVM& machine = v->m_pShared->m_Machine;
	if (value.m_Type == SqType::NativeClosure)
		Push(v, machine.Intern(value.As<SqNativeClosure>()->m_strName));
	else if (value.m_Type == SqType::Closure)
		Push(v, machine.Intern(value.As<SqClosure>()->Proto()->m_strName));
	else
		return Error(v, "closure expected");
	return SQ_OK;
}

// ---- slots and calls ----

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
	// Needs the object, key and value in the frame, and pops the value first, then the key. A
	// class gets a member, static when bstatic is set, and anything else gets a new slot through
	// HostSet.
	if (sq_gettop(v) < 3)
		return Error(v, "not enough values on the stack");
	// idx is resolved before the pops, so -3 names the object under the key and the value.
	SqValue object = Get(v, idx);
	SqValue value = Pop(v);
	SqValue key = Pop(v);
	SqVM& machine = v->m_pShared->m_Machine;
	bool bOk = object.m_Type == SqType::Class ? machine.AddClassMember(object, key, value, bstatic != 0, nullptr) : machine.HostSet(object, key, value, true);
	return bOk ? SQ_OK : MachineError(v);
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx)
{
	SqValue object = Get(v, idx);
	SqValue key = Pop(v);
	SqValue value;
	if (!v->m_pShared->m_Machine.HostGet(object, key, value))
		return MachineError(v);
	Push(v, std::move(value));
	return SQ_OK;
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx)
{
	SqValue object = Get(v, idx);
	SqValue key = Pop(v);
	SqValue value;
	// Tables and arrays are read without metamethods, and a missing key or an index out of range
	// fails. Other types fall back to the machine's ordinary get.
	if (object.m_Type == SqType::Table)
	{
		if (!object.As<SqTable>()->Get(key, value))
			return Error(v, "the index does not exist");
	}
	else if (object.m_Type == SqType::Array)
	{
		const auto& values = object.As<SqArray>()->m_Values;
		if (key.m_Type != SqType::Integer || key.u.i < 0 || static_cast<uint64_t>(key.u.i) >= values.size())
			return Error(v, "the index does not exist");
		value = values[static_cast<size_t>(key.u.i)];
	}
	else if (!v->m_pShared->m_Machine.HostGet(object, key, value))
		return MachineError(v);
	Push(v, std::move(value));
	return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx)
{
	SqValue object = Get(v, idx);
	SqValue value = Pop(v);
	SqValue key = Pop(v);
	return v->m_pShared->m_Machine.HostSet(object, key, value, false) ? SQ_OK : MachineError(v);
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx)
{
	SqValue object = Get(v, idx);
	SqValue value = Pop(v);
	SqValue key = Pop(v);
	// Tables take the new slot directly, except for null keys; other types use the ordinary set.
	if (object.m_Type == SqType::Table)
	{
		if (key.m_Type == SqType::Null)
			return Error(v, "null cannot be used as index");
		object.As<SqTable>()->NewSlot(key, value);
		return SQ_OK;
	}
	return v->m_pShared->m_Machine.HostSet(object, key, value, false) ? SQ_OK : MachineError(v);
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
	SqValue object = Get(v, idx);
	SqValue key = Pop(v);
	// Only tables are accepted; with pushval, the removed value is pushed.
	if (object.m_Type != SqType::Table)
		return Error(v, "table expected");
	SqValue old;
	if (!object.As<SqTable>()->Remove(key, &old))
		return Error(v, "the index does not exist");
	if (pushval)
		Push(v, std::move(old));
	return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx)
{
	SqValue object = Get(v, idx);
	SqValue delegate = Pop(v);
	if (object.m_Type != SqType::Table || (delegate.m_Type != SqType::Table && delegate.m_Type != SqType::Null))
		return Error(v, "a table and a table (or null) expected");
	// Walks the proposed delegate's chain and fails when it reaches the table. Making A the
	// delegate of B therefore fails when B is A or already appears in A's chain.
	for (const SqValue* pStep = &delegate; pStep->m_Type == SqType::Table; pStep = &pStep->As<SqTable>()->m_Delegate)
		if (pStep->u.o == object.u.o)
			return Error(v, "a table cannot be its own delegate");
	object.As<SqTable>()->m_Delegate = delegate;
	return SQ_OK;
}

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
	// Expects the function beneath params values, the first of which is 'this'. The arguments are
	// moved off the stack, the function stays in place, and with retval the result is pushed above
	// it. A thread handle runs the function as its machine thread, which must be idle; the main
	// handle calls it directly.
	if (params < 1 || static_cast<SQInteger>(v->m_Stack.size() - v->m_Base) < params + 1)
		return Error(v, "not enough values on the stack for the call");
	// params counts 'this', so it must be at least 1, and the frame must also hold the function.
	size_t functionIndex = v->m_Stack.size() - static_cast<size_t>(params) - 1;
	SqValue function = v->m_Stack[functionIndex];
	SqValueList arguments(v->m_Stack.begin() + static_cast<std::ptrdiff_t>(functionIndex) + 1, v->m_Stack.end());
	v->m_Stack.resize(functionIndex + 1);
	SqVM& machine = v->m_pShared->m_Machine;
	SqValue result;
	bool bOk;
	{
		CRunning running(v);
		CQuietErrors quiet(machine, !raiseerror);
		if (v != v->m_pShared->m_pMain)
		{
			// A thread's call runs on its own stack, so that it can suspend.
			if (v->m_Thread.m_Type != SqType::Thread || machine.GetThreadStatus(v->m_Thread) != SqVM::THREAD_IDLE)
				return Error(v, "the thread is already running or suspended");
			machine.SetThreadFunction(v->m_Thread, function);
			bOk = machine.CallThread(v->m_Thread, arguments.data(), static_cast<int>(arguments.size()), result);
		}
		else
			bOk = machine.CallFunction(function, arguments[0], arguments.data() + 1, static_cast<int>(arguments.size()) - 1, result);
	}
	if (!bOk)
		return MachineError(v);
	if (retval)
		Push(v, std::move(result));
	return SQ_OK;
}

// ---- handles ----

void sq_resetobject(HSQOBJECT* po)
{
	*po = HSQOBJECT();
}

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po)
{
	// The handle borrows the value without taking a reference, so it stays valid only while the
	// stack slot or another owner keeps the object; sq_addref makes the handle own one.
	const SqValue* pValue = At(v, idx);
	if (!pValue)
		return Error(v, "invalid stack index");
	po->m_Type = pValue->m_Type;
	po->u = pValue->u;
	return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj)
{
	// Pushes the value with a reference of its own, so the handle keeps whatever it already owned.
	Push(v, ToValue(obj));
}

void sq_addref(HSQUIRRELVM, HSQOBJECT* po)
{
	if (IsObjectType(po->m_Type))
		po->u.o->AddRef();
}

// Returns true for plain values and when this release dropped the last counted reference. In that
// case the handle is reset, because the object may be gone.
SQBool sq_release(HSQUIRRELVM, HSQOBJECT* po)
{
	if (!IsObjectType(po->m_Type))
		return SQTrue;
	// The count is read before Release, because Release may free the object.
	bool bLast = po->u.o->m_uiRefs <= 1;
	po->u.o->Release();
	if (bLast)
		*po = HSQOBJECT();
	return bLast ? SQTrue : SQFalse;
}

SQObjectType sq_type(const HSQOBJECT& obj)
{
	return TypeOf(obj.m_Type);
}

// ---- collection ----

SQInteger sq_collectgarbage(HSQUIRRELVM)
{
	// The handle is unused; the call returns the count that CollectCycles reports.
	return static_cast<SQInteger>(CollectCycles());
}

}
