/*
 * Keeps a fixed-capacity slot table of networked elements, with id and name lookups, and decides
 * which elements each joined client is told about, sending it create, destroy and sync records.
 * Registration takes the lowest free slot and, for local elements when machines and transport are
 * set, an id; DestroyObject undoes this and, on a server, broadcasts the removal. Stream passes
 * optionally build a grid index, then for each due client batch create records, drop far-away
 * elements and finally hand out syncers. Sync passes start a round in which each element's record
 * is written at most once into a shared buffer, then pick each client's due elements by
 * distance-based period and budget and pack them into datagram-sized batches, possibly on a worker
 * pool. Per-client created bits in m_CreatedBits let these passes walk only what a client has, and
 * incoming client messages are checked against their sender before anything changes.
 */
#include "Multiplayer/NetObjectMgr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"

namespace Astrel3D {

// Record lengths are 16-bit: a record that does not fit is left out rather than misframed.
static constexpr size_t MAX_RECORD_LENGTH = 0xFFFF;
// A sync batch is sent on before it outgrows one datagram: a lost datagram then costs only its own
// records, and nothing is fragmented.
static constexpr uint64_t SYNC_BATCH_BYTES = 1200;

// A grid coordinate as an index from 0 to size - 1, whatever the value (NaN and infinities too).
static size_t ClampCell(double value, int size)
{
	// The negated test sends zero, negatives and NaN to cell 0 in one comparison.
	if (!(value > 0.0))
		return 0;
	double last = static_cast<double>(size - 1);
	// The cast happens only once the value is below the last index, so infinities clamp too; for
	// example size 3 gives last 2, so 3.7 becomes 2 and 1.9 becomes 1.
	return static_cast<size_t>(value < last ? value : last);
}

// The slot arrays and created bits start all zero, CLIENT_WORDS words per client; worker 0 is the
// main thread's, used by SendSync and by passes run without the pool.
CNetObjectMgr::CNetObjectMgr(CNetMachines* pMachines, CNetCompatibilityShim* pTransport)
	: m_pTransport(pTransport), m_pNetMachines(pMachines), m_pSlotUsed(new uint8_t[CAPACITY]()),
	  m_ppSlots(new CNetObject*[CAPACITY]()), m_pScratch(Adopt(new CUnlimitedStream())),
	  m_SyncWorkers(1), m_SyncLastSent(CNetObject::MAX_CLIENTS), m_CreatedBits(static_cast<size_t>(CNetObject::MAX_CLIENTS) * CLIENT_WORDS, 0)
{
	// The machines get a pointer back to this registry, cleared again in the destructor.
	if (m_pNetMachines)
		m_pNetMachines->m_pNetObjectMgr = this;
}

CNetObjectMgr::~CNetObjectMgr()
{
	// Destruction here is not forced, so an element whose handler refuses, or that cannot be
	// deleted, stays in its slot for the second loop.
	for (size_t slot = 0; slot < CAPACITY; ++slot)
		if (m_pSlotUsed[slot])
			DestroyObject(m_ppSlots[slot], true, false);
	// Anything a handler kept alive is released all the same.
	for (size_t slot = 0; slot < CAPACITY; ++slot)
	{
		if (m_pSlotUsed[slot])
		{
			CNetObject* pObject = m_ppSlots[slot];
			m_pSlotUsed[slot] = 0;
			pObject->SetId(-1);
			// Scripts may hold it past this registry: it must not reach back here when it goes.
			pObject->m_pNetObjectMgr = nullptr;
			pObject->Release();
		}
	}
	// Cleared only while it still points here, so another registry attached to the same machines
	// keeps its link.
	if (m_pNetMachines && m_pNetMachines->m_pNetObjectMgr == this)
		m_pNetMachines->m_pNetObjectMgr = nullptr;
}

CNetObject* CNetObjectMgr::GetObjectById(int32_t iId) const
{
	// Unregistered elements carry id -1, which would otherwise be looked up.
	if (iId < 0)
		return nullptr;
	auto it = m_IdTable.find(iId);
	return it == m_IdTable.end() ? nullptr : it->second;
}

CNetObject* CNetObjectMgr::GetObjectByName(const std::string& strName) const
{
	auto it = m_NameTable.find(strName);
	return it == m_NameTable.end() ? nullptr : it->second;
}

void CNetObjectMgr::NoteCreatedFor(uint64_t slot, int iClient, bool bCreated)
{
	// Out-of-range slots and clients are ignored rather than written past the bit table.
	if (slot >= CAPACITY || iClient < 0 || iClient >= CNetObject::MAX_CLIENTS)
		return;
	uint64_t& word = m_CreatedBits[static_cast<size_t>(iClient) * CLIENT_WORDS + slot / 64];
	uint64_t bit = 1ull << (slot % 64);
	if (bCreated && !(word & bit))
	{
		// Its first record comes at its first phase round from the next pass on.
		std::vector<uint32_t>& lastSent = m_SyncLastSent[static_cast<size_t>(iClient)];
		// SendSyncInRound skips any slot beyond this client's lastSent, so this growth is what
		// lets a newly created element be synced; growing to GetSlotEnd spares a resize for each
		// later slot in that range.
		if (lastSent.size() <= slot)
			lastSent.resize(std::max<size_t>(slot + 1, GetSlotEnd()));
		lastSent[slot] = m_rguiSyncPasses[iClient];
	}
	// Clearing leaves lastSent alone; it is set afresh on the next 0-to-1 change.
	word = bCreated ? (word | bit) : (word & ~bit);
}

void CNetObjectMgr::EnterId(int32_t iId, CNetObject* pObject)
{
	m_IdTable[iId] = pObject;
}

void CNetObjectMgr::EraseId(int32_t iId)
{
	m_IdTable.erase(iId);
}

void CNetObjectMgr::EnterName(const std::string& strName, CNetObject* pObject)
{
	m_NameTable[strName] = pObject;
}

void CNetObjectMgr::EraseName(const std::string& strName)
{
	m_NameTable.erase(strName);
}

bool CNetObjectMgr::RegisterNetObject(CNetObject* pObject)
{
	if (!pObject)
		return false;
	// A second registration changes nothing and still counts as success.
	if (pObject->HasFlag(NETFLAG_REGISTERED))
		return true;
	// m_uiFirstFree is kept at or below the lowest free slot: registration moves it up past used
	// slots, and DestroyObject moves it down when it frees one below it.
	size_t slot = m_uiFirstFree;
	while (slot < CAPACITY && m_pSlotUsed[slot])
		++slot;
	m_uiFirstFree = slot;
	// A full table returns false with the hint left at CAPACITY until a slot is freed.
	if (slot == CAPACITY)
		return false;
	m_pSlotUsed[slot] = 1;
	// m_SlotWords covers the highest slot ever used and never shrinks; slot 70, for example, needs
	// 70 / 64 + 1 = 2 words, and the created-bit walks stop there.
	m_SlotWords = std::max(m_SlotWords, static_cast<size_t>(slot / 64 + 1));
	m_ppSlots[slot] = pObject;
	++m_uiCount;
	// A count of registrations ever made, not live ones: the stream index compares it to learn
	// whether anything was registered after it was built.
	++m_uiRegistrations;
	pObject->SetFlag(NETFLAG_REGISTERED, true);
	pObject->m_uiSlot = slot;

	if (pObject->IsLocal() && m_pNetMachines && m_pTransport)
	{
		int32_t iId = m_iNextId;
		// Ids run from 1 up; an m_iNextId of 0 (reset when the id table empties) or one past 32767
		// restarts at 1, and ids still in the table are stepped over.
		if (iId < 1 || iId > 32767)
			iId = 1;
		while (m_IdTable.count(iId))
			iId = iId == INT32_MAX ? 1 : iId + 1;
		pObject->SetId(iId);
		m_iNextId = iId + 1;
	}
	// The registry holds its own reference, given back in DestroyObject or in the destructor.
	pObject->AddRef();
	// Counts registered elements that came in waiting for a parent id; at zero the orphan scan
	// below is skipped.
	if (pObject->m_iPendingParentId != -1)
		++m_uiPendingParents;
	// A name given before registration enters the table now.
	if (pObject->HasName())
		EnterName(pObject->GetName(), pObject);
	pObject->OnCreated();

	// A remote element is attached to its parent if that is already registered, and any registered
	// element waiting for this one's id is attached to it, so parent and child can arrive in
	// either order.
	if (!pObject->IsLocal())
	{
		if (pObject->m_iPendingParentId != -1)
			if (CNetObject* pParent = GetObjectById(pObject->m_iPendingParentId))
				pObject->SetParent(pParent);
		for (size_t i = 0; m_uiPendingParents > 0 && i < GetSlotEnd(); ++i)
			if (m_pSlotUsed[i] && m_ppSlots[i]->m_iPendingParentId == pObject->GetId() && m_ppSlots[i] != pObject)
				m_ppSlots[i]->SetParent(pObject);
	}
	return true;
}

// The second parameter is ignored. NETFLAG_DELETING stops a handler from destroying the same
// element again while this call runs.
bool CNetObjectMgr::DestroyObject(CNetObject* pObject, bool, bool bForce)
{
	if (!pObject || pObject->HasFlag(NETFLAG_DELETING) || !pObject->CanBeDeleted())
		return false;
	// Keeps the element alive through handlers that may drop other references to it.
	Strong<CNetObject> pHold(pObject);
	pObject->SetFlag(NETFLAG_DELETING, true);
	bool bAllowed = OnElementDestroy(pObject);
	// For a local element, OnDestroying runs only when forced or allowed by OnElementDestroy; a
	// remote one always gets it.
	if (!pObject->IsLocal() || bForce || bAllowed)
		pObject->OnDestroying();

	// On a server a remote element goes regardless of the handler: every client is told with a
	// one-entry destroy message and all its created bits are cleared.
	if (!pObject->IsLocal() && m_bServer)
	{
		Strong<Packet> pPacket = Adopt(new Packet(PACKET_ELEMENT_DESTROYED));
		CBinaryWriter writer(pPacket);
		writer.WriteUInt16(1);
		writer.WriteInt32(pObject->GetId());
		SendEveryonePacket(pPacket);
		for (int i = 0; i < CNetObject::MAX_CLIENTS; ++i)
			pObject->SetCreatedFor(i, false);
	}
	else if (!bForce && !bAllowed)
	{
		// Refused and not forced: the deleting flag is undone so a later attempt can proceed.
		pObject->SetFlag(NETFLAG_DELETING, false);
		return false;
	}
	// Never registered: nothing else to undo, and the deleting flag stays set.
	if (!pObject->HasFlag(NETFLAG_REGISTERED))
		return true;

	if (m_pNetMachines)
	{
		// A machine whose player is this element loses it before the element is taken apart.
		for (int i = 0; i < MAX_MACHINES; ++i)
		{
			CNetMachine* pMachine = m_pNetMachines->MachineAt(i);
			if (pMachine && pMachine->m_pPlayer.GetPointer() == pObject)
				pMachine->SetPlayer(nullptr);
		}
	}
	OnElementRemoved(pObject);
	pObject->m_Data.Clear();
	pObject->Remove();
	pObject->SetId(-1);
	for (int i = 0; i < CNetObject::MAX_CLIENTS; ++i)
		pObject->ResetClientState(i);
	size_t slot = static_cast<size_t>(pObject->m_uiSlot);
	// The slot is freed only if it still holds this element, so a stale m_uiSlot cannot empty
	// another element's slot.
	if (slot < CAPACITY && m_pSlotUsed[slot] && m_ppSlots[slot] == pObject)
	{
		m_pSlotUsed[slot] = 0;
		m_ppSlots[slot] = nullptr;
		--m_uiCount;
		if (slot < m_uiFirstFree)
			m_uiFirstFree = slot;
		if (pObject->m_iPendingParentId != -1 && m_uiPendingParents > 0)
			--m_uiPendingParents;
	}
	pObject->SetFlag(NETFLAG_REGISTERED, false);
	// Drops the registry's reference; pHold keeps the element alive until return.
	pObject->Release();
	// Once no ids remain, the next local registration starts again at 1.
	if (m_IdTable.empty())
		m_iNextId = 0;
	return true;
}

int32_t CNetObjectMgr::GetClientDimension(CNetMachine* pClient)
{
	CNetObject* pPlayer = pClient ? pClient->GetPlayer() : nullptr;
	// -1 stands for no client or no player.
	return pPlayer ? pPlayer->GetEffectiveDimension() : -1;
}

// Takes the player's dimension and position once, so per-element tests in a pass do not ask the
// player again; without a player the dimension is -1 and there is no position.
CNetObjectMgr::tViewer CNetObjectMgr::MakeViewer(CNetMachine* pClient)
{
	tViewer viewer;
	viewer.m_pClient = pClient;
	CNetObject* pPlayer = pClient ? pClient->GetPlayer() : nullptr;
	viewer.m_iDimension = pPlayer ? pPlayer->GetEffectiveDimension() : -1;
	viewer.m_bHasPosition = pPlayer && pPlayer->GetPosition(&viewer.m_Position);
	return viewer;
}

// The same distance as CNetObject::GetDistanceToMachine, with the player's position taken once.
bool CNetObjectMgr::DistanceTo(CNetObject* pObject, const tViewer& viewer, float* pDistance)
{
	CVector3D position;
	// Either side without a position gives no distance, and the caller decides what that means.
	if (!viewer.m_bHasPosition || !pObject->GetPosition(&position))
		return false;
	float dx = position.x - viewer.m_Position.x, dy = position.y - viewer.m_Position.y, dz = position.z - viewer.m_Position.z;
	*pDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
	return true;
}

bool CNetObjectMgr::MayExistFor(CNetObject* pObject, const tViewer& viewer)
{
	// An element on all dimensions passes any viewer's dimension; otherwise they must match
	// exactly.
	if (!pObject->HasFlag(NETFLAG_ON_ALL_DIMENSIONS) && pObject->GetEffectiveDimension() != viewer.m_iDimension)
		return false;
	return pObject->HasFlag(NETFLAG_NETWORKED) && pObject->CanExistForMachine(viewer.m_pClient);
}

bool CNetObjectMgr::StreamInTest(CNetObject* pObject, const tViewer& viewer)
{
	CNetMachine* pClient = viewer.m_pClient;
	if (!MayExistFor(pObject, viewer))
		return false;
	// The syncer of an element flagged to always exist for it skips the distance test.
	bool bSyncerKeeps = pObject->GetSyncer() == pClient && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER);
	if (pObject->HasFlag(NETFLAG_DISTANCE_STREAMING) && !bSyncerKeeps)
	{
		float fDistance;
		// The distance must be strictly below the stream-in distance, and a missing position or
		// NaN distance fails; MustStreamOut uses the stream-out distance instead, so with in 300
		// and out 350 an element created at 299 stays until it is past 350.
		if (!DistanceTo(pObject, viewer, &fDistance) || !(fDistance < pObject->m_fStreamInDistance))
			return false;
	}
	// Last, the stream-in handler may still refuse.
	return OnElementStreamIn(pObject, pClient);
}

