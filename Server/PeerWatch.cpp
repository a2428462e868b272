/*
 * Tracks each transport peer from connect through admission to readiness, counts open connections
 * per address, and finds peers that stay too long in a stage. Connect caps and counts an address.
 * Admitted and Ready move a peer forward. TakeExpired marks overdue peers expired but leaves them
 * in place, and Disconnect undoes the count.
 */
#include "Server/PeerWatch.h"

using namespace Astrel3D;

bool CPeerWatch::Connect(NetPeer pPeer, const std::string& strAddress, uint64_t ullNowMs)
{
	// Taking this reference inserts a zero entry for a new address, so the refusal path erases it
	// again and the map holds no zero counts.
	int& iCount = m_PerAddress[strAddress];
	if (m_iMaxPerAddress > 0 && iCount >= m_iMaxPerAddress)
	{
		if (iCount == 0)
			m_PerAddress.erase(strAddress);
		return false;
	}
	// A peer reused by the transport starts afresh.
	Disconnect(pPeer);
	// The entry is looked up again because Disconnect may have erased the one iCount referred to.
	++m_PerAddress[strAddress];
	m_Peers[pPeer] = {strAddress, ullNowMs, STAGE_CONNECTED};
	return true;
}

void CPeerWatch::Disconnect(NetPeer pPeer)
{
	auto it = m_Peers.find(pPeer);
	if (it == m_Peers.end())
		return;
	auto address = m_PerAddress.find(it->second.m_strAddress);
	if (address != m_PerAddress.end() && --address->second <= 0)
		m_PerAddress.erase(address);
	m_Peers.erase(it);
}

void CPeerWatch::Admitted(NetPeer pPeer, uint64_t ullNowMs)
{
	auto it = m_Peers.find(pPeer);
	if (it != m_Peers.end() && it->second.m_eStage == STAGE_CONNECTED)
		it->second = {it->second.m_strAddress, ullNowMs, STAGE_ADMITTED};
}

void CPeerWatch::Ready(NetPeer pPeer)
{
	auto it = m_Peers.find(pPeer);
	if (it != m_Peers.end() && it->second.m_eStage != STAGE_EXPIRED)
		it->second.m_eStage = STAGE_READY;
}

std::vector<NetPeer> CPeerWatch::TakeExpired(uint64_t ullNowMs)
{
	std::vector<NetPeer> expired;
	for (auto& entry : m_Peers)
	{
		tPeer& peer = entry.second;
		// A deadline of 0 skips the peer: ready and expired peers, and any stage whose configured
		// deadline is 0.
		uint64_t ullDeadline = peer.m_eStage == STAGE_CONNECTED ? m_ullJoinDeadlineMs : peer.m_eStage == STAGE_ADMITTED ? m_ullReadyDeadlineMs : 0;
		if (ullDeadline == 0 || ullNowMs < peer.m_ullSinceMs + ullDeadline)
			continue;
		peer.m_eStage = STAGE_EXPIRED;
		expired.push_back(entry.first);
	}
	return expired;
}

int CPeerWatch::GetAddressCount(const std::string& strAddress) const
{
	auto it = m_PerAddress.find(strAddress);
	return it == m_PerAddress.end() ? 0 : it->second;
}
