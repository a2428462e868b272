// The game's element classes for scripts ("Entity", "Physical", "Vehicle", "Train", "Ped",
// "Player", "Object", "Building", "Blip", "Pickup", "Marker") with their members, and the
// game's additions to "Client".
#include "Engine/Reflection.h"
#include "Engine/Scripting.h"
#include "Server/GTAServer.h"

#include "Engine/BinaryWriter.h"
#include "Multiplayer/WorldBounds.h"
#include "Server/Elements/ElementSettings.h"
#include "Server/Elements/ServerBlip.h"
#include "Server/Elements/ServerBuilding.h"
#include "Server/Elements/ServerMarker.h"
#include "Server/Elements/ServerObject.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/Elements/ServerPlayer.h"
#include "Server/Elements/ServerTrain.h"
#include "Server/GameClient.h"
#include "Server/GamePacketIds.h"
#include "Server/GTAServerManager.h"

using namespace Astrel3D;

namespace {

// pUser is the server pointer passed as `this` when each property and function is registered.
CGTAServer* ServerOf(void* pUser)
{
	return static_cast<CGTAServer*>(pUser);
}

// Takes the script's `this` object as the class registered for iType. A type missing from
// m_ElementClasses checks against the generic element class instead.
template<class T>
bool This(CNativeState* pState, void* pUser, int32_t iType, T** ppElement)
{
	return pState->GetThis(ServerOf(pUser)->GetElementScriptClass(iType), ppElement);
}

// A field read as a script value and stored as it is: the members that clients learn from
// create and sync data.
template<class T, class F, F T::*FIELD, int32_t TYPE>
bool GetField(CNativeState* pState, int32_t, void* pUser)
{
	T* pElement;
	if (!This(pState, pUser, TYPE, &pElement))
		return false;
	const F& value = pElement->*FIELD;
	// bool fields return as booleans, CVector3D as vectors, and every other field type, including
	// uint8_t, uint16_t and float, as numbers.
	if constexpr (std::is_same<F, bool>::value)
		pState->ReturnBoolean(value);
	else if constexpr (std::is_same<F, CVector3D>::value)
		pState->ReturnVector3D(value);
	else
		pState->ReturnNumber(value);
	return true;
}

// Writes the member directly, with no element setter call. A failed argument check returns false
// before the assignment, so the field keeps its old value.
template<class T, class F, F T::*FIELD, int32_t TYPE>
bool SetField(CNativeState* pState, int32_t, void* pUser)
{
	T* pElement;
	if (!This(pState, pUser, TYPE, &pElement))
		return false;
	F value{};
	if constexpr (std::is_same<F, bool>::value)
	{
		if (!pState->CheckBoolean(0, &value))
			return false;
	}
	else if constexpr (std::is_same<F, CVector3D>::value || std::is_floating_point<F>::value)
	{
		if (!CWorldBounds::Check(pState, 0, &value))
			return false;
	}
	else if (!pState->CheckNumber(0, &value))
		return false;
	pElement->*FIELD = value;
	return true;
}

// Shared by "modelIndex" on Entity and "skin" on Ped. Both only need the object to be an Entity.
bool EntityGetModel(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	if (!This(pState, pUser, ELEMENT_ENTITY, &pEntity))
		return false;
	pState->ReturnNumber(pEntity->m_iModelIndex);
	return true;
}

// TYPE is the class the setter demands: "skin" uses ELEMENT_PED, so only peds accept it, while
// "modelIndex" accepts any entity.
template<int32_t TYPE>
bool EntitySetModel(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	int32_t iModel = 0;
	if (!This(pState, pUser, TYPE, &pEntity) || !pState->CheckNumber(0, &iModel))
		return false;
	pEntity->SetModelIndex(iModel);
	return true;
}

bool EntitySetInterior(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	uint8_t ucInterior = 0;
	if (!This(pState, pUser, ELEMENT_ENTITY, &pEntity) || !pState->CheckNumber(0, &ucInterior))
		return false;
	pEntity->SetInterior(ucInterior);
	return true;
}

bool EntityGetMatrix(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	if (!This(pState, pUser, ELEMENT_ENTITY, &pEntity))
		return false;
	pState->ReturnMatrix4x4(pEntity->m_Matrix);
	return true;
}

bool EntitySetMatrix(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	CMatrix4x4 matrix;
	if (!This(pState, pUser, ELEMENT_ENTITY, &pEntity) || !CWorldBounds::Check(pState, 0, &matrix))
		return false;
	pEntity->m_Matrix = matrix;
	return true;
}

bool EntityGetHeading(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	if (!This(pState, pUser, ELEMENT_ENTITY, &pEntity))
		return false;
	pState->ReturnNumber(pEntity->GetHeading());
	return true;
}

bool EntitySetHeading(CNativeState* pState, int32_t, void* pUser)
{
	CServerEntity* pEntity;
	float fHeading = 0.0f;
	if (!This(pState, pUser, ELEMENT_ENTITY, &pEntity) || !CWorldBounds::Check(pState, 0, &fHeading))
		return false;
	pEntity->SetHeading(fHeading);
	return true;
}

// Status values above 1 count as locked. For example, 2 gives true, while 0 and 1 give false.
bool VehicleGetLocked(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle))
		return false;
	pState->ReturnBoolean(pVehicle->m_iLockedStatus > 1);
	return true;
}

