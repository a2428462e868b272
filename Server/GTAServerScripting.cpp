// The game server's read-only view of its settings for scripts, in the "server" namespace.
#include "Server/GTAServer.h"

#include <cmath>
#include <cstdio>

#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Multiplayer/WorldBounds.h"
#include "Scripting/Resource.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/Elements/ServerBlip.h"
#include "Server/Elements/ServerMarker.h"
#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/GTAServerManager.h"
#include "Server/GamePacketIds.h"
#include "Server/World.h"

using namespace Astrel3D;

namespace {

// Every native and property in this file is registered with this as its user pointer, and this
// cast turns that pointer back into the server.
CGTAServer* ServerOf(void* pUser)
{
	return static_cast<CGTAServer*>(pUser);
}

// A new element that belongs to the calling script's resource, so it goes when that stops.
CNetObject* CreateOwned(CNativeState* pState, CNetObjectMgr* pManager, int32_t iType)
{
	// Create may return null; the resource is stamped only on a real element, and the null goes
	// back so each caller raises its own failure text. Callers wrap the result in Adopt, taking
	// over the reference Create handed out.
	CNetObject* pCreated = pManager->Create(iType);
	if (pCreated)
		pCreated->m_pResource = pState->GetResource();
	return pCreated;
}

// One getter per settings field. The member pointer picks the field at compile time, and the if
// constexpr chain picks the kind of return value: bool as a boolean, std::string as a string with
// its length, and any other type, such as uint16_t or int32_t, as a number. Reading a field cannot
// fail, so it always returns true.
template<typename T, T tServerSettings::*FIELD>
bool FunctionSettingGet(CNativeState* pState, int32_t, void* pUser)
{
	// Bound by const reference, so a string field is not copied just to be returned.
	const T& value = ServerOf(pUser)->GetSettings().*FIELD;
	if constexpr (std::is_same<T, bool>::value)
		pState->ReturnBoolean(value);
	else if constexpr (std::is_same<T, std::string>::value)
		pState->ReturnString(value.data(), value.size());
	else
		pState->ReturnNumber(value);
	return true;
}

// Prints the first three entries of the version array as dotted text, each cast to unsigned first;
// for example, {1, 4, 2} gives 1.4.2.
bool FunctionMinClientVersion(CNativeState* pState, int32_t, void* pUser)
{
	const int32_t* rgiVersion = ServerOf(pUser)->GetSettings().m_rgiMinClientVersion;
	// 48 bytes is more than the 33 needed for three ten-digit numbers, two dots and the
	// terminator, so snprintf never cuts the text.
	char szVersion[48];
	snprintf(szVersion, sizeof(szVersion), "%u.%u.%u", static_cast<unsigned>(rgiVersion[0]), static_cast<unsigned>(rgiVersion[1]),
		static_cast<unsigned>(rgiVersion[2]));
	pState->ReturnString(szVersion);
	return true;
}

// Reads the game settings rather than the server settings the template getter works on, so it
// needs its own function.
bool FunctionSyncLocalEntities(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnBoolean(ServerOf(pUser)->GetGameSettings().m_bSyncLocalEntities);
	return true;
}

// The distances new elements take; those that exist keep theirs.
tElementSettings& ElementSettingsOfServer(void* pUser)
{
	// Downcasts the element manager to CGTAServerManager and returns its settings by reference, so
	// the distance setters write into the manager's own copy.
	return static_cast<CGTAServerManager*>(ServerOf(pUser)->GetElementManager())->GetElementSettings();
}

template<float tElementSettings::*FIELD>
bool FunctionDistanceGet(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(ElementSettingsOfServer(pUser).*FIELD);
	return true;
}

template<float tElementSettings::*FIELD>
bool FunctionDistanceSet(CNativeState* pState, int32_t, void* pUser)
{
	float fDistance = 0.0f;
	// A false from an argument check is returned unchanged, here and in every native below.
	if (!pState->CheckNumber(0, &fDistance))
		return false;
	// Written as a negated >= so that NaN, which fails every comparison, is refused along with
	// negatives: -1 and NaN raise the error, while 0 and 250 are stored.
	if (!(fDistance >= 0.0f))
		return pState->Error("A stream distance must be a number of 0 or more");
	ElementSettingsOfServer(pUser).*FIELD = fDistance;
	return true;
}

bool FunctionGetCVar(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	// An unknown name gives null, not an error.
	const char* szValue = ServerOf(pUser)->GetCVars().Get(szName);
	if (szValue)
		pState->ReturnString(szValue);
	else
		pState->ReturnNull();
	return true;
}

bool FunctionSetPassword(CNativeState* pState, int32_t, void* pUser)
{
	const char* szPassword = pState->CheckString(0);
	if (!szPassword)
		return false;
	// Kept only as a bcrypt hash; an empty text removes the password.
	if (!ServerOf(pUser)->GetSettings().m_Password.Set(szPassword))
		return pState->Error("Unable to set the password");
	// Reached only when Set succeeded; a failed Set raises an error instead of returning false.
	pState->ReturnBoolean(true);
	return true;
}

// The registered elements whose type holds every bit of the mask, in slot order; 0 gives all.
template<int32_t MASK, bool COUNT>
bool FunctionElementList(CNativeState* pState, int32_t, void* pUser)
{
	// The array is built for both variants and stays empty in the count variant, which only bumps
	// iCount.
	Strong<CArgumentArray> pElements = Adopt(new CArgumentArray());
	int64_t iCount = 0;
	// Without an element manager the list is empty and the count is 0, with no error.
	if (CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager())
		pManager->ForEachOfType(MASK, [&](CNetObject* pElement) {
			++iCount;
			if (!COUNT)
				pElements->AddObject(pElement);
		});
	if (COUNT)
		pState->ReturnNumber(iCount);
	else
		pState->Return(pElements);
	return true;
}

// Reads the client and fadeIn, then duration (default 1.0) and colour (default 0) only when given,
// and sends one camera-fade packet to that client.
bool FunctionFadeCamera(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CNetMachine* pClient;
	if (!pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, false, &pClient))
		return false;
	bool bFadeIn = false;
	float fDuration = 1.0f;
	int32_t iColour = 0;
	// Short-circuit order stops at the first failed check, so later arguments are not read.
	if (!pState->CheckBoolean(1, &bFadeIn) || (iArgumentCount > 2 && !pState->CheckNumber(2, &fDuration))
		|| (iArgumentCount > 3 && !pState->CheckNumber(3, &iColour)))
		return false;
	// A client that has left gets nothing.
	if (pClient->IsGone() || pClient->m_bConsole)
		return true;
	// Reached only for a client that is present and not the console. Those two cases return true
	// silently, whereas spawnPlayer raises an error for them.
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_CAMERA_FADE));
	CBinaryWriter writer(pPacket);
	// In the flag byte, bit 0 is fadeIn and bit 1 says a colour follows the duration. For example,
	// fading in with colour 0 writes 1 and then only the float; fading out with colour 5 writes 2,
	// the float, then 5.
	writer.WriteUInt8(static_cast<uint8_t>((bFadeIn ? 1 : 0) | (iColour != 0 ? 2 : 0)));
	writer.WriteSingle(fDuration);
	if (iColour != 0)
		writer.WriteInt32(iColour);
	pClient->SendPacket(pPacket);
	return true;
}

