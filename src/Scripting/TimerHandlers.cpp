/*
 * Provides the script functions setTimeout, setInterval, setImmediate and their clear functions
 * over a fixed table of CAPACITY slots. Each timer is reference-counted and holds its function,
 * extra arguments, interval in seconds and remaining repetitions. The table keeps one reference
 * per used slot, and the timer stores its slot index, which RemoveTimer checks before letting go.
 * m_End is one past the highest used slot, so scans stop there. Update adds frame time to every
 * timer, calls those that reached their interval, and removes them when their repetitions run out;
 * zero repetitions repeats until cleared.
 */
#include "Scripting/TimerHandlers.h"

#include <algorithm>

#include "Engine/Scripting.h"

namespace Astrel3D {

namespace TimerHandlers {

CScriptTimer::CScriptTimer(CTimerHandlers* pOwner, CResource* pResource, CFunction* pFunction, double dInterval, int32_t iRepetitions)
	: m_pOwner(pOwner),
	  m_pResource(pResource),
	  m_dInterval(dInterval),
	  m_iRepetitions(iRepetitions),
	  m_pArguments(Adopt(new CArgumentArray())),
	  m_pFunction(pFunction)
{
}

CScriptTimer::~CScriptTimer() = default;

ReflectedClass* CScriptTimer::GetReflectedClass()
{
	return m_pOwner->m_pTimerClass;
}

namespace {

// The set functions: the function, the delay (not for setImmediate), then the extra values.
bool CreateTimer(CNativeState* pState, int32_t iArgumentCount, void* pUser, bool bDelay, int32_t iRepetitions)
{
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	uint32_t uiDelay = 0;
	if (bDelay && !pState->CheckNumber(1, &uiDelay))
		return false;
	CTimerHandlers* pHandlers = static_cast<CTimerHandlers*>(pUser);
	// The delay arrives in milliseconds and is stored in seconds, so 1500 becomes 1.5;
	// setImmediate's interval is 0, so it fires on the next Update.
	Strong<CScriptTimer> pTimer = Adopt(new CScriptTimer(pHandlers, pState->GetResource(), pFunction, uiDelay / 1000.0, iRepetitions));
	// A full table gives the script null rather than an error, and the extra arguments are copied
	// only once the timer has a slot.
	if (!pHandlers->AddTimer(pTimer))
	{
		pState->ReturnNull();
		return true;
	}
	// Extra arguments start after the function, or after the delay when there is one.
	for (int32_t i = bDelay ? 2 : 1; i < iArgumentCount; ++i)
		pTimer->m_pArguments->Add(pState->GetArgument(i));
	pState->ReturnObject(pTimer);
	return true;
}

bool FunctionSetTimeout(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	return CreateTimer(pState, iArgumentCount, pUser, true, 1);
}

bool FunctionSetInterval(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	return CreateTimer(pState, iArgumentCount, pUser, true, 0);
}

bool FunctionSetImmediate(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	return CreateTimer(pState, iArgumentCount, pUser, false, 1);
}

bool FunctionClearTimer(CNativeState* pState, int32_t, void* pUser)
{
	CTimerHandlers* pHandlers = static_cast<CTimerHandlers*>(pUser);
	CScriptTimer* pTimer = nullptr;
	// A timer already finished or cleared has slot -1, so clearing it again returns false.
	if (!pState->CheckClass(pHandlers->m_pTimerClass, 0, false, &pTimer))
		return false;
	pState->ReturnBoolean(pHandlers->RemoveTimer(pTimer));
	return true;
}

}

// The () zero-fills both arrays, so every slot starts free and empty.
CTimerHandlers::CTimerHandlers(CScripting* pScripting) : m_pUsed(new uint8_t[CAPACITY]()), m_ppTimers(new CScriptTimer*[CAPACITY]())
{
	ReflectedNamespace* pGlobal = pScripting->GetGlobal();
	m_pTimerClass = pGlobal->NewClass("Timer", nullptr)->Doc("A timer from setTimeout, setInterval or setImmediate");
	pGlobal->RegisterFunction("setTimeout", "ci*", FunctionSetTimeout, this)->Doc("callback, milliseconds, ...arguments: any", "Timer?", "Calls the function once after the time, with the arguments", "setTimeout(function() { message(\"Ten seconds later\"); }, 10000);");
	pGlobal->RegisterFunction("setInterval", "ci*", FunctionSetInterval, this)->Doc("callback, milliseconds, ...arguments: any", "Timer?", "Calls the function every time the interval passes, with the arguments", "const timer = setInterval(function() { message(\"Every minute\"); }, 60000);");
	pGlobal->RegisterFunction("setImmediate", "c*", FunctionSetImmediate, this)->Doc("callback, ...arguments: any", "Timer?", "Calls the function once in the next frame");
	pGlobal->RegisterFunction("clearTimeout", "x", FunctionClearTimer, this)->Doc("timer: Timer", "bool", "Stops a timer");
	pGlobal->RegisterFunction("clearInterval", "x", FunctionClearTimer, this)->Doc("timer: Timer", "bool", "Stops a timer");
	pGlobal->RegisterFunction("clearImmediate", "x", FunctionClearTimer, this)->Doc("timer: Timer", "bool", "Stops a timer");
}

CTimerHandlers::~CTimerHandlers()
{
	// A null resource matches every timer, so every table reference is released.
	RemoveTimers(nullptr);
}

bool CTimerHandlers::AddTimer(CScriptTimer* pTimer)
{
	if (m_Count >= CAPACITY)
		return false;
	// First fit: freed low slots are reused before m_End grows.
	for (size_t slot = 0; slot < CAPACITY; ++slot)
	{
		if (m_pUsed[slot])
			continue;
		m_pUsed[slot] = 1;
		++m_Count;
		pTimer->AddRef();
		m_ppTimers[slot] = pTimer;
		pTimer->m_iSlot = static_cast<int32_t>(slot);
		m_End = std::max(m_End, slot + 1);
		return true;
	}
	return false;
}

bool CTimerHandlers::RemoveTimer(CScriptTimer* pTimer)
{
	if (!pTimer || pTimer->m_iSlot < 0 || static_cast<size_t>(pTimer->m_iSlot) >= CAPACITY)
		return false;
	size_t slot = static_cast<size_t>(pTimer->m_iSlot);
	// The slot must still hold this very timer, so a stale pointer whose slot was reused is
	// refused.
	if (!m_pUsed[slot] || m_ppTimers[slot] != pTimer)
		return false;
	m_pUsed[slot] = 0;
	m_ppTimers[slot] = nullptr;
	--m_Count;
	// Shrinks m_End past trailing free slots: with slots 0 and 3 used, clearing 3 leaves m_End at
	// 1.
	while (m_End > 0 && !m_pUsed[m_End - 1])
		--m_End;
	pTimer->m_iSlot = -1;
	pTimer->Release();
	return true;
}

void CTimerHandlers::RemoveTimers(CResource* pResource)
{
	for (size_t slot = 0; slot < m_End; ++slot)
		if (m_pUsed[slot] && (!pResource || m_ppTimers[slot]->m_pResource == pResource))
			RemoveTimer(m_ppTimers[slot]);
}

void CTimerHandlers::Update(double dElapsed)
{
	// m_End is read on every pass, so a timer a callback adds in a later slot gets this frame's
	// time too, and setImmediate can fire within the same Update.
	for (size_t slot = 0; slot < m_End; ++slot)
	{
		if (!m_pUsed[slot])
			continue;
		// Held across the call: the callback may clear this timer or any other.
		Strong<CScriptTimer> pTimer(m_ppTimers[slot]);
		pTimer->m_dElapsed += dElapsed;
		if (pTimer->m_dElapsed < pTimer->m_dInterval)
			continue;
		pTimer->m_pFunction->Call(pTimer->m_pArguments, nullptr);
		// Time beyond the interval is dropped rather than carried into the next period. If the
		// callback already cleared this timer, RemoveTimer below finds slot -1 and does nothing.
		pTimer->m_dElapsed = 0.0;
		if (pTimer->m_iRepetitions > 0 && --pTimer->m_iRepetitions == 0)
			RemoveTimer(pTimer);
	}
}

}

}
