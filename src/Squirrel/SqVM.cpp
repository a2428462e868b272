/*
 * A bytecode interpreter and object model. It keeps a value stack with call frames and runs both
 * script closures and host functions. It also covers slot lookup and assignment through delegates
 * and metamethods, arithmetic and comparison, generators, threads, and the debug and error hooks.
 * Execute runs a register machine over one stack, keeping its frames and exception traps in local
 * lists. Interpreter errors are thrown as tRuntimeError and end either in a trap's handler or in a
 * false return with m_strError set. Host functions report errors by returning false from Fail, and
 * RaiseHostError turns that back into a throw when a script called them. Threads own stacks that
 * SwapStack installs while they run.
 */
#include "Squirrel/SqVM.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Squirrel/SqCompiler.h"
#include "Squirrel/SqOpcodes.h"

namespace Squirrel {

namespace {

// The exception that Raise and the interpreter throw. Execute catches it, and the host wrappers
// AddClassMember and HostCompare turn it into Fail state.
struct tRuntimeError
{
	// The bare message, without a source position. Execute adds a position unless m_bLocated is
	// set.
	std::string m_strMessage;
	// What a script threw; null for the interpreter's own errors (the message is thrown then).
	SqValue m_Value;
	// True when m_Value holds a value the script threw. A catch then receives that value as it is,
	// instead of the interned message.
	bool m_bThrown = false;
	// A script cannot catch the runaway guard.
	bool m_bFatal = false;
	// The message already says where it happened (an error of a nested call).
	bool m_bLocated = false;
	// The error handler has heard of it.
	bool m_bReported = false;
};

// One level deeper for the life of a call on the C++ stack.
struct tNesting
{
	int& m_iLevel;
	explicit tNesting(int& iLevel) : m_iLevel(iLevel) { ++m_iLevel; }
	~tNesting() { --m_iLevel; }
	// Copying is deleted so that each increment is paired with exactly one decrement.
	tNesting(const tNesting&) = delete;
	tNesting& operator=(const tNesting&) = delete;
};

// A delegate's function fetched from one value and called on another (len.call(5)).
std::string WrongThis(const SqNativeClosure* pNative, const SqValue& self)
{
	return "'" + pNative->m_strName + "' cannot be called on a value of type '" + TypeName(self.m_Type) + "'";
}

// Throws an interpreter error that carries only a message. A bFatal error skips every trap and
// unwinds to the caller of Execute.
[[noreturn]] void Raise(const std::string& strMessage, bool bFatal = false)
{
	tRuntimeError error;
	error.m_strMessage = strMessage;
	error.m_bFatal = bFatal;
	throw error;
}

// Reads a number as a float. Integers are rounded to float precision, so 16777217 becomes
// 16777216.
float ToFloat(const SqValue& v)
{
	return v.m_Type == SqType::Integer ? static_cast<float>(v.u.i) : v.u.f;
}

// The operator's symbol for arithmetic error messages. Arith calls this only for ops below
// OP_BAND, because bitwise ops have their own message.
const char* OpName(int op)
{
	switch (op)
	{
	case OP_ADD: return "+";
	case OP_SUB: return "-";
	case OP_MUL: return "*";
	case OP_DIV: return "/";
	case OP_MOD: return "%";
	case OP_BAND: return "&";
	case OP_BOR: return "|";
	case OP_BXOR: return "^";
	case OP_SHL: return "<<";
	case OP_SHR: return ">>";
	case OP_USHR: return ">>>";
	default: return "?";
	}
}

}

// One script call on the current stack: the closure it runs, its saved position, and the base
// where its this and registers start.
struct SqVM::tFrame
{
	SqClosure* m_pClosure;
	// Written only when this frame calls out, suspends or is resumed. The running frame's live
	// position is in Execute's pc.
	const uint32_t* m_pPc;
	// The absolute stack index of register 0, which holds this.
	size_t m_Base;
	// Where the caller wants the result (an absolute stack index).
	size_t m_Result;
	// A constructor's call gives the new instance, whatever the constructor returns.
	bool m_bConstructor;
	// A resumed generator's frame; where its caller goes on when it ends instead of yielding
	// (foreach leaves its loop then).
	SqGenerator* m_pGenerator;
	// Set only by foreach. When the generator returns, OP_RETURN jumps the caller here instead of
	// storing a result.
	const uint32_t* m_pEndPc;
	// A frame made by a tail call holds a reference to its closure itself (no caller register
	// does), let go when the frame goes. A plain pointer keeps frames cheap to push and pop.
	SqObject* m_pHold;
};

// A suspended thread's calls count against the memory limit with its stack.
struct SqVM::tSuspended
{
	// The frames and traps moved out of Execute at suspend, in their original order. They are
	// moved back on wakeup.
	SqList<tFrame> m_Frames;
	SqList<tTrap> m_Traps;
	// The stack slot that receives the wakeup value, which is the result register of the native
	// call that suspended.
	size_t m_ResultIndex = 0;
	// The stack top that Execute restores when the thread's last frame leaves.
	size_t m_EntryTop = 0;
};

// A script thread: a function plus a stack of its own. It is IDLE until called, RUNNING while
// RunThread has its stack installed, and SUSPENDED between suspend and wakeup. The constructor
// adds it to the machine's m_Threads, so the machine can detach it when the machine is destroyed.
class SqVM::SqThread : public SqObject
{
public:
	enum eStatus
	{
		IDLE,
		RUNNING,
		SUSPENDED,
	};
	SqThread(SqVM* pVM, const SqValue& function) : SqObject(SqType::Thread), m_pVM(pVM), m_Function(function)
	{
		// The fields are the stack pointer, top, high mark, open outers, capacity and holders. It
		// starts with INITIAL_STACK slots, top and high mark 0, and no open outers.
		m_Stack = {static_cast<SqValue*>(std::calloc(INITIAL_STACK, sizeof(SqValue))), 0, 0, nullptr, INITIAL_STACK, 0};
		if (!m_Stack.m_pStack)
			throw std::bad_alloc();
		pVM->m_Threads.insert(this);
	}
	~SqThread() override;

