// A Squirrel virtual machine: its root table, its string table and the interpreter loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Squirrel/SqObjects.h"

namespace Squirrel {

class SqVM
{
public:
	// Values on the stack of all calls together: it starts at INITIAL_STACK and moves to a bigger
	// block as script calls go deeper, up to MAX_STACK; a call that would need more fails the script.
	static constexpr size_t INITIAL_STACK = 1 << 16;
	static constexpr size_t MAX_STACK = 1 << 23;
	static constexpr int MAX_CALL_DEPTH = 250000;
	// Calls nested on the C++ stack: scripts and host functions calling each other (or host
	// functions calling host functions), one inside the other.
	static constexpr int MAX_HOST_NESTING = 100;
	// The largest string or array a script can build in one step: past it the script fails.
	static constexpr size_t MAX_STRING = 256u << 20;
	static constexpr int64_t MAX_ARRAY = 1 << 24;

	SqVM();
	~SqVM();
	SqVM(const SqVM&) = delete;
	SqVM& operator=(const SqVM&) = delete;

	// Compiles the source into a closure; false (GetError says why, with file and line) on a
	// compile error.
	bool Compile(const std::string& strSource, const std::string& strName, SqValue& closure, int* pLine = nullptr, int* pColumn = nullptr);
	// Calls a closure with this = the root table; false on a runtime error.
	bool Call(const SqValue& function, const SqValueList& arguments, SqValue& result);
	// Compile and call.
	bool Run(const std::string& strSource, const std::string& strName);

	const std::string& GetError() const { return m_strError; }
	// Where the last runtime error happened: the innermost call first.
	struct tStackEntry
	{
		std::string m_strFunction;
		std::string m_strSource;
		int m_iLine;
	};
	const std::vector<tStackEntry>& GetErrorStack() const { return m_ErrorStack; }
	void SetPrint(std::function<void(const std::string&)> print) { m_Print = std::move(print); }
	void Print(const std::string& strText) { m_Print(strText); }

	SqValue Intern(const std::string& strText);
	SqValue Intern(std::string&& strText);
	void ForgetString(SqString* pString);
	SqTable* GetRoot() const { return m_Root.As<SqTable>(); }
	void SetGlobal(const std::string& strName, const SqValue& value);
	void RegisterNative(SqTable* pTable, const std::string& strName, SqNativeFunction function);
	// The text value of a value, as print and string concatenation show it.
	std::string ToText(const SqValue& value);
	// The same, but an error of a _tostring metamethod fails (GetError) instead of giving the
	// pointer text.
	bool TextOf(const SqValue& value, std::string& strOut);

	// Fails the running native call with a message.
	bool Fail(const std::string& strMessage);
	// Fails a _get or _set metamethod as 'throw null' does: the key is not there, no error.
	bool FailNotFound();
	// Calls a function (closure, host function, class or callable instance) from the host or
	// from inside a host function; false (GetError) on an error.
	// With bReportErrors the script's error handler hears of the failure (call and acall do so, pcall
	// and pacall do not).
	bool CallFunction(const SqValue& function, const SqValue& thisValue, const SqValue* pArguments, int iCount, SqValue& result,
		bool bReportErrors = false);
	// Adds or changes a class member from a host function; false (GetError) when it cannot.
	bool AddClassMember(const SqValue& cls, const SqValue& key, const SqValue& value, bool bStatic, const SqValue* pAttributes);
	// The object's metamethod (a class member of an instance, a delegate slot of a table), or null.
	bool FindMetamethod(const SqValue& object, const char* szName, SqValue& method);

	SqTable* GetConstTable() const { return m_Consts.As<SqTable>(); }
	// The interpreter's own comparison (_cmp included), for hosts; false (GetError) on an error.
	bool HostCompare(const SqValue& a, const SqValue& b, int& iOrder);
	// A new class, derived from *pBase when given (whose _inherited hears of it).
	bool HostNewClass(const SqValue* pBase, SqValue& out);
	// A running script function: level 0 is the innermost; false past the outermost.
	bool GetStackInfo(int64_t llLevel, tStackEntry& entry) const;

	// The runaway guard: a call from the host that runs more than uiMilliseconds (0: no limit),
	// or takes more than ullTicks loop turns and calls (0: no limit), fails with
	// "script timed out".
	void SetRunawayGuard(uint32_t uiMilliseconds, uint64_t ullTicks)
	{
		m_uiTimeLimitMs = uiMilliseconds;
		m_ullTickLimit = ullTicks;
	}

