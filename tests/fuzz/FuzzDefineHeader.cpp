// Definition headers from any bytes: the lexer and the enum parser.
#include <cstdint>

#include "Engine/DefineHandlers.h"

using namespace Astrel3D;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	CDefineHandlers defines;
	defines.Process(reinterpret_cast<const char*>(pData), size, "Fuzz.h");
	return 0;
}