bool CNetObjectMgr::OnStreamObjectInForClient(CNetObject* pObject, CNetMachine* pClient)
{
	// Builds a viewer for one test; passes reuse one viewer for many elements instead.
	return StreamInTest(pObject, MakeViewer(pClient));
}

bool CNetObjectMgr::WriteRecord(Stream* pBatch, CNetObject* pObject, bool bCreate)
{
	if (!BuildRecord(pObject, bCreate))
		return false;
	AppendRecord(pBatch);
	return true;
}

void CNetObjectMgr::AppendRecord(Stream* pBatch)
{
	// Expects the record BuildRecord left in the scratch stream; its length was checked there, so
	// the 16-bit cast is exact.
	CUnlimitedStream* pRecord = m_pScratch;
	CBinaryWriter writer(pBatch);
	writer.WriteUInt16(static_cast<uint16_t>(pRecord->GetLength()));
	writer.Write(pRecord->GetData(), static_cast<size_t>(pRecord->GetLength()));
}

bool CNetObjectMgr::BuildRecord(CNetObject* pObject, bool bCreate)
{
	// Each record goes to the scratch buffer first, to learn its length.
	CUnlimitedStream* pRecord = m_pScratch;
	pRecord->Clear();
	// The create part is written only for create records; a failing writer stops the chain and
	// nothing is sent.
	bool bWritten = pObject->WriteIdentifier(pRecord) && (!bCreate || pObject->WriteCreatePacket(pRecord)) &&
		pObject->WriteSyncPacket(pRecord);
	if (!bWritten)
		return false;
	if (pRecord->GetLength() > MAX_RECORD_LENGTH)
	{
		if (GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("Element %i is too large to send (%llu bytes); skipped.", pObject->GetId(),
				static_cast<unsigned long long>(pRecord->GetLength()));
		return false;
	}
	return true;
}

// Starts a batch in the reused batch packet: the header and a place for the count.
// The transport copies what it sends, so the packet can be refilled at once.
Packet* CNetObjectMgr::StartBatch(uint32_t uiId, Strong<Packet>& pReused)
{
	// The packet is reused only while nothing else holds it; otherwise a fresh one replaces it,
	// leaving the other holder's copy untouched.
	if (pReused.IsNull() || pReused->GetRefCount() > 1)
		pReused.New(new Packet());
	pReused->Clear();
	CBinaryWriter writer(pReused);
	writer.WriteUInt32(PACKET_MAGIC);
	writer.WriteUInt32(uiId);
	writer.WriteUInt16(0);
	return pReused;
}

// Writes the batch's record count into the two bytes reserved after the header.
static void FinishBatch(Packet* pPacket, uint16_t usCount)
{
	// The count sits right after the header, so StartBatch's zero placeholder is overwritten;
	// seeking back to the end lets further writes append.
	pPacket->Seek(static_cast<int64_t>(PACKET_HEADER_SIZE), SEEK_ORIGIN_BEGIN);
	CBinaryWriter(pPacket).WriteUInt16(usCount);
	pPacket->Seek(0, SEEK_ORIGIN_END);
}

void CNetObjectMgr::CreateFromSlot(const tViewer& viewer, size_t slot, int32_t iTypeMask, Packet* pBatch, uint16_t& usCount,
	bool& bPlayerCreated, CNetObject* pPlayer)
{
	if (!m_pSlotUsed[slot])
		return;
	CNetMachine* pClient = viewer.m_pClient;
	CNetObject* pObject = m_ppSlots[slot];
	// Local elements, ones this client already has, other types and ones failing the stream-in
	// test are left out.
	if (pObject->IsLocal() || pObject->IsCreatedFor(pClient->m_iIndex) || !pObject->IsType(iTypeMask) ||
		!StreamInTest(pObject, viewer))
		return;
	if (!pObject->GetSyncer() && !pObject->HasFlag(NETFLAG_FORCED_SYNCER))
	{
		// An element that cannot be sent is skipped before it gets a syncer, so nobody hears of one.
		if (!BuildRecord(pObject, true))
			return;
		// The client becomes syncer before its record is appended, because the record names the
		// syncer; AppendCreateRecord sees the changed syncer and writes the record again.
		pObject->SetSyncer(pClient, false);
	}
	if (!AppendCreateRecord(pObject, slot, pBatch))
		return;
	pObject->SetCreatedFor(pClient->m_iIndex, true);
	++usCount;
	// Remembered so the player is sent only after the batch that creates it.
	bPlayerCreated = bPlayerCreated || pObject == pPlayer;
}

uint32_t CNetObjectMgr::KeepRecord(CNetObject* pObject, bool bCreate, std::vector<uint8_t>& records)
{
	if (!BuildRecord(pObject, bCreate))
		return SYNC_UNSENDABLE;
	// BuildRecord bounded the length by MAX_RECORD_LENGTH, so it fits in 16 bits.
	uint16_t usLength = static_cast<uint16_t>(m_pScratch->GetLength());
	uint32_t uiAt = static_cast<uint32_t>(records.size());
	const uint8_t* pLength = reinterpret_cast<const uint8_t*>(&usLength);
	// The length goes in as its bytes lie in memory; readers take it back out with memcpy the same
	// way.
	records.insert(records.end(), pLength, pLength + 2);
	records.insert(records.end(), m_pScratch->GetData(), m_pScratch->GetData() + usLength);
	// The offset of the length prefix, later used to copy prefix and record together.
	return uiAt;
}

void CNetObjectMgr::ForgetCreateRecords()
{
	m_CreateRecords.clear();
	// Round 0 marks a slot with no cached record; on a wrap every slot is set back to 0 and rounds
	// start at 1, so no old record looks current.
	if (++m_uiCreateRound == 0)
	{
		std::fill(m_CreateRoundOf.begin(), m_CreateRoundOf.end(), 0);
		m_uiCreateRound = 1;
	}
}

bool CNetObjectMgr::AppendCreateRecord(CNetObject* pObject, size_t slot, Stream* pBatch)
{
	// Outside a stream pass nothing is cached: the record is written fresh each time.
	if (!m_bInStreamPass)
		return WriteRecord(pBatch, pObject, true);
	if (m_CreateRoundOf.empty())
	{
		// Sized once to CAPACITY, on the first stream-pass use.
		m_CreateRoundOf.assign(CAPACITY, 0);
		m_CreateRecordAt.assign(CAPACITY, 0);
		m_CreateSyncerOf.assign(CAPACITY, nullptr);
	}
	// The record names the syncer: a new one since it was written means a new record.
	if (m_CreateRoundOf[slot] != m_uiCreateRound || m_CreateSyncerOf[slot] != pObject->GetSyncer())
	{
		m_CreateRoundOf[slot] = m_uiCreateRound;
		m_CreateSyncerOf[slot] = pObject->GetSyncer();
		m_CreateRecordAt[slot] = KeepRecord(pObject, true, m_CreateRecords);
	}
	// An unsendable element is cached as such too, so it is not rebuilt for every client in the
	// round.
	uint32_t uiAt = m_CreateRecordAt[slot];
	if (uiAt == SYNC_UNSENDABLE)
		return false;
	uint16_t usLength;
	std::memcpy(&usLength, &m_CreateRecords[uiAt], 2);
	pBatch->Write(&m_CreateRecords[uiAt], 2u + usLength);
	return true;
}

void CNetObjectMgr::CreateObjectsAsNeeded(CNetMachine* pClient, int32_t iTypeMask)
{
	// A client that has not joined or is not ready for streaming gets nothing.
	if (!pClient || !pClient->m_bJoined || !pClient->m_bStreamReady)
		return;
	// The Strong copy keeps m_pBatch's reference count above 1 while the batch is filled.
	Strong<Packet> pBatch(StartBatch(PACKET_CREATE_ELEMENT, m_pBatch));
	uint16_t usCount = 0;
	bool bPlayerCreated = false;
	CNetObject* pPlayer = pClient->GetPlayer();
	tViewer viewer = MakeViewer(pClient);
	// The index holds only what stood when the pass began: anything registered since means a full walk.
	if (m_Index.m_bValid && m_Index.m_uiRegistrations == m_uiRegistrations)
	{
		for (uint16_t slot : GetStreamCandidates(pClient))
		{
			// The count field is 16 bits, so a batch stops at 0xFFFF records.
			if (usCount == 0xFFFF)
				break;
			CreateFromSlot(viewer, slot, iTypeMask, pBatch, usCount, bPlayerCreated, pPlayer);
		}
	}
	else
	{
		// Without a current index every used slot up to GetSlotEnd is tried.
		for (size_t slot = 0; slot < GetSlotEnd() && usCount < 0xFFFF; ++slot)
			CreateFromSlot(viewer, slot, iTypeMask, pBatch, usCount, bPlayerCreated, pPlayer);
	}
	// No elements, no message.
	if (usCount == 0)
		return;
	FinishBatch(pBatch, usCount);
	pClient->SendPacket(pBatch, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
	if (bPlayerCreated)
		pClient->SendPlayer();
}

// Splits networked remote elements into those every client must test, those kept for their syncer,
// and a grid of distance-streamed ones with finite x and y and a reach of at most 1000. The grid
// is laid out by counting sort: m_CellStart holds prefix sums of cell counts and m_GridSlots the
// slots, cell after cell.
void CNetObjectMgr::BuildStreamIndex()
{
	tStreamIndex& index = m_Index;
	index.m_Always.clear();
	index.m_GridSlots.clear();
	index.m_KeptBySyncer.resize(CNetObject::MAX_CLIENTS);
	for (auto& kept : index.m_KeptBySyncer)
		kept.clear();
	// The candidate cache was built from the old index.
	m_iCandidatesFor = -1;
	// Elements reaching further than this are looked at by every client instead.
	const float fMaxReach = 1000.0f;
	struct tPlaced
	{
		uint16_t m_Slot;
		float m_fX, m_fY;
	};
	// Reused between calls so its storage is not reallocated every pass.
	static thread_local std::vector<tPlaced> placed;
	placed.clear();
	float fReach = 0.0f, fMinX = 0.0f, fMinY = 0.0f, fMaxX = 0.0f, fMaxY = 0.0f;
	for (size_t slot = 0; slot < GetSlotEnd(); ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (pObject->IsLocal() || !pObject->HasFlag(NETFLAG_NETWORKED))
			continue;
		CVector3D position;
		float fIn = pObject->m_fStreamInDistance;
		bool bGrid = pObject->HasFlag(NETFLAG_DISTANCE_STREAMING) && fIn <= fMaxReach && pObject->GetPosition(&position) &&
			std::isfinite(position.x) && std::isfinite(position.y);
		// Its syncer keeps it at any distance; everyone else by distance.
		if (bGrid && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER) && pObject->GetSyncer())
		{
			int iSyncer = pObject->GetSyncer()->m_iIndex;
			// A syncer index outside the client range cannot key m_KeptBySyncer, so the element is
			// checked for everyone instead.
			if (iSyncer >= 0 && iSyncer < CNetObject::MAX_CLIENTS)
				index.m_KeptBySyncer[static_cast<size_t>(iSyncer)].push_back(static_cast<uint16_t>(slot));
			else
				bGrid = false;
		}
		if (!bGrid)
		{
			index.m_Always.push_back(static_cast<uint16_t>(slot));
			continue;
		}
		// Never created at any distance: nothing to index.
		if (!(fIn > 0.0f))
			continue;
		// The bounds start from the first placed element.
		if (placed.empty())
		{
			fMinX = fMaxX = position.x;
			fMinY = fMaxY = position.y;
		}
		fMinX = std::min(fMinX, position.x);
		fMaxX = std::max(fMaxX, position.x);
		fMinY = std::min(fMinY, position.y);
		fMaxY = std::max(fMaxY, position.y);
		fReach = std::max(fReach, fIn);
		placed.push_back({static_cast<uint16_t>(slot), position.x, position.y});
	}
	// Cells at least as wide as the furthest reach: a client looks at three by three of them.
	float fCell = std::max(fReach, 16.0f);
	// For example, x from 0 to 1000, y from 0 to 500 and a reach of 100 give 11 by 6 cells; the
	// cell size doubles until there are at most 1 << 20 cells.
	double width = (static_cast<double>(fMaxX) - fMinX) / fCell + 1.0, height = (static_cast<double>(fMaxY) - fMinY) / fCell + 1.0;
	while (width * height > (1 << 20))
	{
		fCell *= 2.0f;
		width = (static_cast<double>(fMaxX) - fMinX) / fCell + 1.0;
		height = (static_cast<double>(fMaxY) - fMinY) / fCell + 1.0;
	}
	index.m_fCell = fCell;
	index.m_fReach = fReach;
	index.m_fMinX = fMinX;
	index.m_fMinY = fMinY;
	// Truncation drops the fraction: 11.0 becomes 11.
	index.m_iWidth = static_cast<int>(width);
	index.m_iHeight = static_cast<int>(height);
	size_t cells = static_cast<size_t>(index.m_iWidth) * static_cast<size_t>(index.m_iHeight);
	// One extra entry so that cell c runs from m_CellStart[c] to m_CellStart[c + 1].
	index.m_CellStart.assign(cells + 1, 0);
	// In double and clamped: two elements at opposite ends of the float range are 6.8e38 apart,
	// which is infinity as a float.
	auto cellOf = [&](const tPlaced& p) {
		size_t cx = ClampCell((static_cast<double>(p.m_fX) - fMinX) / fCell, index.m_iWidth);
		size_t cy = ClampCell((static_cast<double>(p.m_fY) - fMinY) / fCell, index.m_iHeight);
		return cy * static_cast<size_t>(index.m_iWidth) + cx;
	};
	// Counts go one entry up, so the running sum below leaves each cell's start in its own entry.
	for (const tPlaced& p : placed)
		++index.m_CellStart[cellOf(p) + 1];
	for (size_t c = 0; c < cells; ++c)
		index.m_CellStart[c + 1] += index.m_CellStart[c];
	index.m_GridSlots.resize(placed.size());
	// Write positions start at each cell's start and advance as slots are placed.
	std::vector<uint32_t> fill(index.m_CellStart.begin(), index.m_CellStart.end() - 1);
	// Slots go in ascending order, so each cell's list is sorted.
	for (const tPlaced& p : placed)
		index.m_GridSlots[fill[cellOf(p)]++] = p.m_Slot;
	// Matched against m_uiRegistrations in CreateObjectsAsNeeded, which falls back to a full walk
	// once they differ.
	index.m_uiRegistrations = m_uiRegistrations;
	index.m_bValid = true;
}

const std::vector<uint16_t>& CNetObjectMgr::GetStreamCandidates(CNetMachine* pClient)
{
	// Cached for one client until BuildStreamIndex or the end of StreamClients resets
	// m_iCandidatesFor, so the vehicle and element create passes for a client share one list.
	if (m_iCandidatesFor == pClient->m_iIndex)
		return m_Candidates;
	m_iCandidatesFor = pClient->m_iIndex;
	m_Candidates = m_Index.m_Always;
	if (pClient->m_iIndex >= 0 && pClient->m_iIndex < CNetObject::MAX_CLIENTS)
	{
		const auto& kept = m_Index.m_KeptBySyncer[static_cast<size_t>(pClient->m_iIndex)];
		m_Candidates.insert(m_Candidates.end(), kept.begin(), kept.end());
	}
	CNetObject* pPlayer = pClient->GetPlayer();
	CVector3D position;
	// A player without a finite position sees only the listed elements, none from the grid.
	if (pPlayer && !m_Index.m_GridSlots.empty() && pPlayer->GetPosition(&position) && std::isfinite(position.x) &&
		std::isfinite(position.y))
	{
		const tStreamIndex& index = m_Index;
		// Anything nearer than its stream-in distance lies within the reach on both axes.
		double x0 = (static_cast<double>(position.x) - index.m_fReach - index.m_fMinX) / index.m_fCell;
		double x1 = (static_cast<double>(position.x) + index.m_fReach - index.m_fMinX) / index.m_fCell;
		double y0 = (static_cast<double>(position.y) - index.m_fReach - index.m_fMinY) / index.m_fCell;
		double y1 = (static_cast<double>(position.y) + index.m_fReach - index.m_fMinY) / index.m_fCell;
		// A box wholly outside the grid adds nothing; the grid uses x and y only, so
		// CreateFromSlot's full test still decides.
		if (x1 >= 0.0 && y1 >= 0.0 && x0 < index.m_iWidth && y0 < index.m_iHeight)
		{
			size_t cx0 = ClampCell(x0, index.m_iWidth), cx1 = ClampCell(x1, index.m_iWidth);
			size_t cy0 = ClampCell(y0, index.m_iHeight), cy1 = ClampCell(y1, index.m_iHeight);
			for (size_t cy = cy0; cy <= cy1; ++cy)
			{
				size_t row = cy * static_cast<size_t>(index.m_iWidth);
				// Cells of a row are contiguous in m_GridSlots, so one slice covers cx0 to cx1;
				// with x0 = 1.4 and x1 = 3.4, cells 1 to 3 of each row go in.
				m_Candidates.insert(m_Candidates.end(), index.m_GridSlots.begin() + index.m_CellStart[row + cx0],
					index.m_GridSlots.begin() + index.m_CellStart[row + cx1 + 1]);
			}
		}
	}
	// Sorted and without repeats: a kept element may also stand in a nearby cell.
	std::sort(m_Candidates.begin(), m_Candidates.end());
	m_Candidates.erase(std::unique(m_Candidates.begin(), m_Candidates.end()), m_Candidates.end());
	return m_Candidates;
}

bool CNetObjectMgr::MustStreamOut(CNetObject* pObject, const tViewer& viewer)
{
	CNetMachine* pClient = viewer.m_pClient;
	// An element the client may no longer have goes whatever its distance.
	if (!MayExistFor(pObject, viewer))
		return true;
	if (pObject->GetSyncer() == pClient && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER))
		return false;
	if (!pObject->HasFlag(NETFLAG_DISTANCE_STREAMING))
		return false;
	float fDistance;
	// Without a position on either side, the element stays.
	if (!DistanceTo(pObject, viewer, &fDistance))
		return false;
	return fDistance > pObject->m_fStreamOutDistance;
}

