// The "Element" and "NetObjectFlags" classes and the element lookups of the script API.
#include "Engine/Reflection.h"
#include "Engine/Scripting.h"
#include "Scripting/Resource.h"
#include "Server/BaseServer.h"
#include "Server/ServerResourceMgr.h"

#include "Multiplayer/NetObjectMgr.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/ScriptDataFunctions.h"

using namespace Astrel3D;

namespace {

// Reads and writes the flag word of one element; the element may go first.
typedef CObjectValue<Weak<CNetObject>> CScriptNetObjectFlags;

// Every function in this file is registered with this server as its user pointer (see
// RegisterElementFunctions), so the cast always yields the CBaseServer that registered it.
CBaseServer* ServerOf(void* pUser)
{
	return static_cast<CBaseServer*>(pUser);
}

// Reads the script's this value as an Element and fails the call if it is not one. Arguments after
// this are then numbered from 0, which is why methods such as isType read their first argument
// with index 0.
bool GetElement(CNativeState* pState, void* pUser, CNetObject** ppElement)
{
	return pState->GetThis(ServerOf(pUser)->GetElementClass(), ppElement);
}

// Turns a missing element into a script null instead of passing a null pointer to ReturnObject;
// the lookups and the syncer and parent getters all rely on this.
void ReturnElement(CNativeState* pState, CBaseObject* pObject)
{
	if (pObject)
		pState->ReturnObject(pObject);
	else
		pState->ReturnNull();
}

// The element comes in as argument 0, not as this, because destroyElement is a global function.
// CheckClass gets false here; in this file a false third argument is used where the pointer is
// then used without a null check, and true where the code handles null itself.
bool FunctionDestroyElement(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!pState->CheckClass(ServerOf(pUser)->GetElementClass(), 0, false, &pElement))
		return false;
	CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager();
	// Returns false both when the server has no element manager and when DestroyObject refuses.
	pState->ReturnBoolean(pManager && pManager->DestroyObject(pElement, true, false));
	return true;
}

// Bound twice in RegisterElementFunctions, as registerNetObject and as addToWorld, so both names
// behave the same.
bool FunctionRegisterNetObject(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!pState->CheckClass(ServerOf(pUser)->GetElementClass(), 0, false, &pElement))
		return false;
	CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager();
	pState->ReturnBoolean(pManager && pManager->RegisterNetObject(pElement));
	return true;
}

// Builds the array even when there is no element manager, so the script always gets an array,
// empty in that case. ForEachOfType decides which elements match the mask.
bool FunctionGetElementsByType(CNativeState* pState, int32_t, void* pUser)
{
	int32_t iMask = 0;
	if (!pState->CheckNumber(0, &iMask))
		return false;
	Strong<CArgumentArray> pElements = Adopt(new CArgumentArray());
	if (CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager())
		pManager->ForEachOfType(iMask, [&](CNetObject* pElement) { pElements->AddObject(pElement); });
	pState->Return(pElements);
	return true;
}

// A negative id short-circuits to null without asking the manager, as does a missing manager.
bool FunctionGetElementFromId(CNativeState* pState, int32_t, void* pUser)
{
	int32_t iId = 0;
	if (!pState->CheckNumber(0, &iId))
		return false;
	CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager();
	ReturnElement(pState, iId >= 0 && pManager ? pManager->GetObjectById(iId) : nullptr);
	return true;
}

bool FunctionGetElementFromName(CNativeState* pState, int32_t, void* pUser)
{
	size_t length = 0;
	const char* pName = pState->CheckString(0, &length);
	if (!pName)
		return false;
	CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager();
	// Builds the name from the pointer and the returned length rather than relying on a
	// terminating zero.
	ReturnElement(pState, pManager ? pManager->GetObjectByName(std::string(pName, length)) : nullptr);
	return true;
}

bool FunctionElementId(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnNumber(pElement->GetId());
	return true;
}

bool FunctionElementType(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnNumber(pElement->m_iType);
	return true;
}

// The mask is argument 0 after this. IsType decides the match, so a mask with several bits follows
// whatever rule IsType uses.
bool FunctionElementIsType(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	int32_t iMask = 0;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckNumber(0, &iMask))
		return false;
	pState->ReturnBoolean(pElement->IsType(iMask));
	return true;
}

