#include "Server/GTAServerManager.h"

#include "Server/Elements/ServerBlip.h"
#include "Server/Elements/ServerBuilding.h"
#include "Server/Elements/ServerMarker.h"
#include "Server/Elements/ServerObject.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/Elements/ServerPlayer.h"
#include "Server/Elements/ServerTrain.h"

using namespace Astrel3D;

CNetObject* CGTAServerManager::Create(int32_t iType)
{
	switch (iType)
	{
	case ELEMENT_BUILDING: return new CServerBuilding(this);
	case ELEMENT_OBJECT: return new CServerObject(this);
	case ELEMENT_PED: return new CServerPed(this);
	case ELEMENT_PLAYER: return new CServerPlayer(this);
	case ELEMENT_VEHICLE: return new CServerVehicle(this);
	case ELEMENT_TRAIN: return new CServerTrain(this);
	case ELEMENT_BLIP: return new CServerBlip(this);
	case ELEMENT_PICKUP: return new CServerPickup(this);
	case ELEMENT_MARKER: return new CServerMarker(this);
	default: return nullptr;
	}
}
