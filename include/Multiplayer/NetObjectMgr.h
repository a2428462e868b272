// The registry of elements: ids, names, streaming to clients by dimension, existence and
// distance, syncer assignment, sync batches, and the three ways of sending to clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"
#include "Engine/WorkerPool.h"
#include "Multiplayer/SyncPolicy.h"

namespace Astrel3D {

class CElementChunk;

class CNetObjectMgr : public INetObjectRegistry
{
public:
	static constexpr size_t CAPACITY = 16384;

	CNetObjectMgr(CNetMachines* pMachines, CNetCompatibilityShim* pTransport);
	~CNetObjectMgr() override;
	CNetObjectMgr(const CNetObjectMgr&) = delete;
	CNetObjectMgr& operator=(const CNetObjectMgr&) = delete;

	// The element factory; the base makes nothing.
	virtual CNetObject* Create(int32_t iType) { return nullptr; }
	// Makes the elements of a resource's map (the resource is a CResource); nothing here.
	virtual bool LoadMap(CElementChunk* pTree, CBaseObject* pResource) { return true; }

	CBaseObject* FindNetObject(int32_t iId) override { return GetObjectById(iId); }
	int32_t GetNetObjectId(const CBaseObject* pObject) override { return static_cast<const CNetObject*>(pObject)->GetId(); }
	CNetObject* GetObjectById(int32_t iId) const;
	CNetObject* GetObjectByName(const std::string& strName) const;
	CNetObject* GetObjectInSlot(size_t slot) const { return slot < CAPACITY && m_pSlotUsed[slot] ? m_ppSlots[slot] : nullptr; }
	// No slot at or past this has ever been used: walks of every element stop here.
	size_t GetSlotEnd() const { return m_SlotWords * 64 < CAPACITY ? m_SlotWords * 64 : CAPACITY; }
	size_t GetCount() const { return m_uiCount; }
	// Calls fn for every registered element whose type holds every bit of the mask (0: all), in slot order.
	template<typename F>
	void ForEachOfType(int32_t iMask, F fn) const
	{
		for (size_t slot = 0, seen = 0; slot < CAPACITY && seen < m_uiCount; ++slot)
		{
			if (!m_pSlotUsed[slot])
				continue;
			++seen;
			if (m_ppSlots[slot]->IsType(iMask))
				fn(m_ppSlots[slot]);
		}
	}

	bool RegisterNetObject(CNetObject* pObject);
	bool DestroyObject(CNetObject* pObject, bool bNotify, bool bForce);

	bool OnStreamObjectInForClient(CNetObject* pObject, CNetMachine* pClient);
	void CreateObjectsAsNeeded(CNetMachine* pClient, int32_t iTypeMask);
	void DeleteFarAwayStuff(CNetMachine* pClient);
	void SendCreatePacket(CNetMachine* pClient, CNetObject* pObject);
	void SendSync(CNetMachine* pClient, uint32_t uiPriority, uint32_t uiFlags);