// Each read of netFlags makes a new flags object. It holds only a weak reference, so a script may
// keep the flags after the element is destroyed; GetFlagsElement then gives null.
bool FunctionElementNetFlags(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	Strong<CScriptNetObjectFlags> pFlags = Adopt(new CScriptNetObjectFlags(ServerOf(pUser)->GetNetObjectFlagsClass(), Weak<CNetObject>(pElement)));
	pState->ReturnObject(pFlags);
	return true;
}

bool FunctionElementIsLocal(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnBoolean(pElement->IsLocal());
	return true;
}

// True in any of three cases: there is no local machine (index -1), the element is local, or its
// syncer's index equals the local machine index. Example: with local machine 2 and a syncer of
// index 2 it is true; with syncer 3 it is false unless the element is local.
bool FunctionElementIsSyncer(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	int iLocal = ServerOf(pUser)->GetMachines().m_iLocalMachine;
	CNetMachine* pSyncer = pElement->GetSyncer();
	pState->ReturnBoolean(iLocal == -1 || pElement->IsLocal() || (pSyncer && pSyncer->m_iIndex == iLocal));
	return true;
}

// Once this is confirmed as an Element, the answer is true whatever the element.
bool FunctionElementIsOwner(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionElementGetSyncer(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	ReturnElement(pState, pElement->GetSyncer());
	return true;
}

// Setter of the syncer property, which accepts either a number or a client. A number is treated as
// a slot and goes straight to SetSyncerId, even when the forced-syncer flag is set. A client, or
// null, is applied only while the flag is clear, is never marked forced, and a client that IsGone
// becomes null.
bool FunctionElementSetSyncerProperty(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	CArgument* pValue = pState->GetArgument(0);
	if (pValue && pValue->IsNumber())
	{
		int32_t iIndex = -1;
		if (!pState->CheckNumber(0, &iIndex))
			return false;
		pElement->SetSyncerId(iIndex);
		return true;
	}
	CNetMachine* pClient;
	if (!pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, true, &pClient))
		return false;
	if (!pElement->HasFlag(NETFLAG_FORCED_SYNCER))
		pElement->SetSyncer(pClient && !pClient->IsGone() ? pClient : nullptr, false);
	return true;
}

// Gives -1 when there is no syncer, matching the syncerId doc.
bool FunctionElementGetSyncerId(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnNumber(pElement->GetSyncer() ? pElement->GetSyncer()->m_iIndex : -1);
	return true;
}

// Sets the slot directly, with no check of the forced-syncer flag or of the range of the index.
bool FunctionElementSetSyncerId(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	int32_t iIndex = -1;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckNumber(0, &iIndex))
		return false;
	pElement->SetSyncerId(iIndex);
	return true;
}

// The forced flag is optional. It is read only when a second argument is passed after the client;
// otherwise it stays false. Unlike the syncer property, this call ignores the forced-syncer flag
// and always applies, with a gone client turned into null.
bool FunctionElementSetSyncer(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CNetObject* pElement;
	CNetMachine* pClient;
	bool bForced = false;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, true, &pClient))
		return false;
	if (iArgumentCount > 1 && !pState->CheckBoolean(1, &bForced))
		return false;
	pElement->SetSyncer(pClient && !pClient->IsGone() ? pClient : nullptr, bForced);
	return true;
}

bool FunctionElementGetDimension(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnNumber(pElement->GetDimension());
	return true;
}

bool FunctionElementSetDimension(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	int32_t iDimension = 0;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckNumber(0, &iDimension))
		return false;
	pElement->SetDimension(iDimension);
	return true;
}

bool FunctionElementGetParent(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	ReturnElement(pState, pElement->GetParent());
	return true;
}

// Null is accepted as the parent, which skips the cycle walk. The walk climbs from the new parent
// through each ancestor; meeting the element itself means the change would close a loop. Example:
// B's parent is A, and a script sets A.parent = B: the walk visits B, then A, finds A and raises
// the error.
bool FunctionElementSetParent(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CNetObject* pParent;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckClass(ServerOf(pUser)->GetElementClass(), 0, true, &pParent))
		return false;
	for (CNetObject* pAncestor = pParent; pAncestor; pAncestor = pAncestor->GetParent())
		if (pAncestor == pElement)
			return pState->Error("parent would create a cycle");
	// A parent already flagged for deletion is refused with an error rather than silently.
	if (pParent && pParent->HasFlag(NETFLAG_DELETING))
		return pState->Error("the parent is being destroyed");
	// A parent with eight children refuses quietly.
	pElement->SetParent(pParent);
	return true;
}