void CNetObjectMgr::DeleteFarAwayStuff(CNetMachine* pClient)
{
	// Only a server drops elements, and only for a joined client.
	if (!m_bServer || !pClient || !pClient->m_bJoined)
		return;
	int iIndex = pClient->m_iIndex;
	tViewer viewer = MakeViewer(pClient);
	Strong<Packet> pBatch(StartBatch(PACKET_ELEMENT_DESTROYED, m_pBatch));
	CBinaryWriter writer(pBatch);
	uint16_t usCount = 0;
	const uint64_t* pWords = &m_CreatedBits[static_cast<size_t>(iIndex) * CLIENT_WORDS];
	// Each word is walked by set bits: __builtin_ctzll gives the lowest one and bits &= bits - 1
	// clears it, so bits 0b10100 in word 1 give slots 66 and then 68. The copy in bits is
	// unaffected by SetCreatedFor below.
	for (size_t word = 0; word < m_SlotWords && usCount < 0xFFFF; ++word)
	for (uint64_t bits = pWords[word]; bits && usCount < 0xFFFF; bits &= bits - 1)
	{
		size_t slot = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (!pObject->IsCreatedFor(iIndex) || !MustStreamOut(pObject, viewer))
			continue;
		// The stream-out handler may keep the element for this client.
		if (!OnElementStreamOut(pObject, pClient))
			continue;
		pObject->SetCreatedFor(iIndex, false);
		if (pObject->GetSyncer() == pClient)
			pObject->SetSyncer(nullptr, false);
		// Taken before DestroyObject, which sets the id to -1.
		int32_t iId = pObject->GetId();
		// A transient element nobody has any more is destroyed; on a server that broadcasts its
		// own destroy message for this remote element, so it is not listed again here.
		if (pObject->HasFlag(NETFLAG_TRANSIENT) && !pObject->IsCreatedForAnyone() && DestroyObject(pObject, true, false))
			continue;
		writer.WriteInt32(iId);
		++usCount;
	}
	if (usCount == 0)
		return;
	FinishBatch(pBatch, usCount);
	pClient->SendPacket(pBatch, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CNetObjectMgr::SendCreatePacket(CNetMachine* pClient, CNetObject* pObject)
{
	_GAssert(pObject && !pObject->IsLocal());
	_GAssert(m_pNetMachines != nullptr);
	// The asserts are backed by the same checks at run time.
	if (!pClient || !pObject || pObject->IsLocal() || !m_pNetMachines)
		return;
	if (pObject->IsCreatedFor(pClient->m_iIndex) || !OnStreamObjectInForClient(pObject, pClient))
		return;
	// A single record outside batching and the create-record cache.
	Strong<Packet> pBatch = Adopt(new Packet(PACKET_CREATE_ELEMENT));
	CBinaryWriter(pBatch).WriteUInt16(1);
	if (!WriteRecord(pBatch, pObject, true))
		return;
	pClient->SendPacket(pBatch, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
	pObject->SetCreatedFor(pClient->m_iIndex, true);
	// Unlike the batched path, the syncer is set only after the record was written and sent.
	if (!pObject->GetSyncer() && !pObject->HasFlag(NETFLAG_FORCED_SYNCER))
		pObject->SetSyncer(pClient, false);
}

void CNetObjectMgr::StartSyncRound()
{
	// Sized once to CAPACITY on first use.
	if (m_SyncRoundOf.empty())
	{
		m_SyncRoundOf.assign(CAPACITY, 0);
		m_SyncRecordAt.assign(CAPACITY, 0);
		m_SyncPlacedRoundOf.assign(CAPACITY, 0);
		m_SyncPlaces.resize(CAPACITY);
	}
	// Offsets from the last round are invalidated by the round bump below.
	m_SyncRecords.clear();
	// Round 0 marks slots never written; after a wrap every slot starts afresh.
	if (++m_uiSyncRound == 0)
	{
		std::fill(m_SyncRoundOf.begin(), m_SyncRoundOf.end(), 0);
		std::fill(m_SyncPlacedRoundOf.begin(), m_SyncPlacedRoundOf.end(), 0);
		m_uiSyncRound = 1;
	}
}

void CNetObjectMgr::SendSync(CNetMachine* pClient, uint32_t uiPriority, uint32_t uiFlags)
{
	if (!pClient)
		return;
	StartSyncRound();
	// A round of its own, so records are written for this client only as it needs them.
	SendSyncInRound(pClient, MakeViewer(pClient), uiPriority, uiFlags, m_SyncWorkers[0], false);
}

CNetObjectMgr::tSyncCounts CNetObjectMgr::GetSyncCounts() const
{
	tSyncCounts total;
	for (const tSyncWorker& worker : m_SyncWorkers)
	{
		total.m_ullSent += worker.m_Counts.m_ullSent;
		total.m_ullDeferred += worker.m_Counts.m_ullDeferred;
		total.m_ullThinned += worker.m_Counts.m_ullThinned;
		total.m_ullPassesSkipped += worker.m_Counts.m_ullPassesSkipped;
	}
	return total;
}

void CNetObjectMgr::SetSyncThreads(size_t threads)
{
	// Nothing changes when the pool already reports threads + 1 workers, or when there is no pool
	// and none is asked for.
	if (m_pSyncPool ? m_pSyncPool->GetWorkers() == threads + 1 : threads == 0)
		return;
	m_pSyncPool.reset(threads ? new CWorkerPool(threads) : nullptr);
	// The counts so far stay with the main thread's worker.
	tSyncCounts total = GetSyncCounts();
	// One worker state per pool thread plus index 0 for the caller; their counts are reset and the
	// old total goes to worker 0 so GetSyncCounts keeps its sum.
	m_SyncWorkers.resize(threads + 1);
	for (tSyncWorker& worker : m_SyncWorkers)
		worker.m_Counts = tSyncCounts();
	m_SyncWorkers[0].m_Counts = total;
}

// Writes every syncable element's position and record for the round up front, so shared passes
// only read these arrays; an element whose position is unknown gets x = NaN.
void CNetObjectMgr::WriteAllSyncRecords()
{
	for (size_t slot = 0; slot < GetSlotEnd(); ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (!pObject->HasFlag(NETFLAG_SEND_SYNC) || pObject->IsLocal() || !pObject->CanSendSync())
			continue;
		m_SyncPlacedRoundOf[slot] = m_uiSyncRound;
		if (!pObject->GetPosition(&m_SyncPlaces[slot]))
			m_SyncPlaces[slot].x = NAN;
		m_SyncRoundOf[slot] = m_uiSyncRound;
		m_SyncRecordAt[slot] = KeepRecord(pObject, false, m_SyncRecords);
	}
}

void CNetObjectMgr::SendSyncInRound(CNetMachine* pClient, const tViewer& viewer, uint32_t uiPriority, uint32_t uiFlags, tSyncWorker& worker, bool bShared)
{
	// Console clients are never sent sync.
	if (pClient->m_bConsole)
		return;
	int iIndex = pClient->m_iIndex;
	if (iIndex < 0 || iIndex >= CNetObject::MAX_CLIENTS)
		return;
	// Its last batch has not left yet: nothing is stacked behind it. What is due stays due, and
	// goes with a later pass, written from the element's state then.
	if (m_pTransport && pClient->m_pPeer && m_pTransport->GetQueuedSync(pClient->m_pPeer) > 0)
	{
		++worker.m_Counts.m_ullPassesSkipped;
		return;
	}
	// A per-client pass counter; unsigned arithmetic keeps uiPass - lastSent right across a wrap.
	uint32_t uiPass = ++m_rguiSyncPasses[iIndex];
	std::vector<uint32_t>& lastSent = m_SyncLastSent[static_cast<size_t>(iIndex)];
	std::vector<tSyncCandidate>& candidates = worker.m_Candidates;
	candidates.clear();
	// Only the elements created for this client: the cost follows what the client has, not the slots.
	const uint64_t* pWords = &m_CreatedBits[static_cast<size_t>(iIndex) * CLIENT_WORDS];
	for (size_t word = 0; word < m_SlotWords; ++word)
	for (uint64_t bits = pWords[word]; bits; bits &= bits - 1)
	{
		size_t slot = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
		// Slots beyond lastSent were never noted as created through NoteCreatedFor, and have no
		// last-sent pass.
		if (!m_pSlotUsed[slot] || slot >= lastSent.size())
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		if (!pObject->HasFlag(NETFLAG_SEND_SYNC) || pObject->IsLocal() || !pObject->IsCreatedFor(iIndex) || !pObject->CanSendSync(pClient))
			continue;
		CVector3D& place = m_SyncPlaces[slot];
		if (m_SyncPlacedRoundOf[slot] != m_uiSyncRound)
		{
			// In a shared pass, a slot WriteAllSyncRecords left out is skipped rather than written
			// from a worker thread, so workers write only their own client's counters and lastSent
			// and their own worker state.
			if (bShared)
				continue;
			m_SyncPlacedRoundOf[slot] = m_uiSyncRound;
			if (!pObject->GetPosition(&place))
				place.x = NAN;
		}
		// The streaming distance, squared; NaN without a position on either side.
		float fSquared = NAN;
		if (viewer.m_bHasPosition)
		{
			float dx = place.x - viewer.m_Position.x, dy = place.y - viewer.m_Position.y, dz = place.z - viewer.m_Position.z;
			fSquared = dx * dx + dy * dy + dz * dz;
		}
		// The period in passes for this distance, lengthened when m_uiSyncThinning is set.
		uint32_t uiEvery = m_SyncPolicy.EveryAtSquared(fSquared, m_uiSyncThinning);
		uint32_t uiSince = uiPass - lastSent[slot];
		uint32_t uiPhase = SyncPhase(static_cast<uint32_t>(iIndex), static_cast<uint32_t>(slot));
		// Due when a round of its phase, (pass + phase) % every == 0, has come since it was last
		// sent; a whole period since always holds one, and spares the division.
		auto isDue = [&](uint32_t uiRounds) { return uiSince >= uiRounds || uiSince > (uiPass + uiPhase) % uiRounds; };
		// With a period of 4 and phase 1, sent at pass 11: pass 12 gives since 1 and (13 % 4) = 1,
		// not due; pass 14 gives 3 and 3, not due; pass 15 gives since 4, due.
		if (!isDue(uiEvery))
		{
			// A round of its phase at the unthinned rate: the record it would have had now.
			if (m_uiSyncThinning && (uiPass + uiPhase) % m_SyncPolicy.EveryAtSquared(fSquared) == 0)
				++worker.m_Counts.m_ullThinned;
			continue;
		}
		// Overdue is passes beyond one period and may be negative; an unknown distance becomes -1
		// so it ranks as nearest.
		candidates.push_back({static_cast<int64_t>(uiSince) - uiEvery, std::isnan(fSquared) ? -1.0f : fSquared, static_cast<uint16_t>(slot)});
	}
	// Over the budget: the most overdue first, then the nearest; the rest stay due, so each waits
	// longer than the next pass's newly due ones and none waits for ever.
	size_t budget = m_SyncPolicy.m_uiBudget;
	if (budget && candidates.size() > budget)
	{
		// nth_element picks the budget's best without sorting them all; ties fall to the lower
		// slot, so the choice is deterministic.
		std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(budget - 1), candidates.end(),
			[](const tSyncCandidate& a, const tSyncCandidate& b) {
				if (a.m_llOverdue != b.m_llOverdue)
					return a.m_llOverdue > b.m_llOverdue;
				if (a.m_fSquaredDistance != b.m_fSquaredDistance)
					return a.m_fSquaredDistance < b.m_fSquaredDistance;
				return a.m_Slot < b.m_Slot;
			});
		// Deferred elements keep their last-sent pass, so their overdue count keeps growing.
		worker.m_Counts.m_ullDeferred += candidates.size() - budget;
		candidates.resize(budget);
		// In slot order, as without a budget.
		std::sort(candidates.begin(), candidates.end(), [](const tSyncCandidate& a, const tSyncCandidate& b) { return a.m_Slot < b.m_Slot; });
	}
	Strong<Packet> pBatch(StartBatch(PACKET_ELEMENT_SYNC, worker.m_pBatch));
	uint16_t usCount = 0;
	uiFlags |= PACKET_FLAG_SYNC;
	for (const tSyncCandidate& candidate : candidates)
	{
		size_t slot = candidate.m_Slot;
		// Marked sent once picked, before the record is looked up.
		lastSent[slot] = uiPass;
		// Outside a shared pass the record is written the first time any client needs it in this
		// round and reused for the rest.
		if (m_SyncRoundOf[slot] != m_uiSyncRound && !bShared)
		{
			m_SyncRoundOf[slot] = m_uiSyncRound;
			m_SyncRecordAt[slot] = KeepRecord(m_ppSlots[slot], false, m_SyncRecords);
		}
		uint32_t uiAt = m_SyncRoundOf[slot] == m_uiSyncRound ? m_SyncRecordAt[slot] : SYNC_UNSENDABLE;
		if (uiAt == SYNC_UNSENDABLE)
			continue;
		uint16_t usLength;
		std::memcpy(&usLength, &m_SyncRecords[uiAt], 2);
		// A batch is sent once the next record would take it past SYNC_BATCH_BYTES or the count is
		// full; with 1150 bytes and a 60-byte record, 1150 + 2 + 60 = 1212 starts a new batch,
		// while one oversized record still goes alone.
		if (usCount > 0 && (usCount == 0xFFFF || pBatch->GetLength() + 2 + usLength > SYNC_BATCH_BYTES))
		{
			FinishBatch(pBatch, usCount);
			pClient->SendPacket(pBatch, uiPriority, uiFlags, 1);
			// The transport has copied it: let go first, so the next batch reuses the buffer.
			pBatch.SetNull();
			pBatch = StartBatch(PACKET_ELEMENT_SYNC, worker.m_pBatch);
			usCount = 0;
		}
		pBatch->Write(&m_SyncRecords[uiAt], 2u + usLength);
		++usCount;
		++worker.m_Counts.m_ullSent;
	}
	if (usCount == 0)
		return;
	FinishBatch(pBatch, usCount);
	pClient->SendPacket(pBatch, uiPriority, uiFlags, 1);
}

void CNetObjectMgr::UpdateStreaming()
{
	// Every joined client is due.
	StreamClients([](int) { return true; });
}

uint32_t CNetObjectMgr::SpreadOf(int iSlot)
{
	// Reverses the eight bits of the slot's low byte, so neighbouring slots land far apart: 0, 1,
	// 2 and 3 give 0, 128, 64 and 192.
	uint32_t uiSpread = static_cast<uint32_t>(iSlot) & 0xFF;
	uiSpread = ((uiSpread & 0xF0) >> 4) | ((uiSpread & 0x0F) << 4);
	uiSpread = ((uiSpread & 0xCC) >> 2) | ((uiSpread & 0x33) << 2);
	return ((uiSpread & 0xAA) >> 1) | ((uiSpread & 0x55) << 1);
}

void CNetObjectMgr::UpdateDueStreaming(uint64_t ullNow, uint32_t uiInterval)
{
	if (ullNow < m_ullNextStreamSliceAt)
		return;
	// At most STREAM_SLICES slices, fewer when the interval cannot give each MIN_STREAM_SLICE_MS,
	// and always at least one.
	uint32_t uiSlices = std::max(1u, std::min(STREAM_SLICES, uiInterval / MIN_STREAM_SLICE_MS));
	uint64_t ullSlice = std::max<uint64_t>(1, uiInterval / uiSlices);
	// Behind by a whole slice (a long frame): on from now, without a burst of slices.
	m_ullNextStreamSliceAt = m_ullNextStreamSliceAt + ullSlice > ullNow ? m_ullNextStreamSliceAt + ullSlice : ullNow + ullSlice;
	uint32_t uiSlice = m_uiStreamSlice++ % uiSlices;
	// Each call streams only the clients whose spread, scaled by uiSlices / MAX_CLIENTS, names
	// this slice, so clients are spread over the interval.
	StreamClients([uiSlice, uiSlices](int iSlot) { return SpreadOf(iSlot) * uiSlices / CNetObject::MAX_CLIENTS == uiSlice; });
}

template<class Due>
void CNetObjectMgr::StreamClients(Due isDue)
{
	if (!m_pNetMachines)
		return;
	bool bAny = false;
	// Stops at the first due client: the point is only to skip building the index when nobody is
	// due.
	for (int i = 0; i < MAX_MACHINES && !bAny; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		bAny = pClient && pClient->m_bJoined && isDue(i);
	}
	if (!bAny)
		return;
	if (m_bUseStreamIndex)
		BuildStreamIndex();
	// Until a script runs (a stream or destroy handler), elements stand still: each create record
	// is written once, not once for each client it reaches.
	m_bInStreamPass = true;
	ForgetCreateRecords();
	// For each due client vehicles are created first, then other elements, then far elements are
	// dropped; joined is checked again after the vehicle pass.
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		if (!pClient || !pClient->m_bJoined || !isDue(i))
			continue;
		CreateObjectsAsNeeded(pClient, ELEMENT_VEHICLE);
		if (pClient->m_bJoined)
		{
			CreateObjectsAsNeeded(pClient, ELEMENT_ELEMENT);
			DeleteFarAwayStuff(pClient);
		}
	}
	m_bInStreamPass = false;
	// The index and the candidate cache are valid only within this pass.
	m_Index.m_bValid = false;
	m_iCandidatesFor = -1;
	for (size_t slot = 0; slot < GetSlotEnd(); ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		CNetObject* pObject = m_ppSlots[slot];
		// Elements asking for a syncer without one, and not held by a forced one, go to the first
		// client they were created for.
		if (!pObject->HasFlag(NETFLAG_FIND_SYNCER) || pObject->GetSyncer() || pObject->HasFlag(NETFLAG_FORCED_SYNCER))
			continue;
		if (CNetMachine* pFirst = m_pNetMachines->MachineAt(pObject->GetFirstCreatedFor()))
			pObject->SetSyncer(pFirst, false);
	}
}

void CNetObjectMgr::SendAllSync(uint32_t uiPriority, uint32_t uiFlags)
{
	if (!m_pNetMachines)
		return;
	// Refilled each call; one entry per joined client.
	m_DuePasses.clear();
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		if (pClient && pClient->m_bJoined)
			m_DuePasses.push_back({pClient, MakeViewer(pClient)});
	}
	SendDuePasses(uiPriority, uiFlags);
}