	// The stream pass over every joined client, then the syncer pass.
	void UpdateStreaming();
	// The same pass spread over the interval: it is cut into slices and each client is streamed in
	// its slot's slice, so a crowd that joins at once is not created for everyone in one frame.
	void UpdateDueStreaming(uint64_t ullNow, uint32_t uiInterval);
	// Slices of the stream interval: as many as fit, none shorter than the minimum.
	static constexpr uint32_t STREAM_SLICES = 32;
	static constexpr uint32_t MIN_STREAM_SLICE_MS = 20;
	// A client slot's place in an interval, from 0 to MAX_CLIENTS - 1: the slot's bits reversed, so
	// that a few clients in the first slots spread as evenly as all of them.
	static uint32_t SpreadOf(int iSlot);
	// The stream pass can walk every slot instead of its index; results are the same, only slower.
	void SetUseStreamIndex(bool bUse) { m_bUseStreamIndex = bUse; }
	// The sync pass: every joined client gets the records due for it, in batches of one datagram.
	void SendAllSync(uint32_t uiPriority, uint32_t uiFlags);
	// The same passes spread over the interval: each joined client gets one an interval, at an
	// offset of its own, so one frame carries only the few that have come due (milliseconds).
	void SendDueSync(uint64_t ullNow, uint32_t uiInterval, uint32_t uiPriority, uint32_t uiFlags);
	// Which records are due: distance bands and a budget per client and pass. Until set, every
	// element every pass.
	void SetSyncPolicy(const tSyncPolicy& policy) { m_SyncPolicy = policy; }
	const tSyncPolicy& GetSyncPolicy() const { return m_SyncPolicy; }
	// Under overload sync is thinned, the far bands first (tSyncPolicy::EveryAtSquared).
	void SetSyncThinning(uint32_t uiLevel) { m_uiSyncThinning = std::min(uiLevel, tSyncPolicy::MAX_THINNING); }
	uint32_t GetSyncThinning() const { return m_uiSyncThinning; }
	// What the sync passes did with the records that were due, for /metrics.
	struct tSyncCounts
	{
		uint64_t m_ullSent = 0;
		// Due, but over the receiver's budget: carried over to a later pass.
		uint64_t m_ullDeferred = 0;
		// Would have been due but for the overload thinning.
		uint64_t m_ullThinned = 0;
		// Passes a receiver missed because its last batch had not left yet.
		uint64_t m_ullPassesSkipped = 0;
	};
	tSyncCounts GetSyncCounts() const;
	// A script may have changed elements: the create records written this stream pass are
	// written again when next needed.
	void ForgetCreateRecords();
	// Threads besides the main one that write players' sync passes when several fall due in one
	// frame; 0 keeps it all on the main thread.
	void SetSyncThreads(size_t threads);

	// To every verified client (never to peers that only connected or are still being checked).
	bool SendEveryonePacket(Stream* pPacket);
	bool SendPacketExcluding(Stream* pPacket, CNetMachine* pExcept);
	// To every joined client that has the element created.
	bool SendObjectRelatedPacket(Stream* pPacket, CNetObject* pObject);
	static bool WriteData(const CArgumentMap& data, Stream* pStream) { return WriteDataBlock(pStream, data); }

	// Messages clients send about elements.
	void ProcessClientSync(CNetMachine* pSender, Stream* pStream);
	// Records dropped because they were short or carried a number out of bounds; the adoption of a
	// client's element counts here too when its data is refused.
	uint64_t GetRejectedRecords() const { return m_ullRejectedRecords; }
	void CountRejectedRecord() { ++m_ullRejectedRecords; }
	void ProcessRemovalReport(CNetMachine* pSender, Stream* pStream);
	// Whether the element's syncer is a client still in the machine table.
	bool HasPresentSyncer(CNetObject* pObject) const;
	// Within the element's stream-in distance of the client's player (always, without distance streaming).
	bool IsWithinStreamIn(CNetObject* pObject, CNetMachine* pClient);
	void ProcessSyncerRequest(CNetMachine* pSender, Stream* pStream);
	// A leaving client's syncer roles and per-element state go, and so does its player.
	void OnClientLeave(CNetMachine* pClient);
	// The dimension a client streams in: its player's, or -1 without one.
	int32_t GetClientDimension(CNetMachine* pClient);

	// Script events; the base lets everything happen. The event registry overrides these.
	virtual bool OnElementStreamIn(CNetObject*, CNetMachine*) { return true; }
	virtual bool OnElementStreamOut(CNetObject*, CNetMachine*) { return true; }
	virtual bool OnElementDestroy(CNetObject*) { return true; }
	// The element is leaving the registry: whatever is bound to it goes too.
	virtual void OnElementRemoved(CNetObject*) {}

	CNetMachines* GetMachines() const { return m_pNetMachines; }
	// The script class new elements start with.
	ReflectedClass* m_pElementClass = nullptr;
	bool IsServer() const { return m_bServer; }

