// A networked element: id, type mask, syncer, dimension, parent and children, name, data,
// streaming flags and per-client state, and the base of its create and sync data.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "Engine/AstrelArguments.h"
#include "Engine/AstrelReference.h"
#include "Engine/Vector3D.h"

namespace Astrel3D {

class CNetMachine;
class CNetObjectMgr;

enum eElementType : int32_t
{
	ELEMENT_ELEMENT = 0,
	ELEMENT_TRANSFORMABLE = 2,
	ELEMENT_ENTITY = 6,
	ELEMENT_PHYSICAL = 14,
	ELEMENT_PED = 30,
	ELEMENT_PLAYER = 94,
	ELEMENT_VEHICLE = 142,
	ELEMENT_BLIP = 258,
	ELEMENT_OBJECT = 526,
	ELEMENT_BUILDING = 1030,
	ELEMENT_TRAIN = 2190,
	ELEMENT_PICKUP = 4098,
	ELEMENT_MARKER = 8194,
};

enum eNetObjectFlag : uint16_t
{
	NETFLAG_REGISTERED = 1 << 0,
	NETFLAG_DELETING = 1 << 1,
	NETFLAG_ON_ALL_DIMENSIONS = 1 << 2,
	NETFLAG_FORCED_SYNCER = 1 << 3,
	NETFLAG_FIND_SYNCER = 1 << 4,
	NETFLAG_SEND_SYNC = 1 << 5,
	NETFLAG_DISTANCE_STREAMING = 1 << 6,
	NETFLAG_ALWAYS_EXIST_FOR_SYNCER = 1 << 7,
	NETFLAG_DEFAULT_EXISTANCE = 1 << 8,
	NETFLAG_TRANSIENT = 1 << 9,
	NETFLAG_ONLY_SYNC_IF_DETACHED = 1 << 10,
	NETFLAG_NETWORKED = 1 << 11,
};

// findSyncer, sendSync, defaultExistance and networked.
constexpr uint16_t DEFAULT_NETFLAGS = 0x930;

enum eClientState : uint8_t
{
	CLIENTSTATE_CREATED = 1 << 0,
	CLIENTSTATE_EXISTS_FOR = 1 << 2,
};

// A data block must leave room in a 16-bit record for the element's own fields.
constexpr size_t MAX_DATA_BYTES = 60000;
constexpr size_t MAX_DATA_ENTRIES = 0xFFFF;
// Whether storing the value under the key keeps the data block within those limits.
bool DataFits(const CArgumentMap& data, const std::string& strKey, const CArgument* pValue);
// Stores a clone under the key, or removes the key for a null or nil value; false when the value cannot be cloned.
bool StoreDataValue(CArgumentMap& data, const std::string& strKey, const CArgument* pValue);

class CNetObject : public CBaseObject
{
public:
	static constexpr int MAX_CHILDREN = 8;
	static constexpr int MAX_CLIENTS = 256;

	explicit CNetObject(CNetObjectMgr* pManager);
	~CNetObject() override;

	CArgument* CreateArgument() override;

	int32_t GetId() const { return m_iId; }
	bool IsLocal() const { return m_iId == -1; }
	// Manager only: moves the element between ids in the id table.
	void SetId(int32_t iId);
	bool IsType(int32_t iMask) const { return (m_iType & iMask) == iMask; }
	bool HasFlag(uint16_t usFlag) const { return (m_Flags & usFlag) != 0; }
	void SetFlag(uint16_t usFlag, bool bSet);

	CNetMachine* GetSyncer() const { return m_pSyncer; }
	void SetSyncer(CNetMachine* pSyncer, bool bForced);
	// Ignored while the syncer is forced; indexes outside the table mean none.
	void SetSyncerId(int32_t iIndex);
	int32_t GetDimension() const { return m_iDimension; }
	void SetDimension(int32_t iDimension);
	// The parent's dimension when attached, else the element's own.
	int32_t GetEffectiveDimension() const;

