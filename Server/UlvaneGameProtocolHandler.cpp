/*
 * Answers UDP server-state queries from a locked snapshot of server info. UpdateResponse copies a
 * CKVRServerInfo into m_Snapshot, cutting texts to 255 bytes and each list to MAX_ENTRIES.
 * ReceiveDatagram accepts datagrams starting 0xFF 0xFF, has BuildReply parse the request and
 * encode the requested sections from the snapshot under the same lock, then sends the reply only
 * if the limiter allows it for that sender's IPv4 address and reply size. Configure sets the
 * enable flag and the limiter's rates.
 */
#include "Server/UlvaneGameProtocolHandler.h"

#include <cstring>

#include "Engine/OS.h"

using namespace Astrel3D;

namespace {

const uint8_t QUERY_HEADER[6] = {0xFF, 0xFF, 'K', 'V', 'R', 0};
constexpr uint8_t QUERY_VERSION = 1;
constexpr uint8_t REQUEST_STATE = 1;
constexpr uint8_t REPLY_STATE = 0x81;
constexpr uint8_t REPLY_SHORT = 0x80;
// Snapshot texts hold 255 bytes; a string on the wire at most 254.
constexpr size_t TEXT_CAPACITY = 255;
// The length byte stores length plus one for the trailing zero, so 254 is the longest text whose
// prefix still fits in a uint8_t.
constexpr size_t WIRE_TEXT = 254;

enum eSections : uint8_t
{
	SECTION_INFO = 1,
	SECTION_PLAYERS = 2,
	SECTION_EXTRA = 4,
	SECTION_RULES = 8,
};

std::string Cut(const std::string& str, size_t capacity)
{
	return str.size() > capacity ? str.substr(0, capacity) : str;
}

// Matches exactly what WriteString emits, so the size checks in BuildReply are precise: "abc"
// costs 5 bytes.
size_t WireStringSize(const std::string& str)
{
	return 2 + std::min(str.size(), WIRE_TEXT);
}

void WriteString(std::vector<uint8_t>& out, const std::string& str)
{
	size_t length = std::min(str.size(), WIRE_TEXT);
	// For "abc" this writes 4, 'a', 'b', 'c', 0.
	out.push_back(static_cast<uint8_t>(length + 1));
	out.insert(out.end(), str.begin(), str.begin() + static_cast<std::ptrdiff_t>(length));
	out.push_back(0);
}

// Reads request fields in order; any missing field ends the parse.
struct tCursor
{
	const uint8_t* m_p;
	size_t m_Left;
	bool Byte(uint8_t* pOut)
	{
		if (m_Left == 0)
			return false;
		*pOut = *m_p++;
		--m_Left;
		return true;
	}
};

}

void CUlvaneGameProtocolHandler::UpdateResponse(const CKVRServerInfo& info)
{
	CScopedLock lock(m_Lock);
	m_Snapshot.m_ucGameId = info.m_ucGameId;
	m_Snapshot.m_strProduct = Cut(info.m_strProduct, TEXT_CAPACITY);
	m_Snapshot.m_bHasPassword = info.m_bHasPassword;
	m_Snapshot.m_strServerName = Cut(info.m_strServerName, TEXT_CAPACITY);
	m_Snapshot.m_strGameMode = Cut(info.m_strGameMode, TEXT_CAPACITY);
	m_Snapshot.m_strMapName = Cut(info.m_strMapName, TEXT_CAPACITY);
	m_Snapshot.m_ucPlayerCount = info.m_ucPlayerCount;
	m_Snapshot.m_ucMaxPlayers = info.m_ucMaxPlayers;
	m_Snapshot.m_Players.clear();
	for (size_t i = 0; i < info.m_Players.size() && i < MAX_ENTRIES; ++i)
		m_Snapshot.m_Players.emplace_back(info.m_Players[i].first, Cut(info.m_Players[i].second, TEXT_CAPACITY));
	m_Snapshot.m_Rules.clear();
	for (size_t i = 0; i < info.m_Rules.size() && i < MAX_ENTRIES; ++i)
		m_Snapshot.m_Rules.emplace_back(Cut(info.m_Rules[i].first, TEXT_CAPACITY), Cut(info.m_Rules[i].second, TEXT_CAPACITY));
}