// Visits every child slot up to MAX_CHILDREN and skips empty ones. The array follows slot order
// with the gaps left out, so an index in it need not match a slot number.
bool FunctionElementChildren(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	Strong<CArgumentArray> pChildren = Adopt(new CArgumentArray());
	for (int i = 0; i < CNetObject::MAX_CHILDREN; ++i)
		if (CNetObject* pChild = pElement->GetChild(i))
			pChildren->AddObject(pChild);
	pState->Return(pChildren);
	return true;
}

bool FunctionElementGetName(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	// Passes data and size, so the returned string keeps the name's full length.
	pState->ReturnString(pElement->GetName().data(), pElement->GetName().size());
	return true;
}

bool FunctionElementGetResource(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	if (pElement->m_pResource)
		pState->ReturnObject(pElement->m_pResource);
	else
		pState->ReturnNull();
	return true;
}

// The element then goes when that resource stops (or with none, never on a stop).
bool FunctionElementSetResource(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CResource* pResource = nullptr;
	// True lets null through, which clears the resource.
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckClass(ServerOf(pUser)->GetResourceMgr()->GetResourceClass(), 0, true, &pResource))
		return false;
	pElement->m_pResource = pResource;
	return true;
}

// A missing, null or undefined argument clears the name with SetName(nullptr). Anything else must
// be a string, or the call fails.
bool FunctionElementSetName(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	CArgument* pValue = pState->GetArgument(0);
	if (!pValue || pValue->IsNull() || pValue->GetType() == ARGUMENT_UNDEFINED)
	{
		pElement->SetName(nullptr);
		return true;
	}
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	pElement->SetName(szName);
	return true;
}

// One instantiation per float member of CNetObject. RegisterElementFunctions uses it for the
// stream-in and stream-out distances.
template<float CNetObject::*FIELD>
bool FunctionElementGetDistance(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnNumber(pElement->*FIELD);
	return true;
}

// Stores the number as given, with no range check and no check that stream-in stays below
// stream-out.
template<float CNetObject::*FIELD>
bool FunctionElementSetDistance(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	float fDistance = 0.0f;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckNumber(0, &fDistance))
		return false;
	pElement->*FIELD = fDistance;
	return true;
}

// The && short-circuits, so the data helper is never called when this is not an Element. The
// helper reads the key and returns the value itself.
bool FunctionElementGetData(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	return GetElement(pState, pUser, &pElement) && ScriptGetData(pState, pElement);
}

// Passes the argument count through so ScriptSetData can tell whether the optional sync flag was
// given. The trailing true goes to ScriptSetData unchanged.
bool FunctionElementSetData(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CNetObject* pElement;
	return GetElement(pState, pUser, &pElement) && ScriptSetData(pState, iArgumentCount, pElement, true);
}

bool FunctionElementRemoveData(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	return GetElement(pState, pUser, &pElement) && ScriptRemoveData(pState, pElement);
}

bool FunctionElementRemoveAllData(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pElement->ClearData();
	return true;
}

// The client is required (false), so m_iIndex is read from a pointer CheckClass has guaranteed.
bool FunctionElementIsCreatedFor(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CNetMachine* pClient;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, false, &pClient))
		return false;
	pState->ReturnBoolean(pElement->IsCreatedFor(pClient->m_iIndex));
	return true;
}

// Sets existence to true for every slot from 0 to MAX_CLIENTS - 1, rather than removing per-client
// entries.
bool FunctionElementClearExistsFor(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	for (int i = 0; i < CNetObject::MAX_CLIENTS; ++i)
		pElement->SetExistsFor(i, true);
	return true;
}

// Both the client and the boolean are required. A client whose index falls outside the slot range
// is skipped silently, and the call still succeeds.
bool FunctionElementSetExistsFor(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CNetMachine* pClient;
	bool bExists = false;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, false, &pClient) || !pState->CheckBoolean(1, &bExists))
		return false;
	// A client that has left has no slot any more.
	if (pClient->m_iIndex >= 0 && pClient->m_iIndex < CNetObject::MAX_CLIENTS)
		pElement->SetExistsFor(pClient->m_iIndex, bExists);
	return true;
}

