// What arrives over WebSocket from any bytes: remote console frames (marker, packet header,
// login and command messages) and the server listing's messages.
#include "FuzzServerFixture.h"

#include "Server/MasterlistAnnouncer.h"
#include "Server/RConServer.h"

using namespace FuzzServer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static tFixture* s_pFixture = new tFixture();
	static CRConServer* s_pRCon = new CRConServer(s_pFixture->m_pServer.get());
	static CMasterlistAnnouncer* s_pListing = new CMasterlistAnnouncer(s_pFixture->m_pServer.get());
	if (size == 0)
		return 0;
	// The first byte picks the side; no connection exists, so answers go nowhere.
	if (pData[0] & 1)
		s_pRCon->OnMessage(nullptr, pData + 1, size - 1);
	else
		s_pListing->OnMessage(nullptr, pData + 1, size - 1);
	return 0;
}