void CNetObjectMgr::SendDuePasses(uint32_t uiPriority, uint32_t uiFlags)
{
	if (m_DuePasses.empty())
		return;
	StartSyncRound();
	// A few passes cost less than waking the workers, and than writing every record up front.
	if (!m_pSyncPool || m_DuePasses.size() < MIN_SHARED_PASSES)
	{
		for (const tDuePass& due : m_DuePasses)
			SendSyncInRound(due.m_pClient, due.m_Viewer, uiPriority, uiFlags, m_SyncWorkers[0], false);
		return;
	}
	WriteAllSyncRecords();
	// Each task is one client, at most once in m_DuePasses; the worker index picks that thread's
	// counters and batch.
	m_pSyncPool->Run(m_DuePasses.size(), [&](size_t task, size_t worker) {
		const tDuePass& due = m_DuePasses[task];
		SendSyncInRound(due.m_pClient, due.m_Viewer, uiPriority, uiFlags, m_SyncWorkers[worker], true);
	});
}


void CNetObjectMgr::SendDueSync(uint64_t ullNow, uint32_t uiInterval, uint32_t uiPriority, uint32_t uiFlags)
{
	if (!m_pNetMachines)
		return;
	m_DuePasses.clear();
	// Bounded by MAX_CLIENTS too, as the schedule arrays are per client.
	for (int i = 0; i < MAX_MACHINES && i < CNetObject::MAX_CLIENTS; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		uint64_t& ullNext = m_rgullNextSyncAt[i];
		if (!pClient || !pClient->m_bJoined)
		{
			// Zero means unscheduled, so a client that joins this slot later is scheduled afresh.
			ullNext = 0;
			continue;
		}
		// A newcomer's passes fall at its slot's share of the interval.
		if (ullNext == 0)
			ullNext = ullNow + static_cast<uint64_t>(uiInterval) * SpreadOf(i) / CNetObject::MAX_CLIENTS;
		if (ullNow < ullNext)
			continue;
		// Behind by a whole interval (a long frame): on from now, without a burst of passes.
		ullNext = ullNext + uiInterval > ullNow ? ullNext + uiInterval : ullNow + uiInterval;
		m_DuePasses.push_back({pClient, MakeViewer(pClient)});
	}
	SendDuePasses(uiPriority, uiFlags);
}

