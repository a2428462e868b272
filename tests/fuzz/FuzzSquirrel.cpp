// Squirrel source from any bytes: compiled and, when it compiles, run under a tick budget and a
// memory limit.
#include <cstdint>
#include <string>

#include "Squirrel/SqStdLib.h"
#include "Squirrel/SqVM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	Squirrel::SqVM vm;
	vm.SetPrint([](const std::string&) {});
	vm.SetRunawayGuard(0, 20000);
	// Small enough that scripts reach it, so running out of memory mid-operation is fuzzed too.
	Squirrel::SqVM::SetMemoryLimit(32 << 20);
	Squirrel::RegisterMathLib(vm);
	Squirrel::RegisterStringLib(vm);
	Squirrel::RegisterBlobLib(vm);
	// Not the system library: fuzzed scripts must not touch files or run commands.
	vm.Run(std::string(reinterpret_cast<const char*>(pData), size), "fuzz.nut");
	return 0;
}