// Replaces whatever player the client has. The old one is destroyed and unlinked, and a new player
// element tagged with the calling resource is set up from the arguments. It is then registered,
// sent to that client, linked to it, and announced through OnPedSpawn.
bool FunctionSpawnPlayer(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CNetMachine* pClient;
	if (!pState->CheckClass(ServerOf(pUser)->GetClientClass(), 0, false, &pClient))
		return false;
	CVector3D position;
	float fHeading = 0.0f;
	int32_t iModel = 0, iInterior = 0, iDimension = 0;
	// Position and heading go through the world bounds checks; model, interior and dimension
	// default to 0 when absent.
	if (!CWorldBounds::Check(pState, 1, &position) || (iArgumentCount > 2 && !CWorldBounds::Check(pState, 2, &fHeading))
		|| (iArgumentCount > 3 && !pState->CheckNumber(3, &iModel)) || (iArgumentCount > 4 && !pState->CheckNumber(4, &iInterior))
		|| (iArgumentCount > 5 && !pState->CheckNumber(5, &iDimension)))
		return false;
	if (pClient->IsGone())
		return pState->Error("client has left");
	if (pClient->m_bConsole)
		return pState->Error("The console cannot have a player");
	CGTAServer* pServer = ServerOf(pUser);
	CNetObjectMgr* pManager = pServer->GetElementManager();
	// The Strong holder keeps the old player alive through DestroyObject until this function
	// returns.
	Strong<CNetObject> pOld(pClient->GetPlayer());
	if (pOld)
	{
		pManager->DestroyObject(pOld, true, false);
		// Unlinked before the new player exists, so any failure below leaves the client with no
		// player.
		pClient->SetPlayer(nullptr);
	}
	CNetObject* pCreated = CreateOwned(pState, pManager, ELEMENT_PLAYER);
	if (!pCreated)
		return pState->Error("Failed to create player");
	// Adopt takes the reference Create handed out; if registration fails, leaving the function
	// drops it.
	Strong<CServerPed> pPlayer = Adopt(static_cast<CServerPed*>(pCreated));
	pPlayer->SetModelIndex(iModel);
	pPlayer->SetSyncer(pClient, true);
	pPlayer->SetHeading(fHeading);
	pPlayer->SetPosition(position);
	// Narrowed to one byte: 300 becomes 44.
	pPlayer->m_ucInterior = static_cast<uint8_t>(iInterior);
	pPlayer->SetDimension(iDimension);
	if (!pManager->RegisterNetObject(pPlayer))
		return pState->Error("Failed to create player");
	// The create packet goes to this client before it is linked and before any OnPedSpawn handler
	// runs.
	pManager->SendCreatePacket(pClient, pPlayer);
	pClient->SetPlayer(pPlayer);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
	pArguments->AddObject(pPlayer);
	pServer->TriggerGameEvent("OnPedSpawn", pArguments);
	return true;
}