// Only a server broadcasts, and only to verified machines.
bool CNetObjectMgr::SendEveryonePacket(Stream* pPacket)
{
	if (!m_bServer || !m_pNetMachines)
		return false;
	m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED);
	return true;
}

bool CNetObjectMgr::SendPacketExcluding(Stream* pPacket, CNetMachine* pExcept)
{
	// Unlike SendEveryonePacket, no server check.
	if (!m_pNetMachines)
		return false;
	m_pNetMachines->Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED, pExcept);
	return true;
}

bool CNetObjectMgr::SendObjectRelatedPacket(Stream* pPacket, CNetObject* pObject)
{
	if (!pObject || pObject->IsLocal() || !m_pNetMachines)
		return false;
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = m_pNetMachines->MachineAt(i);
		// Machine index i is also the client index for the created bits.
		if (pClient && pClient->m_bJoined && !pClient->m_bConsole && pObject->IsCreatedFor(i))
			pClient->SendPacket(pPacket);
	}
	return true;
}

void CNetObjectMgr::ProcessClientSync(CNetMachine* pSender, Stream* pStream)
{
	CBinaryReader reader(pStream);
	uint16_t usCount = 0;
	reader.ReadUInt16(&usCount);
	for (uint16_t i = 0; i < usCount && !reader.HasFailed(); ++i)
	{
		uint16_t usLength = 0;
		int32_t iType = 0, iId = -1;
		reader.ReadUInt16(&usLength);
		reader.ReadInt32(&iType);
		reader.ReadInt32(&iId);
		// The length covers type and id, 8 bytes, plus the data: a length of 20 leaves 12 data
		// bytes, and anything under 8 ends the message.
		if (reader.HasFailed() || usLength < 8)
			return;
		uint64_t dataLength = usLength - 8u;
		uint64_t start = pStream->Tell();
		// A record that claims more bytes than arrived ends the message.
		if (dataLength > pStream->GetRemaining())
			return;
		CNetObject* pObject = GetObjectById(iId);
		// Only the element's syncer speaks for it; anyone else's record is skipped by its length.
		if (pObject && pSender && pObject->GetSyncer() == pSender)
		{
			// The handler sees only this record's data, so it cannot read into the next.
			Strong<Stream> pWindow = Adopt<Stream>(new CStreamRangeStream(pStream, start, dataLength));
			Strong<CNetObject> pHold(pObject);
			if (!pObject->ReadSyncPacket(pWindow))
				++m_ullRejectedRecords;
			_GAssert(pWindow->Tell() == dataLength);
		}
		// The next record starts at the record's end, however much the handler read.
		pStream->Seek(static_cast<int64_t>(start + dataLength), SEEK_ORIGIN_BEGIN);
	}
}