bool CUlvaneGameProtocolHandler::BuildReply(const uint8_t* pData, size_t length, std::vector<uint8_t>& reply)
{
	if (length < sizeof(QUERY_HEADER) || std::memcmp(pData, QUERY_HEADER, sizeof(QUERY_HEADER)) != 0)
		return false;
	tCursor request = {pData + sizeof(QUERY_HEADER), length - sizeof(QUERY_HEADER)};
	uint8_t ucVersion, ucType;
	if (!request.Byte(&ucVersion) || ucVersion != QUERY_VERSION || !request.Byte(&ucType))
		return false;
	uint8_t ucSections = 0, ucInfoMask = 0, ucPlayerMask = 0, ucIgnored;
	// A state request carries, in order: the section byte, an info mask if SECTION_INFO is set,
	// one ignored byte if SECTION_EXTRA is set, then a player mask and, when that mask has 0x40,
	// one more ignored byte. Any other type reads nothing further and gets the short reply.
	if (ucType == REQUEST_STATE)
	{
		if (!request.Byte(&ucSections))
			return false;
		if ((ucSections & SECTION_INFO) && !request.Byte(&ucInfoMask))
			return false;
		if ((ucSections & SECTION_EXTRA) && !request.Byte(&ucIgnored))
			return false;
		if (ucSections & SECTION_PLAYERS)
		{
			if (!request.Byte(&ucPlayerMask))
				return false;
			if ((ucPlayerMask & 0x40) && !request.Byte(&ucIgnored))
				return false;
		}
	}

	// Every reply echoes the header and version.
	reply.assign(QUERY_HEADER, QUERY_HEADER + sizeof(QUERY_HEADER));
	reply.push_back(QUERY_VERSION);
	if (ucType != REQUEST_STATE)
	{
		reply.push_back(REPLY_SHORT);
		return true;
	}
	reply.push_back(REPLY_STATE);

	// The lock is taken only after the short-reply path, guarding the snapshot against a
	// concurrent UpdateResponse.
	CScopedLock lock(m_Lock);
	const CKVRServerInfo& s = m_Snapshot;
	reply.push_back(s.m_ucGameId);
	// Unknown section bits are dropped, so the echoed byte names exactly the sections that follow.
	ucSections &= 0x0F;
	reply.push_back(ucSections);
	if (ucSections & SECTION_INFO)
	{
		ucInfoMask &= 0x7F;
		reply.push_back(ucInfoMask);
		if (ucInfoMask & 0x01)
			WriteString(reply, s.m_strProduct);
		if (ucInfoMask & 0x02)
			reply.push_back(s.m_bHasPassword ? 5 : 4);
		if (ucInfoMask & 0x04)
			WriteString(reply, s.m_strServerName);
		if (ucInfoMask & 0x08)
			WriteString(reply, s.m_strGameMode);
		if (ucInfoMask & 0x10)
			WriteString(reply, s.m_strMapName);
		if (ucInfoMask & 0x20)
			reply.push_back(s.m_ucPlayerCount);
		if (ucInfoMask & 0x40)
			reply.push_back(s.m_ucMaxPlayers);
	}
	if (ucSections & SECTION_EXTRA)
		reply.push_back(0);

	// Lists are cut where the next entry would not fit in one datagram; the counts say what was sent.
	size_t reserved = (ucSections & SECTION_RULES) ? 1 : 0;
	// One byte is held back for the rules count when rules were requested, so players cannot fill
	// the last byte.
	if (ucSections & SECTION_PLAYERS)
	{
		// Placeholder count, overwritten after the loop with the number of entries actually
		// written.
		size_t countAt = reply.size();
		reply.push_back(0);
		ucPlayerMask &= 3;
		size_t sent = 0;
		// With no players only the zero count is sent; the mask byte is omitted.
		if (!s.m_Players.empty())
		{
			reply.push_back(ucPlayerMask);
			for (const auto& player : s.m_Players)
			{
				size_t entrySize = ((ucPlayerMask & 1) ? 1 : 0) + ((ucPlayerMask & 2) ? WireStringSize(player.second) : 0);
				// The count is a single byte, so at most 255 entries go out even if more would
				// fit.
				if (sent == 255 || reply.size() + entrySize + reserved > MAX_REPLY_SIZE)
					break;
				if (ucPlayerMask & 1)
					reply.push_back(player.first);
				if (ucPlayerMask & 2)
					WriteString(reply, player.second);
				++sent;
			}
		}
		reply[countAt] = static_cast<uint8_t>(sent);
	}
	if (ucSections & SECTION_RULES)
	{
		size_t countAt = reply.size();
		reply.push_back(0);
		size_t sent = 0;
		for (const auto& rule : s.m_Rules)
		{
			size_t entrySize = WireStringSize(rule.first) + WireStringSize(rule.second);
			// No reserve here, since nothing follows the rules.
			if (sent == 255 || reply.size() + entrySize > MAX_REPLY_SIZE)
				break;
			WriteString(reply, rule.first);
			WriteString(reply, rule.second);
			++sent;
		}
		reply[countAt] = static_cast<uint8_t>(sent);
	}
	return true;
}

bool CUlvaneGameProtocolHandler::ReceiveDatagram(CENetSocket* pSocket)
{
	size_t length = 0;
	const uint8_t* pData = pSocket ? pSocket->GetData(&length) : nullptr;
	// Returns false for anything else; every 0xFF 0xFF datagram returns true, whether or not a
	// reply is sent.
	if (!pData || length < 2 || pData[0] != 0xFF || pData[1] != 0xFF)
		return false;
	if (!m_bEnabled)
		return true;
	std::vector<uint8_t> reply;
	// The limiter is consulted only for a well-formed request and is charged with the reply's
	// size.
	if (BuildReply(pData, length, reply) && m_Limiter.Allow(pSocket->GetSenderAddress().m_uiIPv4, reply.size(), OS::GetTicks64()))
		pSocket->Send(reply.data(), reply.size());
	return true;
}

void CUlvaneGameProtocolHandler::Configure(bool bEnabled, uint32_t uiPerAddressRate, uint32_t uiPerAddressBurst, uint32_t uiBytesPerSecond)
{
	m_bEnabled = bEnabled;
	m_Limiter.Configure(uiPerAddressRate, uiPerAddressBurst, uiBytesPerSecond);
}