bool VehicleSetLocked(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	bool bLocked = false;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle) || !pState->CheckBoolean(0, &bLocked))
		return false;
	// true stores status 2 and false stores status 1, so reading "locked" back returns the same
	// boolean.
	pVehicle->SetDoorsLocked(bLocked ? 2 : 1);
	return true;
}

bool VehicleSetLockedStatus(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	uint8_t ucStatus = 0;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle) || !pState->CheckNumber(0, &ucStatus))
		return false;
	// Statuses 0 to 6 are accepted; 7 and above raise a script error.
	if (ucStatus > 6)
		return pState->Error("invalid vehicle lock status");
	pVehicle->SetDoorsLocked(ucStatus);
	return true;
}

bool VehicleSetEngine(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	bool bEngine = false;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle) || !pState->CheckBoolean(0, &bEngine))
		return false;
	pVehicle->SetEngine(bEngine);
	return true;
}

template<int INDEX>
bool VehicleGetColour(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle))
		return false;
	pState->ReturnNumber(pVehicle->m_rgucColours[INDEX]);
	return true;
}

template<int INDEX>
bool VehicleSetColour(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	uint8_t ucColour = 0;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle) || !pState->CheckNumber(0, &ucColour))
		return false;
	// ApplyColourChanges runs only when the palette index really changes, so assigning the same
	// colour sends nothing.
	if (pVehicle->m_rgucColours[INDEX] != ucColour)
	{
		pVehicle->m_rgucColours[INDEX] = ucColour;
		pVehicle->ApplyColourChanges();
	}
	return true;
}

// Two to four colours; the missing ones are 0 (palette) or opaque black (RGB).
template<bool RGB>
bool VehicleSetColours(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CServerVehicle* pVehicle;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle))
		return false;
	// Arguments 0 and 1 are always checked. Arguments 2 and 3 are only checked when the script
	// passed them: with three arguments, index 3 takes the default.
	int64_t rgllColours[4] = {0, 0, 0, 0};
	for (int i = 0; i < 4; ++i)
	{
		if (i >= 2 && i >= iArgumentCount)
		{
			rgllColours[i] = RGB ? 0xFF000000ll : 0;
			continue;
		}
		if (!pState->CheckNumber(i, &rgllColours[i]))
			return false;
	}
	// Switching between palette and RGB mode counts as a change even when the stored numbers are
	// equal.
	bool bChanged = pVehicle->m_bRGBColours != RGB;
	for (int i = 0; i < 4; ++i)
	{
		if (RGB)
		{
			bChanged |= pVehicle->m_rgiRGBColours[i] != static_cast<int32_t>(rgllColours[i]);
			pVehicle->m_rgiRGBColours[i] = static_cast<int32_t>(rgllColours[i]);
		}
		else
		{
			// The palette path keeps only the low byte, so 300 is stored as 44.
			bChanged |= pVehicle->m_rgucColours[i] != static_cast<uint8_t>(rgllColours[i]);
			pVehicle->m_rgucColours[i] = static_cast<uint8_t>(rgllColours[i]);
		}
	}
	pVehicle->m_bRGBColours = RGB;
	if (bChanged)
		pVehicle->ApplyColourChanges();
	return true;
}

