#include "Server/GTAServerManager.h"

#include "Server/Elements/ServerBlip.h"
#include "Server/Elements/ServerBuilding.h"
#include "Server/Elements/ServerMarker.h"
#include "Server/Elements/ServerObject.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/Elements/ServerPlayer.h"
#include "Server/Elements/ServerTrain.h"

using namespace Astrel3D;

CGTAServerManager::CGTAServerManager(CNetMachines* pMachines, CNetCompatibilityShim* pTransport, EventHandlers::CEventHandlers* pEvents)
	: CNetObjectMgr(pMachines, pTransport),
	  m_pEvents(pEvents),
	  m_pStreamIn(pEvents ? pEvents->GetEventType("OnElementStreamIn") : nullptr),
	  m_pStreamOut(pEvents ? pEvents->GetEventType("OnElementStreamOut") : nullptr),
	  m_pDestroy(pEvents ? pEvents->GetEventType("OnElementDestroy") : nullptr)
{
}

bool CGTAServerManager::Trigger(EventHandlers::CEventType* pType, CNetObject* pObject, CNetMachine* pClient)
{
	if (!pType || !pType->HasHandlers())
		return true;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(pObject);
	if (pClient)
		pArguments->AddObject(pClient);
	bool bPrevented = false;
	pType->Trigger(pArguments, &bPrevented);
	return !bPrevented;
}

bool CGTAServerManager::OnElementStreamIn(CNetObject* pObject, CNetMachine* pClient)
{
	return Trigger(m_pStreamIn, pObject, pClient);
}

bool CGTAServerManager::OnElementStreamOut(CNetObject* pObject, CNetMachine* pClient)
{
	return Trigger(m_pStreamOut, pObject, pClient);
}

bool CGTAServerManager::OnElementDestroy(CNetObject* pObject)
{
	return Trigger(m_pDestroy, pObject, nullptr);
}

void CGTAServerManager::OnElementRemoved(CNetObject* pObject)
{
	if (m_pEvents)
		m_pEvents->RemoveHandlersWithSource(pObject);
}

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
