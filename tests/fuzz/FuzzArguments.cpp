// Script values in their stream form: arrays and maps of anything, then written and cloned.
#include <cstdint>

#include "Engine/AstrelArguments.h"

using namespace Astrel3D;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	if (size == 0)
		return 0;
	Strong<Stream> pStream = Adopt<Stream>(new CMemoryStream(pData + 1, size - 1));
	Strong<CArgument> pValue;
	if (pData[0] & 1)
		pValue.New(new CArgumentMap());
	else
		pValue.New(new CArgumentArray());
	if (pValue->Read(pStream))
	{
		Strong<CUnlimitedStream> pOut = Adopt(new CUnlimitedStream());
		pValue->Write(pOut);
		size_t valueSize = 0;
		pValue->GetSize(&valueSize);
		Strong<CArgument> pClone;
		pClone.New(pValue->Clone());
	}
	return 0;
}