	SqVM* m_pVM;
	SqValue m_Function;
	tStackState m_Stack;
	tSuspended m_State;
	eStatus m_eStatus = IDLE;
	// The Execute nesting its own calls run at: suspend must come from there.
	int m_iLevel = 0;
};

// Detaches from the machine first. A suspended thread still holds generator references, tail-call
// holds and open outers. These are released with its own stack installed, so closing the outers
// reads the right slots.
SqVM::SqThread::~SqThread()
{
	if (m_pVM)
	{
		m_pVM->m_Threads.erase(this);
		if (m_eStatus == SUSPENDED)
		{
			// Its calls are let go on its own stack.
			tStackState saved = m_pVM->SwapStack(m_Stack);
			for (tFrame& frame : m_State.m_Frames)
			{
				if (frame.m_pGenerator)
				{
					// A generator whose frame was suspended inside the thread is marked DEAD,
					// because that frame never resumes.
					frame.m_pGenerator->m_eState = SqGenerator::DEAD;
					frame.m_pGenerator->Release();
				}
				if (frame.m_pHold)
					frame.m_pHold->Release();
			}
			m_State.m_Frames.clear();
			// Closes every open outer of the thread's stack. Each captured value is copied out
			// before the slots are cleared.
			m_pVM->CloseOuters(0);
			// The swap gets back the thread's state, now without frames, and puts the machine's
			// state back in place.
			m_Stack = m_pVM->SwapStack(saved);
		}
	}
	// Slots up to the high mark plus 512, bounded by capacity, are cleared before the block is
	// freed. The charge for the high mark is then refunded to SqHeap.
	for (size_t i = 0; i < std::min(m_Stack.m_High + 512, m_Stack.m_Capacity); ++i)
		m_Stack.m_pStack[i].Clear();
	std::free(m_Stack.m_pStack);
	SqHeap::Refund(m_Stack.m_High * sizeof(SqValue));
}

// Moves a high mark up and charges SqHeap only for the new slots. Raising it from 10 to 14 charges
// 4 * sizeof(SqValue), and an equal or lower mark does nothing. The charge comes before the mark
// moves, so a charge that throws leaves the mark where it was.
void SqVM::RaiseHigh(size_t& high, size_t newHigh)
{
	if (newHigh <= high)
		return;
	SqHeap::Charge((newHigh - high) * sizeof(SqValue));
	high = newHigh;
}

// Installs another stack state (pointer, top, high mark, open outers, capacity, holders) and
// returns the one it replaced. Calling it again with the returned state undoes the swap.
SqVM::tStackState SqVM::SwapStack(const tStackState& state)
{
	tStackState old{m_Stack, m_StackTop, m_StackHigh, m_pOpenOuters, m_StackCapacity, m_iStackHolders};
	m_Stack = state.m_pStack;
	m_StackTop = state.m_Top;
	m_StackHigh = state.m_High;
	m_pOpenOuters = state.m_pOpenOuters;
	m_StackCapacity = state.m_Capacity;
	m_iStackHolders = state.m_iHolders;
	return old;
}

// Reallocates the stack to at least twice newTop, doubling from the current capacity up to
// MAX_STACK. For example, capacity 256 and newTop 300 grow to 1024. Growth is refused when more
// than one holder has pointers into the stack, such as a host function reading its arguments in
// place, or when the limit has been reached.
bool SqVM::GrowStack(size_t newTop)
{
	if (m_iStackHolders > 1 || m_StackCapacity >= MAX_STACK)
		return false;
	size_t capacity = m_StackCapacity;
	while (capacity < newTop * 2 && capacity < MAX_STACK)
		capacity *= 2;
	auto* pStack = static_cast<SqValue*>(std::calloc(capacity, sizeof(SqValue)));
	if (!pStack)
		throw std::bad_alloc();
	// The values move bit for bit: no reference changes hands.
	std::memcpy(static_cast<void*>(pStack), static_cast<const void*>(m_Stack), m_StackCapacity * sizeof(SqValue));
	std::free(m_Stack);
	m_Stack = pStack;
	m_StackCapacity = capacity;
	// Open outers point into the old block, so each one is repointed at its slot in the new block.
	for (SqOuter* pOuter = m_pOpenOuters; pOuter; pOuter = pOuter->m_pNextOpen)
		pOuter->m_pValue = &m_Stack[pOuter->m_StackIndex];
	return true;
}

// Grows the stack when newTop comes within 8 slots of capacity. It also grows early, once newTop
// is past half the capacity, if this is the only holder and the limit has not been reached. A
// refused growth raises stack overflow only when the 8-slot margin is actually short.
void SqVM::EnsureStack(size_t newTop)
{
	if (newTop + 8 >= m_StackCapacity || (newTop * 2 > m_StackCapacity && m_iStackHolders == 1 && m_StackCapacity < MAX_STACK))
	{
		if (!GrowStack(newTop + 8) && newTop + 8 >= m_StackCapacity)
			Raise("stack overflow");
	}
}

// Allocates the main stack, the root and constants tables, and one delegate table for each kind of
// value. It sets printing to stdout and registers the built-in libraries. Then it restricts each
// delegate's natives to their own type.
SqVM::SqVM() : m_Stack(static_cast<SqValue*>(std::calloc(INITIAL_STACK, sizeof(SqValue))))
{
	if (!m_Stack)
		throw std::bad_alloc();
	m_Root = SqValue(new SqTable());
	m_Consts = SqValue(new SqTable());
	m_ArrayDelegate = SqValue(new SqTable());
	m_StringDelegate = SqValue(new SqTable());
	m_NumberDelegate = SqValue(new SqTable());
	m_TableDelegate = SqValue(new SqTable());
	m_ClassDelegate = SqValue(new SqTable());
	m_FunctionDelegate = SqValue(new SqTable());
	m_WeakRefDelegate = SqValue(new SqTable());
	m_GeneratorDelegate = SqValue(new SqTable());
	m_ThreadDelegate = SqValue(new SqTable());
	m_InstanceDelegate = SqValue(new SqTable());
	m_Print = [](const std::string& strText) { fwrite(strText.data(), 1, strText.size(), stdout); };
	RegisterBaseLibrary();
	RegisterDelegates();
	RegisterThreadLibrary();
	RegisterDebugLibrary();
	// A delegate's functions read their this as the delegate's type: fetched from one value and
	// called on another, they are refused.
	auto restrict = [](const SqValue& delegate, std::initializer_list<SqType> types) {
		// Each SqType becomes one bit of the mask, so each type's value must be below 32 for the
		// shift to work.
		uint32_t uiTypes = 0;
		for (SqType type : types)
			uiTypes |= 1u << static_cast<unsigned>(type);
		SqTable* pDelegate = delegate.As<SqTable>();
		// Only natives already in a delegate at this point are restricted. Natives added later are
		// left as they are.
		for (size_t i = 0; i < pDelegate->Size(); ++i)
			if (pDelegate->ValueAt(i).m_Type == SqType::NativeClosure)
				pDelegate->ValueAt(i).As<SqNativeClosure>()->m_uiThisTypes = uiTypes;
	};
	restrict(m_NumberDelegate, {SqType::Integer, SqType::Float, SqType::Bool});
	restrict(m_StringDelegate, {SqType::String});
	restrict(m_TableDelegate, {SqType::Table});
	restrict(m_ArrayDelegate, {SqType::Array});
	restrict(m_FunctionDelegate, {SqType::Closure, SqType::NativeClosure});
	restrict(m_ClassDelegate, {SqType::Class});
	restrict(m_InstanceDelegate, {SqType::Instance});
	restrict(m_WeakRefDelegate, {SqType::WeakRef});
	restrict(m_GeneratorDelegate, {SqType::Generator});
	restrict(m_ThreadDelegate, {SqType::Thread});
}

// Tears the machine down in order. It clears the stack's values and frees the stack, clears the
// root and delegates, and collects cycles. Finally it detaches any threads and interned strings
// that are still alive.
SqVM::~SqVM()
{
	m_bClosing = true;
	m_ErrorValue.Clear();
	// As in ~SqThread, slots up to the high mark plus 512 are cleared, and the charge for the high
	// mark is refunded.
	for (size_t i = 0; i < std::min(m_StackHigh + 512, m_StackCapacity); ++i)
		m_Stack[i].Clear();
	std::free(m_Stack);
	m_Stack = nullptr;
	SqHeap::Refund(m_StackHigh * sizeof(SqValue));
	m_Root.Clear();
	m_Consts.Clear();
	m_ArrayDelegate.Clear();
	m_StringDelegate.Clear();
	m_NumberDelegate.Clear();
	m_TableDelegate.Clear();
	m_ClassDelegate.Clear();
	m_FunctionDelegate.Clear();
	m_WeakRefDelegate.Clear();
	m_GeneratorDelegate.Clear();
	m_ThreadDelegate.Clear();
	m_InstanceDelegate.Clear();
	// Cycles among what the scripts made are freed with the machine.
	CollectCycles();
	// Threads a host still holds outlive the machine: they only free their stacks then.
	for (SqThread* pThread : m_Threads)
		pThread->m_pVM = nullptr;
	// Strings a host still holds outlive the machine: they no longer unlink themselves.
	for (auto& entry : m_Strings)
		entry.second->m_pVM = nullptr;
}

// Copies the text and interns the copy.
SqValue SqVM::Intern(const std::string& strText)
{
	return Intern(std::string(strText));
}

// A text longer than INTERNED_MAX gets its own string, created with false and kept out of the
// table. Shorter texts are looked up in m_Strings and shared, so equal short strings are one
// object. The map key is a view of the stored string's own text, which is why it is taken only
// after the move.
SqValue SqVM::Intern(std::string&& strText)
{
	if (strText.size() > SqString::INTERNED_MAX)
		return SqValue(new SqString(this, std::move(strText), false));
	auto it = m_Strings.find(std::string_view(strText));
	if (it != m_Strings.end())
		return SqValue(it->second);
	SqString* pString = new SqString(this, std::move(strText), true);
	m_Strings.emplace(std::string_view(pString->m_strText), pString);
	return SqValue(pString);
}

// Removes the table entry by the string's text, since the key is a view of that text.
void SqVM::ForgetString(SqString* pString)
{
	m_Strings.erase(std::string_view(pString->m_strText));
}

// Puts value in the root table under an interned name, through NewSlot.
void SqVM::SetGlobal(const std::string& strName, const SqValue& value)
{
	GetRoot()->NewSlot(Intern(strName), value);
}

// Wraps a host function in a native closure that keeps strName, and puts it in pTable under the
// interned name.
void SqVM::RegisterNative(SqTable* pTable, const std::string& strName, SqNativeFunction function)
{
	pTable->NewSlot(Intern(strName), SqValue(new SqNativeClosure(strName, std::move(function))));
}

// Records a host error with its message and no source position, clearing the thrown value and the
// reported flag. It always returns false, so natives can write return vm.Fail(...).
bool SqVM::Fail(const std::string& strMessage)
{
	m_strError = strMessage;
	m_bErrorLocated = false;
	m_strErrorPlain = strMessage;
	m_bErrorValue = false;
	m_ErrorValue.Clear();
	m_bErrorReported = false;
	return false;
}

// Records a thrown null, which a _get or _set handler uses to say a key is missing. GetSlotRaw and
// SetSlot check m_bThrownNull after such a call.
bool SqVM::FailNotFound()
{
	m_strError = "null";
	m_bErrorLocated = false;
	m_bThrownNull = true;
	m_bErrorValue = true;
	m_ErrorValue.Clear();
	m_bErrorReported = false;
	return false;
}

// Copies a caught tRuntimeError into the error state for the try wrappers. The value is kept only
// if it was thrown.
bool SqVM::FailCaught(const std::string& strMessage, bool bLocated, bool bThrown, const SqValue& value, bool bReported)
{
	m_bErrorReported = bReported;
	m_strError = strMessage;
	m_bErrorLocated = bLocated;
	m_bErrorValue = bThrown;
	m_ErrorValue = bThrown ? value : SqValue();
	m_strErrorPlain = strMessage;
	return false;
}

void SqVM::RaiseHostError()
{
	// An error of a script the host function called already says where it happened; a catch
	// gets what was thrown there, as it was, or the message without the place.
	tRuntimeError error;
	error.m_strMessage = m_strError;
	error.m_bLocated = m_bErrorLocated;
	error.m_bThrown = true;
	// A host error from Fail has no value, so a catch gets its plain message as an interned
	// string.
	error.m_Value = m_bErrorValue ? std::move(m_ErrorValue) : Intern(m_strErrorPlain);
	error.m_bReported = m_bErrorReported;
	// Clears the error value in both cases, so the error state keeps no reference to it.
	m_ErrorValue.Clear();
	throw error;
}

// Text for any value. Only tables and instances can run script code, through TextOf's _tostring.
// Other objects print as their kind and address.
std::string SqVM::ToText(const SqValue& value)
{
	char szBuffer[64];
	switch (value.m_Type)
	{
	case SqType::Null: return "null";
	case SqType::Integer: snprintf(szBuffer, sizeof(szBuffer), "%" PRId64, value.u.i); return szBuffer;
	// As printf's %g shows the float: six significant digits.
	case SqType::Float: snprintf(szBuffer, sizeof(szBuffer), "%g", static_cast<double>(value.u.f)); return szBuffer;
	case SqType::Bool: return value.u.b ? "true" : "false";
	// A string gives its own text, without quotes.
	case SqType::String: return value.As<SqString>()->m_strText;
	case SqType::Instance:
	case SqType::Table:
	{
		std::string strText;
		// If _tostring fails, the type and address are used instead, and the error stays in the
		// error state.
		if (TextOf(value, strText))
			return strText;
		snprintf(szBuffer, sizeof(szBuffer), "(%s : %p)", TypeName(value.m_Type), static_cast<void*>(value.u.o));
		return szBuffer;
	}
	default:
	{
		// typeof says "function"; the text names the kind of function.
		const char* szKind = value.m_Type == SqType::Closure ? "closure" : value.m_Type == SqType::NativeClosure ? "native closure" : TypeName(value.m_Type);
		snprintf(szBuffer, sizeof(szBuffer), "(%s : %p)", szKind, static_cast<void*>(value.u.o));
		return szBuffer;
	}
	}
}

// Like ToText, but a _tostring that fails, or one that returns a non-string, gives false with the
// error set, so callers can raise it.
bool SqVM::TextOf(const SqValue& value, std::string& strOut)
{
	SqValue method, text;
	if ((value.m_Type == SqType::Instance || value.m_Type == SqType::Table) && FindMetamethod(value, "_tostring", method))
	{
		if (!CallFunction(method, value, nullptr, 0, text))
			return false;
		if (text.m_Type != SqType::String)
			return Fail("_tostring must return a string");
		strOut = text.As<SqString>()->m_strText;
		return true;
	}
	// A table or instance without _tostring gets its type and address, as ToText gives it.
	if (value.m_Type == SqType::Instance || value.m_Type == SqType::Table)
	{
		char szBuffer[64];
		snprintf(szBuffer, sizeof(szBuffer), "(%s : %p)", TypeName(value.m_Type), static_cast<void*>(value.u.o));
		strOut = szBuffer;
		return true;
	}
	strOut = ToText(value);
	return true;
}

// Compiles source to a prototype through CompileSource, which also receives pLine and pColumn. The
// prototype is then wrapped in a fresh closure.
bool SqVM::Compile(const std::string& strSource, const std::string& strName, SqValue& closure, int* pLine, int* pColumn)
{
	SqValue proto;
	std::string strError;
	// A host function that fails with it (compilestring, dofile) throws this message, not what an
	// earlier error left behind.
	if (!CompileSource(*this, strSource, strName, proto, strError, pLine, pColumn))
		return Fail(strError);
	SqClosure* pClosure = new SqClosure(proto.As<SqFuncProto>());
	closure = SqValue(pClosure);
	return true;
}

// Calls a function from host code with the root table as this.
bool SqVM::Call(const SqValue& function, const SqValueList& arguments, SqValue& result)
{
	return CallFunction(function, m_Root, arguments.data(), static_cast<int>(arguments.size()), result);
}

// Looks up a metamethod. For an instance it is the class member named szName. For a table only the
// delegate chain is searched, never the table's own slots, and the walk stops after 1000 tables so
// a delegate cycle ends. Other types have no metamethods.
bool SqVM::FindMetamethod(const SqValue& object, const char* szName, SqValue& method)
{
	if (object.m_Type == SqType::Instance)
	{
		SqClass* pClass = object.As<SqInstance>()->Class();
		SqClass::tMember* pMember = pClass->FindMember(Intern(szName));
		if (!pMember)
			return false;
		method = pClass->ValueOf(*pMember);
		return true;
	}
	if (object.m_Type == SqType::Table)
	{
		const SqValue& delegate = object.As<SqTable>()->m_Delegate;
		if (delegate.m_Type != SqType::Table)
			return false;
		SqValue key = Intern(szName);
		const SqTable* pTable = delegate.As<SqTable>();
		for (int iHops = 0; pTable && iHops < 1000; ++iHops)
		{
			if (pTable->Get(key, method))
				return true;
			pTable = pTable->m_Delegate.m_Type == SqType::Table ? pTable->m_Delegate.As<SqTable>() : nullptr;
		}
	}
	return false;
}

// Calls any callable from host code, with thisValue and the arguments copied onto the stack above
// m_StackTop. Calling a class builds an instance, a closure runs in a nested Execute, and a native
// closure runs directly after the nesting and this-type checks. bReportErrors is passed to
// Execute; for a native, it calls the error handler when the native fails.
bool SqVM::CallFunction(const SqValue& function, const SqValue& thisValue, const SqValue* pArguments, int iCount, SqValue& result,
	bool bReportErrors)
{
	if (function.m_Type == SqType::Class)
	{
		// A new instance, its constructor run on it; the instance is the result.
		SqClass* pClass = function.As<SqClass>();
		// Instantiating a class locks it, and AddMember then refuses new fields.
		pClass->m_bLocked = true;
		SqValue instance(new SqInstance(pClass));
		SqValue constructor = pClass->m_Constructor, ignored;
		if (constructor.m_Type != SqType::Null && !CallFunction(constructor, instance, pArguments, iCount, ignored, bReportErrors))
			return false;
		// Without a constructor, passing any argument is an error.
		if (constructor.m_Type == SqType::Null && iCount != 0)
			return Fail("wrong number of parameters");
		result = std::move(instance);
		return true;
	}
	size_t base = m_StackTop;
	// this, the arguments and two more slots must fit within the current capacity, because this
	// function does not grow the stack.
	if (iCount < 0 || base + static_cast<size_t>(iCount) + 2 >= m_StackCapacity)
		return Fail("stack overflow");
	// callee holds its own reference to the function for the whole call.
	SqValue callee = function;
	// Charges the slots for this and the arguments.
	RaiseHigh(m_StackHigh, base + static_cast<size_t>(iCount) + 1);
	// The arguments go and the top comes back even when a host function throws (out of memory):
	// slots above the top must stay empty.
	struct tRestore
	{
		SqVM& m_VM;
		size_t m_Base;
		size_t m_End;
		size_t m_Top;
		~tRestore()
		{
			for (size_t i = m_Base; i < m_End; ++i)
				m_VM.m_Stack[i].Clear();
			m_VM.m_StackTop = m_Top;
		}
	} restore{*this, base, base + static_cast<size_t>(iCount) + 1, m_StackTop};
	// Slot base is this, and base+1 onward hold the arguments, so the callee gets iCount+1 values.
	m_Stack[base] = thisValue;
	for (int i = 0; i < iCount; ++i)
		m_Stack[base + 1 + static_cast<size_t>(i)] = pArguments[i];
	if (callee.m_Type == SqType::Closure)
		return Execute(callee.As<SqClosure>(), base, iCount + 1, result, nullptr, bReportErrors);
	if (callee.m_Type != SqType::NativeClosure)
		return Fail("attempt to call '" + std::string(TypeName(callee.m_Type)) + "'");
	// Host functions calling host functions (a _tostring that is tostring itself) never reach
	// Execute: they count toward the same nesting.
	if (m_iExecuteNesting + m_iNativeNesting >= MAX_HOST_NESTING)
		return Fail("stack overflow (host calls nested too deep)");
	// A native restricted to certain this types refuses any other here, as the constructor's
	// restrict pass set up.
	if (!callee.As<SqNativeClosure>()->TakesThis(thisValue.m_Type))
		return Fail(WrongThis(callee.As<SqNativeClosure>(), thisValue));
	bool bOk;
	{
		tNesting nesting(m_iNativeNesting);
		// The host function reads its arguments in place: the stack must not move under it.
		tNesting holding(m_iStackHolders);
		// The native sees the top just past its arguments.
		m_StackTop = base + static_cast<size_t>(iCount) + 1;
		bOk = callee.As<SqNativeClosure>()->m_Function(*this, &m_Stack[base], iCount + 1, result);
	}
	if (!bOk && bReportErrors)
		CallErrorHandler();
	return bOk;
}

// Calls the script's error handler with the thrown value or the plain message. It runs at most
// once for each error and never from inside itself. The handler's own calls can overwrite the
// error state, so every field is saved first and restored afterwards. The error is then marked
// reported so that outer levels skip the handler.
void SqVM::CallErrorHandler()
{
	if (m_ErrorHandler.m_Type == SqType::Null || m_bInErrorHandler || m_bErrorReported)
		return;
	m_bInErrorHandler = true;
	std::string strError = m_strError, strPlain = m_strErrorPlain;
	std::vector<tStackEntry> stack = m_ErrorStack;
	bool bLocated = m_bErrorLocated, bValue = m_bErrorValue, bThrownNull = m_bThrownNull;
	SqValue value = m_ErrorValue;
	SqValue handler = m_ErrorHandler, argument = bValue ? value : Intern(strPlain), ignored;
	CallFunction(handler, SqValue(GetRoot()), &argument, 1, ignored);
	m_strError = std::move(strError);
	m_strErrorPlain = std::move(strPlain);
	m_ErrorStack = std::move(stack);
	m_bErrorLocated = bLocated;
	m_bErrorValue = bValue;
	m_bThrownNull = bThrownNull;
	m_ErrorValue = std::move(value);
	m_bErrorReported = true;
	m_bInErrorHandler = false;
}

// The root table for a closure: its own root if that is a table, or the target of a weak root if
// that target is still a table. Otherwise it is the machine's root.
SqTable* SqVM::RootOf(const SqClosure* pClosure) const
{
	const SqValue& root = pClosure->m_Root;
	if (root.m_Type == SqType::Table)
		return root.As<SqTable>();
	if (root.m_Type == SqType::WeakRef)
	{
		SqObject* pTarget = root.As<SqWeakRef>()->m_pTarget;
		if (pTarget && pTarget->m_Type == SqType::Table)
			return static_cast<SqTable*>(pTarget);
	}
	return GetRoot();
}

// Compiles and runs source in one step. Returns false if either step fails, with the error state
// set.
bool SqVM::Run(const std::string& strSource, const std::string& strName)
{
	SqValue closure, result;
	return Compile(strSource, strName, closure) && Call(closure, {}, result);
}

namespace {

// Milliseconds on the monotonic clock, used for deadlines. Changes to the wall clock do not affect
// it.
uint64_t NowMs()
{
	return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The clock is read once every this many ticks.
constexpr uint64_t CLOCK_EVERY = 4096;

}

void SqVM::CheckRunaway()
{
	// Ticks count down in chunks; the clock and the budget are looked at when a chunk is used up.
	// Past either, the very next tick looks again: every frame still running in this call fails,
	// also one whose nested call through a host function already did.
	if (m_ullTickLimit)
	{
		// m_ullTickLimit holds the ticks still allowed and is spent one chunk at a time. A limit
		// of 10000 is checked at ticks 4096, 8192 and 12288, leaving 5904 and then 1808, and it
		// fails at the third check.
		if (m_ullTickLimit <= CLOCK_EVERY)
		{
			m_ullTicksLeft = 1;
			Raise("script timed out", true);
		}
		m_ullTickLimit -= CLOCK_EVERY;
	}
	if (m_ullDeadlineMs && NowMs() > m_ullDeadlineMs)
	{
		m_ullTicksLeft = 1;
		Raise("script timed out", true);
	}
	m_ullTicksLeft = CLOCK_EVERY;
}

// Returns the open outer for a stack slot, creating one if there is none, so two closures that
// capture the same local share it. The open list is sorted by slot index, highest first, which
// lets CloseOuters stop at the first outer below its bound.
SqOuter* SqVM::FindOuter(size_t index)
{
	SqOuter** ppLink = &m_pOpenOuters;
	while (*ppLink && (*ppLink)->m_StackIndex > index)
		ppLink = &(*ppLink)->m_pNextOpen;
	if (*ppLink && (*ppLink)->m_StackIndex == index)
		return *ppLink;
	SqOuter* pOuter = new SqOuter();
	pOuter->m_StackIndex = index;
	// An open outer points at the live stack slot, and GrowStack repoints it whenever the stack
	// moves.
	pOuter->m_pValue = &m_Stack[index];
	pOuter->m_pNextOpen = *ppLink;
	// The open list holds a reference, so the outer lives while its slot does.
	pOuter->AddRef();
	*ppLink = pOuter;
	return pOuter;
}

// Closes every open outer at or above fromIndex. Each value is copied into the outer itself and
// the pointer is redirected there, so closures keep the value after the slot is cleared. The
// list's reference is then released.
void SqVM::CloseOuters(size_t fromIndex)
{
	while (m_pOpenOuters && m_pOpenOuters->m_StackIndex >= fromIndex)
	{
		SqOuter* pOuter = m_pOpenOuters;
		m_pOpenOuters = pOuter->m_pNextOpen;
		pOuter->m_Closed = *pOuter->m_pValue;
		pOuter->m_pValue = &pOuter->m_Closed;
		pOuter->m_pNextOpen = nullptr;
		pOuter->Release();
	}
}

namespace {

// A table's own slot for an interned name, tried first where the instruction found it last time.
__attribute__((always_inline)) inline const SqValue* FindHinted(SqFuncProto* pProto, const uint32_t* pInstruction, SqTable* pTable, const SqValue& key)
{
	size_t at = static_cast<size_t>(pInstruction - pProto->m_Code.data());
	// Hints are stored per instruction. They are sized to the code on first use and set to
	// UINT32_MAX, which fails the bounds test below.
	if (pProto->m_Hints.size() <= at)
		pProto->m_Hints.resize(pProto->m_Code.size(), UINT32_MAX);
	uint32_t& uiHint = pProto->m_Hints[at];
	auto& entries = pTable->m_Entries;
	// The hint is used only if that entry's key is the same string object. Otherwise Position
	// searches the table and the hint is updated. A key that is not interned only costs the full
	// lookup.
	if (uiHint >= entries.size() || entries[uiHint].first.m_Type != SqType::String || entries[uiHint].first.u.o != key.u.o)
	{
		int32_t iPosition = pTable->Position(key, KeyHash(key));
		// A missing key leaves the hint as it was and returns null, which sends the caller to its
		// slow path.
		if (iPosition < 0)
			return nullptr;
		uiHint = static_cast<uint32_t>(iPosition);
	}
	return &entries[uiHint].second;
}

// A container slot holding a weak reference gives what it points to.
bool Deref(SqValue& value)
{
	if (value.m_Type == SqType::WeakRef)
	{
		SqObject* pTarget = value.As<SqWeakRef>()->m_pTarget;
		// A weak reference whose target is gone reads as null. This function always returns true.
		value = pTarget ? SqValue(pTarget) : SqValue();
	}
	return true;
}

}

// Reads object[key] through GetSlotRaw. For tables, arrays, instances and classes it then replaces
// a stored weak reference with its target.
bool SqVM::GetSlot(const SqValue& object, const SqValue& key, SqValue& out, bool bRaise)
{
	if (!GetSlotRaw(object, key, out, bRaise))
		return false;
	if (object.m_Type == SqType::Table || object.m_Type == SqType::Array || object.m_Type == SqType::Instance || object.m_Type == SqType::Class)
		Deref(out);
	return true;
}

// Looks up a key according to the object's type. Tables walk their delegate chain and then try
// _get; arrays and strings take integer indexes; classes and instances search their members. Most
// types then fall back to a built-in delegate table for their type. With bRaise a miss throws;
// without it, the function returns false.
bool SqVM::GetSlotRaw(const SqValue& object, const SqValue& key, SqValue& out, bool bRaise)
{
	SqTable* pDelegate = nullptr;
	switch (object.m_Type)
	{
	case SqType::Table:
	{
		const SqTable* pTable = object.As<SqTable>();
		// At most 1000 tables are searched, so a delegate cycle cannot loop forever.
		for (int iHops = 0; pTable && iHops < 1000; ++iHops)
		{
			if (pTable->Get(key, out))
				return true;
			pTable = pTable->m_Delegate.m_Type == SqType::Table ? pTable->m_Delegate.As<SqTable>() : nullptr;
		}
		// A delegate's _get answers for keys the chain lacks; it throws null for "not there".
		SqValue method;
		// _get is tried only when the table has a delegate. It is called with the table as this
		// and the key as its argument.
		if (object.As<SqTable>()->m_Delegate.m_Type == SqType::Table && FindMetamethod(object, "_get", method))
		{
			// The flag is reset so that a thrown null from this call can be told apart from any
			// other failure. A thrown null means the key is not there; any other failure is
			// raised.
			m_bThrownNull = false;
			if (CallFunction(method, object, &key, 1, out))
				return true;
			if (!m_bThrownNull)
				RaiseHostError();
		}
		// After the chain and _get, the shared table delegate supplies the table built-ins.
		pDelegate = m_TableDelegate.As<SqTable>();
		break;
	}
	case SqType::Array:
		if (key.m_Type == SqType::Integer)
		{
			auto& values = object.As<SqArray>()->m_Values;
			if (key.u.i >= 0 && static_cast<uint64_t>(key.u.i) < values.size())
			{
				out = values[static_cast<size_t>(key.u.i)];
				return true;
			}
			if (bRaise)
				Raise("the index '" + ToText(key) + "' does not exist");
			return false;
		}
		pDelegate = m_ArrayDelegate.As<SqTable>();
		break;
	case SqType::String:
		if (key.m_Type == SqType::Integer)
		{
			const std::string& strText = object.As<SqString>()->m_strText;
			if (key.u.i >= 0 && static_cast<uint64_t>(key.u.i) < strText.size())
			{
				// Indexing a string by an integer gives the byte as a signed char, so byte 0xE9
				// reads as -23.
				out = SqValue::Int(static_cast<signed char>(strText[static_cast<size_t>(key.u.i)]));
				return true;
			}
			if (bRaise)
				Raise("the index '" + ToText(key) + "' does not exist");
			return false;
		}
		pDelegate = m_StringDelegate.As<SqTable>();
		break;
	case SqType::Integer:
	case SqType::Float:
	case SqType::Bool: pDelegate = m_NumberDelegate.As<SqTable>(); break;
	case SqType::Closure:
	case SqType::NativeClosure: pDelegate = m_FunctionDelegate.As<SqTable>(); break;
	case SqType::WeakRef: pDelegate = m_WeakRefDelegate.As<SqTable>(); break;
	case SqType::Generator: pDelegate = m_GeneratorDelegate.As<SqTable>(); break;
	case SqType::Thread: pDelegate = m_ThreadDelegate.As<SqTable>(); break;
	case SqType::Class:
	{
		SqClass* pClass = object.As<SqClass>();
		if (SqClass::tMember* pMember = pClass->FindMember(key))
		{
			out = pClass->ValueOf(*pMember);
			return true;
		}
		pDelegate = m_ClassDelegate.As<SqTable>();
		break;
	}
	case SqType::Instance:
	{
		SqInstance* pInstance = object.As<SqInstance>();
		SqClass* pClass = pInstance->Class();
		if (SqClass::tMember* pMember = pClass->FindMember(key))
		{
			// A field is read from the instance, and any other member from the class's values.
			out = pMember->m_bField ? pInstance->m_Fields[pMember->m_uiIndex] : pClass->m_Values[pMember->m_uiIndex];
			return true;
		}
		// Instance built-ins are found before _get is tried, so _get never sees their names.
		if (m_InstanceDelegate.As<SqTable>()->Get(key, out))
			return true;
		SqValue method;
		if (FindMetamethod(object, "_get", method))
		{
			// _get throws null for "not there".
			m_bThrownNull = false;
			if (CallFunction(method, object, &key, 1, out))
				return true;
			if (!m_bThrownNull)
				RaiseHostError();
		}
		break;
	}
	default: break;
	}
	if (pDelegate && pDelegate->Get(key, out))
		return true;
	if (bRaise)
	{
		if (object.m_Type == SqType::Null)
			Raise("trying to index a null value with '" + ToText(key) + "'");
		Raise("the index '" + ToText(key) + "' does not exist");
	}
	return false;
}

// Calls a metamethod from inside Execute. A failure becomes a thrown error, so the script's traps
// see it.
void SqVM::CallMeta(const SqValue& method, const SqValue& self, const SqValue* pArguments, int iCount, SqValue& result)
{
	if (!CallFunction(method, self, pArguments, iCount, result))
		RaiseHostError();
}

// Host entry to AddMember: a raised error becomes Fail state and false.
bool SqVM::AddClassMember(const SqValue& cls, const SqValue& key, const SqValue& value, bool bStatic, const SqValue* pAttributes)
{
	try
	{
		AddMember(cls, key, value, bStatic, pAttributes);
		return true;
	}
	catch (const tRuntimeError& error)
	{
		return FailCaught(error.m_strMessage, error.m_bLocated, error.m_bThrown, error.m_Value, error.m_bReported);
	}
}

// Adds or replaces a class member. Non-static values that are not functions become fields, with
// their defaults in m_Defaults; functions and statics go in m_Values. A member of the same kind is
// overwritten in place. A new member, or one that changes kind, appends a slot, and new fields are
// refused once the class is locked.
void SqVM::AddMember(const SqValue& cls, const SqValue& key, const SqValue& value, bool bStatic, const SqValue* pAttributes)
{
	if (cls.m_Type != SqType::Class)
		Raise("trying to add a member to a " + std::string(TypeName(cls.m_Type)));
	SqClass* pClass = cls.As<SqClass>();
	if (pClass->m_bSealed)
		Raise(pClass->SealedError());
	if (key.m_Type == SqType::Null)
		Raise("null cannot be used as index");
	bool bFunction = value.m_Type == SqType::Closure || value.m_Type == SqType::NativeClosure;
	bool bField = !bStatic && !bFunction;
	// A closure member records the class's base, which OP_GETBASE reads.
	if (value.m_Type == SqType::Closure)
		value.As<SqClosure>()->m_Base = pClass->m_Base;
	SqClass::tMember* pMember = pClass->FindMember(key);
	if (pMember && pMember->m_bField == bField)
	{
		(bField ? pClass->m_Defaults : pClass->m_Values)[pMember->m_uiIndex] = value;
	}
	else
	{
		if (bField && pClass->m_bLocked)
			Raise("trying to modify a class that has already been instantiated");
		auto& list = bField ? pClass->m_Defaults : pClass->m_Values;
		list.push_back(value);
		SqClass::tMember member{bField, bStatic, static_cast<uint32_t>(list.size() - 1), SqValue()};
		// When an existing member changes kind, its record is rewritten to point at the newly
		// appended slot.
		if (pMember)
			*pMember = member;
		else
			pMember = pClass->AddMemberRecord(key, member);
	}
	if (pAttributes)
		pMember->m_Attributes = *pAttributes;
	// Setting a member named constructor also makes it the class's constructor.
	if (key.m_Type == SqType::String && key.As<SqString>()->m_strText == "constructor")
		pClass->m_Constructor = value;
}

// Stores object[key] = value. bNewSlot is set for <-, which may create a key; plain assignment
// must find an existing one. Every failure is raised, never returned.
void SqVM::SetSlot(const SqValue& object, const SqValue& key, const SqValue& value, bool bNewSlot)
{
	switch (object.m_Type)
	{
	case SqType::Table:
	{
		if (key.m_Type == SqType::Null)
			Raise("null cannot be used as index");
		SqTable* pTable = object.As<SqTable>();
		if (bNewSlot)
		{
			pTable->NewSlot(key, value);
			return;
		}
		// Assignment updates the first table in the delegate chain that already has the key, so a
		// key that lives in a delegate is changed in that delegate.
		for (int iHops = 0; pTable && iHops < 1000; ++iHops)
		{
			if (pTable->Set(key, value))
				return;
			pTable = pTable->m_Delegate.m_Type == SqType::Table ? pTable->m_Delegate.As<SqTable>() : nullptr;
		}
		SqValue method;
		// _set gets the key and the value. As with _get, a thrown null means the key is not there,
		// and the index error follows.
		if (FindMetamethod(object, "_set", method))
		{
			SqValue arguments[2] = {key, value}, ignored;
			m_bThrownNull = false;
			if (CallFunction(method, object, arguments, 2, ignored))
				return;
			if (!m_bThrownNull)
				RaiseHostError();
		}
		Raise("the index '" + ToText(key) + "' does not exist");
	}
	case SqType::Array:
	{
		auto& values = object.As<SqArray>()->m_Values;
		// Arrays accept only integer keys inside their current length, and bNewSlot makes no
		// difference for them.
		if (key.m_Type == SqType::Integer && key.u.i >= 0 && static_cast<uint64_t>(key.u.i) < values.size())
		{
			values[static_cast<size_t>(key.u.i)] = value;
			return;
		}
		Raise("the index '" + ToText(key) + "' does not exist");
	}
	case SqType::Class:
	{
		if (object.As<SqClass>()->m_bSealed)
			Raise(object.As<SqClass>()->SealedError());
		SqClass::tMember* pMember = object.As<SqClass>()->FindMember(key);
		if (!bNewSlot && !pMember)
			Raise("the index '" + ToText(key) + "' does not exist");
		// An existing member keeps its static flag, and a member created through <- is not static.
		AddMember(object, key, value, pMember && pMember->m_bStatic, nullptr);
		return;
	}
	case SqType::Instance:
	{
		if (bNewSlot)
			Raise("class instances do not support the new slot operator");
		SqInstance* pInstance = object.As<SqInstance>();
		SqClass::tMember* pMember = pInstance->Class()->FindMember(key);
		if (pMember && pMember->m_bField)
		{
			pInstance->m_Fields[pMember->m_uiIndex] = value;
			return;
		}
		// Methods and statics belong to the class and cannot be set through an instance.
		if (pMember)
			Raise("the member '" + ToText(key) + "' cannot be set on an instance");
		SqValue method, ignored;
		if (FindMetamethod(object, "_set", method))
		{
			SqValue arguments[2] = {key, value};
			// Any failure of an instance's _set is raised, whatever it threw.
			CallMeta(method, object, arguments, 2, ignored);
			return;
		}
		Raise("the index '" + ToText(key) + "' does not exist");
	}
	default: Raise("trying to set '" + std::string(TypeName(object.m_Type)) + "'");
	}
}

// Applies a binary operator. Two integers use wrapping 64-bit arithmetic. + joins strings,
// converting a non-string side with TextOf. Mixed numbers use float. A table or instance on the
// left tries _add, _sub, _mul, _div or _modulo. Anything else raises.
void SqVM::Arith(int op, const SqValue& a, const SqValue& b, SqValue& out)
{
	if (a.m_Type == SqType::Integer && b.m_Type == SqType::Integer)
	{
		// Unsigned copies make +, - and * wrap instead of overflowing, so the largest integer plus
		// 1 gives the most negative one.
		uint64_t x = static_cast<uint64_t>(a.u.i), y = static_cast<uint64_t>(b.u.i);
		switch (op)
		{
		case OP_ADD: out = SqValue::Int(static_cast<int64_t>(x + y)); return;
		case OP_SUB: out = SqValue::Int(static_cast<int64_t>(x - y)); return;
		case OP_MUL: out = SqValue::Int(static_cast<int64_t>(x * y)); return;
		case OP_DIV:
			if (b.u.i == 0)
				Raise("division by zero");
			// Division by -1 negates through unsigned, so the most negative integer divided by -1
			// gives itself. Modulo by -1 is 0 for the same pair.
			out = SqValue::Int(b.u.i == -1 ? static_cast<int64_t>(0 - x) : a.u.i / b.u.i);
			return;
		case OP_MOD:
			if (b.u.i == 0)
				Raise("modulo by zero");
			out = SqValue::Int(b.u.i == -1 ? 0 : a.u.i % b.u.i);
			return;
		case OP_BAND: out = SqValue::Int(a.u.i & b.u.i); return;
		case OP_BOR: out = SqValue::Int(a.u.i | b.u.i); return;
		case OP_BXOR: out = SqValue::Int(a.u.i ^ b.u.i); return;
		// Shift counts use only their low six bits, so 1 << 65 gives 1 << 1, which is 2. >> keeps
		// the sign, while >>> shifts zeros in.
		case OP_SHL: out = SqValue::Int(static_cast<int64_t>(x << (y & 63))); return;
		case OP_SHR: out = SqValue::Int(a.u.i >> (y & 63)); return;
		case OP_USHR: out = SqValue::Int(static_cast<int64_t>(x >> (y & 63))); return;
		default: break;
		}
	}
	if (op == OP_ADD && a.m_Type == SqType::String && b.m_Type == SqType::String)
	{
		const std::string& x = a.As<SqString>()->m_strText;
		const std::string& y = b.As<SqString>()->m_strText;
		// The combined length is checked before any allocation.
		if (x.size() + y.size() > MAX_STRING)
			Raise("string too long");
		std::string strJoined;
		strJoined.reserve(x.size() + y.size());
		strJoined.append(x).append(y);
		out = Intern(std::move(strJoined));
		return;
	}
	if (op == OP_ADD && (a.m_Type == SqType::String || b.m_Type == SqType::String))
	{
		std::string strLeft, strRight;
		if (!TextOf(a, strLeft) || !TextOf(b, strRight))
			RaiseHostError();
		if (strLeft.size() + strRight.size() > MAX_STRING)
			Raise("string too long");
		out = Intern(strLeft + strRight);
		return;
	}
	// op <= OP_MOD, and op - OP_ADD below, depend on the five arithmetic ops coming first in
	// opcode order, starting at OP_ADD.
	if (a.IsNumber() && b.IsNumber() && op <= OP_MOD)
	{
		// If either side is a float, both become floats, so 1 / 2.0 gives 0.5.
		float x = ToFloat(a), y = ToFloat(b);
		switch (op)
		{
		case OP_ADD: out = SqValue::Float(x + y); return;
		case OP_SUB: out = SqValue::Float(x - y); return;
		case OP_MUL: out = SqValue::Float(x * y); return;
		case OP_DIV: out = SqValue::Float(x / y); return;
		// fmod keeps the sign of the dividend, so -7 % 2.0 gives -1.0.
		case OP_MOD: out = SqValue::Float(std::fmod(x, y)); return;
		default: break;
		}
	}
	// Only the left operand's metamethods are tried.
	if ((a.m_Type == SqType::Instance || a.m_Type == SqType::Table) && op <= OP_MOD)
	{
		static const char* const s_rgszMeta[] = {"_add", "_sub", "_mul", "_div", "_modulo"};
		SqValue method;
		if (FindMetamethod(a, s_rgszMeta[op - OP_ADD], method))
		{
			CallMeta(method, a, &b, 1, out);
			return;
		}
	}
	if (op >= OP_BAND)
		Raise(std::string("bitwise op between '") + TypeName(a.m_Type) + "' and '" + TypeName(b.m_Type) + "'");
	Raise(std::string("arith op ") + OpName(op) + " on between '" + TypeName(a.m_Type) + "' and '" + TypeName(b.m_Type) + "'");
}

// Three-way comparison that gives -1, 0 or 1. Integers compare exactly, mixed numbers as floats,
// and strings byte by byte. Tables and instances use _cmp, whose integer result is reduced to its
// sign. Any other pair raises.
int SqVM::Compare(const SqValue& a, const SqValue& b)
{
	if (a.m_Type == SqType::Integer && b.m_Type == SqType::Integer)
		return a.u.i < b.u.i ? -1 : a.u.i > b.u.i ? 1 : 0;
	if (a.IsNumber() && b.IsNumber())
	{
		float x = ToFloat(a), y = ToFloat(b);
		return x < y ? -1 : x > y ? 1 : 0;
	}
	if (a.m_Type == SqType::String && b.m_Type == SqType::String)
	{
		int c = a.As<SqString>()->m_strText.compare(b.As<SqString>()->m_strText);
		return c < 0 ? -1 : c > 0 ? 1 : 0;
	}
	SqValue method, result;
	if ((a.m_Type == SqType::Instance || a.m_Type == SqType::Table) && FindMetamethod(a, "_cmp", method))
	{
		CallMeta(method, a, &b, 1, result);
		if (result.m_Type != SqType::Integer)
			Raise("_cmp must return an integer");
		return result.u.i < 0 ? -1 : result.u.i > 0 ? 1 : 0;
	}
	Raise(std::string("comparison between '") + TypeName(a.m_Type) + "' and '" + TypeName(b.m_Type) + "'");
}

namespace {

// Equality where an integer and a float are compared as floats, so 1 == 1.0 is true. Everything
// else goes to RawEqual.
bool ValuesEqual(const SqValue& a, const SqValue& b)
{
	if (a.IsNumber() && b.IsNumber() && a.m_Type != b.m_Type)
		return ToFloat(a) == ToFloat(b);
	return RawEqual(a, b);
}

}

// Runs script code until the entry frame returns, a thread suspends, or an error escapes every
// trap. With pEntry, the call starts at entryBase, where this and the arguments already are. With
// pResume, it reinstates a suspended thread's frames instead. Calls and generator resumes inside
// scripts push frames onto the local list rather than recursing in C++, so only host callbacks
// nest. A caught tRuntimeError goes to the innermost trap of this run, or fills the error state
// and makes the function return false.
bool SqVM::Execute(SqClosure* pEntry, size_t entryBase, int iEntryArguments, SqValue& result, tSuspended* pResume, bool bReportErrors)
{
	tNesting nesting(m_iExecuteNesting);
	tNesting holding(m_iStackHolders);
	// Cleared here and set only by a suspend, so RunThread reads it right after this returns.
	m_bSuspended = false;
	// Host functions calling back into scripts nest on the C++ stack: that depth has a limit of its own.
	if (m_iExecuteNesting + m_iNativeNesting > MAX_HOST_NESTING)
		return Fail("stack overflow (host calls nested too deep)");
	// Holds only this run's frames; an enclosing Execute keeps its own list.
	SqList<tFrame> frames;
	frames.reserve(32);
	const uint32_t* pc = nullptr;
	// Host functions called from here see these calls (callee, getstackinfos); the outer run's come back after.
	struct tRunning
	{
		SqVM& m_VM;
		SqList<tFrame>* m_pSavedFrames;
		const uint32_t* const* m_ppSavedPc;
		tRun m_Run;
		tRunning(SqVM& vm, SqList<tFrame>* pFrames, const uint32_t* const* ppPc)
			: m_VM(vm), m_pSavedFrames(vm.m_pRunningFrames), m_ppSavedPc(vm.m_ppRunningPc), m_Run{pFrames, ppPc, vm.m_pRunningThread, vm.m_pRun}
		{
			vm.m_pRunningFrames = pFrames;
			vm.m_ppRunningPc = ppPc;
			vm.m_pRun = &m_Run;
		}
		~tRunning()
		{
			m_VM.m_pRunningFrames = m_pSavedFrames;
			m_VM.m_ppRunningPc = m_ppSavedPc;
			m_VM.m_pRun = m_Run.m_pOuter;
		}
	} running(*this, &frames, &pc);
	// The top this run started at, restored when its last frame leaves.
	size_t entryTop = m_StackTop;
	// The budget is the outermost call's: a call from a host function inside it spends from it.
	uint64_t ullSavedTickLimit = m_ullTickLimit;
	const bool bOutermost = m_iDepth == 0;
	// Only the outermost run starts the deadline and the tick countdown, and nested runs share
	// them.
	if (m_iDepth == 0)
	{
		m_ullDeadlineMs = m_uiTimeLimitMs ? NowMs() + m_uiTimeLimitMs : 0;
		// A tick limit smaller than one chunk gives a shorter first countdown: a limit of 100 sets
		// 100 ticks.
		m_ullTicksLeft = m_ullTickLimit ? std::min<uint64_t>(m_ullTickLimit, CLOCK_EVERY) : CLOCK_EVERY;
	}
	// R, K, pClosure and base cache the running frame's registers, constants, closure and stack
	// base. Every frame change (enter, leave, a resume or a trap) must refresh them all.
	SqValue* R = nullptr;
	const SqValue* K = nullptr;
	SqClosure* pClosure = nullptr;
	size_t base = 0;
	// The depth restored when an error leaves this run.
	int iEntryDepth = m_iDepth;

	// Makes a frame for a closure whose this and arguments are at newBase; false for a host call.
	auto enter = [&](SqClosure* pCallee, size_t newBase, int iArguments, size_t resultIndex) __attribute__((always_inline)) {
		// Every call costs one tick toward the runaway guard, which is checked only when a limit
		// or a deadline is set.
		if (--m_ullTicksLeft == 0 && (m_ullTickLimit || m_ullDeadlineMs))
			CheckRunaway();
		SqFuncProto* pProto = pCallee->Proto();
		size_t newTop = newBase + static_cast<size_t>(pProto->m_iStackSize);
		if (m_iDepth >= MAX_CALL_DEPTH)
			Raise("stack overflow");
		// EnsureStack may move the stack, so R is read again only after it.
		EnsureStack(newTop);
		// What can run out of memory comes before the frame counts: a script that catches the
		// error goes on at the right depth.
		RaiseHigh(m_StackHigh, newTop);
		if (frames.size() == frames.capacity())
			frames.reserve(std::max<size_t>(32, frames.size() * 2));
		int iParameters = pProto->m_iParameters;
		// Missing trailing arguments come from the closure's defaults when enough are given.
		// Counting this, 3 parameters with 2 defaults and 1 argument fill parameters 1 and 2 from
		// defaults 0 and 1.
		if (iArguments < iParameters && iArguments >= iParameters - pProto->m_iDefaults)
		{
			int iFirstDefault = iParameters - pProto->m_iDefaults;
			for (int p = iArguments; p < iParameters; ++p)
				m_Stack[newBase + static_cast<size_t>(p)] = pCallee->m_Defaults[static_cast<size_t>(p - iFirstDefault)];
			iArguments = iParameters;
		}
		// Too few arguments raise, and so do too many for a function without varargs.
		if (iArguments < iParameters || (iArguments > iParameters && !pProto->m_bVarArgs))
			Raise("wrong number of parameters");
		// Arguments beyond the parameters move into a new array, which goes in the slot just after
		// them and is counted as an argument.
		if (pProto->m_bVarArgs)
		{
			SqArray* pVargs = new SqArray();
			SqValue vargs(pVargs);
			for (int i = iParameters; i < iArguments; ++i)
				pVargs->m_Values.push_back(std::move(m_Stack[newBase + static_cast<size_t>(i)]));
			m_Stack[newBase + static_cast<size_t>(iParameters)] = std::move(vargs);
			iArguments = iParameters + 1;
		}
		// Registers above the arguments are empty: every frame clears its own when it leaves.
		if (pCallee->m_Env.m_Type == SqType::WeakRef)
		{
			// Held weakly: null once the bound object is gone.
			SqObject* pEnv = pCallee->m_Env.As<SqWeakRef>()->m_pTarget;
			// A bound environment replaces the this the caller passed.
			m_Stack[newBase] = pEnv ? SqValue(pEnv) : SqValue();
		}
		else if (pCallee->m_Env.m_Type != SqType::Null)
			m_Stack[newBase] = pCallee->m_Env;
		// Saves the caller's position so that leave can resume it.
		if (!frames.empty())
			frames.back().m_pPc = pc;
		++m_iDepth;
		// resultIndex SIZE_MAX marks the entry frame, whose value becomes Execute's result
		// instead.
		frames.push_back({pCallee, pProto->m_Code.data(), newBase, resultIndex, false, nullptr, nullptr, nullptr});
		m_StackTop = newTop;
		pClosure = pCallee;
		base = newBase;
		R = &m_Stack[base];
		K = pProto->m_Constants.data();
		pc = pProto->m_Code.data();
	};
	// Leaves the top frame: its registers are cleared so their values go at once.
	SqList<tTrap> traps;
	auto leave = [&]() __attribute__((always_inline)) {
		// Drops the traps that belong to the leaving frame or to any frame above it.
		while (!traps.empty() && traps.back().m_Frame + 1 >= frames.size())
			traps.pop_back();
		tFrame& frame = frames.back();
		if (frame.m_pGenerator)
		{
			// Left without a yield: it returned or failed.
			if (frame.m_pGenerator->m_eState == SqGenerator::RUNNING)
				frame.m_pGenerator->m_eState = SqGenerator::DEAD;
			frame.m_pGenerator->Release();
		}
		// Outers that capture this frame's registers are closed before the registers are cleared.
		if (m_pOpenOuters)
			CloseOuters(frame.m_Base);
		SqValue* pRegister = &m_Stack[frame.m_Base];
		SqValue* pEnd = pRegister + frame.m_pClosure->Proto()->m_iStackSize;
		// A non-object only needs its type reset, while an object releases its reference.
		for (; pRegister < pEnd; ++pRegister)
		{
			if (pRegister->IsObject())
				pRegister->Clear();
			else
				pRegister->m_Type = SqType::Null;
		}
		SqObject* pHeld = frame.m_pHold;
		frames.pop_back();
		--m_iDepth;
		if (!frames.empty())
		{
			tFrame& caller = frames.back();
			pClosure = caller.m_pClosure;
			base = caller.m_Base;
			R = &m_Stack[base];
			K = pClosure->Proto()->m_Constants.data();
			pc = caller.m_pPc;
			// The top goes back to the end of the caller's registers.
			m_StackTop = base + static_cast<size_t>(pClosure->Proto()->m_iStackSize);
		}
		else
			m_StackTop = entryTop;
		// A tail-call hold is released last, once the frame no longer refers to its closure.
		if (pHeld)
			pHeld->Release();
	};

	bool bEntered = false;
	// wakeupthrow: the suspend call throws instead of returning.
	bool bThrowOnResume = pResume && m_bWakeThrow;
	m_bWakeThrow = false;
	if (pResume)
	{
		// A thread woken: its calls come back and the suspend call gets the wakeup value.
		frames = std::move(pResume->m_Frames);
		traps = std::move(pResume->m_Traps);
		entryTop = pResume->m_EntryTop;
		// The restored frames count toward the depth again, since suspend took them off.
		m_iDepth += static_cast<int>(frames.size());
		tFrame& frame = frames.back();
		pClosure = frame.m_pClosure;
		base = frame.m_Base;
		R = &m_Stack[base];
		K = pClosure->Proto()->m_Constants.data();
		pc = frame.m_pPc;
		// The result register of the suspend call gets the wakeup value.
		m_Stack[pResume->m_ResultIndex] = m_SuspendValue;
		m_SuspendValue.Clear();
		bEntered = true;
	}
	// After a trap catches an error, the loop enters the try again with pc at the handler.
	for (;;)
	{
	// Puts a suspended generator's frame on top, running from where it stopped.
	auto ResumeGenerator = [&](SqGenerator* pGenerator, size_t resultIndex, const uint32_t* pEndPc) {
		// A generator can run only while SUSPENDED. Its saved registers move onto the stack at the
		// current top, and its frame takes a reference that leave releases.
		if (pGenerator->m_eState == SqGenerator::DEAD)
			Raise("resuming dead generator");
		if (pGenerator->m_eState == SqGenerator::RUNNING)
			Raise("resuming active generator");
		SqClosure* pCallee = pGenerator->m_Closure.As<SqClosure>();
		SqFuncProto* pProto = pCallee->Proto();
		size_t newBase = m_StackTop;
		size_t newTop = newBase + static_cast<size_t>(pProto->m_iStackSize);
		if (m_iDepth >= MAX_CALL_DEPTH)
			Raise("stack overflow");
		EnsureStack(newTop);
		RaiseHigh(m_StackHigh, newTop);
		if (frames.size() == frames.capacity())
			frames.reserve(std::max<size_t>(32, frames.size() * 2));
		++m_iDepth;
		for (size_t n = 0; n < pGenerator->m_Registers.size(); ++n)
			m_Stack[newBase + n] = std::move(pGenerator->m_Registers[n]);
		pGenerator->m_Registers.clear();
		pGenerator->m_eState = SqGenerator::RUNNING;
		pGenerator->AddRef();
		frames.back().m_pPc = pc;
		// The frame continues at the generator's saved offset, and resultIndex receives each
		// yielded value.
		frames.push_back({pCallee, pProto->m_Code.data() + pGenerator->m_Pc, newBase, resultIndex, false, pGenerator, pEndPc, nullptr});
		m_StackTop = newTop;
		// The generator's saved traps are rebuilt relative to the new base and this frame's index.
		for (const auto& trap : pGenerator->m_Traps)
			traps.push_back({frames.size() - 1, newBase + trap.first, pProto->m_Code.data() + trap.second});
		pGenerator->m_Traps.clear();
		pClosure = pCallee;
		base = newBase;
		R = &m_Stack[base];
		K = pProto->m_Constants.data();
		pc = frames.back().m_pPc;
	};

	try
	{
	// Running out of memory is the script's failure, not the host's.
	try
	{
		// For wakeupthrow, the wakeup value just placed in the result register is thrown inside
		// the thread instead.
		if (bThrowOnResume)
		{
			bThrowOnResume = false;
			tRuntimeError error;
			error.m_Value = std::move(m_Stack[pResume->m_ResultIndex]);
			m_Stack[pResume->m_ResultIndex].Clear();
			error.m_strMessage = error.m_Value.m_Type == SqType::String ? error.m_Value.As<SqString>()->m_strText : ToText(error.m_Value);
			error.m_bThrown = true;
			throw error;
		}
		if (!bEntered)
		{
			bEntered = true;
			enter(pEntry, entryBase, iEntryArguments, SIZE_MAX);
			// Calling a generator function runs nothing. Its registers, this and arguments
			// included, move into a new generator, which becomes the result.
			if (pEntry->Proto()->m_bGenerator)
			{
				SqGenerator* pGenerator = new SqGenerator(pEntry);
				SqValue generator(pGenerator);
				for (size_t n = 0; n < static_cast<size_t>(pEntry->Proto()->m_iStackSize); ++n)
					pGenerator->m_Registers.push_back(std::move(m_Stack[base + n]));
				leave();
				result = std::move(generator);
				if (bOutermost)
					m_ullTickLimit = ullSavedTickLimit;
				return true;
			}
		}
		for (;;)
		{
			// The hook is checked before each instruction, and DebugLine calls it only when the
			// line changes.
			if (m_bDebugHook)
				DebugLine(pClosure, pc);
			// pc points past the current instruction while it runs, so jump offsets are relative
			// to the next instruction and pc - 1 is the current one.
			uint32_t i = *pc++;
			switch (OpOf(i))
			{
			case OP_LOADNULL:
				// Sets ArgB consecutive registers, starting at ArgA, to null.
				for (int n = 0; n < ArgB(i); ++n)
					R[ArgA(i) + n].Clear();
				break;
			case OP_LOADK: R[ArgA(i)] = K[ArgBx(i)]; break;
			case OP_LOADINT: R[ArgA(i)] = SqValue::Int(ArgSBx(i)); break;
			case OP_LOADBOOL: R[ArgA(i)] = SqValue::Bool(ArgB(i) != 0); break;
			case OP_MOVE: R[ArgA(i)] = R[ArgB(i)]; break;
			case OP_LOADROOT: R[ArgA(i)] = SqValue(RootOf(pClosure)); break;
			// An outer is read through its pointer: the stack slot while it is open, and its own
			// copy once it is closed.
			case OP_GETOUTER: R[ArgA(i)] = *pClosure->m_Outers[static_cast<size_t>(ArgB(i))].As<SqOuter>()->m_pValue; break;
			case OP_SETOUTER: *pClosure->m_Outers[static_cast<size_t>(ArgA(i))].As<SqOuter>()->m_pValue = R[ArgB(i)]; break;
			// A free name is looked up in this (R[0]) first and then in the closure's root. If
			// this is a table, the hinted slot is tried, then Get, then the full delegate and _get
			// lookup without raising. Instances and classes use GetSlot.
			case OP_GETVAR:
			{
				const SqValue& name = K[ArgBx(i)];
				if (R[0].m_Type == SqType::Table && name.m_Type == SqType::String)
				{
					if (const SqValue* pFound = FindHinted(pClosure->Proto(), pc - 1, R[0].As<SqTable>(), name))
					{
						R[ArgA(i)] = *pFound;
						break;
					}
				}
				SqValue value;
				bool bFound = false;
				if (R[0].m_Type == SqType::Table)
					bFound = R[0].As<SqTable>()->Get(name, value) || GetSlot(R[0], name, value, false);
				else if (R[0].m_Type == SqType::Instance || R[0].m_Type == SqType::Class)
					bFound = GetSlot(R[0], name, value, false);
				if (!bFound && !RootOf(pClosure)->Get(name, value))
					Raise("the index '" + ToText(name) + "' does not exist");
				R[ArgA(i)] = std::move(value);
				break;
			}
			// Assigning to a free name updates an existing slot of this (the table's own slot, or
			// an instance field), or else of the root. It never creates a slot.
			case OP_SETVAR:
			{
				const SqValue& name = K[ArgBx(i)];
				bool bSet = false;
				if (R[0].m_Type == SqType::Table)
					bSet = R[0].As<SqTable>()->Set(name, R[ArgA(i)]);
				else if (R[0].m_Type == SqType::Instance)
				{
					SqInstance* pInstance = R[0].As<SqInstance>();
					SqClass::tMember* pMember = pInstance->Class()->FindMember(name);
					if (pMember && pMember->m_bField)
					{
						pInstance->m_Fields[pMember->m_uiIndex] = R[ArgA(i)];
						bSet = true;
					}
				}
				if (!bSet && !RootOf(pClosure)->Set(name, R[ArgA(i)]))
					Raise("the index '" + ToText(name) + "' does not exist");
				break;
			}
			case OP_GET:
			{
				// Integer keys of arrays and of tables' array parts, the commonest, go straight there.
				const SqValue& object = R[ArgB(i)];
				const SqValue& key = R[ArgC(i)];
				// Only non-negative integers inside an array, or inside a table's array part, take
				// this shortcut. Everything else goes through GetSlot.
				if (key.m_Type == SqType::Integer && key.u.i >= 0)
				{
					const SqValueList* pValues = object.m_Type == SqType::Array ? &object.As<SqArray>()->m_Values
						: object.m_Type == SqType::Table                                 ? &object.As<SqTable>()->m_Array
																						 : nullptr;
					if (pValues && static_cast<uint64_t>(key.u.i) < pValues->size())
					{
						SqValue value = (*pValues)[static_cast<size_t>(key.u.i)];
						Deref(value);
						R[ArgA(i)] = std::move(value);
						break;
					}
				}
				SqValue value;
				GetSlot(object, key, value, true);
				R[ArgA(i)] = std::move(value);
				break;
			}
			case OP_GETK:
			{
				// Globals and fields by name: the slot where this instruction found its key last time.
				const SqValue& object = R[ArgB(i)];
				const SqValue& key = K[ArgC(i)];
				if (object.m_Type == SqType::Table && key.m_Type == SqType::String)
				{
					if (const SqValue* pFound = FindHinted(pClosure->Proto(), pc - 1, object.As<SqTable>(), key))
					{
						// As in GetSlot, a weak reference in the slot reads as its target.
						SqValue value = *pFound;
						Deref(value);
						R[ArgA(i)] = std::move(value);
						break;
					}
				}
				SqValue value;
				GetSlot(object, key, value, true);
				R[ArgA(i)] = std::move(value);
				break;
			}
			case OP_SET:
			{
				const SqValue& object = R[ArgA(i)];
				const SqValue& key = R[ArgB(i)];
				// The same in-range integer shortcut as OP_GET, storing straight into the list.
				if (key.m_Type == SqType::Integer && key.u.i >= 0)
				{
					SqValueList* pValues = object.m_Type == SqType::Array ? &object.As<SqArray>()->m_Values
						: object.m_Type == SqType::Table                           ? &object.As<SqTable>()->m_Array
																				   : nullptr;
					if (pValues && static_cast<uint64_t>(key.u.i) < pValues->size())
					{
						(*pValues)[static_cast<size_t>(key.u.i)] = R[ArgC(i)];
						break;
					}
				}
				SetSlot(object, key, R[ArgC(i)], false);
				break;
			}
			case OP_NEWSLOT:
			{
				const SqValue& object = R[ArgA(i)];
				if (object.m_Type != SqType::Table && object.m_Type != SqType::Class)
					Raise("trying to create a slot in '" + std::string(TypeName(object.m_Type)) + "'");
				// An integer key on a table without a delegate goes straight to NewSlot, because
				// no _newslot can exist there.
				if (object.m_Type == SqType::Table && object.As<SqTable>()->m_Delegate.m_Type == SqType::Null && R[ArgB(i)].m_Type == SqType::Integer)
				{
					object.As<SqTable>()->NewSlot(R[ArgB(i)], R[ArgC(i)]);
					break;
				}
				SqValue method;
				// Only a table with a delegate can have _newslot: the common case looks the key up once.
				if (object.m_Type == SqType::Table && object.As<SqTable>()->m_Delegate.m_Type == SqType::Table &&
					!object.As<SqTable>()->Find(R[ArgB(i)]) && FindMetamethod(object, "_newslot", method))
				{
					SqValue arguments[2] = {R[ArgB(i)], R[ArgC(i)]};
					SqValue ignored;
					CallMeta(method, object, arguments, 2, ignored);
					break;
				}
				SetSlot(object, R[ArgB(i)], R[ArgC(i)], true);
				break;
			}
			case OP_DELETE:
			{
				// A sealed class is refused before the general type test, so it gets its own error
				// message.
				if (R[ArgB(i)].m_Type == SqType::Class && R[ArgB(i)].As<SqClass>()->m_bSealed)
					Raise(R[ArgB(i)].As<SqClass>()->SealedError());
				if (R[ArgB(i)].m_Type != SqType::Table)
					Raise("trying to delete a slot from '" + std::string(TypeName(R[ArgB(i)].m_Type)) + "'");
				SqValue method;
				// A table with _delslot in its delegate chain handles the deletion, and that
				// call's result is the expression's value.
				if (FindMetamethod(R[ArgB(i)], "_delslot", method))
				{
					SqValue out;
					CallMeta(method, R[ArgB(i)], &R[ArgC(i)], 1, out);
					R[ArgA(i)] = std::move(out);
					break;
				}
				SqValue old;
				// Without _delslot, delete gives the removed value and raises on a missing key.
				if (!R[ArgB(i)].As<SqTable>()->Remove(R[ArgC(i)], &old))
					Raise("the index '" + ToText(R[ArgC(i)]) + "' does not exist");
				R[ArgA(i)] = std::move(old);
				break;
			}
			case OP_ADD:
			{
				const SqValue& a = R[ArgB(i)];
				const SqValue& b = R[ArgC(i)];
				// Integer plus integer is done in place. The target is cleared only when it held
				// an object, which avoids a temporary.
				if (a.m_Type == SqType::Integer && b.m_Type == SqType::Integer)
				{
					SqValue& target = R[ArgA(i)];
					int64_t v = static_cast<int64_t>(static_cast<uint64_t>(a.u.i) + static_cast<uint64_t>(b.u.i));
					if (target.IsObject())
						target.Clear();
					target.m_Type = SqType::Integer;
					target.u.i = v;
					break;
				}
				// Other cases use a temporary, because a or b may be the target register itself.
				SqValue out;
				Arith(OP_ADD, a, b, out);
				R[ArgA(i)] = std::move(out);
				break;
			}
			case OP_SUB:
			case OP_MUL:
			case OP_DIV:
			case OP_MOD:
			case OP_BAND:
			case OP_BOR:
			case OP_BXOR:
			case OP_SHL:
			case OP_SHR:
			case OP_USHR:
			{
				SqValue out;
				Arith(OpOf(i), R[ArgB(i)], R[ArgC(i)], out);
				R[ArgA(i)] = std::move(out);
				break;
			}
			case OP_EQ: R[ArgA(i)] = SqValue::Bool(ValuesEqual(R[ArgB(i)], R[ArgC(i)])); break;
			case OP_NE: R[ArgA(i)] = SqValue::Bool(!ValuesEqual(R[ArgB(i)], R[ArgC(i)])); break;
			case OP_LT: R[ArgA(i)] = SqValue::Bool(Compare(R[ArgB(i)], R[ArgC(i)]) < 0); break;
			case OP_LE: R[ArgA(i)] = SqValue::Bool(Compare(R[ArgB(i)], R[ArgC(i)]) <= 0); break;
			case OP_GT: R[ArgA(i)] = SqValue::Bool(Compare(R[ArgB(i)], R[ArgC(i)]) > 0); break;
			case OP_GE: R[ArgA(i)] = SqValue::Bool(Compare(R[ArgB(i)], R[ArgC(i)]) >= 0); break;
			case OP_CMP3: R[ArgA(i)] = SqValue::Int(Compare(R[ArgB(i)], R[ArgC(i)])); break;
			case OP_NEG:
			{
				const SqValue& a = R[ArgB(i)];
				SqValue method;
				// _unm is tried first. Integer negation wraps, so the most negative integer stays
				// as it is.
				if ((a.m_Type == SqType::Instance || a.m_Type == SqType::Table) && FindMetamethod(a, "_unm", method))
				{
					SqValue out;
					CallMeta(method, a, nullptr, 0, out);
					R[ArgA(i)] = std::move(out);
				}
				else if (a.m_Type == SqType::Integer)
					R[ArgA(i)] = SqValue::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(a.u.i)));
				else if (a.m_Type == SqType::Float)
					R[ArgA(i)] = SqValue::Float(-a.u.f);
				else
					Raise(std::string("attempt to negate a ") + TypeName(a.m_Type));
				break;
			}
			// not is true for the values that IsFalse accepts.
			case OP_NOT: R[ArgA(i)] = SqValue::Bool(R[ArgB(i)].IsFalse()); break;
			case OP_BNOT:
				if (R[ArgB(i)].m_Type != SqType::Integer)
					Raise("attempt to perform a bitwise op on a " + std::string(TypeName(R[ArgB(i)].m_Type)));
				// Bitwise not applies only to integers.
				R[ArgA(i)] = SqValue::Int(~R[ArgB(i)].u.i);
				break;
			case OP_TYPEOF:
			{
				SqValue method, type;
				// _typeof may return any value, and that value becomes the result as it is.
				if ((R[ArgB(i)].m_Type == SqType::Instance || R[ArgB(i)].m_Type == SqType::Table) && FindMetamethod(R[ArgB(i)], "_typeof", method))
				{
					CallMeta(method, R[ArgB(i)], nullptr, 0, type);
					R[ArgA(i)] = std::move(type);
				}
				else
					R[ArgA(i)] = Intern(TypeName(R[ArgB(i)].m_Type));
				break;
			}
			case OP_IN:
			{
				SqValue value;
				// in is true when a lookup that does not raise finds the key, delegates and _get
				// included.
				bool bFound = GetSlot(R[ArgC(i)], R[ArgB(i)], value, false);
				R[ArgA(i)] = SqValue::Bool(bFound);
				break;
			}
			case OP_JMP:
				pc += ArgSBx(i);
				// Only backward jumps cost a tick: every loop has one, and straight-line code does
				// not.
				if (ArgSBx(i) < 0 && --m_ullTicksLeft == 0 && (m_ullTickLimit || m_ullDeadlineMs))
					CheckRunaway();
				break;
			case OP_JZ:
				if (R[ArgA(i)].IsFalse())
					pc += ArgSBx(i);
				break;
			case OP_JNZ:
				if (!R[ArgA(i)].IsFalse())
				{
					pc += ArgSBx(i);
					if (ArgSBx(i) < 0 && --m_ullTicksLeft == 0 && (m_ullTickLimit || m_ullDeadlineMs))
						CheckRunaway();
				}
				break;
			// A call in return position reuses the current frame when nothing needs it afterwards.
			// The frame must not be a constructor or generator frame, and no trap of this frame
			// may be pending. The callee must be a plain closure that is not a generator.
			// Otherwise the call runs as OP_CALL. When it is reused, this and the arguments move
			// down to the frame's base, and the slots above them are cleared. enter then builds
			// the new frame with the old frame's result index.
			case OP_TAILCALL:
			{
				tFrame& frame = frames.back();
				size_t functionIndex = base + static_cast<size_t>(ArgB(i));
				const SqValue& function = m_Stack[functionIndex];
				bool bPlain = function.m_Type == SqType::Closure && !function.As<SqClosure>()->Proto()->m_bGenerator && !frame.m_bConstructor &&
					!frame.m_pGenerator && (traps.empty() || traps.back().m_Frame + 1 < frames.size());
				if (!bPlain)
					goto call;
				// A copy keeps the callee alive while its slot is cleared.
				SqValue callee = function;
				size_t resultIndex = frame.m_Result;
				size_t frameBase = frame.m_Base;
				int iArguments = ArgC(i);
				size_t frameEnd = frameBase + static_cast<size_t>(pClosure->Proto()->m_iStackSize);
				if (m_pOpenOuters)
					CloseOuters(frameBase);
				for (int n = 0; n < iArguments; ++n)
					m_Stack[frameBase + static_cast<size_t>(n)] = std::move(m_Stack[functionIndex + 1 + static_cast<size_t>(n)]);
				// The upper bound covers both the old registers and the argument slots above them.
				for (size_t n = frameBase + static_cast<size_t>(iArguments); n < std::max(frameEnd, functionIndex + 1 + static_cast<size_t>(iArguments)); ++n)
					m_Stack[n].Clear();
				SqObject* pHeld = frames.back().m_pHold;
				frames.pop_back();
				--m_iDepth;
				if (pHeld)
					pHeld->Release();
				// enter overwrites the caller's saved pc with the current pc, which belongs to the
				// popped frame, so it is put back below.
				const uint32_t* pCallerPc = frames.empty() ? nullptr : frames.back().m_pPc;
				enter(callee.As<SqClosure>(), frameBase, iArguments, resultIndex);
				// No register of the caller holds the callee any more, so the new frame keeps its
				// own reference in m_pHold, which leave releases.
				callee.u.o->AddRef();
				frames.back().m_pHold = callee.u.o;
				if (frames.size() >= 2)
					frames[frames.size() - 2].m_pPc = pCallerPc;
				break;
			}
			// The registers from ArgB hold the function, this and the arguments. ArgC counts this
			// plus the arguments, and ArgA receives the result.
			case OP_CALL:
			call:
			{
				size_t functionIndex = base + static_cast<size_t>(ArgB(i));
				size_t resultIndex = base + static_cast<size_t>(ArgA(i));
				int iArguments = ArgC(i);
				SqValue& function = m_Stack[functionIndex];
				if (function.m_Type == SqType::Closure)
				{
					SqClosure* pCallee = function.As<SqClosure>();
					enter(pCallee, functionIndex + 1, iArguments, resultIndex);
					// A generator function is entered only for argument setup (defaults, varargs,
					// environment). Its registers are then moved out and the frame is left.
					if (pCallee->Proto()->m_bGenerator)
					{
						// The arguments are in place: keep them in a suspended generator and return it.
						SqGenerator* pGenerator = new SqGenerator(pCallee);
						SqValue generator(pGenerator);
						size_t size = static_cast<size_t>(pCallee->Proto()->m_iStackSize);
						pGenerator->m_Registers.reserve(size);
						for (size_t n = 0; n < size; ++n)
							pGenerator->m_Registers.push_back(std::move(m_Stack[base + n]));
						leave();
						m_Stack[resultIndex] = std::move(generator);
					}
					break;
				}
				if (function.m_Type == SqType::NativeClosure)
				{
					// Host calls count toward the runaway guard too: a loop of them is a loop.
					if (--m_ullTicksLeft == 0 && (m_ullTickLimit || m_ullDeadlineMs))
						CheckRunaway();
					SqValue native = function;
					if (!native.As<SqNativeClosure>()->TakesThis(m_Stack[functionIndex + 1].m_Type))
						Raise(WrongThis(native.As<SqNativeClosure>(), m_Stack[functionIndex + 1]));
					SqValue out;
					// The native reads this and its arguments in place, starting at functionIndex
					// + 1. A false return becomes a thrown error.
					if (!native.As<SqNativeClosure>()->m_Function(*this, &m_Stack[functionIndex + 1], iArguments, out))
						RaiseHostError();
					// The function, this and argument slots are cleared, so their references are
					// released before the result is stored.
					for (int n = 0; n <= iArguments; ++n)
						m_Stack[functionIndex + static_cast<size_t>(n)].Clear();
					// Suspend only sets a flag. The frames are saved here, after the native
					// returns, and Execute returns to RunThread with the suspend value.
					if (m_bSuspendRequested)
					{
						// suspend(): this thread's calls are kept; wakeup goes on from here.
						m_bSuspendRequested = false;
						tSuspended& state = m_pRunningThread->m_State;
						frames.back().m_pPc = pc;
						m_iDepth -= static_cast<int>(frames.size());
						state.m_Frames = std::move(frames);
						state.m_Traps = std::move(traps);
						state.m_ResultIndex = resultIndex;
						state.m_EntryTop = entryTop;
						result = std::move(m_SuspendValue);
						m_SuspendValue.Clear();
						if (bOutermost)
							m_ullTickLimit = ullSavedTickLimit;
						m_bSuspended = true;
						return true;
					}
					m_Stack[resultIndex] = std::move(out);
					break;
				}
				if (function.m_Type == SqType::Class)
				{
					// Calling a class makes an instance that replaces this. A closure constructor
					// runs as a frame marked as a constructor, whose return gives the instance.
					SqClass* pClass = function.As<SqClass>();
					pClass->m_bLocked = true;
					SqValue instance(new SqInstance(pClass));
					SqValue constructor = pClass->m_Constructor;
					m_Stack[functionIndex + 1] = instance;
					if (constructor.m_Type == SqType::Closure)
					{
						enter(constructor.As<SqClosure>(), functionIndex + 1, iArguments, resultIndex);
						frames.back().m_bConstructor = true;
						break;
					}
					// A native constructor runs in place. Without any constructor, only this may
					// be passed.
					if (constructor.m_Type == SqType::NativeClosure)
					{
						SqValue ignored;
						if (!constructor.As<SqNativeClosure>()->m_Function(*this, &m_Stack[functionIndex + 1], iArguments, ignored))
							RaiseHostError();
					}
					else if (constructor.m_Type != SqType::Null)
						Raise("the constructor is not a function");
					else if (iArguments != 1)
						Raise("wrong number of parameters");
					for (int n = 0; n <= iArguments; ++n)
						m_Stack[functionIndex + static_cast<size_t>(n)].Clear();
					m_Stack[resultIndex] = std::move(instance);
					break;
				}
				SqValue call;
				if ((function.m_Type == SqType::Instance || function.m_Type == SqType::Table) && FindMetamethod(function, "_call", call) &&
					(call.m_Type == SqType::Closure || call.m_Type == SqType::NativeClosure))
				{
					// _call(original this, arguments...) with the object as this.
					for (int n = iArguments; n >= 1; --n)
						m_Stack[functionIndex + 1 + static_cast<size_t>(n)] = std::move(m_Stack[functionIndex + static_cast<size_t>(n)]);
					// The shift above ran from the top down, so no argument was overwritten before
					// it moved. This stores the object in the slot that becomes this for _call.
					m_Stack[functionIndex + 1] = function;
					m_Stack[functionIndex] = call;
					if (call.m_Type == SqType::Closure)
					{
						enter(call.As<SqClosure>(), functionIndex + 1, iArguments + 1, resultIndex);
						break;
					}
					if (!call.As<SqNativeClosure>()->TakesThis(m_Stack[functionIndex + 1].m_Type))
						Raise(WrongThis(call.As<SqNativeClosure>(), m_Stack[functionIndex + 1]));
					SqValue out;
					if (!call.As<SqNativeClosure>()->m_Function(*this, &m_Stack[functionIndex + 1], iArguments + 1, out))
						RaiseHostError();
					for (int n = 0; n <= iArguments + 1; ++n)
						m_Stack[functionIndex + static_cast<size_t>(n)].Clear();
					m_Stack[resultIndex] = std::move(out);
					break;
				}
				Raise("attempt to call '" + std::string(TypeName(function.m_Type)) + "'");
			}
			// A constructor frame always returns its this, the new instance. Otherwise ArgB says
			// whether a value is returned, and the result is null if not.
			case OP_RETURN:
			{
				SqValue value;
				if (frames.back().m_bConstructor)
					value = R[0];
				else if (ArgB(i))
					value = R[ArgA(i)];
				// The result index and the end pc are read before leave pops the frame.
				size_t resultIndex = frames.back().m_Result;
				const uint32_t* pEndPc = frames.back().m_pEndPc;
				leave();
				if (pEndPc)
				{
					// A generator under foreach ended: the loop is over.
					pc = pEndPc;
					break;
				}
				// When this run's last frame returns, its value becomes Execute's result.
				if (frames.empty())
				{
					result = std::move(value);
					if (bOutermost)
						m_ullTickLimit = ullSavedTickLimit;
					return true;
				}
				m_Stack[resultIndex] = std::move(value);
				break;
			}
			case OP_CLOSURE:
			{
				// Makes a closure from a nested prototype. The instruction after this one holds,
				// in its A field, the first register of the default values.
				SqFuncProto* pProto = pClosure->Proto()->m_Functions[static_cast<size_t>(ArgBx(i))].As<SqFuncProto>();
				SqClosure* pNew = new SqClosure(pProto);
				SqValue value(pNew);
				// Weak, so that a root holding its own functions is no cycle.
				pNew->m_Root = WeakOf(m_Root);
				int defaultsBase = ArgA(*pc++);
				for (int d = 0; d < pProto->m_iDefaults; ++d)
					pNew->m_Defaults.push_back(R[defaultsBase + d]);
				for (const SqFuncProto::tOuterInfo& info : pProto->m_Outers)
				{
					// Each outer comes either from a local of this frame, shared through
					// FindOuter, or from the enclosing closure's own outers.
					if (info.m_bFromStack)
						pNew->m_Outers.push_back(SqValue(FindOuter(base + info.m_usIndex)));
					else
						pNew->m_Outers.push_back(pClosure->m_Outers[info.m_usIndex]);
				}
				R[ArgA(i)] = std::move(value);
				break;
			}
			case OP_CLOSE: CloseOuters(base + static_cast<size_t>(ArgA(i))); break;
			case OP_NEWTABLE: R[ArgA(i)] = SqValue(new SqTable()); break;
			case OP_NEWARRAY: R[ArgA(i)] = SqValue(new SqArray()); break;
			// Appends one element to the array in register A.
			case OP_APPEND: R[ArgA(i)].As<SqArray>()->m_Values.push_back(R[ArgB(i)]); break;
			// Any value can be thrown. Its text, either the string itself or ToText, becomes the
			// message if nothing catches it.
			case OP_THROW:
			{
				tRuntimeError error;
				error.m_strMessage = R[ArgA(i)].m_Type == SqType::String ? R[ArgA(i)].As<SqString>()->m_strText : ToText(R[ArgA(i)]);
				error.m_Value = R[ArgA(i)];
				error.m_bThrown = true;
				throw error;
			}
			// Advances a foreach over registers A (container), A+1 (position), A+2 (key) and A+3
			// (value), and jumps by sBx past the body when done. The position counts steps from 0,
			// and a position that is not an integer starts at 0.
			case OP_FOREACH:
			{
				SqValue& container = R[ArgA(i)];
				SqValue& position = R[ArgA(i) + 1];
				int64_t n = position.m_Type == SqType::Integer ? position.u.i : 0;
				bool bDone = true;
				if (container.m_Type == SqType::Array)
				{
					auto& values = container.As<SqArray>()->m_Values;
					if (n >= 0 && static_cast<uint64_t>(n) < values.size())
					{
						R[ArgA(i) + 2] = SqValue::Int(n);
						R[ArgA(i) + 3] = values[static_cast<size_t>(n)];
						Deref(R[ArgA(i) + 3]);
						bDone = false;
					}
				}
				else if (container.m_Type == SqType::Table)
				{
					SqTable* pTable = container.As<SqTable>();
					if (n >= 0 && static_cast<uint64_t>(n) < pTable->Size())
					{
						// Tables iterate in entry order, by position.
						R[ArgA(i) + 2] = pTable->KeyAt(static_cast<size_t>(n));
						R[ArgA(i) + 3] = pTable->ValueAt(static_cast<size_t>(n));
						Deref(R[ArgA(i) + 3]);
						bDone = false;
					}
				}
				else if (container.m_Type == SqType::String)
				{
					const std::string& strText = container.As<SqString>()->m_strText;
					if (n >= 0 && static_cast<uint64_t>(n) < strText.size())
					{
						R[ArgA(i) + 2] = SqValue::Int(n);
						// Strings give each byte as a signed value, the same way indexing does.
						R[ArgA(i) + 3] = SqValue::Int(static_cast<signed char>(strText[static_cast<size_t>(n)]));
						bDone = false;
					}
				}
				else if (container.m_Type == SqType::Class)
				{
					// Members in the order they were declared: a field gives its default value.
					SqClass* pClass = container.As<SqClass>();
					// m_Order supplies the key and m_Members the value at the same position, so
					// the two lists must stay aligned.
					if (n >= 0 && static_cast<uint64_t>(n) < pClass->m_Order.size())
					{
						R[ArgA(i) + 2] = pClass->m_Order[static_cast<size_t>(n)];
						R[ArgA(i) + 3] = pClass->ValueOf(pClass->m_Members[static_cast<size_t>(n)]);
						bDone = false;
					}
				}
				else if (container.m_Type == SqType::Instance)
				{
					// _nexti(previous key) gives the next key, null at the end.
					SqValue method, key;
					if (!FindMetamethod(container, "_nexti", method))
						Raise("cannot iterate instance");
					// On the first step the position is null, so _nexti gets null. After that it
					// gets the previous key.
					SqValue previous = position.m_Type == SqType::Null ? SqValue() : R[ArgA(i) + 2];
					CallMeta(method, container, &previous, 1, key);
					// A null key ends the loop through the shared jump below.
					if (key.m_Type != SqType::Null)
					{
						SqValue value;
						GetSlot(container, key, value, true);
						R[ArgA(i) + 2] = key;
						R[ArgA(i) + 3] = std::move(value);
						position = SqValue::Int(n + 1);
						break;
					}
				}
				else if (container.m_Type == SqType::Generator)
				{
					// A live generator is resumed with its yield landing in the value register.
					// The loop's end is passed along so that the generator's return ends the loop.
					SqGenerator* pGenerator = container.As<SqGenerator>();
					if (pGenerator->m_eState != SqGenerator::DEAD)
					{
						R[ArgA(i) + 2] = SqValue::Int(n);
						position = SqValue::Int(n + 1);
						ResumeGenerator(pGenerator, base + static_cast<size_t>(ArgA(i) + 3), pc + ArgSBx(i));
						break;
					}
				}
				else if (container.m_Type != SqType::Null)
					Raise("cannot iterate " + std::string(TypeName(container.m_Type)));
				// A null container ends the loop at once, so its body runs zero times.
				if (bDone)
					pc += ArgSBx(i);
				else
					position = SqValue::Int(n + 1);
				break;
			}
			// Records the frame, the register for the caught value, and the handler's address for
			// a try block.
			case OP_PUSHTRAP: traps.push_back({frames.size() - 1, base + static_cast<size_t>(ArgA(i)), pc + ArgSBx(i)}); break;
			case OP_POPTRAP:
				for (int n = 0; n < ArgB(i) && !traps.empty(); ++n)
					traps.pop_back();
				break;
			// clone copies one level deep. Tables keep their delegate, instances copy their fields
			// and arrays their values, and each copy's _cloned receives the original. Other values
			// are returned as they are.
			case OP_CLONE:
			{
				const SqValue& source = R[ArgB(i)];
				if (source.m_Type == SqType::Table)
				{
					SqTable* pCopy = new SqTable();
					SqValue copy(pCopy);
					source.As<SqTable>()->CopyTo(pCopy);
					pCopy->m_Delegate = source.As<SqTable>()->m_Delegate;
					SqValue method, ignored, original = source;
					if (FindMetamethod(copy, "_cloned", method))
						CallMeta(method, copy, &original, 1, ignored);
					R[ArgA(i)] = std::move(copy);
				}
				else if (source.m_Type == SqType::Instance)
				{
					SqInstance* pCopy = new SqInstance(source.As<SqInstance>()->Class());
					SqValue copy(pCopy);
					pCopy->m_Fields = source.As<SqInstance>()->m_Fields;
					SqValue method, ignored, original = source;
					if (FindMetamethod(copy, "_cloned", method))
						CallMeta(method, copy, &original, 1, ignored);
					R[ArgA(i)] = std::move(copy);
				}
				else if (source.m_Type == SqType::Array)
				{
					SqArray* pCopy = new SqArray();
					SqValue copy(pCopy);
					pCopy->m_Values = source.As<SqArray>()->m_Values;
					R[ArgA(i)] = std::move(copy);
				}
				else
					R[ArgA(i)] = source;
				break;
			}
			// ArgB and ArgC are 255 when there is no base or no attributes.
			case OP_NEWCLASS:
			{
				SqClass* pClass = new SqClass();
				SqValue value(pClass);
				if (ArgB(i) != 255)
				{
					const SqValue& base = R[ArgB(i)];
					if (base.m_Type != SqType::Class)
						Raise("trying to inherit from a " + std::string(TypeName(base.m_Type)));
					Inherit(pClass, base);
				}
				if (ArgC(i) != 255)
					pClass->m_Attributes = R[ArgC(i)];
				// The base hears of the new class (this) and its attributes.
				if (ArgB(i) != 255)
				{
					SqClass* pBase = R[ArgB(i)].As<SqClass>();
					if (SqClass::tMember* pInherited = pBase->FindMember(Intern("_inherited")))
					{
						SqValue method = pBase->ValueOf(*pInherited), ignored, attributes = pClass->m_Attributes;
						// _inherited runs with the new class as this and its attributes as the
						// argument.
						CallMeta(method, value, &attributes, 1, ignored);
					}
				}
				R[ArgA(i)] = std::move(value);
				break;
			}
			case OP_NEWMEMBER:
			{
				// A second word holds the attributes register in B (255 for none) and the static
				// flag in A.
				uint32_t data = *pc++;
				const SqValue* pAttributes = ArgB(data) != 255 ? &R[ArgB(data)] : nullptr;
				// A class with _newmember (from its base) decides what a declared member does.
				SqClass* pClass = R[ArgA(i)].m_Type == SqType::Class ? R[ArgA(i)].As<SqClass>() : nullptr;
				SqClass::tMember* pNewMember = pClass ? pClass->FindMember(Intern("_newmember")) : nullptr;
				// _newmember is skipped when the member being declared is _newmember itself, so a
				// class can define it.
				if (pNewMember && !RawEqual(R[ArgB(i)], Intern("_newmember")))
				{
					SqValue method = pClass->ValueOf(*pNewMember), ignored;
					// _newmember receives the key, the value, the attributes and whether the
					// member is static.
					SqValue arguments[4] = {R[ArgB(i)], R[ArgC(i)], pAttributes ? *pAttributes : SqValue(), SqValue::Bool(ArgA(data) != 0)};
					CallMeta(method, R[ArgA(i)], arguments, 4, ignored);
					break;
				}
				AddMember(R[ArgA(i)], R[ArgB(i)], R[ArgC(i)], ArgA(data) != 0, pAttributes);
				break;
			}
			case OP_INSTANCEOF:
			{
				const SqValue& object = R[ArgB(i)];
				const SqValue& cls = R[ArgC(i)];
				if (cls.m_Type != SqType::Class)
					Raise("cannot apply instanceof between a " + std::string(TypeName(object.m_Type)) + " and a " + TypeName(cls.m_Type));
				bool bIs = false;
				// Walks from the instance's class up its base chain. A value that is not an
				// instance is never an instance of a class.
				if (object.m_Type == SqType::Instance)
					for (const SqClass* pClass = object.As<SqInstance>()->Class(); pClass && !bIs;
						 pClass = pClass->m_Base.m_Type == SqType::Class ? pClass->m_Base.As<SqClass>() : nullptr)
						bIs = pClass == cls.As<SqClass>();
				R[ArgA(i)] = SqValue::Bool(bIs);
				break;
			}
			case OP_GETBASE: R[ArgA(i)] = pClosure->m_Base; break;
			case OP_BINDENV:
			{
				// A copy of the closure with its environment set, as bindenv() makes.
				const SqClosure* pSource = R[ArgA(i)].As<SqClosure>();
				SqClosure* pBound = new SqClosure(pSource->Proto());
				SqValue bound(pBound);
				pBound->m_Outers = pSource->m_Outers;
				pBound->m_Defaults = pSource->m_Defaults;
				pBound->m_Root = pSource->m_Root;
				pBound->m_Base = pSource->m_Base;
				// The environment is held weakly, so a bound closure does not keep its object
				// alive.
				pBound->m_Env = WeakOf(R[ArgB(i)]);
				R[ArgA(i)] = std::move(bound);
				break;
			}
			case OP_RESUME:
			{
				const SqValue& target = R[ArgB(i)];
				if (target.m_Type != SqType::Generator)
					Raise("trying to resume a '" + std::string(TypeName(target.m_Type)) + "'");
				ResumeGenerator(target.As<SqGenerator>(), base + static_cast<size_t>(ArgA(i)), nullptr);
				break;
			}
			// Saves the generator's registers, traps and position into the generator, marks it
			// SUSPENDED and leaves its frame. The resumer's result register then gets the yielded
			// value.
			case OP_YIELD:
			{
				tFrame& frame = frames.back();
				if (!frame.m_pGenerator)
					Raise("yield outside a generator");
				SqValue value;
				if (ArgB(i))
					value = R[ArgA(i)];
				SqGenerator* pGenerator = frame.m_pGenerator;
				size_t resultIndex = frame.m_Result;
				// Captured locals are closed: the registers move out of the stack.
				if (m_pOpenOuters)
					CloseOuters(frame.m_Base);
				pGenerator->m_Traps.clear();
				// This frame's traps are saved as offsets from the base and from the code.
				// Inserting each at the front keeps their original order.
				while (!traps.empty() && traps.back().m_Frame + 1 == frames.size())
				{
					pGenerator->m_Traps.insert(pGenerator->m_Traps.begin(),
						{traps.back().m_Target - frame.m_Base, static_cast<size_t>(traps.back().m_pPc - pClosure->Proto()->m_Code.data())});
					traps.pop_back();
				}
				size_t size = static_cast<size_t>(pClosure->Proto()->m_iStackSize);
				pGenerator->m_Registers.clear();
				for (size_t n = 0; n < size; ++n)
					pGenerator->m_Registers.push_back(std::move(R[n]));
				// The saved position is after the yield, so the next resume continues with the
				// following instruction.
				pGenerator->m_Pc = static_cast<size_t>(pc - pClosure->Proto()->m_Code.data());
				pGenerator->m_eState = SqGenerator::SUSPENDED;
				leave();
				m_Stack[resultIndex] = std::move(value);
				break;
			}
			// A fused compare. The low three bits of A choose ==, !=, <, <=, > or >= (0 to 5), bit
			// 8 takes the right side from the constants, and bit 16 is the outcome that skips the
			// next instruction.
			case OP_TEST:
			{
				int flags = ArgA(i);
				const SqValue& a = R[ArgB(i)];
				const SqValue& b = (flags & 8) ? K[ArgC(i)] : R[ArgC(i)];
				bool bResult;
				int kind = flags & 7;
				// Two integers skip Compare.
				if (kind >= 2 && a.m_Type == SqType::Integer && b.m_Type == SqType::Integer)
				{
					int64_t x = a.u.i, y = b.u.i;
					bResult = kind == 2 ? x < y : kind == 3 ? x <= y : kind == 4 ? x > y : x >= y;
				}
				else if (kind <= 1)
					bResult = ValuesEqual(a, b) == (kind == 0);
				else
				{
					int c = Compare(a, b);
					bResult = kind == 2 ? c < 0 : kind == 3 ? c <= 0 : kind == 4 ? c > 0 : c >= 0;
				}
				if (bResult == ((flags & 16) != 0))
				{
					++pc;
					break;
				}
				// The jump after it is taken here, saving a dispatch in every loop; with a debug hook it
				// runs as its own instruction so the hook sees it.
				if (m_bDebugHook || OpOf(*pc) != OP_JMP)
					break;
				int iOffset = ArgSBx(*pc);
				pc += 1 + iOffset;
				if (iOffset < 0 && --m_ullTicksLeft == 0 && (m_ullTickLimit || m_ullDeadlineMs))
					CheckRunaway();
				break;
			}
			case OP_ADDK:
			case OP_SUBK:
			{
				const SqValue& a = R[ArgB(i)];
				const SqValue& b = K[ArgC(i)];
				// An integer with an integer constant is done in place, wrapping like OP_ADD.
				if (a.m_Type == SqType::Integer && b.m_Type == SqType::Integer)
				{
					uint64_t x = static_cast<uint64_t>(a.u.i), y = static_cast<uint64_t>(b.u.i);
					int64_t v = static_cast<int64_t>(OpOf(i) == OP_ADDK ? x + y : x - y);
					SqValue& target = R[ArgA(i)];
					if (target.IsObject())
						target.Clear();
					target.m_Type = SqType::Integer;
					target.u.i = v;
					break;
				}
				SqValue out;
				Arith(OpOf(i) == OP_ADDK ? OP_ADD : OP_SUB, a, b, out);
				R[ArgA(i)] = std::move(out);
				break;
			}
			case OP_MULK:
			{
				SqValue out;
				Arith(OP_MUL, R[ArgB(i)], K[ArgC(i)], out);
				R[ArgA(i)] = std::move(out);
				break;
			}
			case OP_EQK: R[ArgA(i)] = SqValue::Bool(ValuesEqual(R[ArgB(i)], K[ArgC(i)])); break;
			case OP_NEK: R[ArgA(i)] = SqValue::Bool(!ValuesEqual(R[ArgB(i)], K[ArgC(i)])); break;
			case OP_LTK:
			case OP_LEK:
			case OP_GTK:
			case OP_GEK:
			{
				const SqValue& a = R[ArgB(i)];
				const SqValue& b = K[ArgC(i)];
				// Two integers compare inline. The bool is written straight into the target,
				// clearing it only if it held an object.
				int c = a.m_Type == SqType::Integer && b.m_Type == SqType::Integer ? (a.u.i < b.u.i ? -1 : a.u.i > b.u.i ? 1 : 0) : Compare(a, b);
				bool bResult = OpOf(i) == OP_LTK ? c < 0 : OpOf(i) == OP_LEK ? c <= 0 : OpOf(i) == OP_GTK ? c > 0 : c >= 0;
				SqValue& target = R[ArgA(i)];
				if (target.IsObject())
					target.Clear();
				target.m_Type = SqType::Bool;
				target.u.b = bResult;
				break;
			}
			default: Raise("invalid instruction");
			}
		}
	}
	catch (const std::bad_alloc&)
	{
		// Raising here throws out of the inner handler into the outer catch, so a memory failure
		// can be trapped like any other script error.
		Raise("out of memory");
	}
	}
	catch (const tRuntimeError& error)
	{
		// Fatal errors, from the runaway guard, skip the traps. Otherwise the innermost trap is
		// taken: frames above its own are left, and the caught value or the interned message goes
		// to its register. The loop then continues at the handler.
		if (!traps.empty() && !error.m_bFatal)
		{
			tTrap trap = traps.back();
			traps.pop_back();
			while (frames.size() > trap.m_Frame + 1)
				leave();
			m_Stack[trap.m_Target] = error.m_bThrown ? error.m_Value : Intern(error.m_strMessage);
			pc = trap.m_pPc;
			continue;
		}
		// The calls of this run, innermost first; a nested run's own come before them.
		if (!error.m_bLocated)
			m_ErrorStack.clear();
		// An error that is already located came from a nested run, whose frames are already in the
		// trace. This run's frames are added after them.
		for (size_t f = frames.size(); f-- > 0;)
		{
			SqFuncProto* pProto = frames[f].m_pClosure->Proto();
			// The top frame uses the live pc and the others their saved pc. Each line is taken at
			// pc - 1, the instruction that was running.
			const uint32_t* pFramePc = f + 1 == frames.size() ? pc : frames[f].m_pPc;
			uint32_t uiPc = static_cast<uint32_t>(pFramePc - pProto->m_Code.data());
			m_ErrorStack.push_back({pProto->m_strName, pProto->m_strSource, pProto->LineOf(uiPc > 0 ? uiPc - 1 : 0)});
		}
		std::string strWhere;
		// The source and line prefix, such as "main.nut:12: ", is added only once, by the
		// innermost run.
		if (!frames.empty() && !error.m_bLocated)
		{
			SqFuncProto* pProto = frames.back().m_pClosure->Proto();
			uint32_t uiPc = static_cast<uint32_t>(pc - pProto->m_Code.data());
			strWhere = pProto->m_strSource + ":" + std::to_string(pProto->LineOf(uiPc > 0 ? uiPc - 1 : 0)) + ": ";
		}
		m_strError = strWhere + error.m_strMessage;
		m_bErrorLocated = true;
		m_bErrorValue = error.m_bThrown;
		m_ErrorValue = error.m_Value;
		m_strErrorPlain = error.m_strMessage;
		// A thrown null is how _get and _set handlers report a missing key, and their callers read
		// this flag.
		m_bThrownNull = error.m_bThrown && error.m_Value.m_Type == SqType::Null;
		// The script's error handler sees the error where it happened, once: at the outermost run or
		// at a run that call or acall started.
		m_bErrorReported = error.m_bReported;
		if (iEntryDepth == 0 || bReportErrors)
			CallErrorHandler();
		// Every frame of this run is left, which releases holds and clears registers. The depth
		// returns to where it began.
		while (!frames.empty())
			leave();
		m_iDepth = iEntryDepth;
		if (bOutermost)
			m_ullTickLimit = ullSavedTickLimit;
		return false;
	}
	}
}

}