void CNetObjectMgr::ProcessRemovalReport(CNetMachine* pSender, Stream* pStream)
{
	// Without a sender there is no client whose state to change.
	if (!pSender)
		return;
	CBinaryReader reader(pStream);
	uint16_t usCount = 0;
	reader.ReadUInt16(&usCount);
	for (uint16_t i = 0; i < usCount; ++i)
	{
		int32_t iId = -1;
		reader.ReadInt32(&iId);
		if (reader.HasFailed())
			return;
		CNetObject* pObject = GetObjectById(iId);
		if (!pObject)
			continue;
		Strong<CNetObject> pHold(pObject);
		// The sender no longer has the element, whatever happens next.
		pObject->SetCreatedFor(pSender->m_iIndex, false);
		// Only the sender's own goes with its report, its player or what it adopted; a script's
		// train, kept for its syncer too, stays.
		if (pObject->GetSyncer() == pSender && pObject->HasFlag(NETFLAG_ALWAYS_EXIST_FOR_SYNCER) &&
			(pObject->m_iAdoptedBy == pSender->m_iIndex || pSender->GetPlayer() == pObject))
		{
			DestroyObject(pObject, true, false);
			return;
		}
		// A transient element nobody has any more is destroyed.
		if (pObject->HasFlag(NETFLAG_TRANSIENT) && !pObject->IsCreatedForAnyone())
			DestroyObject(pObject, true, false);
	}
}