bool VehicleRandomiseColours(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle))
		return false;
	pVehicle->RandomiseColours();
	// Colours are applied after every randomise, with no comparison to the old ones.
	pVehicle->ApplyColourChanges();
	return true;
}

bool VehicleFix(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle))
		return false;
	pVehicle->Fix();
	return true;
}

bool VehicleGetOccupant(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	int32_t iSeat = 0;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle) || !pState->CheckNumber(0, &iSeat))
		return false;
	// Seats run from 0 to 8. A seat outside that range, such as -1 or 9, returns null instead of
	// raising an error.
	CServerPed* pPed = iSeat >= 0 && iSeat <= 8 ? pVehicle->GetOccupant(static_cast<uint8_t>(iSeat)) : nullptr;
	if (pPed)
		pState->ReturnObject(pPed);
	else
		pState->ReturnNull();
	return true;
}

bool VehicleGetOccupants(CNativeState* pState, int32_t, void* pUser)
{
	CServerVehicle* pVehicle;
	if (!This(pState, pUser, ELEMENT_VEHICLE, &pVehicle))
		return false;
	Strong<CArgumentArray> pOccupants = Adopt(new CArgumentArray());
	// Empty seats are skipped, so an array index is not a seat number: a vehicle with only seat 2
	// taken returns one ped at index 0.
	for (uint8_t ucSeat = 0; ucSeat <= 8; ++ucSeat)
		if (CServerPed* pPed = pVehicle->GetOccupant(ucSeat))
			pOccupants->AddObject(pPed);
	pState->Return(pOccupants);
	return true;
}

bool TrainSetTrack(CNativeState* pState, int32_t, void* pUser)
{
	CServerTrain* pTrain;
	int64_t llTrack = 0;
	if (!This(pState, pUser, ELEMENT_TRAIN, &pTrain) || !pState->CheckNumber(0, &llTrack))
		return false;
	// Only the low 8 bits are kept: 257 becomes track 1.
	pTrain->m_ucTrack = static_cast<uint8_t>(llTrack & 0xFF);
	return true;
}

bool PedGetVehicle(CNativeState* pState, int32_t, void* pUser)
{
	CServerPed* pPed;
	if (!This(pState, pUser, ELEMENT_PED, &pPed))
		return false;
	// A ped still entering or exiting reports no vehicle; only VEHICLE_STATE_INSIDE returns one.
	CServerVehicle* pVehicle = pPed->m_eVehicleEnteringState == VEHICLE_STATE_INSIDE ? pPed->GetVehicle() : nullptr;
	if (pVehicle)
		pState->ReturnObject(pVehicle);
	else
		pState->ReturnNull();
	return true;
}

bool PedGetSeat(CNativeState* pState, int32_t, void* pUser)
{
	CServerPed* pPed;
	if (!This(pState, pUser, ELEMENT_PED, &pPed))
		return false;
	// Gives -1 unless the ped has a vehicle id and is fully inside.
	bool bIn = pPed->m_iVehicleId != -1 && pPed->m_eVehicleEnteringState == VEHICLE_STATE_INSIDE;
	pState->ReturnNumber(bIn ? static_cast<int32_t>(pPed->m_ucSeat) : -1);
	return true;
}