	// The most the values of all machines on this thread may hold, in bytes (0: no limit): past
	// it a script fails with "out of memory".
	static void SetMemoryLimit(int64_t llBytes) { SqHeap::s_llLimit = llBytes; }
	static int64_t GetMemoryUsed() { return SqHeap::s_llBytes; }

	// A cooperative thread: its own stack and calls, suspended between call/wakeup and suspend.
	class SqThread;
	friend class SqThread;
	SqValue NewThread(const SqValue& function);
	// Runs an idle thread's function: pArguments[0] is this. True when it returned or suspended.
	bool CallThread(const SqValue& thread, const SqValue* pArguments, int iCount, SqValue& result);
	// Goes on with a suspended thread; value is what its suspend returns (with bThrow, what it
	// throws).
	bool WakeThread(const SqValue& thread, const SqValue& value, SqValue& result, bool bThrow = false);
	// From a host function called by a thread's own code: the thread stops when it returns.
	bool Suspend(const SqValue& value);

	// The root and constant tables scripts see; a host swaps them to give each of its
	// environments its own.
	const SqValue& GetRootValue() const { return m_Root; }
	void SetRootValue(const SqValue& root) { m_Root = root; }
	// Where a closure finds its globals: the table setroot gave, else the root active when it
	// was made while that table lives, else the machine's.
	SqTable* RootOf(const SqClosure* pClosure) const;
	const SqValue& GetConstValue() const { return m_Consts; }
	void SetConstValue(const SqValue& consts) { m_Consts = consts; }
	const SqValue& GetErrorHandler() const { return m_ErrorHandler; }
	void SetErrorHandler(const SqValue& handler) { m_ErrorHandler = handler; }
	const SqValue& GetDebugHook() const { return m_DebugHook; }
	// Called with ('l', source, line, function name) as each new line starts; null for none.
	void SetDebugHook(const SqValue& hook)
	{
		m_DebugHook = hook;
		m_bDebugHook = hook.m_Type != SqType::Null;
		m_pDebugProto = nullptr;
		m_iDebugLine = -1;
	}

private:
	struct tFrame;
	struct tTrap
	{
		size_t m_Frame;
		size_t m_Target;
		const uint32_t* m_pPc;
	};
	// What the running stack is: the machine's own or a thread's.
	struct tStackState
	{
		SqValue* m_pStack;
		size_t m_Top;
		size_t m_High;
		SqOuter* m_pOpenOuters;
		size_t m_Capacity;
		int m_iHolders;
	};
	tStackState SwapStack(const tStackState& state);
	// The used part of a stack counts against the memory limit (a thread's too): the most it
	// has reached is charged as it grows.
	static void RaiseHigh(size_t& high, size_t newHigh);
	// Where a suspended thread stopped: its calls, open try blocks and the suspend call's result register.
	struct tSuspended;
	bool Execute(SqClosure* pClosure, size_t base, int iArguments, SqValue& result, tSuspended* pResume, bool bReportErrors = false);
	void RegisterThreadLibrary();
	void Inherit(SqClass* pClass, const SqValue& base);
	bool RunThread(SqThread* pThread, const SqValue* pArguments, int iCount, bool bWake, SqValue& result);
	// Set by suspend(): the running thread stops when the host function returns.
	bool m_bSuspendRequested = false;
	bool m_bWakeThrow = false;
	SqValue m_SuspendValue;
	SqThread* m_pRunningThread = nullptr;
	// Execute calls on the C++ stack: suspend must come from the thread's own, not a nested one.
	int m_iExecuteNesting = 0;
	// Host functions running through CallFunction: with the above, the depth MAX_HOST_NESTING limits.
	int m_iNativeNesting = 0;
	// The calls of the innermost running Execute and where it is, for callee() and getstackinfos().
	SqList<tFrame>* m_pRunningFrames = nullptr;
	const uint32_t* const* m_ppRunningPc = nullptr;
	// Every running Execute, innermost first: its calls, where it is and the thread it runs on.
	// getstackinfos goes on into the run that called a host function (or the error handler).
	struct tRun
	{
		SqList<tFrame>* m_pFrames;
		const uint32_t* const* m_ppPc;
		const SqThread* m_pThread;
		const tRun* m_pOuter;
	};
	const tRun* m_pRun = nullptr;
	// The call at a level (0: the innermost) of the running thread, and where it is.
	bool FindFrame(int64_t llLevel, const tFrame*& pFrame, const uint32_t*& pPc) const;
	// Called with the error of a run that fails uncaught, before the run returns (seterrorhandler).
	SqValue m_ErrorHandler;
	// setdebughook: called with 'l' and the line when a new line starts running (not inside itself).
	SqValue m_DebugHook;
	bool m_bDebugHook = false;
	bool m_bInDebugHook = false;
	const SqFuncProto* m_pDebugProto = nullptr;
	int m_iDebugLine = -1;
	void DebugLine(SqClosure* pClosure, const uint32_t* pc);
	bool m_bInErrorHandler = false;
	// The error handler has heard of the last error: a run it fails too does not tell it again.
	bool m_bErrorReported = false;
	// Gives the last error to the error handler, once; the error stays as it was.
	void CallErrorHandler();
	void RegisterDebugLibrary();
	// The last Execute stopped at a suspend rather than returning.
	bool m_bSuspended = false;
	// m_strError already names its file and line.
	bool m_bErrorLocated = false;
	// What a script's catch gets for the last failure: the thrown value (m_bErrorValue), or
	// else the message without its place.
	SqValue m_ErrorValue;
	bool m_bErrorValue = false;
	std::string m_strErrorPlain;
	bool FailCaught(const std::string& strMessage, bool bLocated, bool bThrown, const SqValue& value, bool bReported);
	[[noreturn]] void RaiseHostError();
	std::unordered_set<SqThread*> m_Threads;
	SqValue m_ThreadDelegate;