void CNetObjectMgr::ProcessSyncerRequest(CNetMachine* pSender, Stream* pStream)
{
	int32_t iId = -1;
	CBinaryReader reader(pStream);
	reader.ReadInt32(&iId);
	// A short message or unknown sender is ignored.
	if (reader.HasFailed() || !pSender)
		return;
	CNetObject* pObject = GetObjectById(iId);
	// The role is not there for the asking: only for an element the sender has, near it,
	// that nobody syncs now.
	if (!pObject || !pObject->IsCreatedFor(pSender->m_iIndex) || !pObject->CanBeSyncer(pSender) ||
		pObject->HasFlag(NETFLAG_FORCED_SYNCER) || HasPresentSyncer(pObject) || !IsWithinStreamIn(pObject, pSender))
		return;
	// The new syncer replaces no present one: a stale syncer failed HasPresentSyncer above.
	pObject->SetSyncer(pSender, false);
}

bool CNetObjectMgr::HasPresentSyncer(CNetObject* pObject) const
{
	CNetMachine* pSyncer = pObject->GetSyncer();
	// A syncer that is gone, or whose machine slot now holds another machine, counts as absent, so
	// a request can take over.
	return pSyncer && !pSyncer->IsGone() && m_pNetMachines && m_pNetMachines->MachineAt(pSyncer->m_iIndex) == pSyncer;
}

