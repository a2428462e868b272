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

namespace Astrel3D {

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

	CBaseObject* FindNetObject(int32_t iId) override { return GetObjectById(iId); }
	CNetObject* GetObjectById(int32_t iId) const;
	CNetObject* GetObjectByName(const std::string& strName) const;
	CNetObject* GetObjectInSlot(size_t slot) const { return slot < CAPACITY && m_pSlotUsed[slot] ? m_ppSlots[slot] : nullptr; }
	size_t GetCount() const { return m_uiCount; }

	bool RegisterNetObject(CNetObject* pObject);
	bool DestroyObject(CNetObject* pObject, bool bNotify, bool bForce);

	bool OnStreamObjectInForClient(CNetObject* pObject, CNetMachine* pClient);
	void CreateObjectsAsNeeded(CNetMachine* pClient, int32_t iTypeMask);
	void DeleteFarAwayStuff(CNetMachine* pClient);
	void SendCreatePacket(CNetMachine* pClient, CNetObject* pObject);
	void SendSync(CNetMachine* pClient, uint32_t uiPriority, uint32_t uiFlags);

	// The stream pass over every joined client, then the syncer pass.
	void UpdateStreaming();
	// The sync pass: one batch for every joined client.
	void SendAllSync(uint32_t uiPriority, uint32_t uiFlags);

	// To every admitted client (never to peers that only connected).
	bool SendEveryonePacket(Stream* pPacket);
	bool SendPacketExcluding(Stream* pPacket, CNetMachine* pExcept);
	// To every joined client that has the element created.
	bool SendObjectRelatedPacket(Stream* pPacket, CNetObject* pObject);
	static bool WriteData(const CArgumentMap& data, Stream* pStream) { return WriteDataBlock(pStream, data); }

	// Messages clients send about elements.
	void ProcessClientSync(CNetMachine* pSender, Stream* pStream);
	void ProcessRemovalReport(CNetMachine* pSender, Stream* pStream);
	void ProcessSyncerRequest(CNetMachine* pSender, Stream* pStream);
	// A leaving client's syncer roles and per-element state go, and so does its player.
	void OnClientLeave(CNetMachine* pClient);
	// The dimension a client streams in: its player's, or -1 without one.
	int32_t GetClientDimension(CNetMachine* pClient);

	// Script events; the base lets everything happen. The event registry overrides these.
	virtual bool OnElementStreamIn(CNetObject*, CNetMachine*) { return true; }
	virtual bool OnElementStreamOut(CNetObject*, CNetMachine*) { return true; }
	virtual bool OnElementDestroy(CNetObject*) { return true; }

	CNetMachines* GetMachines() const { return m_pNetMachines; }
	bool IsServer() const { return m_bServer; }

	// Bookkeeping used by elements.
	void EnterId(int32_t iId, CNetObject* pObject);
	void EraseId(int32_t iId);
	void EnterName(const std::string& strName, CNetObject* pObject);
	void EraseName(const std::string& strName);

private:
	// Whether an element created for a client must leave it in a removal batch.
	bool MustStreamOut(CNetObject* pObject, CNetMachine* pClient, int32_t iClientDimension);
	bool WriteRecord(Stream* pBatch, CNetObject* pObject, bool bCreate);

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
};

}