namespace Squirrel {

// Wraps a function in a new IDLE thread.
SqValue SqVM::NewThread(const SqValue& function)
{
	return SqValue(new SqThread(this, function));
}

// Asks the running thread to suspend with value. The suspend itself happens when the native that
// called this returns to Execute. It must be called at the thread's own Execute level, not from a
// host function nested deeper.
bool SqVM::Suspend(const SqValue& value)
{
	if (!m_pRunningThread)
		return Fail("cannot suspend the main thread");
	if (m_iExecuteNesting != m_pRunningThread->m_iLevel)
		return Fail("cannot suspend through native calls");
	m_bSuspendRequested = true;
	m_SuspendValue = value;
	return true;
}

// Starts an IDLE thread. pArguments[0] is the this for its function.
bool SqVM::CallThread(const SqValue& thread, const SqValue* pArguments, int iCount, SqValue& result)
{
	if (thread.m_Type != SqType::Thread || static_cast<SqThread*>(thread.u.o)->m_eStatus != SqThread::IDLE)
		return Fail("wrong status");
	return RunThread(static_cast<SqThread*>(thread.u.o), pArguments, iCount, false, result);
}

// Resumes a SUSPENDED thread. value becomes the result of the suspend call or, with bThrow, is
// thrown at that point.
bool SqVM::WakeThread(const SqValue& thread, const SqValue& value, SqValue& result, bool bThrow)
{
	if (thread.m_Type != SqType::Thread)
		return Fail("not a thread");
	SqThread* pThread = static_cast<SqThread*>(thread.u.o);
	if (pThread->m_eStatus != SqThread::SUSPENDED)
		return Fail(pThread->m_eStatus == SqThread::RUNNING ? "cannot wakeup a running thread" : "cannot wakeup a idle thread");
	m_SuspendValue = value;
	m_bWakeThrow = bThrow;
	return RunThread(pThread, nullptr, 0, true, result);
}

// Runs the thread until it suspends or ends; the value is what it suspended with or returned.
bool SqVM::RunThread(SqThread* pThread, const SqValue* pArguments, int iCount, bool bWake, SqValue& result)
{
	// Holds the thread so it lives through the call even if nothing else refers to it.
	SqValue hold(pThread);
	// The machine's own stack comes back even when a host function throws (out of memory): the
	// thread's goes with the thread.
	struct tOnThread
	{
		SqVM& m_VM;
		SqThread* m_pThread;
		SqThread* m_pPrevious;
		tStackState m_Saved;
		tOnThread(SqVM& vm, SqThread* pThread) : m_VM(vm), m_pThread(pThread), m_pPrevious(vm.m_pRunningThread), m_Saved(vm.SwapStack(pThread->m_Stack))
		{
			vm.m_pRunningThread = pThread;
			pThread->m_eStatus = SqThread::RUNNING;
			// Suspend compares against this level, since the Execute about to start runs one level
			// deeper than the current nesting.
			pThread->m_iLevel = vm.m_iExecuteNesting + 1;
		}
		~tOnThread()
		{
			// Saves the thread's stack state back as it ended. The status returns to IDLE, and
			// becomes SUSPENDED below only if Execute suspended.
			m_pThread->m_Stack = m_VM.SwapStack(m_Saved);
			m_VM.m_pRunningThread = m_pPrevious;
			m_pThread->m_eStatus = SqThread::IDLE;
		}
	};
	bool bOk;
	{
		tOnThread running(*this, pThread);
		if (bWake)
			bOk = Execute(nullptr, 0, 0, result, &pThread->m_State);
		else if (pThread->m_Function.m_Type == SqType::Closure && iCount >= 1 && static_cast<size_t>(iCount) < INITIAL_STACK / 2)
		{
			// A closure called with fewer than INITIAL_STACK / 2 values (this included) runs
			// directly at the bottom of the thread's stack. Slots 0 to iCount - 1 hold this and
			// the arguments, and their charge is raised first. Any other function goes through
			// CallFunction with pArguments[0] as this.
			RaiseHigh(m_StackHigh, static_cast<size_t>(iCount));
			for (int i = 0; i < iCount; ++i)
				m_Stack[static_cast<size_t>(i)] = pArguments[i];
			bOk = Execute(pThread->m_Function.As<SqClosure>(), 0, iCount, result);
		}
		else if (iCount >= 1)
			bOk = CallFunction(pThread->m_Function, pArguments[0], pArguments + 1, iCount - 1, result);
		else
			bOk = Fail("a thread's call needs this");
	}
	// m_bSuspended is cleared after it is read, so the next run starts without it.
	if (bOk && m_bSuspended)
		pThread->m_eStatus = SqThread::SUSPENDED;
	m_bSuspended = false;
	return bOk;
}

// Registers newthread and suspend as globals. It also registers call, wakeup, wakeupthrow,
// getstackinfos, getstatus and tostring on the thread delegate.
void SqVM::RegisterThreadLibrary()
{
	RegisterNative(GetRoot(), "newthread", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 2 || (pArgs[1].m_Type != SqType::Closure && pArgs[1].m_Type != SqType::NativeClosure))
			return vm.Fail("newthread needs a function");
		result = vm.NewThread(pArgs[1]);
		return true;
	});
	RegisterNative(GetRoot(), "suspend", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue&) {
		return vm.Suspend(iCount > 1 ? pArgs[1] : SqValue());
	});
	SqTable* pThreadDelegate = m_ThreadDelegate.As<SqTable>();
	RegisterNative(pThreadDelegate, "call", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) {
		// The thread's call passes its arguments with the root table as this, in place of the
		// thread.
		SqValueList arguments(pArgs, pArgs + iCount);
		arguments[0] = SqValue(vm.GetRoot());
		return vm.CallThread(pArgs[0], arguments.data(), iCount, result);
	});
	RegisterNative(pThreadDelegate, "wakeup", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) {
		return vm.WakeThread(pArgs[0], iCount > 1 ? pArgs[1] : SqValue(), result);
	});
	RegisterNative(pThreadDelegate, "wakeupthrow", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount < 2 || iCount > 3)
			return vm.Fail("wrong number of parameters");
		// The optional third argument is true unless it is given as false. It decides whether the
		// thread's failure also fails wakeupthrow.
		bool bPropagate = iCount < 3 || !pArgs[2].IsFalse();
		// The status is read before waking, because the wake changes it.
		bool bWasSuspended = static_cast<SqThread*>(pArgs[0].u.o)->m_eStatus == SqThread::SUSPENDED;
		if (vm.WakeThread(pArgs[0], pArgs[1], result, true))
			return true;
		// Not propagated: the thread's failure ends it, and the waker goes on.
		if (!bPropagate && bWasSuspended)
		{
			result = SqValue();
			return true;
		}
		return false;
	});
	// Level 0 is the thread's innermost running function; null past the outermost, or when the
	// thread runs nothing.
	RegisterNative(pThreadDelegate, "getstackinfos", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 2 || pArgs[1].m_Type != SqType::Integer)
			return vm.Fail("getstackinfos needs a level");
		SqThread* pThread = static_cast<SqThread*>(pArgs[0].u.o);
		result = SqValue();
		const SqList<tFrame>* pFrames = nullptr;
		const uint32_t* pTopPc = nullptr;
		if (pThread->m_eStatus == SqThread::SUSPENDED)
			pFrames = &pThread->m_State.m_Frames;
		else if (pThread->m_eStatus == SqThread::RUNNING && vm.m_pRunningThread == pThread && vm.m_pRunningFrames)
		{
			pFrames = vm.m_pRunningFrames;
			pTopPc = *vm.m_ppRunningPc;
		}
		int64_t llLevel = pArgs[1].u.i;
		if (!pFrames || llLevel < 0 || static_cast<uint64_t>(llLevel) >= pFrames->size())
			return true;
		size_t index = pFrames->size() - 1 - static_cast<size_t>(llLevel);
		const tFrame& frame = (*pFrames)[index];
		const SqFuncProto* pProto = frame.m_pClosure->Proto();
		// For the running thread, the live pc is used for the top frame. A suspended thread's
		// frames all have saved positions.
		const uint32_t* pFramePc = index + 1 == pFrames->size() && pTopPc ? pTopPc : frame.m_pPc;
		uint32_t uiPc = static_cast<uint32_t>(pFramePc - pProto->m_Code.data());
		SqTable* pInfo = new SqTable();
		result = SqValue(pInfo);
		pInfo->NewSlot(vm.Intern("func"), vm.Intern(pProto->m_strName));
		pInfo->NewSlot(vm.Intern("src"), vm.Intern(pProto->m_strSource));
		pInfo->NewSlot(vm.Intern("line"), SqValue::Int(pProto->LineOf(uiPc > 0 ? uiPc - 1 : 0)));
		return true;
	});
	RegisterNative(pThreadDelegate, "getstatus", [](SqVM& vm, const SqValue* pArgs, int, SqValue& result) {
		static const char* const s_rgszStatus[] = {"idle", "running", "suspended"};
		// The status enum's order indexes the names.
		result = vm.Intern(s_rgszStatus[static_cast<SqThread*>(pArgs[0].u.o)->m_eStatus]);
		return true;
	});
	RegisterNative(pThreadDelegate, "tostring", [](SqVM& vm, const SqValue* pArgs, int, SqValue& result) {
		result = vm.Intern(vm.ToText(pArgs[0]));
		return true;
	});
}

}