// The model and the optional position of the create functions.
bool ReadModelAndPosition(CNativeState* pState, int32_t iArgumentCount, int32_t* piModel, CVector3D* pPosition)
{
	*pPosition = CVector3D(0.0f, 0.0f, 0.0f);
	// Position stays at the origin when only the model is given; from two arguments on, it must
	// pass the world bounds check.
	return pState->CheckNumber(0, piModel) && (iArgumentCount < 2 || CWorldBounds::Check(pState, 1, pPosition));
}

// Registers a new entity and hands it to the script. The calling resource owns it once resources exist.
bool FinishEntity(CNativeState* pState, CGTAServer* pServer, CServerEntity* pEntity, int32_t iModel, const CVector3D& position, bool bSpawned,
	const char* szFailure)
{
	// Takes over the reference the caller got from Create, so every return, including the
	// registration error, releases it here.
	Strong<CServerEntity> pHold = Adopt(pEntity);
	pEntity->SetModelIndex(iModel);
	pEntity->SetPosition(position);
	if (!pServer->GetElementManager()->RegisterNetObject(pEntity))
		return pState->Error("%s", szFailure);
	// Peds and player elements made by script fire the same OnPedSpawn event as spawnPlayer, with
	// the new element as the only argument.
	if (bSpawned)
	{
		Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(1));
		pArguments->AddObject(pEntity);
		pServer->TriggerGameEvent("OnPedSpawn", pArguments);
	}
	pState->ReturnObject(pEntity);
	return true;
}

// Every model but 124 makes an ELEMENT_VEHICLE. Either way, FinishEntity sets the model and
// position, registers it, and fires no spawn event.
bool FunctionCreateVehicle(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	int32_t iModel = 0;
	CVector3D position;
	if (!ReadModelAndPosition(pState, iArgumentCount, &iModel, &position))
		return false;
	// Model 124 is the train.
	CNetObject* pCreated = CreateOwned(pState, ServerOf(pUser)->GetElementManager(), iModel == 124 ? ELEMENT_TRAIN : ELEMENT_VEHICLE);
	if (!pCreated)
		return pState->Error("Failed to create vehicle");
	return FinishEntity(pState, ServerOf(pUser), static_cast<CServerEntity*>(pCreated), iModel, position, false, "Failed to create vehicle");
}

// One body for createBuilding, createObject, createPed and createPlayer. TYPE chooses the element
// type and failure text, and PED_KIND is stored only on the two ped types (createPed passes 21,
// the others 0). Peds and players also fire OnPedSpawn through FinishEntity.
template<int32_t TYPE, int32_t PED_KIND>
bool FunctionCreateEntity(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	// Any TYPE other than building, object or ped gets the player text.
	static const char* const s_szFailure = TYPE == ELEMENT_BUILDING ? "Failed to create building"
		: TYPE == ELEMENT_OBJECT                                     ? "Failed to create object"
		: TYPE == ELEMENT_PED                                        ? "Failed to create ped"
																	 : "Failed to create player";
	int32_t iModel = 0;
	CVector3D position;
	if (!ReadModelAndPosition(pState, iArgumentCount, &iModel, &position))
		return false;
	CNetObject* pCreated = CreateOwned(pState, ServerOf(pUser)->GetElementManager(), TYPE);
	if (!pCreated)
		return pState->Error("%s", s_szFailure);
	bool bPed = TYPE == ELEMENT_PED || TYPE == ELEMENT_PLAYER;
	if (bPed)
		static_cast<CServerPed*>(pCreated)->m_iPedKind = PED_KIND;
	return FinishEntity(pState, ServerOf(pUser), static_cast<CServerEntity*>(pCreated), iModel, position, bPed, s_szFailure);
}