template<int STATE_A, int STATE_B>
bool PedIsInState(CNativeState* pState, int32_t, void* pUser)
{
	CServerPed* pPed;
	if (!This(pState, pUser, ELEMENT_PED, &pPed))
		return false;
	// Exiting has a single state, so that property passes VEHICLE_STATE_EXITING for both
	// parameters.
	pState->ReturnBoolean(pPed->m_eVehicleEnteringState == STATE_A || pPed->m_eVehicleEnteringState == STATE_B);
	return true;
}

bool PedWarpIntoVehicle(CNativeState* pState, int32_t, void* pUser)
{
	CServerPed* pPed;
	CServerVehicle* pVehicle = nullptr;
	int32_t iSeat = 0;
	// The vehicle argument may be null, but the seat must still be a number.
	if (!This(pState, pUser, ELEMENT_PED, &pPed) ||
		!pState->CheckClass(ServerOf(pUser)->GetElementScriptClass(ELEMENT_VEHICLE), 0, true, &pVehicle) || !pState->CheckNumber(1, &iSeat))
		return false;
	// The seat is range-checked only when there is a vehicle. With null, the ped is taken out of
	// any vehicle and the seat is ignored.
	if (pVehicle && (iSeat < 0 || iSeat > 8))
		return pState->Error("invalid seat %d", iSeat);
	if (pVehicle)
		pPed->SetVehicleEnteringState(pVehicle, static_cast<uint8_t>(iSeat), VEHICLE_STATE_INSIDE);
	else
		pPed->SetVehicleEnteringState(nullptr, 0, VEHICLE_STATE_NONE);
	return true;
}

bool PedGiveWeapon(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CServerPed* pPed;
	int32_t iWeapon = 0, iAmmunition = 0;
	bool bMakeCurrent = false;
	// makeCurrent is read only when a third argument is given, and stays false otherwise.
	if (!This(pState, pUser, ELEMENT_PED, &pPed) || !pState->CheckNumber(0, &iWeapon) || !pState->CheckNumber(1, &iAmmunition) ||
		(iArgumentCount > 2 && !pState->CheckBoolean(2, &bMakeCurrent)))
		return false;
	pPed->GiveWeapon(iWeapon, iAmmunition, bMakeCurrent);
	return true;
}

// Fetches the Client `this` and rejects the console client, which has no game state or game
// packets.
bool GetGameClient(CNativeState* pState, void* pUser, CGameClient** ppClient)
{
	if (!pState->GetThis(ServerOf(pUser)->GetClientClass(), ppClient))
		return false;
	if ((*ppClient)->m_bConsole)
		return pState->Error("the console has no game");
	return true;
}

bool ClientGetCameraInterior(CNativeState* pState, int32_t, void* pUser)
{
	CGameClient* pClient;
	if (!GetGameClient(pState, pUser, &pClient))
		return false;
	pState->ReturnNumber(pClient->m_ucCameraInterior);
	return true;
}

// Stores the interior and sends the packet on every assignment, even when the value is unchanged.
bool ClientSetCameraInterior(CNativeState* pState, int32_t, void* pUser)
{
	CGameClient* pClient;
	uint8_t ucInterior = 0;
	if (!GetGameClient(pState, pUser, &pClient) || !pState->CheckNumber(0, &ucInterior))
		return false;
	pClient->m_ucCameraInterior = ucInterior;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_CAMERA_INTERIOR));
	CBinaryWriter(pPacket).WriteUInt8(ucInterior);
	pClient->SendPacket(pPacket);
	return true;
}

bool ClientGetTrainers(CNativeState* pState, int32_t, void* pUser)
{
	CGameClient* pClient;
	if (!GetGameClient(pState, pUser, &pClient))
		return false;
	pState->ReturnBoolean(pClient->m_bTrainers);
	return true;
}

