// How clients' messages are routed: one table a layer, one row an id, sorted by id. The core's
// table is in Server/BaseServerClients.cpp, the game server's in Server/GTAServerMessages.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// What the per-client limits guard, for their warnings and the metrics.
enum eLimitKind
{
	// A message no limit guards; the kinds below index the counters, so it stays out of their range.
	LIMIT_NONE = -1,
	LIMIT_CHAT,
	LIMIT_COMMANDS,
	LIMIT_KEYS,
	LIMIT_RELAYS,
	LIMIT_OVERSIZED,
	LIMIT_KIND_COUNT,
};

// Who may send a message, as the router checks it before the limit and the handler.
enum eMessageSender : uint8_t
{
	// A peer without a client record, and without a join waiting for its password check.
	SENDER_NEW_PEER,
	// A client that has not passed its file check yet (IsVerified false).
	SENDER_UNVERIFIED,
	// A client that passed its file check; every client of a server without one.
	SENDER_VERIFIED,
	// A verified client that has said it is ready (m_bJoined).
	SENDER_JOINED,
};

// For a message with no size of its own (script arguments): only the transport's limit holds.
constexpr size_t LARGEST_ANY = SIZE_MAX;

template <typename THandler>
struct tMessage
{
	uint32_t m_uiId;
	// Null for a message only the server sends: a client's copy is dropped after the checks.
	THandler m_pfnHandle;
	// The largest body a client's copy may have; a bigger one is dropped before anything parses it.
	size_t m_Largest;
	eMessageSender m_Sender;
	eLimitKind m_Limit;

	bool IsAccepted() const { return m_pfnHandle != nullptr; }
};

// A layer's rows; each table checks that they are sorted when it is compiled.
template <typename TRow>
class CMessageTable
{
public:
	template <size_t N>
	constexpr CMessageTable(const TRow (&rgRows)[N]) : m_pBegin(rgRows), m_pEnd(rgRows + N)
	{
	}

	const TRow* begin() const { return m_pBegin; }
	const TRow* end() const { return m_pEnd; }
	// The id's row, or null.
	const TRow* Find(uint32_t uiId) const
	{
		const TRow* pRow = std::lower_bound(m_pBegin, m_pEnd, uiId, [](const TRow& row, uint32_t uiKey) { return row.m_uiId < uiKey; });
		return pRow != m_pEnd && pRow->m_uiId == uiId ? pRow : nullptr;
	}

	// Ids strictly rising: the search above finds every row, and no id has two.
	template <size_t N>
	static constexpr bool IsSorted(const TRow (&rgRows)[N])
	{
		for (size_t i = 1; i < N; ++i)
			if (rgRows[i - 1].m_uiId >= rgRows[i].m_uiId)
				return false;
		return true;
	}

private:
	const TRow* m_pBegin;
	const TRow* m_pEnd;
};
