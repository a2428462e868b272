// The packet header and every primitive read of the binary reader.
#include <cstdint>
#include <string>

#include "Engine/BinaryReader.h"

using namespace Astrel3D;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	Strong<Stream> pStream = Adopt<Stream>(new CMemoryStream(pData, size));
	uint32_t uiId = 0;
	ReadPacketHeader(pStream, &uiId);
	pStream->Rewind();
	CBinaryReader reader(pStream);
	// The first byte picks the reads, so inputs reach every mix of them.
	uint8_t selector = 0;
	reader.ReadUInt8(&selector);
	for (int i = 0; i < 64 && reader.GetRemaining() > 0; ++i)
	{
		switch ((selector + i) % 8)
		{
		case 0: { uint32_t v; reader.Read7BitEncodedInt(&v); break; }
		case 1: { std::string s; reader.ReadString(s, 4096); break; }
		case 2: { char* p = reader.ReadString(); delete[] p; break; }
		case 3: { CVector3D v; reader.ReadVector3D(&v); break; }
		case 4: { uint64_t v; reader.ReadUInt64(&v); break; }
		case 5: { uint16_t v[3]; reader.ReadUInt16(v, 3); break; }
		case 6: { bool b; reader.ReadBoolean(&b); break; }
		default: { double d; reader.ReadDouble(&d); break; }
		}
		// Seeks of any size stay inside the window.
		if (i % 5 == 4)
			pStream->Seek(static_cast<int64_t>(selector) - 128, SEEK_ORIGIN_CURRENT);
	}
	return 0;
}
