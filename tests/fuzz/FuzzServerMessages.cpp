// Every client message, in any order and with any bytes, fed to a server in this process
// that has admitted one verified client (and sees join requests from a stranger).
#include "FuzzServerFixture.h"

using namespace FuzzServer;

namespace {

const uint32_t g_rgIds[] = {1, 3, 4, 6, 7, 10, 12, 16, 27, 31, 33, 149, 106, 132, 133, 154, 0, 34, 255};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static tFixture* pFixture = new tFixture();
	pFixture->m_Context.SetConsoleColours(false);
	pFixture->Admit(0);
	size_t at = 0;
	while (at + 3 <= size)
	{
		uint8_t selector = pData[at];
		uint16_t length;
		std::memcpy(&length, pData + at + 1, 2);
		at += 3;
		length = static_cast<uint16_t>(std::min<size_t>(length, size - at));
		// Bit 7 picks the stranger, which only join requests concern.
		int iPeer = selector & 0x80 ? 1 : 0;
		uint32_t uiId = g_rgIds[(selector & 0x7F) % (sizeof(g_rgIds) / sizeof(g_rgIds[0]))];
		pFixture->Feed(iPeer, uiId, pData + at, length);
		at += length;
		if (!pFixture->m_pServer->GetMachines().GetMachineFromPeer(&pFixture->m_Peers[0]))
			pFixture->Admit(0);
	}
	// Whatever happened, a streaming and a sync pass run over the result.
	pFixture->m_pServer->GetElementManager()->UpdateStreaming();
	pFixture->m_pServer->GetElementManager()->SendAllSync(PACKET_PRIORITY_LOW, 0);
	return 0;
}