	// Bookkeeping used by elements.
	void NoteCreatedFor(uint64_t slot, int iClient, bool bCreated);
	void EnterId(int32_t iId, CNetObject* pObject);
	void EraseId(int32_t iId);
	void EnterName(const std::string& strName, CNetObject* pObject);
	void EraseName(const std::string& strName);

private:
	// The stream pass over the joined clients isDue(slot) picks, then the syncer pass.
	template<class Due>
	void StreamClients(Due isDue);
	uint64_t m_ullRejectedRecords = 0;
	// Where elements stand during a stream pass, so each client looks only at the elements
	// that could be near it. Built at the start of the pass; results equal a walk of every slot.
	struct tStreamIndex
	{
		bool m_bValid = false;
		float m_fCell = 1.0f;
		float m_fReach = 0.0f;
		float m_fMinX = 0.0f;
		float m_fMinY = 0.0f;
		int m_iWidth = 0;
		int m_iHeight = 0;
		std::vector<uint32_t> m_CellStart;
		std::vector<uint16_t> m_GridSlots;
		// Elements every client must look at: not streamed by distance, reaching unusually far,
		// or without a usable position.
		std::vector<uint16_t> m_Always;
		// Per client: elements it keeps at any distance because it syncs them.
		std::vector<std::vector<uint16_t>> m_KeptBySyncer;
		size_t m_uiRegistrations = 0;
	};
	static constexpr size_t CLIENT_WORDS = CAPACITY / 64;
	struct tViewer;

	void BuildStreamIndex();
	// Starts a batch in a reused packet (made anew while the transport still holds it).
	static Packet* StartBatch(uint32_t uiId, Strong<Packet>& pReused);
	// The slots, in order, that may pass the stream-in test for the client.
	const std::vector<uint16_t>& GetStreamCandidates(CNetMachine* pClient);
	void CreateFromSlot(const tViewer& viewer, size_t slot, int32_t iTypeMask, Packet* pBatch, uint16_t& usCount, bool& bPlayerCreated, CNetObject* pPlayer);
	// What the stream tests need of a client, worked out once per client.
	struct tViewer
	{
		CNetMachine* m_pClient;
		int32_t m_iDimension;
		bool m_bHasPosition;
		CVector3D m_Position;
	};
	tViewer MakeViewer(CNetMachine* pClient);
	// The dimension and existence rules that both streaming in and streaming out apply.
	bool MayExistFor(CNetObject* pObject, const tViewer& viewer);
	bool StreamInTest(CNetObject* pObject, const tViewer& viewer);
	bool DistanceTo(CNetObject* pObject, const tViewer& viewer, float* pDistance);
	bool MustStreamOut(CNetObject* pObject, const tViewer& viewer);
	bool WriteRecord(Stream* pBatch, CNetObject* pObject, bool bCreate);
	// Appends the element's create record, written once a stream pass (outside one, afresh).
	bool AppendCreateRecord(CNetObject* pObject, size_t slot, Stream* pBatch);
	bool m_bInStreamPass = false;
	uint32_t m_uiCreateRound = 0;
	std::vector<uint8_t> m_CreateRecords;
	std::vector<uint32_t> m_CreateRecordAt;
	std::vector<uint32_t> m_CreateRoundOf;
	std::vector<CNetMachine*> m_CreateSyncerOf;
	// Writes the record to the scratch buffer; false (logged) when it cannot be written or framed.
	bool BuildRecord(CNetObject* pObject, bool bCreate);
	// Writes the record and keeps it, its length first, at the end of records: where it starts,
	// or SYNC_UNSENDABLE.
	uint32_t KeepRecord(CNetObject* pObject, bool bCreate, std::vector<uint8_t>& records);
	// Appends the scratch buffer's record, with its length, to a batch.
	void AppendRecord(Stream* pBatch);