bool ClientSetTrainers(CNativeState* pState, int32_t, void* pUser)
{
	CGameClient* pClient;
	bool bAllowed = false;
	if (!GetGameClient(pState, pUser, &pClient) || !pState->CheckBoolean(0, &bAllowed))
		return false;
	// Unlike cameraInterior, an unchanged value sends no packet.
	if (pClient->m_bTrainers == bAllowed)
		return true;
	pClient->m_bTrainers = bAllowed;
	Strong<Packet> pPacket = Adopt(new Packet(GAME_PACKET_TRAINERS));
	CBinaryWriter(pPacket).WriteUInt8(bAllowed ? 1 : 0);
	pClient->SendPacket(pPacket);
	return true;
}

}

// Types with no game class, ELEMENT_ELEMENT among them, get the generic element class.
ReflectedClass* CGTAServer::GetElementScriptClass(int32_t iType) const
{
	auto it = m_ElementClasses.find(iType);
	return it == m_ElementClasses.end() ? GetElementClass() : it->second;
}

// Builds the "gta" class tree: Entity under Element, Physical under Entity, Ped, Vehicle and
// Object under Physical, Player under Ped, Train under Vehicle, and Building under Entity. Blip,
// Pickup and Marker sit directly under Element. Properties registered with a null setter are
// read-only.
void CGTAServer::RegisterElementClasses()
{
	ReflectedNamespace* pGame = GetScripting()->GetGlobal()->AddNamespace("gta");
	ReflectedClass* pElement = GetElementClass();
	ReflectedClass* pEntity = pGame->NewClass("Entity", pElement)->Doc("An element with a model in the world");
	ReflectedClass* pPhysical = pGame->NewClass("Physical", pEntity)->Doc("An entity that moves");
	ReflectedClass* pPed = pGame->NewClass("Ped", pPhysical)->Doc("A person in the world, player or not");
	ReflectedClass* pPlayer = pGame->NewClass("Player", pPed)->Doc("A client's player element");
	ReflectedClass* pVehicle = pGame->NewClass("Vehicle", pPhysical)->Doc("A car, bike, boat, plane or helicopter");
	ReflectedClass* pTrain = pGame->NewClass("Train", pVehicle)->Doc("A train on a track");
	ReflectedClass* pBlip = pGame->NewClass("Blip", pElement)->Doc("A radar blip");
	ReflectedClass* pObject = pGame->NewClass("Object", pPhysical)->Doc("A movable world object");
	ReflectedClass* pBuilding = pGame->NewClass("Building", pEntity)->Doc("A static world model");
	ReflectedClass* pPickup = pGame->NewClass("Pickup", pElement)->Doc("A pickup players collect");
	ReflectedClass* pMarker = pGame->NewClass("Marker", pElement)->Doc("A marker such as a sphere");
	// Named for scripts that test classes; the server makes no elements of them.
	pGame->NewClass("CarGenerator", pElement)->Doc("A class name only: the server makes no car generators");
	pGame->NewClass("World", nullptr)->Doc("A class name only: the server makes no world objects");
	// The same map drives GetElementScriptClass for this file's `this` checks and is handed to the
	// element manager.
	m_ElementClasses = {{ELEMENT_ENTITY, pEntity}, {ELEMENT_PHYSICAL, pPhysical}, {ELEMENT_PED, pPed}, {ELEMENT_PLAYER, pPlayer},
		{ELEMENT_VEHICLE, pVehicle}, {ELEMENT_TRAIN, pTrain}, {ELEMENT_BLIP, pBlip}, {ELEMENT_OBJECT, pObject}, {ELEMENT_BUILDING, pBuilding},
		{ELEMENT_PICKUP, pPickup}, {ELEMENT_MARKER, pMarker}};
	static_cast<CGTAServerManager*>(GetElementManager())->SetElementClasses(m_ElementClasses);

	// The EntitySetModel template parameter only restricts which objects may be assigned; reads
	// accept any entity.
	pEntity->AddProperty(this, "modelIndex", ARGUMENT_INTEGER, EntityGetModel, EntitySetModel<ELEMENT_ENTITY>)->Doc("The model");
	pEntity->AddProperty(this, "interior", ARGUMENT_INTEGER, GetField<CServerEntity, uint8_t, &CServerEntity::m_ucInterior, ELEMENT_ENTITY>,
		EntitySetInterior)->Doc("The interior it is in");
	pEntity->AddProperty(this, "matrix", ARGUMENT_MATRIX4X4, EntityGetMatrix, EntitySetMatrix)->Doc("Its position and rotation as a matrix");
	pEntity->AddProperty(this, "heading", ARGUMENT_FLOAT, EntityGetHeading, EntitySetHeading)->Doc("The direction it faces, in radians");

	pPhysical->AddProperty(this, "velocity", ARGUMENT_VECTOR3D, GetField<CServerPhysical, CVector3D, &CServerPhysical::m_vecVelocity, ELEMENT_PHYSICAL>,
		SetField<CServerPhysical, CVector3D, &CServerPhysical::m_vecVelocity, ELEMENT_PHYSICAL>)->Doc("Its velocity");
	pPhysical->AddProperty(this, "turnVelocity", ARGUMENT_VECTOR3D,
		GetField<CServerPhysical, CVector3D, &CServerPhysical::m_vecTurnVelocity, ELEMENT_PHYSICAL>,
		SetField<CServerPhysical, CVector3D, &CServerPhysical::m_vecTurnVelocity, ELEMENT_PHYSICAL>)->Doc("Its turning velocity");

	pVehicle->AddProperty(this, "locked", ARGUMENT_BOOLEAN, VehicleGetLocked, VehicleSetLocked)->Doc("Whether its doors are locked");
	pVehicle->AddProperty(this, "lockedStatus", ARGUMENT_INTEGER, GetField<CServerVehicle, int32_t, &CServerVehicle::m_iLockedStatus, ELEMENT_VEHICLE>,
		VehicleSetLockedStatus)->Doc("The lock state as a number");
	pVehicle->AddProperty(this, "engine", ARGUMENT_BOOLEAN, GetField<CServerVehicle, bool, &CServerVehicle::m_bEngine, ELEMENT_VEHICLE>, VehicleSetEngine)->Doc("Whether the engine runs");
	pVehicle->AddProperty(this, "colour1", ARGUMENT_INTEGER, VehicleGetColour<0>, VehicleSetColour<0>)->Doc("The first colour (palette index)");
	pVehicle->AddProperty(this, "colour2", ARGUMENT_INTEGER, VehicleGetColour<1>, VehicleSetColour<1>)->Doc("The second colour (palette index)");
	pVehicle->AddProperty(this, "colour3", ARGUMENT_INTEGER, VehicleGetColour<2>, VehicleSetColour<2>)->Doc("The third colour (palette index)");
	pVehicle->AddProperty(this, "colour4", ARGUMENT_INTEGER, VehicleGetColour<3>, VehicleSetColour<3>)->Doc("The fourth colour (palette index)");
	// The signature lists two colours, but the handler reads a third and fourth when they are
	// passed and fills missing ones with the default.
	pVehicle->RegisterFunction("setColours", "tii", VehicleSetColours<false>, this)->Doc("first, second", "", "Sets the first two colours as palette indexes");
	pVehicle->RegisterFunction("setRGBColours", "tii", VehicleSetColours<true>, this)->Doc("first, second", "", "Sets the first two colours as RGB numbers");
	pVehicle->RegisterFunction("randomiseColours", "t", VehicleRandomiseColours, this)->Doc("", "", "Picks colours the model may have");
	pVehicle->RegisterFunction("fix", "t", VehicleFix, this)->Doc("", "", "Repairs the vehicle", "vehicle.fix();");
	pVehicle->AddProperty(this, "strongGrip", ARGUMENT_BOOLEAN, GetField<CServerVehicle, bool, &CServerVehicle::m_bStrongGrip, ELEMENT_VEHICLE>,
		SetField<CServerVehicle, bool, &CServerVehicle::m_bStrongGrip, ELEMENT_VEHICLE>)->Doc("Whether the tyres grip strongly");
	pVehicle->RegisterFunction("getOccupant", "ti", VehicleGetOccupant, this)->Doc("seat", "Ped?", "The ped in a seat (0 is the driver), or null");
	pVehicle->RegisterFunction("getOccupants", "t", VehicleGetOccupants, this)->Doc("", "Ped[]", "The peds in the vehicle");

	pTrain->AddProperty(this, "track", ARGUMENT_INTEGER, GetField<CServerTrain, uint8_t, &CServerTrain::m_ucTrack, ELEMENT_TRAIN>, TrainSetTrack)->Doc("The track it runs on");
	pTrain->AddProperty(this, "trackPosition", ARGUMENT_FLOAT, GetField<CServerTrain, float, &CServerTrain::m_fTrackPosition, ELEMENT_TRAIN>,
		SetField<CServerTrain, float, &CServerTrain::m_fTrackPosition, ELEMENT_TRAIN>)->Doc("Its position along the track");
	pTrain->AddProperty(this, "speed", ARGUMENT_FLOAT, GetField<CServerTrain, float, &CServerTrain::m_fSpeed, ELEMENT_TRAIN>,
		SetField<CServerTrain, float, &CServerTrain::m_fSpeed, ELEMENT_TRAIN>)->Doc("Its speed");
	pTrain->AddProperty(this, "derailed", ARGUMENT_BOOLEAN, GetField<CServerTrain, bool, &CServerTrain::m_bDerailed, ELEMENT_TRAIN>,
		SetField<CServerTrain, bool, &CServerTrain::m_bDerailed, ELEMENT_TRAIN>)->Doc("Whether it left the track");
	pTrain->AddProperty(this, "headlights", ARGUMENT_BOOLEAN, GetField<CServerTrain, bool, &CServerTrain::m_bHeadlights, ELEMENT_TRAIN>,
		SetField<CServerTrain, bool, &CServerTrain::m_bHeadlights, ELEMENT_TRAIN>)->Doc("Whether its headlights are on");
	pTrain->AddProperty(this, "taillights", ARGUMENT_BOOLEAN, GetField<CServerTrain, bool, &CServerTrain::m_bTaillights, ELEMENT_TRAIN>,
		SetField<CServerTrain, bool, &CServerTrain::m_bTaillights, ELEMENT_TRAIN>)->Doc("Whether its taillights are on");

	pPed->AddProperty(this, "skin", ARGUMENT_INTEGER, EntityGetModel, EntitySetModel<ELEMENT_PED>)->Doc("The skin model");
	// Every ped property from here to weaponState, except skin, has no setter: scripts can read
	// these values but not assign them.
	pPed->AddProperty(this, "vehicle", ARGUMENT_OBJECT, PedGetVehicle, nullptr)->Doc("The vehicle it is in, or null", "Vehicle?");
	pPed->AddProperty(this, "seat", ARGUMENT_INTEGER, PedGetSeat, nullptr)->Doc("Its seat in the vehicle");
	pPed->AddProperty(this, "health", ARGUMENT_FLOAT, GetField<CServerPed, float, &CServerPed::m_fHealth, ELEMENT_PED>, nullptr)->Doc("Its health");
	pPed->AddProperty(this, "armour", ARGUMENT_FLOAT, GetField<CServerPed, float, &CServerPed::m_fArmour, ELEMENT_PED>, nullptr)->Doc("Its armour");
	pPed->AddProperty(this, "weapon", ARGUMENT_INTEGER, GetField<CServerPed, uint16_t, &CServerPed::m_usWeapon, ELEMENT_PED>, nullptr)->Doc("The weapon it holds");
	pPed->AddProperty(this, "weaponAmmunition", ARGUMENT_INTEGER, GetField<CServerPed, uint16_t, &CServerPed::m_usAmmunition, ELEMENT_PED>, nullptr)->Doc("The ammunition of its weapon");
	pPed->AddProperty(this, "weaponClipAmmunition", ARGUMENT_INTEGER, GetField<CServerPed, uint16_t, &CServerPed::m_usClipAmmunition, ELEMENT_PED>,
		nullptr)->Doc("The ammunition in the clip");
	pPed->AddProperty(this, "weaponState", ARGUMENT_INTEGER, GetField<CServerPed, uint8_t, &CServerPed::m_ucWeaponState, ELEMENT_PED>, nullptr)->Doc("The weapon state");
	pPed->AddProperty(this, "isEnteringVehicle", ARGUMENT_BOOLEAN,
		PedIsInState<VEHICLE_STATE_ENTERING, VEHICLE_STATE_ENTERING2>, nullptr)->Doc("Whether it is getting into a vehicle");
	pPed->AddProperty(this, "isExitingVehicle", ARGUMENT_BOOLEAN, PedIsInState<VEHICLE_STATE_EXITING, VEHICLE_STATE_EXITING>,
		nullptr)->Doc("Whether it is getting out of a vehicle");
	pPed->RegisterFunction("warpIntoVehicle", "txi", PedWarpIntoVehicle, this)->Doc("vehicle: Vehicle, seat", "bool", "Puts the ped into a seat at once");
	// PedGiveWeapon checks a third argument only when iArgumentCount exceeds 2, so makeCurrent is
	// optional.
	pPed->RegisterFunction("giveWeapon", "tii|b", PedGiveWeapon, this)->Doc("weapon, ammunition, makeCurrent", "", "Gives the ped a weapon with ammunition");

	ReflectedClass* pClient = GetClientClass();
	pClient->AddProperty(this, "cameraInterior", ARGUMENT_INTEGER, ClientGetCameraInterior, ClientSetCameraInterior)->Doc("The interior the client's camera is in");
	pClient->AddProperty(this, "trainers", ARGUMENT_BOOLEAN, ClientGetTrainers, ClientSetTrainers)->Doc("Whether the client may use trainers");
}

