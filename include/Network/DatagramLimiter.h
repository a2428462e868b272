// Limits replies to connectionless datagrams (server queries): each address may have so many a
// second, and all addresses together so many bytes a second. Query replies are larger than
// queries, and a sender's address can be forged: without both limits the server would be a
// traffic amplifier for anyone. What is over the limits is dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "Engine/TokenBucket.h"

namespace Astrel3D {

class CDatagramLimiter
{
public:
	// Forged addresses are many: past this the quietest are forgotten.
	static constexpr size_t MAX_ADDRESSES = 65536;

	// Rates of 0 mean no limit.
	void Configure(uint32_t uiPerAddressRate, uint32_t uiPerAddressBurst, uint32_t uiBytesPerSecond)
	{
		m_uiRate = uiPerAddressRate;
		m_uiBurst = uiPerAddressBurst;
		m_uiBytesPerSecond = uiBytesPerSecond;
	}
	// True when a reply of the size may go to the address now.
	bool Allow(uint64_t ullAddress, size_t replyBytes, uint64_t ullNowMs);

	uint64_t GetAllowed() const { return m_ullAllowed; }
	uint64_t GetDropped() const { return m_ullDropped; }
	size_t GetTrackedAddresses() const { return m_Addresses.size(); }

private:
	struct tAddress
	{
		CTokenBucket m_Bucket;
		uint64_t m_ullLastMs = 0;
	};
	void Forget(uint64_t ullNowMs);

	uint32_t m_uiRate = 10;
	uint32_t m_uiBurst = 20;
	uint32_t m_uiBytesPerSecond = 1000000;
	std::unordered_map<uint64_t, tAddress> m_Addresses;
	// The byte budget of all replies together: its burst is one second's worth.
	double m_dBudget = 0;
	uint64_t m_ullBudgetMs = 0;
	bool m_bBudgetStarted = false;
	uint64_t m_ullAllowed = 0;
	uint64_t m_ullDropped = 0;
};

}