// Unlike FinishEntity, it sets the model field directly, stores the type in one byte and fires no
// event. The type defaults to 2, and only 0 is refused.
bool FunctionCreatePickup(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	int32_t iModel = 0, iType = 2;
	CVector3D position;
	if (!ReadModelAndPosition(pState, iArgumentCount, &iModel, &position) || (iArgumentCount > 2 && !pState->CheckNumber(2, &iType)))
		return false;
	if (iType == 0)
		return pState->Error("Pickup type 0 is invalid");
	CNetObject* pCreated = CreateOwned(pState, ServerOf(pUser)->GetElementManager(), ELEMENT_PICKUP);
	if (!pCreated)
		return pState->Error("Failed to create pickup");
	Strong<CServerPickup> pPickup = Adopt(static_cast<CServerPickup*>(pCreated));
	pPickup->m_iModelIndex = iModel;
	pPickup->m_ucPickupType = static_cast<uint8_t>(iType);
	pPickup->SetPosition(position);
	if (!ServerOf(pUser)->GetElementManager()->RegisterNetObject(pPickup))
		return pState->Error("Failed to create pickup");
	pState->ReturnObject(pPickup);
	return true;
}

// Registers the element and hands it to the script, or raises the failure text.
template<typename T>
bool FinishElement(CNativeState* pState, CGTAServer* pServer, T* pElement, const char* szFailure)
{
	if (!pServer->GetElementManager()->RegisterNetObject(pElement))
		return pState->Error("%s", szFailure);
	pState->ReturnObject(pElement);
	return true;
}

// An icon shows that icon (flag bit 2); icon 0 shows a plain blip of the colour.
void SetBlipLook(CServerBlip* pBlip, int32_t iIcon, int32_t iSize, int32_t iColour)
{
	// Icon and colour share one field, and a non-zero icon wins, dropping the colour argument. For
	// example, icon 0 with colour 7 stores 7 and leaves bit 2 as it was. Size is narrowed to one
	// byte.
	pBlip->m_ucSize = static_cast<uint8_t>(iSize);
	if (iIcon != 0)
	{
		pBlip->m_ucBlipFlags |= 4;
		pBlip->m_iIconOrColour = iIcon;
	}
	else
		pBlip->m_iIconOrColour = iColour;
}

bool FunctionCreateBlip(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	// Icon and position are required; size defaults to 2 and colour to 0.
	int32_t iIcon = 0, iSize = 2, iColour = 0;
	CVector3D position;
	if (!pState->CheckNumber(0, &iIcon) || !CWorldBounds::Check(pState, 1, &position) || (iArgumentCount > 2 && !pState->CheckNumber(2, &iSize))
		|| (iArgumentCount > 3 && !pState->CheckNumber(3, &iColour)))
		return false;
	CNetObject* pCreated = CreateOwned(pState, ServerOf(pUser)->GetElementManager(), ELEMENT_BLIP);
	if (!pCreated)
		return pState->Error("Failed to create blip");
	Strong<CServerBlip> pBlip = Adopt(static_cast<CServerBlip*>(pCreated));
	SetBlipLook(pBlip, iIcon, iSize, iColour);
	pBlip->SetPosition(position);
	return FinishElement(pState, ServerOf(pUser), pBlip.GetPointer(), "Failed to create blip");
}

