// Operating-system clock, sleep and shared-library functions.
#pragma once

#include <cstdint>

namespace Astrel3D {
namespace OS {

void Initialise();
uint64_t GetPerformanceCounter();
uint64_t GetPerformanceFrequency();
// Milliseconds since Initialise, truncated to 32 bits (wraps after 49.7 days).
uint32_t GetTicks();
// Milliseconds since Initialise without wrapping; schedules use this.
uint64_t GetTicks64();
// Milliseconds in a counter difference, exact and free of 64-bit overflow.
uint64_t CounterToMilliseconds(uint64_t ullCount, uint64_t ullFrequency);
void Delay(uint32_t uiMilliseconds);
// The calling thread's id, for GetThreadRunDelay.
int GetThreadId();
// Microseconds the thread (of this process) has spent ready to run but waiting for a core, in
// all; 0 where the kernel does not tell.
uint64_t GetThreadRunDelay(int iThreadId);
void* LoadObject(const char* szPath);
void* LoadFunction(void* pHandle, const char* szName);
void UnloadObject(void* pHandle);

}
}