bool FunctionElementExistsFor(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CNetMachine* pClient;
	if (!GetElement(pState, pUser, &pElement) || !pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, false, &pClient))
		return false;
	pState->ReturnBoolean(pElement->ExistsFor(pClient->m_iIndex));
	return true;
}

// A failed GetPosition becomes a script error rather than a null or zero vector.
bool FunctionElementGetPosition(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CVector3D position;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	if (!pElement->GetPosition(&position))
		return pState->Error("Unable to get position");
	pState->ReturnVector3D(position);
	return true;
}

// CWorldBounds::Check reads argument 0 into position and fails the call if it refuses the value.
// Only then is SetPosition tried, and its failure is a script error.
bool FunctionElementSetPosition(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CVector3D position;
	if (!GetElement(pState, pUser, &pElement) || !CWorldBounds::Check(pState, 0, &position))
		return false;
	if (!pElement->SetPosition(position))
		return pState->Error("Unable to set position");
	return true;
}

bool FunctionElementGetRotation(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CVector3D rotation;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	if (!pElement->GetRotation(&rotation))
		return pState->Error("Unable to get rotation");
	pState->ReturnVector3D(rotation);
	return true;
}

// Rotation goes through the same CWorldBounds::Check as position before SetRotation.
bool FunctionElementSetRotation(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	CVector3D rotation;
	if (!GetElement(pState, pUser, &pElement) || !CWorldBounds::Check(pState, 0, &rotation))
		return false;
	if (!pElement->SetRotation(rotation))
		return pState->Error("Unable to set the rotation");
	return true;
}

// A flags object whose element is gone reads false and refuses writes.
bool GetFlagsElement(CNativeState* pState, void* pUser, CNetObject** ppElement)
{
	CScriptNetObjectFlags* pFlags = nullptr;
	if (!pState->GetThis(ServerOf(pUser)->GetNetObjectFlagsClass(), &pFlags))
		return false;
	*ppElement = pFlags->m_Value.GetPointer();
	return true;
}

// One instantiation per flag bit. A null element reads false instead of raising an error.
template<uint16_t FLAG>
bool FunctionFlagGet(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	if (!GetFlagsElement(pState, pUser, &pElement))
		return false;
	pState->ReturnBoolean(pElement && pElement->HasFlag(FLAG));
	return true;
}

// The boolean argument is checked before the element, so a bad argument fails first, even on flags
// whose element is gone.
template<uint16_t FLAG>
bool FunctionFlagSet(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	bool bSet = false;
	if (!GetFlagsElement(pState, pUser, &pElement) || !pState->CheckBoolean(0, &bSet))
		return false;
	if (!pElement)
		return pState->Error("the element of these flags has been destroyed");
	pElement->SetFlag(FLAG, bSet);
	return true;
}

}