	virtual bool SetParent(CNetObject* pParent);
	CNetObject* GetParent() const { return m_pParent; }
	int GetChildCount() const { return m_iChildCount; }
	CNetObject* GetChild(int iSlot) const { return iSlot >= 0 && iSlot < MAX_CHILDREN ? m_rgpChildren[iSlot] : nullptr; }

	void SetName(const char* szName);
	const std::string& GetName() const { return m_strName; }
	bool HasName() const { return m_bNamed; }

	bool SetData(const std::string& strKey, const CArgument* pValue, bool bSync);
	void RemoveData(const std::string& strKey);
	void ClearData();

	bool IsCreatedFor(int iIndex) const { return iIndex >= 0 && iIndex < MAX_CLIENTS && (m_ClientState[iIndex] & CLIENTSTATE_CREATED); }
	bool ExistsFor(int iIndex) const { return iIndex >= 0 && iIndex < MAX_CLIENTS && (m_ClientState[iIndex] & CLIENTSTATE_EXISTS_FOR); }
	void SetExistsFor(int iIndex, bool bExists);
	void SetCreatedFor(CNetMachine* pClient, bool bCreated);
	void SetCreatedFor(int iIndex, bool bCreated);
	void ResetClientState(int iIndex);
	int32_t GetFirstCreatedFor() const { return m_iFirstCreatedFor; }
	bool IsCreatedForAnyone() const { return m_iFirstCreatedFor != -1; }

	virtual bool CanBeDeleted() { return true; }
	virtual bool CanSendSync();
	virtual bool CanSendSync(CNetMachine* pClient);
	virtual bool CanBeSyncer(CNetMachine* pClient) { return HasFlag(NETFLAG_NETWORKED); }
	virtual bool CanExistForMachine(CNetMachine* pClient);
	virtual bool SetPosition(const CVector3D&) { return false; }
	virtual bool GetPosition(CVector3D*) const { return false; }
	virtual bool SetRotation(const CVector3D&) { return false; }
	virtual bool GetRotation(CVector3D*) const { return false; }
	virtual void OnCreated() {}
	// Runs when a destroy begins, before clients are told: work they should see first goes here.
	virtual void OnDestroying() {}
	bool GetDistanceToMachine(CNetMachine* pClient, float* pDistance);

	// Leaves the parent, destroys the children and drops the name; the manager's destroy runs it.
	virtual void Remove();
	bool WriteIdentifier(Stream* pStream) const;
	virtual bool ReadCreatePacket(Stream* pStream);
	virtual bool WriteCreatePacket(Stream* pStream);
	virtual bool ReadSyncPacket(Stream* pStream);
	virtual bool WriteSyncPacket(Stream* pStream);

	CNetObjectMgr* m_pNetObjectMgr;
	int32_t m_iType = ELEMENT_ELEMENT;
	uint64_t m_uiSlot = 0;
	int32_t m_iPendingParentId = -1;
	// The index of the client whose own element this is (adopted from its game), or -1.
	int32_t m_iAdoptedBy = -1;
	uint32_t m_uiLastSyncTime = 0;
	uint16_t m_Flags = DEFAULT_NETFLAGS;
	float m_fStreamInDistance = 0.0f;
	float m_fStreamOutDistance = std::numeric_limits<float>::infinity();
	CArgumentMap m_Data;
	// The resource (a CResource) whose script or map made the element; it goes when that stops.
	Weak<CBaseObject> m_pResource;

protected:
	// Sends a message about this element to the clients that have it: the element id and the
	// payload, after a record count of 1 for the object messages that carry one.
	void SendToHolders(uint32_t uiId, const void* pPayload, size_t length, bool bRecordCount = false);

private:

	int32_t m_iId = -1;
	CNetMachine* m_pSyncer = nullptr;
	int32_t m_iDimension = 0;
	CNetObject* m_pParent = nullptr;
	CNetObject* m_rgpChildren[MAX_CHILDREN] = {};
	int m_iChildCount = 0;
	std::string m_strName;
	bool m_bNamed = false;
	int32_t m_iFirstCreatedFor = -1;
	uint8_t m_ClientState[MAX_CLIENTS];
};

}