	bool m_bServer = true;
	CNetCompatibilityShim* m_pTransport;
	CNetMachines* m_pNetMachines;
	size_t m_uiCount = 0;
	std::unique_ptr<uint8_t[]> m_pSlotUsed;
	std::unique_ptr<CNetObject*[]> m_ppSlots;
	std::unordered_map<int32_t, CNetObject*> m_IdTable;
	std::unordered_map<std::string, CNetObject*> m_NameTable;
	int32_t m_iNextId = 0;
	// No slot below this one is free, so registration need not scan from the start.
	size_t m_uiFirstFree = 0;
	// Registered elements still waiting for a parent by id; the parent scan runs only when there are any.
	size_t m_uiPendingParents = 0;
	// Reused by every record, so building batches does not allocate per element.
	Strong<CUnlimitedStream> m_pScratch;
	Strong<Packet> m_pBatch;
	// A sync round writes each element's record once, whoever receives it: the records with their
	// length prefix, and per slot where its record starts (SYNC_NOT_WRITTEN before it is written,
	// SYNC_UNSENDABLE when it could not be) in the round of m_SyncRoundOf.
	static constexpr uint32_t SYNC_UNSENDABLE = 0xFFFFFFFF;
	std::vector<uint8_t> m_SyncRecords;
	std::vector<uint32_t> m_SyncRecordAt;
	std::vector<uint32_t> m_SyncRoundOf;
	// Likewise where each element stands, taken once a round (x NaN: no position).
	std::vector<CVector3D> m_SyncPlaces;
	std::vector<uint32_t> m_SyncPlacedRoundOf;
	uint32_t m_uiSyncRound = 0;
	void StartSyncRound();
	// What one thread of a sync pass keeps for itself.
	struct tSyncCandidate
	{
		// Passes past its band's interval since it was last sent: the most overdue go first, then the nearest.
		int64_t m_llOverdue;
		float m_fSquaredDistance;
		uint16_t m_Slot;
	};
	struct tSyncWorker
	{
		std::vector<tSyncCandidate> m_Candidates;
		Strong<Packet> m_pBatch;
		tSyncCounts m_Counts;
	};
	// Workers share the round's records: they are all written first, on the calling thread, and
	// then only read (a slot without one is skipped rather than written by a worker).
	void WriteAllSyncRecords();
	void SendSyncInRound(CNetMachine* pClient, const tViewer& viewer, uint32_t uiPriority, uint32_t uiFlags, tSyncWorker& worker, bool bShared);
	// Worker 0 is the main thread's.
	std::vector<tSyncWorker> m_SyncWorkers;
	std::unique_ptr<CWorkerPool> m_pSyncPool;
	struct tDuePass
	{
		CNetMachine* m_pClient;
		tViewer m_Viewer;
	};
	std::vector<tDuePass> m_DuePasses;
	static constexpr size_t MIN_SHARED_PASSES = 4;
	void SendDuePasses(uint32_t uiPriority, uint32_t uiFlags);
	tSyncPolicy m_SyncPolicy = tSyncPolicy::EveryRound();
	uint32_t m_uiSyncThinning = 0;
	// Per client: the sync passes it has had, and per slot the pass that last sent it the element's
	// record (for an element just created for it, the pass it was created after). An element is
	// due when one of its phase's rounds has passed since; it stays due until it is sent.
	uint32_t m_rguiSyncPasses[CNetObject::MAX_CLIENTS] = {};
	// When each client's next spread pass is due (milliseconds); 0 for a client not yet placed.
	uint64_t m_rgullNextSyncAt[CNetObject::MAX_CLIENTS] = {};
	uint64_t m_ullNextStreamSliceAt = 0;
	uint32_t m_uiStreamSlice = 0;
	std::vector<std::vector<uint32_t>> m_SyncLastSent;
	// One bit per slot and client: the element is created for that client.
	std::vector<uint64_t> m_CreatedBits;
	// Words of the created bits that any slot ever used reaches: slots are taken lowest first,
	// so a pass over a client's bits stops here instead of at the registry's capacity.
	size_t m_SlotWords = 0;
	size_t m_uiRegistrations = 0;
	tStreamIndex m_Index;
	int m_iCandidatesFor = -1;
	bool m_bUseStreamIndex = true;
	std::vector<uint16_t> m_Candidates;
};

}