bool FunctionCreateBlipAttachedTo(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CNetObject* pElement;
	if (!pState->CheckClass(ServerOf(pUser)->GetElementClass(), 0, false, &pElement))
		return false;
	int32_t iIcon = 0, iSize = 2, iColour = 0;
	bool bFlagA = true, bFlagB = false;
	if (!pState->CheckNumber(1, &iIcon) || (iArgumentCount > 2 && !pState->CheckNumber(2, &iSize))
		|| (iArgumentCount > 3 && !pState->CheckNumber(3, &iColour)) || (iArgumentCount > 4 && !pState->CheckBoolean(4, &bFlagA))
		|| (iArgumentCount > 5 && !pState->CheckBoolean(5, &bFlagB)))
		return false;
	CNetObject* pCreated = CreateOwned(pState, ServerOf(pUser)->GetElementManager(), ELEMENT_BLIP);
	if (!pCreated)
		return pState->Error("Failed to create blip");
	Strong<CServerBlip> pBlip = Adopt(static_cast<CServerBlip*>(pCreated));
	// Keeps every bit above the low two and rewrites bits 0 and 1 from flagA and flagB, so the
	// defaults give 1 in those bits. SetBlipLook runs after this and may add bit 2.
	pBlip->m_ucBlipFlags = static_cast<uint8_t>((pBlip->m_ucBlipFlags & ~3) | (bFlagA ? 1 : 0) | (bFlagB ? 2 : 0));
	SetBlipLook(pBlip, iIcon, iSize, iColour);
	// A parent with eight children already leaves the blip where it is.
	pBlip->SetParent(pElement);
	// Unlike createBlip, no position is set before registering.
	return FinishElement(pState, ServerOf(pUser), pBlip.GetPointer(), "Failed to create blip");
}

bool FunctionCreateSphere(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CVector3D position;
	// Radius defaults to 3.0 and, when given, goes through the same world bounds check as
	// positions.
	float fRadius = 3.0f;
	if (!CWorldBounds::Check(pState, 0, &position) || (iArgumentCount > 1 && !CWorldBounds::Check(pState, 1, &fRadius)))
		return false;
	CNetObject* pCreated = CreateOwned(pState, ServerOf(pUser)->GetElementManager(), ELEMENT_MARKER);
	if (!pCreated)
		return pState->Error("Failed to create marker");
	Strong<CServerMarker> pMarker = Adopt(static_cast<CServerMarker*>(pCreated));
	pMarker->SetPosition(position);
	pMarker->m_fRadius = fRadius;
	return FinishElement(pState, ServerOf(pUser), pMarker.GetPointer(), "Failed to create marker");
}

CWorld* WorldOf(void* pUser)
{
	return ServerOf(pUser)->GetWorld();
}

bool FunctionGetWeather(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(static_cast<int32_t>(WorldOf(pUser)->GetWeather()));
	return true;
}

// Serves both the weather property's setter (FORCE false, SetWeather) and forceWeather (FORCE
// true, ForceWeather).
template<bool FORCE>
bool FunctionSetWeather(CNativeState* pState, int32_t, void* pUser)
{
	uint8_t ucWeather = 0;
	if (!pState->CheckNumber(0, &ucWeather))
		return false;
	if (FORCE)
		WorldOf(pUser)->ForceWeather(ucWeather);
	else
		WorldOf(pUser)->SetWeather(ucWeather);
	return true;
}

bool FunctionGetBridge(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnBoolean(WorldOf(pUser)->IsBridgeEnabled());
	return true;
}

bool FunctionSetBridge(CNativeState* pState, int32_t, void* pUser)
{
	bool bEnabled = false;
	if (!pState->CheckBoolean(0, &bEnabled))
		return false;
	WorldOf(pUser)->SetBridgeEnabled(bEnabled);
	return true;
}

bool FunctionGetMinuteDuration(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(WorldOf(pUser)->GetMinuteDuration());
	return true;
}

bool FunctionSetMinuteDuration(CNativeState* pState, int32_t, void* pUser)
{
	double dSeconds = 0.0;
	if (!pState->CheckNumber(0, &dSeconds))
		return false;
	// The world refuses a duration outside its range by returning false; the error quotes both
	// limits with %g.
	if (!WorldOf(pUser)->SetMinuteDuration(dSeconds))
		return pState->Error("The minute duration must be from %g to %g seconds", CWorld::MIN_MINUTE_DURATION, CWorld::MAX_MINUTE_DURATION);
	return true;
}

bool FunctionGetHour(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(static_cast<int32_t>(WorldOf(pUser)->GetHour()));
	return true;
}

bool FunctionSetHour(CNativeState* pState, int32_t, void* pUser)
{
	int64_t iHour = 0;
	if (!pState->CheckNumber(0, &iHour))
		return false;
	WorldOf(pUser)->SetHour(iHour);
	return true;
}

bool FunctionGetMinute(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(static_cast<int32_t>(WorldOf(pUser)->GetMinute()));
	return true;
}

bool FunctionSetMinute(CNativeState* pState, int32_t, void* pUser)
{
	int64_t iMinute = 0;
	if (!pState->CheckNumber(0, &iMinute))
		return false;
	WorldOf(pUser)->SetMinute(iMinute);
	return true;
}

