// Server browser datagrams against a filled snapshot.
#include <cstdint>
#include <vector>

#include "Server/UlvaneGameProtocolHandler.h"

// Built once; every input reuses the same snapshot.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static CUlvaneGameProtocolHandler* pHandler = [] {
		CUlvaneGameProtocolHandler* p = new CUlvaneGameProtocolHandler();
		CKVRServerInfo info;
		info.m_strProduct = "Zorvik";
		info.m_strServerName = std::string(300, 's');
		for (int i = 0; i < 255; ++i)
			info.m_Players.emplace_back(static_cast<uint8_t>(i), std::string(static_cast<size_t>(i), 'p'));
		// Key lengths run from 0 to 299, so an empty rule name sits alongside long ones.
		for (int i = 0; i < 300; ++i)
			info.m_Rules.emplace_back(std::string(static_cast<size_t>(i % 300), 'k'), "v");
		p->UpdateResponse(info);
		return p;
	}();
	std::vector<uint8_t> reply;
	// Inputs that build no reply pass; a reply past the size limit traps.
	if (pHandler->BuildReply(pData, size, reply) && reply.size() > CUlvaneGameProtocolHandler::MAX_REPLY_SIZE)
		__builtin_trap();
	return 0;
}