namespace {

// The GTA IV session helpers: (client, A, B) or (client, other client).
template<int KIND>
bool FunctionSession(CNativeState* pState, int32_t, void* pUser)
{
	// KIND picks the call: 0 is quickMatch and 1 is hostSession, both reading two numbers at
	// arguments 1 and 2. 2 is joinSession, which reads a second client at argument 1 instead.
	// Every kind fails with a script error unless the server hosts GTA IV.
	CGTAServer* pServer = ServerOf(pUser);
	if (pServer->GetSettings().m_iGameId != GAME_GTA_IV)
		return pState->Error("GTA IV specific function.");
	CGameClient* pClient;
	if (!pState->CheckClass(pServer->GetClientClass(), 0, false, &pClient))
		return false;
	// A console client or one that has already left is refused before any session call.
	if (pClient->m_bConsole || pClient->IsGone())
		return pState->Error("client has left");
	if (KIND == 2)
	{
		CGameClient* pOther;
		if (!pState->CheckClass(pServer->GetClientClass(), 1, false, &pOther))
			return false;
		pClient->JoinSession(pOther);
		return true;
	}
	int32_t iA = 0, iB = 0;
	if (!pState->CheckNumber(1, &iA) || !pState->CheckNumber(2, &iB))
		return false;
	if (KIND == 0)
		pClient->QuickMatch(iA, iB);
	else
		pClient->HostSession(iA, iB);
	return true;
}

}

// Adds the three session helpers to the "gta" namespace, each handing FunctionSession this server
// as pUser.
void CGTAServer::RegisterSessionFunctions()
{
	ReflectedNamespace* pGame = GetScripting()->GetGlobal()->AddNamespace("gta");
	pGame->RegisterFunction("quickMatch", "xii", FunctionSession<0>, this)->Doc("client: Client, gameMode, episode", "", "GTA IV: sends the client to a quick match session");
	pGame->RegisterFunction("hostSession", "xii", FunctionSession<1>, this)->Doc("client: Client, gameMode, episode", "", "GTA IV: makes the client host a session");
	pGame->RegisterFunction("joinSession", "xx", FunctionSession<2>, this)->Doc("client: Client, host: Client", "", "GTA IV: makes the client join the host's session");
}