bool FunctionGetSecond(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(WorldOf(pUser)->GetSecond());
	return true;
}

bool FunctionSetSecond(CNativeState* pState, int32_t, void* pUser)
{
	double dSecond = 0.0;
	if (!pState->CheckNumber(0, &dSecond))
		return false;
	// Non-finite seconds, NaN or infinity, are refused before reaching the world.
	if (!std::isfinite(dSecond))
		return pState->Error("The second must be a finite number");
	WorldOf(pUser)->SetSecond(dSecond);
	return true;
}

bool FunctionGetDay(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(WorldOf(pUser)->GetDay());
	return true;
}

bool FunctionSetDay(CNativeState* pState, int32_t, void* pUser)
{
	int32_t iDay = 0;
	if (!pState->CheckNumber(0, &iDay))
		return false;
	WorldOf(pUser)->SetDay(iDay);
	return true;
}

}

// Adds a list function and a count function per element kind to the global namespace, both from
// one FunctionElementList instantiation pair. It then adds the namespace aliased game, holding the
// creation natives, fadeCamera, weather, the bridge flag and a time sub-namespace. Last come the
// old-name global fadeCamera and spawnPlayer.
void CGTAServer::RegisterElementLists()
{
	ReflectedNamespace* pGlobal = GetScripting()->GetGlobal();
	// Each row names the list and count functions, their two natives and their Doc texts; the loop
	// below turns each row into two registrations.
	struct
	{
		const char* m_szName;
		const char* m_szCountName;
		tNativeFunction m_pfnList;
		tNativeFunction m_pfnCount;
		const char* m_szType;
		const char* m_szList;
		const char* m_szCount;
	} const lists[] = {
		{"getBlips", "getBlipCount", FunctionElementList<ELEMENT_BLIP, false>, FunctionElementList<ELEMENT_BLIP, true>, "Blip[]", "Every one of the blips", "How many blips there are"},
		{"getBuildings", "getBuildingCount", FunctionElementList<ELEMENT_BUILDING, false>, FunctionElementList<ELEMENT_BUILDING, true>, "Building[]", "Every one of the buildings", "How many buildings there are"},
		{"getElements", "getElementCount", FunctionElementList<ELEMENT_ELEMENT, false>, FunctionElementList<ELEMENT_ELEMENT, true>, "Element[]", "Every one of the elements", "How many elements there are"},
		{"getMarkers", "getMarkerCount", FunctionElementList<ELEMENT_MARKER, false>, FunctionElementList<ELEMENT_MARKER, true>, "Marker[]", "Every one of the markers", "How many markers there are"},
		{"getObjects", "getObjectCount", FunctionElementList<ELEMENT_OBJECT, false>, FunctionElementList<ELEMENT_OBJECT, true>, "Object[]", "Every one of the objects", "How many objects there are"},
		{"getPeds", "getPedCount", FunctionElementList<ELEMENT_PED, false>, FunctionElementList<ELEMENT_PED, true>, "Ped[]", "Every one of the peds (players too)", "How many peds (players too) there are"},
		{"getPhysicals", "getPhysicalCount", FunctionElementList<ELEMENT_PHYSICAL, false>, FunctionElementList<ELEMENT_PHYSICAL, true>, "Physical[]", "Every one of the physical elements (peds, vehicles, objects)", "How many physical elements (peds, vehicles, objects) there are"},
		{"getPickups", "getPickupCount", FunctionElementList<ELEMENT_PICKUP, false>, FunctionElementList<ELEMENT_PICKUP, true>, "Pickup[]", "Every one of the pickups", "How many pickups there are"},
		{"getPlayers", "getPlayerCount", FunctionElementList<ELEMENT_PLAYER, false>, FunctionElementList<ELEMENT_PLAYER, true>, "Player[]", "Every one of the player elements", "How many player elements there are"},
		{"getTrains", "getTrainCount", FunctionElementList<ELEMENT_TRAIN, false>, FunctionElementList<ELEMENT_TRAIN, true>, "Train[]", "Every one of the trains", "How many trains there are"},
		{"getVehicles", "getVehicleCount", FunctionElementList<ELEMENT_VEHICLE, false>, FunctionElementList<ELEMENT_VEHICLE, true>, "Vehicle[]", "Every one of the vehicles (trains too)", "How many vehicles (trains too) there are"},
	};
	for (const auto& list : lists)
	{
		// The empty signature means no arguments; Doc gets the parameter text, the return type and
		// the description.
		pGlobal->RegisterFunction(list.m_szName, "", list.m_pfnList, this)->Doc("", list.m_szType, list.m_szList);
		pGlobal->RegisterFunction(list.m_szCountName, "", list.m_pfnCount, this)->Doc("", "int", list.m_szCount);
	}
	ReflectedNamespace* pGame = pGlobal->AddNamespace("gta")->Doc("The GTA game world: creating elements, weather and time");
	pGame->SetAlias("game");
	// In each signature, the part before | lists the arguments the native always reads, and the
	// part after lists those it reads only when iArgumentCount reaches them. For example, xb|fi
	// reads client and fadeIn always, and duration and colour when given.
	pGame->RegisterFunction("fadeCamera", "xb|fi", FunctionFadeCamera, this)->Doc("client: Client, fadeIn, duration, colour", "", "Fades the client's screen in or out");
	pGame->RegisterFunction("createVehicle", "i|v", FunctionCreateVehicle, this)->Doc("model, position", "Vehicle", "Creates a vehicle of a model at a position", "const car = gta.createVehicle(90, new Vec3(0, 0, 3));");
	pGame->RegisterFunction("createBuilding", "i|v", FunctionCreateEntity<ELEMENT_BUILDING, 0>, this)->Doc("model, position", "Building", "Creates a building");
	pGame->RegisterFunction("createObject", "i|v", FunctionCreateEntity<ELEMENT_OBJECT, 0>, this)->Doc("model, position", "Object", "Creates an object");
	pGame->RegisterFunction("createPed", "i|v", FunctionCreateEntity<ELEMENT_PED, 21>, this)->Doc("model, position", "Ped", "Creates a ped");
	pGame->RegisterFunction("createPlayer", "i|v", FunctionCreateEntity<ELEMENT_PLAYER, 0>, this)->Doc("model, position", "Player", "Creates a player element that no client controls");
	pGame->RegisterFunction("createPickup", "i|vi", FunctionCreatePickup, this)->Doc("model, position, pickupType", "Pickup", "Creates a pickup");
	pGame->RegisterFunction("createBlip", "iv|ii", FunctionCreateBlip, this)->Doc("icon, position, size, colour", "Blip", "Creates a radar blip at a position");
	pGame->RegisterFunction("createBlipAttachedTo", "xi|iibb", FunctionCreateBlipAttachedTo, this)->Doc("element: Element, icon, size, colour, flagA, flagB", "Blip", "Creates a radar blip that follows an element");
	pGame->RegisterFunction("createSphere", "v|f", FunctionCreateSphere, this)->Doc("position, radius", "Marker", "Creates a sphere marker");
	// The property setter changes the weather through FunctionSetWeather<false>; forceWeather
	// below is the true instantiation.
	pGame->AddProperty(this, "weather", ARGUMENT_INTEGER, FunctionGetWeather, FunctionSetWeather<false>)->Doc("The weather id; setting it changes it gradually");
	pGame->RegisterFunction("forceWeather", "i", FunctionSetWeather<true>, this)->Doc("weather", "", "Changes the weather at once");
	pGame->AddProperty(this, "ssvBridgeEnabled", ARGUMENT_BOOLEAN, FunctionGetBridge, FunctionSetBridge)->Doc("Whether the Shoreside Vale bridge is up (GTA III)");
	ReflectedNamespace* pTime = pGame->AddNamespace("time")->Doc("The game's clock");
	pTime->AddProperty(this, "minuteDuration", ARGUMENT_DOUBLE, FunctionGetMinuteDuration, FunctionSetMinuteDuration)->Doc("Real milliseconds per game minute");
	pTime->AddProperty(this, "hour", ARGUMENT_INTEGER, FunctionGetHour, FunctionSetHour)->Doc("The hour, 0 to 23");
	pTime->AddProperty(this, "minute", ARGUMENT_INTEGER, FunctionGetMinute, FunctionSetMinute)->Doc("The minute, 0 to 59");
	pTime->AddProperty(this, "second", ARGUMENT_DOUBLE, FunctionGetSecond, FunctionSetSecond)->Doc("The second");
	pTime->AddProperty(this, "day", ARGUMENT_INTEGER, FunctionGetDay, FunctionSetDay)->Doc("The day of the week");
	// Same native as the namespace's fadeCamera; only this registration passes the extra true.
	pGlobal->RegisterFunction("fadeCamera", "xb|fi", FunctionFadeCamera, this, true)->Doc("client: Client, fadeIn, duration, colour", "", "The old name of gta.fadeCamera");
	// xv|fiii matches the reads in FunctionSpawnPlayer: client and position always, and heading,
	// skin, interior and dimension when given.
	pGlobal->RegisterFunction("spawnPlayer", "xv|fiii", FunctionSpawnPlayer, this)->Doc("client: Client, position, heading, skin, interior, dimension", "Player", "Spawns the client's player at a position, facing the heading (degrees), with a skin model, in an interior and dimension", "spawnPlayer(client, new Vec3(-1210.0, -140.0, 14.2), 90.0);");
}