namespace Squirrel {

// Calls the debug hook with 'l', the source, the line and the function name whenever execution
// reaches a new line or a new function. The hook does not fire while it is running itself, and a
// hook that fails raises its error in the script.
void SqVM::DebugLine(SqClosure* pClosure, const uint32_t* pc)
{
	if (m_bInDebugHook)
		return;
	const SqFuncProto* pProto = pClosure->Proto();
	int iLine = pProto->LineOf(static_cast<uint32_t>(pc - pProto->m_Code.data()));
	// Instructions in a row on the same line of the same prototype are reported once.
	if (pProto == m_pDebugProto && iLine == m_iDebugLine)
		return;
	m_pDebugProto = pProto;
	m_iDebugLine = iLine;
	m_bInDebugHook = true;
	SqValue arguments[4] = {SqValue::Int('l'), Intern(pProto->m_strSource), SqValue::Int(iLine), Intern(pProto->m_strName)};
	SqValue hook = m_DebugHook, ignored;
	bool bOk = CallFunction(hook, SqValue(GetRoot()), arguments, 4, ignored);
	m_bInDebugHook = false;
	if (!bOk)
		RaiseHostError();
}

// Finds the frame llLevel calls below the innermost one. It counts through the running thread's
// nested runs via m_pRun, innermost run first, and a run on another thread ends the search. For
// example, level 3, with 2 frames in the inner run and 3 in the outer one, gives the outer run's
// frame at index 1.
bool SqVM::FindFrame(int64_t llLevel, const tFrame*& pFrame, const uint32_t*& pPc) const
{
	if (llLevel < 0)
		return false;
	uint64_t ullLevel = static_cast<uint64_t>(llLevel);
	for (const tRun* pRun = m_pRun; pRun && pRun->m_pThread == m_pRunningThread; pRun = pRun->m_pOuter)
	{
		const SqList<tFrame>& frames = *pRun->m_pFrames;
		if (ullLevel < frames.size())
		{
			size_t index = frames.size() - 1 - static_cast<size_t>(ullLevel);
			pFrame = &frames[index];
			pPc = index + 1 == frames.size() ? *pRun->m_ppPc : frames[index].m_pPc;
			return true;
		}
		ullLevel -= frames.size();
	}
	return false;
}

// The name, source and line of that frame. The line is that of the instruction before its
// position.
bool SqVM::GetStackInfo(int64_t llLevel, tStackEntry& entry) const
{
	const tFrame* pFrame;
	const uint32_t* pFramePc;
	if (!FindFrame(llLevel, pFrame, pFramePc))
		return false;
	const SqFuncProto* pProto = pFrame->m_pClosure->Proto();
	uint32_t uiPc = static_cast<uint32_t>(pFramePc - pProto->m_Code.data());
	entry.m_strFunction = pProto->m_strName;
	entry.m_strSource = pProto->m_strSource;
	entry.m_iLine = pProto->LineOf(uiPc > 0 ? uiPc - 1 : 0);
	return true;
}

// A derived class starts as a copy of its base's members, lists and constructor, with m_Base set
// to the base. Members added to the base later do not reach it.
void SqVM::Inherit(SqClass* pClass, const SqValue& base)
{
	SqClass* pBase = base.As<SqClass>();
	pClass->m_Members = pBase->m_Members;
	pClass->m_Order = pBase->m_Order;
	pClass->m_Index = pBase->m_Index;
	pClass->m_Defaults = pBase->m_Defaults;
	pClass->m_Values = pBase->m_Values;
	pClass->m_Constructor = pBase->m_Constructor;
	pClass->m_Base = base;
}

// Host version of OP_NEWCLASS: _inherited gets null attributes, and a failure is returned as
// false.
bool SqVM::HostNewClass(const SqValue* pBase, SqValue& out)
{
	if (pBase && pBase->m_Type != SqType::Class)
		return Fail("trying to inherit from a " + std::string(TypeName(pBase->m_Type)));
	SqClass* pClass = new SqClass();
	SqValue value(pClass);
	if (pBase)
	{
		Inherit(pClass, *pBase);
		SqClass* pBaseClass = pBase->As<SqClass>();
		if (SqClass::tMember* pInherited = pBaseClass->FindMember(Intern("_inherited")))
		{
			SqValue method = pBaseClass->ValueOf(*pInherited), ignored, attributes;
			if (!CallFunction(method, value, &attributes, 1, ignored))
				return false;
		}
	}
	out = std::move(value);
	return true;
}

// Compare for host code, with raised errors turned into Fail state.
bool SqVM::HostCompare(const SqValue& a, const SqValue& b, int& iOrder)
{
	try
	{
		iOrder = Compare(a, b);
		return true;
	}
	catch (const tRuntimeError& error)
	{
		return FailCaught(error.m_strMessage, error.m_bLocated, error.m_bThrown, error.m_Value, error.m_bReported);
	}
}

// Registers setdebughook, seterrorhandler, callee and getstackinfos in the root table.
void SqVM::RegisterDebugLibrary()
{
	RegisterNative(GetRoot(), "setdebughook", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue&) {
		if (iCount != 2 || (pArgs[1].m_Type != SqType::Closure && pArgs[1].m_Type != SqType::NativeClosure && pArgs[1].m_Type != SqType::Null))
			return vm.Fail("setdebughook needs a function or null");
		vm.SetDebugHook(pArgs[1]);
		return true;
	});
	RegisterNative(GetRoot(), "seterrorhandler", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue&) {
		if (iCount != 2 || (pArgs[1].m_Type != SqType::Closure && pArgs[1].m_Type != SqType::NativeClosure && pArgs[1].m_Type != SqType::Null))
			return vm.Fail("seterrorhandler needs a function or null");
		vm.m_ErrorHandler = pArgs[1];
		return true;
	});
	RegisterNative(GetRoot(), "callee", [](SqVM& vm, const SqValue*, int, SqValue& result) {
		if (!vm.m_pRunningFrames || vm.m_pRunningFrames->empty())
			return vm.Fail("no function is running");
		// callee gives the closure of the current run's innermost script frame, which is the
		// function that called callee.
		result = SqValue(vm.m_pRunningFrames->back().m_pClosure);
		return true;
	});
	// Level 1 is the function calling getstackinfos, 2 its caller, and so on; null past the last.
	RegisterNative(GetRoot(), "getstackinfos", [](SqVM& vm, const SqValue* pArgs, int iCount, SqValue& result) {
		if (iCount != 2 || pArgs[1].m_Type != SqType::Integer)
			return vm.Fail("getstackinfos needs a level");
		tStackEntry entry;
		// The script's level 1 is FindFrame's level 0, because a native call has no frame.
		if (!vm.GetStackInfo(pArgs[1].u.i - 1, entry))
		{
			result = SqValue();
			return true;
		}
		SqTable* pInfo = new SqTable();
		result = SqValue(pInfo);
		pInfo->NewSlot(vm.Intern("func"), vm.Intern(entry.m_strFunction));
		pInfo->NewSlot(vm.Intern("src"), vm.Intern(entry.m_strSource));
		pInfo->NewSlot(vm.Intern("line"), SqValue::Int(entry.m_iLine));
		// The locals alive where that function is now, by name.
		SqTable* pLocals = new SqTable();
		pInfo->NewSlot(vm.Intern("locals"), SqValue(pLocals));
		const tFrame* pFrame;
		const uint32_t* pFramePc;
		if (!vm.FindFrame(pArgs[1].u.i - 1, pFrame, pFramePc))
			return true;
		const tFrame& frame = *pFrame;
		const SqFuncProto* pProto = frame.m_pClosure->Proto();
		uint32_t uiPc = static_cast<uint32_t>(pFramePc - pProto->m_Code.data());
		uiPc = uiPc > 0 ? uiPc - 1 : 0;
		// A local is alive when the frame's pc - 1 falls in its half-open range [start, end). Its
		// value is read from the live stack.
		for (const auto& local : pProto->m_LocalInfos)
			if (local.m_uiStart <= uiPc && uiPc < local.m_uiEnd)
				pLocals->NewSlot(vm.Intern(local.m_strName), vm.m_Stack[frame.m_Base + static_cast<size_t>(local.m_iRegister)]);
		return true;
	});
}

}