// Besides registering the functions, saves the Element and NetObjectFlags classes into
// m_pElementClass and m_pNetObjectFlagsClass. The handlers above look up classes through
// GetElementClass and GetNetObjectFlagsClass when called.
void CBaseServer::RegisterElementFunctions(ReflectedNamespace* pGlobal)
{
	// In the letter strings, global functions take the element as an argument, while every class
	// method's string starts with t, matching the GetThis in each handler.
	pGlobal->RegisterFunction("destroyElement", "x", FunctionDestroyElement, this)->Doc("element: Element", "bool", "Destroys an element");
	pGlobal->RegisterFunction("getElementsByType", "i", FunctionGetElementsByType, this)->Doc("type", "Element[]", "Every element whose type includes the mask (ELEMENT_ constants)");
	pGlobal->RegisterFunction("getElementFromId", "i", FunctionGetElementFromId, this)->Doc("id", "Element?", "The element of an id, or null");
	pGlobal->RegisterFunction("getElementFromName", "s", FunctionGetElementFromName, this)->Doc("name", "Element?", "The element of a name, or null");
	pGlobal->RegisterFunction("registerNetObject", "x", FunctionRegisterNetObject, this)->Doc("element: Element", "bool", "Registers an element so clients get it");
	// The trailing true appears only on entries documented as old names: this one and
	// getRotation/setRotation below.
	pGlobal->RegisterFunction("addToWorld", "x", FunctionRegisterNetObject, this, true)->Doc("element: Element", "bool", "The old name of registerNetObject");

	// The class pointer is kept in pClass for the registrations below.
	ReflectedClass* pClass = m_pElementClass = pGlobal->NewClass("Element", nullptr)->Doc("Anything in the game world the server shares with clients");
	pClass->AddProperty(this, "id", ARGUMENT_INTEGER, FunctionElementId, nullptr)->Doc("The element's network id");
	pClass->AddProperty(this, "type", ARGUMENT_INTEGER, FunctionElementType, nullptr)->Doc("The element's type mask (ELEMENT_ constants)");
	pClass->RegisterFunction("isType", "ti", FunctionElementIsType, this)->Doc("type", "bool", "Whether the element's type includes the mask");
	pClass->AddProperty(this, "netFlags", ARGUMENT_OBJECT, FunctionElementNetFlags, nullptr)->Doc("The element's network flags", "NetObjectFlags");
	pClass->AddProperty(this, "isLocal", ARGUMENT_BOOLEAN, FunctionElementIsLocal, nullptr)->Doc("Whether the element exists only here");
	pClass->AddProperty(this, "isSyncer", ARGUMENT_BOOLEAN, FunctionElementIsSyncer, nullptr)->Doc("Whether the local machine syncs it: always false on the server")->ClientOnly();
	pClass->AddProperty(this, "isOwner", ARGUMENT_BOOLEAN, FunctionElementIsOwner, nullptr)->Doc("Whether the local machine owns it: always true on the server");
	// The setter accepts either a number or a client; FunctionElementSetSyncerProperty tells them
	// apart.
	pClass->AddProperty(this, "syncer", ARGUMENT_OBJECT, FunctionElementGetSyncer, FunctionElementSetSyncerProperty)->Doc("The client that syncs it, or null", "Client?");
	pClass->AddProperty(this, "syncerId", ARGUMENT_INTEGER, FunctionElementGetSyncerId, FunctionElementSetSyncerId)->Doc("The syncer's slot, or -1");
	pClass->AddProperty(this, "dimension", ARGUMENT_INTEGER, FunctionElementGetDimension, FunctionElementSetDimension)->Doc("The dimension it is in");
	pClass->AddProperty(this, "parent", ARGUMENT_OBJECT, FunctionElementGetParent, FunctionElementSetParent)->Doc("Its parent element, or null", "Element?");
	pClass->AddProperty(this, "children", ARGUMENT_ARRAY, FunctionElementChildren, nullptr)->Doc("Its child elements", "Element[]");
	pClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionElementGetName, FunctionElementSetName)->Doc("Its name");
	pClass->AddProperty(this, "resource", ARGUMENT_OBJECT, FunctionElementGetResource, FunctionElementSetResource)->Doc("The resource that made it", "Resource?");
	// The getter and setter are instantiations of the same templates over the same member, so each
	// property reads and writes one field.
	pClass->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT, FunctionElementGetDistance<&CNetObject::m_fStreamInDistance>,
		FunctionElementSetDistance<&CNetObject::m_fStreamInDistance>)->Doc("The distance within which clients get it");
	pClass->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT, FunctionElementGetDistance<&CNetObject::m_fStreamOutDistance>,
		FunctionElementSetDistance<&CNetObject::m_fStreamOutDistance>)->Doc("The distance beyond which clients lose it");
	pClass->RegisterFunction("getData", "ts", FunctionElementGetData, this)->Doc("key", "any", "A value stored on the element", "const owner = vehicle.getData(\"owner\");");
	// The optional sync flag follows the value; the handler passes the argument count on so it can
	// be detected.
	pClass->RegisterFunction("setData", "ts.|b", FunctionElementSetData, this)->Doc("key, value: any, sync", "bool", "Stores a value on the element; sync (default true) sends it to clients", "vehicle.setData(\"owner\", client.name, true);");
	pClass->RegisterFunction("removeData", "ts", FunctionElementRemoveData, this)->Doc("key", "bool", "Removes a stored value");
	pClass->RegisterFunction("removeAllData", "t", FunctionElementRemoveAllData, this)->Doc("", "", "Removes every stored value");
	pClass->RegisterFunction("setSyncer", "tx|b", FunctionElementSetSyncer, this)->Doc("client: Client?, forced", "bool", "Makes a client sync the element; forced keeps it so");
	pClass->RegisterFunction("isCreatedFor", "tx", FunctionElementIsCreatedFor, this)->Doc("client: Client", "bool", "Whether the client has the element now");
	pClass->RegisterFunction("clearExistsFor", "t", FunctionElementClearExistsFor, this)->Doc("", "", "Forgets every setExistsFor");
	pClass->RegisterFunction("setExistsFor", "txb", FunctionElementSetExistsFor, this)->Doc("client: Client, exists", "", "Whether the element exists for one client");
	pClass->RegisterFunction("existsFor", "tx", FunctionElementExistsFor, this)->Doc("client: Client", "bool", "Whether the element exists for the client");
	pClass->AddProperty(this, "position", ARGUMENT_VECTOR3D, FunctionElementGetPosition, FunctionElementSetPosition)->Doc("Its position");
	pClass->AddProperty(this, "rotation", ARGUMENT_VECTOR3D, FunctionElementGetRotation, FunctionElementSetRotation)->Doc("Its rotation in radians");
	pClass->RegisterFunction("getRotation", "t", FunctionElementGetRotation, this, true)->Doc("", "Vec3", "The old form of rotation");
	pClass->RegisterFunction("setRotation", "tv", FunctionElementSetRotation, this, true)->Doc("rotation", "", "The old form of rotation");

	// registered and deleting get no setter, so scripts can only read them. Every other flag is
	// registered from the table below with both accessors.
	ReflectedClass* pFlags = m_pNetObjectFlagsClass = pGlobal->NewClass("NetObjectFlags", nullptr)->Doc("An element's network flags, from Element.netFlags");
	pFlags->AddProperty(this, "registered", ARGUMENT_BOOLEAN, FunctionFlagGet<NETFLAG_REGISTERED>, nullptr)->Doc("Registered with the server");
	pFlags->AddProperty(this, "deleting", ARGUMENT_BOOLEAN, FunctionFlagGet<NETFLAG_DELETING>, nullptr)->Doc("Being destroyed");
	// Each row pairs a script name with the get and set instantiations for one flag bit, so adding
	// a flag means adding one row.
	struct
	{
		const char* m_szName;
		tNativeFunction m_pfnGet;
		tNativeFunction m_pfnSet;
		const char* m_szDescription;
	} const flags[] = {
		{"onAllDimensions", FunctionFlagGet<NETFLAG_ON_ALL_DIMENSIONS>, FunctionFlagSet<NETFLAG_ON_ALL_DIMENSIONS>, "Seen in every dimension"},
		{"forcedSyncer", FunctionFlagGet<NETFLAG_FORCED_SYNCER>, FunctionFlagSet<NETFLAG_FORCED_SYNCER>, "The syncer was chosen by a script and stays"},
		{"findSyncer", FunctionFlagGet<NETFLAG_FIND_SYNCER>, FunctionFlagSet<NETFLAG_FIND_SYNCER>, "The server finds a syncer for it"},
		{"sendSync", FunctionFlagGet<NETFLAG_SEND_SYNC>, FunctionFlagSet<NETFLAG_SEND_SYNC>, "Its sync is sent to clients"},
		{"distanceStreaming", FunctionFlagGet<NETFLAG_DISTANCE_STREAMING>, FunctionFlagSet<NETFLAG_DISTANCE_STREAMING>, "Streamed in and out by distance"},
		{"alwaysExistForSyncer", FunctionFlagGet<NETFLAG_ALWAYS_EXIST_FOR_SYNCER>, FunctionFlagSet<NETFLAG_ALWAYS_EXIST_FOR_SYNCER>, "Always exists for its syncer"},
		{"defaultExistance", FunctionFlagGet<NETFLAG_DEFAULT_EXISTANCE>, FunctionFlagSet<NETFLAG_DEFAULT_EXISTANCE>, "Exists for clients not listed by setExistsFor"},
		{"transient", FunctionFlagGet<NETFLAG_TRANSIENT>, FunctionFlagSet<NETFLAG_TRANSIENT>, "Not kept across a resource restart"},
		{"onlySyncIfDetached", FunctionFlagGet<NETFLAG_ONLY_SYNC_IF_DETACHED>, FunctionFlagSet<NETFLAG_ONLY_SYNC_IF_DETACHED>, "Synced only while not attached"},
		{"networked", FunctionFlagGet<NETFLAG_NETWORKED>, FunctionFlagSet<NETFLAG_NETWORKED>, "Sent to clients at all"},
	};
	// The same loop registers every table row as a boolean property with its description.
	for (const auto& flag : flags)
		pFlags->AddProperty(this, flag.m_szName, ARGUMENT_BOOLEAN, flag.m_pfnGet, flag.m_pfnSet)->Doc(flag.m_szDescription);
}