bool CNetObjectMgr::IsWithinStreamIn(CNetObject* pObject, CNetMachine* pClient)
{
	// Elements without distance streaming are within reach at any distance.
	if (!pObject->HasFlag(NETFLAG_DISTANCE_STREAMING))
		return true;
	float fDistance;
	// Strictly nearer than the stream-in distance; no position on either side fails.
	return DistanceTo(pObject, MakeViewer(pClient), &fDistance) && fDistance < pObject->m_fStreamInDistance;
}

void CNetObjectMgr::OnClientLeave(CNetMachine* pClient)
{
	if (!pClient)
		return;
	int iIndex = pClient->m_iIndex;
	for (size_t slot = 0; slot < GetSlotEnd(); ++slot)
	{
		if (!m_pSlotUsed[slot])
			continue;
		// Held so DestroyObject below cannot free it while it is still used in this iteration.
		Strong<CNetObject> pObject(m_ppSlots[slot]);
		if (pObject->GetSyncer() == pClient)
			pObject->SetSyncer(nullptr, false);
		pObject->ResetClientState(iIndex);
		// Transient elements nobody else has go with the client.
		if (pObject->HasFlag(NETFLAG_TRANSIENT) && !pObject->IsCreatedForAnyone())
			DestroyObject(pObject, true, false);
	}
	// The player element goes too, and the machine is detached from it afterwards.
	if (CNetObject* pPlayer = pClient->GetPlayer())
		DestroyObject(pPlayer, true, false);
	pClient->SetPlayer(nullptr);
}

}
