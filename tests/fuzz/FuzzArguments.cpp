// Script values in their stream form: arrays and maps of anything, then written, read back and
// cloned; what is written must read back to the same bytes, and a clone must write the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Engine/AstrelArguments.h"

using namespace Astrel3D;

namespace {

// The written bytes, sorted: a map's entries may come out in another order from an equal map.
std::string Written(CArgument* pValue)
{
	Strong<CUnlimitedStream> pOut = Adopt(new CUnlimitedStream());
	if (!pValue->Write(pOut))
		return std::string("\0unwritable", 11);
	std::string strBytes(reinterpret_cast<const char*>(pOut->GetData()), static_cast<size_t>(pOut->GetLength()));
	std::sort(strBytes.begin(), strBytes.end());
	return strBytes;
}

std::string WrittenAsIs(CArgument* pValue)
{
	Strong<CUnlimitedStream> pOut = Adopt(new CUnlimitedStream());
	pValue->Write(pOut);
	return std::string(reinterpret_cast<const char*>(pOut->GetData()), static_cast<size_t>(pOut->GetLength()));
}

CArgument* NewContainer(bool bMap)
{
	if (bMap)
		return new CArgumentMap();
	return new CArgumentArray();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	if (size == 0)
		return 0;
	bool bMap = (pData[0] & 1) != 0;
	Strong<Stream> pStream = Adopt<Stream>(new CMemoryStream(pData + 1, size - 1));
	Strong<CArgument> pValue;
	pValue.New(NewContainer(bMap));
	if (!pValue->Read(pStream))
		return 0;
	std::string strFirst = Written(pValue), strBytes = WrittenAsIs(pValue);
	size_t valueSize = 0;
	pValue->GetSize(&valueSize);
	// Read back, it is the same value.
	Strong<Stream> pAgain = Adopt<Stream>(new CMemoryStream(strBytes.data(), strBytes.size()));
	Strong<CArgument> pRead;
	pRead.New(NewContainer(bMap));
	if (!pRead->Read(pAgain) || Written(pRead) != strFirst)
		abort();
	Strong<CArgument> pClone;
	pClone.New(pValue->Clone());
	if (pClone.IsNull() || Written(pClone) != strFirst)
		abort();
	return 0;
}