// Builds the server namespace. Table rows become getter-only properties with a nullptr setter, and
// the four stream distances get getters and NaN-refusing setters. getCVar and setPassword are
// added as functions.
void CGTAServer::RegisterSettingsView()
{
	ReflectedNamespace* pServer = GetScripting()->GetGlobal()->AddNamespace("server");
	struct
	{
		const char* m_szName;
		// Holds one of the ARGUMENT_ kind constants.
		uint8_t m_Type;
		tNativeFunction m_pfnGet;
		const char* m_szDescription;
	} const properties[] = {
		{"rcon", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bRCon>, "Whether the remote console is on"},
		{"rconPort", ARGUMENT_INTEGER, FunctionSettingGet<uint16_t, &tServerSettings::m_usRConPort>, "The remote console's port"},
		{"listed", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bServerBrowser>, "Whether the server is announced to the server listing"},
		{"httpServer", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bHTTPServer>, "Whether the HTTP file server is on"},
		{"httpPort", ARGUMENT_INTEGER, FunctionSettingGet<uint16_t, &tServerSettings::m_usHTTPPort>, "The HTTP file server's port"},
		{"httpURL", ARGUMENT_STRING, FunctionSettingGet<std::string, &tServerSettings::m_strHTTPURL>, "The address clients download files from, when set"},
		{"minClientVersion", ARGUMENT_STRING, FunctionMinClientVersion, "The oldest client version admitted"},
		{"syncInterval", ARGUMENT_INTEGER, FunctionSettingGet<uint16_t, &tServerSettings::m_usSyncInterval>, "Milliseconds between sync passes"},
		{"syncMethod", ARGUMENT_INTEGER, FunctionSettingGet<int32_t, &tServerSettings::m_iSyncMethod>, "How element sync is relayed"},
		{"duplicateNames", ARGUMENT_BOOLEAN, FunctionSettingGet<bool, &tServerSettings::m_bDuplicateNames>, "Whether two players may have the same name"},
		{"logPath", ARGUMENT_STRING, FunctionSettingGet<std::string, &tServerSettings::m_strLogPath>, "The log file"},
		{"bindIP", ARGUMENT_STRING, FunctionSettingGet<std::string, &tServerSettings::m_strBindIP>, "The address the server listens on"},
		{"syncLocalEntities", ARGUMENT_BOOLEAN, FunctionSyncLocalEntities, "Whether clients' local entities are synced"},
	};
	for (const auto& property : properties)
		pServer->AddProperty(this, property.m_szName, property.m_Type, property.m_pfnGet, nullptr)->Doc(property.m_szDescription);
	// Each distance pairs the getter and setter instantiated on the same field, so reads return
	// what the last write stored.
	pServer->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fStreamInDistance>,
		FunctionDistanceSet<&tElementSettings::m_fStreamInDistance>)->Doc("The stream-in distance new elements get");
	pServer->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fStreamOutDistance>,
		FunctionDistanceSet<&tElementSettings::m_fStreamOutDistance>)->Doc("The stream-out distance new elements get");
	pServer->AddProperty(this, "pickupStreamInDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fPickupStreamInDistance>,
		FunctionDistanceSet<&tElementSettings::m_fPickupStreamInDistance>)->Doc("The stream-in distance new pickups get");
	pServer->AddProperty(this, "pickupStreamOutDistance", ARGUMENT_FLOAT, FunctionDistanceGet<&tElementSettings::m_fPickupStreamOutDistance>,
		FunctionDistanceSet<&tElementSettings::m_fPickupStreamOutDistance>)->Doc("The stream-out distance new pickups get");
	pServer->RegisterFunction("getCVar", "s", FunctionGetCVar, this)->Doc("name", "string?", "A console variable from server.xml, or null");
	pServer->RegisterFunction("setPassword", "s", FunctionSetPassword, this)->Doc("password", "bool", "Sets the join password; empty removes it");
}