	bool Execute(SqClosure* pClosure, size_t base, int iArguments, SqValue& result) { return Execute(pClosure, base, iArguments, result, nullptr); }
	void RegisterBaseLibrary();
	void RegisterDelegates();
	SqOuter* FindOuter(size_t index);
	void CloseOuters(size_t fromIndex);
	bool GetSlot(const SqValue& object, const SqValue& key, SqValue& out, bool bRaise);
	bool GetSlotRaw(const SqValue& object, const SqValue& key, SqValue& out, bool bRaise);
	void SetSlot(const SqValue& object, const SqValue& key, const SqValue& value, bool bNewSlot);
	void Arith(int op, const SqValue& a, const SqValue& b, SqValue& out);
	void AddMember(const SqValue& cls, const SqValue& key, const SqValue& value, bool bStatic, const SqValue* pAttributes);
	// Calls a metamethod from inside the interpreter: an error is raised in the running script.
	void CallMeta(const SqValue& method, const SqValue& self, const SqValue* pArguments, int iCount, SqValue& result);
	int Compare(const SqValue& a, const SqValue& b);

	// All zero bytes is a null value: the stack comes from calloc, so untouched pages cost nothing,
	// and only the part ever used is cleared at the end.
	SqValue* m_Stack = nullptr;
	size_t m_StackHigh = 0;
	size_t m_StackCapacity = INITIAL_STACK;
	// Runs and host calls holding pointers into the running stack: only when the innermost run is
	// the one holder can the stack move.
	int m_iStackHolders = 0;
	// Makes room for the values up to newTop (false: it cannot move, or is at MAX_STACK). The
	// outermost run also grows it ahead, so that the runs nested in it have room.
	bool GrowStack(size_t newTop);
	void EnsureStack(size_t newTop);
	// Every live string once, keyed by its own text.
	std::unordered_map<std::string_view, SqString*> m_Strings;
	SqValue m_Root;
	SqValue m_Consts;
	SqValue m_ArrayDelegate;
	SqValue m_StringDelegate;
	SqValue m_NumberDelegate;
	SqValue m_TableDelegate;
	SqValue m_ClassDelegate;
	SqValue m_FunctionDelegate;
	SqValue m_WeakRefDelegate;
	SqValue m_GeneratorDelegate;
	SqValue m_InstanceDelegate;
	// Past the registers of the innermost running call: nested calls start here.
	size_t m_StackTop = 0;
	// The last failed call ended with "throw null" (a metamethod's "not found").
	bool m_bThrownNull = false;
	SqOuter* m_pOpenOuters = nullptr;
	int m_iDepth = 0;
	uint32_t m_uiTimeLimitMs = 0;
	uint64_t m_ullTickLimit = 0;
	uint64_t m_ullTicksLeft = 0;
	uint64_t m_ullDeadlineMs = 0;
	void CheckRunaway();
	std::string m_strError;
	std::vector<tStackEntry> m_ErrorStack;
	std::function<void(const std::string&)> m_Print;
	// Set while the VM is being destroyed: strings no longer need unlinking.
	bool m_bClosing = false;
};

}
