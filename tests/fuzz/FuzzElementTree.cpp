// Element trees from any bytes: chunk containers (plain and compressed) and XML text.
#include <cstdint>
#include <memory>

#include "Engine/Chunk.h"

using namespace Astrel3D;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	Strong<Stream> pStream = Adopt<Stream>(new CMemoryStream(pData, size));
	std::unique_ptr<CElementChunk> pTree(CElementChunk::Load(pStream));
	if (pTree)
	{
		pTree->Attribute("src");
		pTree->FindElement("resource");
	}
	return 0;
}
