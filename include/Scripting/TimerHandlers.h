// Script timers: setTimeout, setInterval and setImmediate, in a fixed table advanced once per
// frame by the main loop.
#pragma once

#include <cstdint>
#include <memory>

#include "Engine/AstrelArguments.h"

namespace Astrel3D {

class CFunction;
class CResource;
class CScripting;
class ReflectedClass;

namespace TimerHandlers {

class CTimerHandlers;

class CScriptTimer : public CBaseObject
{
public:
	CScriptTimer(CTimerHandlers* pOwner, CResource* pResource, CFunction* pFunction, double dInterval, int32_t iRepetitions);
	~CScriptTimer() override;
	ReflectedClass* GetReflectedClass() override;

	CTimerHandlers* m_pOwner;
	CResource* m_pResource;
	// -1 once removed: a later timer may take the slot.
	int32_t m_iSlot = -1;
	double m_dInterval;
	double m_dElapsed = 0.0;
	// Firings left; 0 or less: without end.
	int32_t m_iRepetitions;
	Strong<CArgumentArray> m_pArguments;
	Strong<CFunction> m_pFunction;
};

class CTimerHandlers
{
public:
	static constexpr size_t CAPACITY = 4096;

	// Registers the "Timer" class and the script functions into the facade.
	explicit CTimerHandlers(CScripting* pScripting);
	~CTimerHandlers();
	CTimerHandlers(const CTimerHandlers&) = delete;
	CTimerHandlers& operator=(const CTimerHandlers&) = delete;

	// Places the timer in the lowest free slot (the table holds a reference); false when full.
	bool AddTimer(CScriptTimer* pTimer);
	bool RemoveTimer(CScriptTimer* pTimer);
	// The resource's timers (every timer for null).
	void RemoveTimers(CResource* pResource);
	// Advances every timer by the elapsed seconds, firing those that are due.
	void Update(double dElapsed);
	size_t GetCount() const { return m_Count; }

	ReflectedClass* m_pTimerClass = nullptr;

private:
	size_t m_Count = 0;
	// One past the highest slot in use: walks stop there.
	size_t m_End = 0;
	std::unique_ptr<uint8_t[]> m_pUsed;
	std::unique_ptr<CScriptTimer*[]> m_ppTimers;
};

}

}
