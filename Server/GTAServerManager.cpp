/*
 * Creates the server's game elements by type id, loads vehicles and pickups from a map's element
 * tree, and turns element stream-in, stream-out and destroy notifications into script events. The
 * constructor looks up the three event types once. Trigger fires one of them with the element and,
 * for streaming, the client, and its result tells the caller whether a handler prevented the step.
 * Create sets a reflected class from m_ElementClasses when one is registered for the type. LoadMap
 * builds each element through Create, fills in its placement and model, and registers it.
 * ElementSettingsOf falls back to default settings for managers of another class.
 */
#include "Server/GTAServerManager.h"

#include "Server/Elements/ServerBlip.h"
#include "Server/Elements/ServerBuilding.h"
#include "Server/Elements/ServerMarker.h"
#include "Server/Elements/ServerObject.h"
#include "Server/Elements/ServerPickup.h"
#include "Server/Elements/ServerPlayer.h"
#include "Server/Elements/ServerTrain.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "Engine/Chunk.h"
#include "Engine/Context.h"

using namespace Astrel3D;

// Without an event handler set, each of the three event types stays null, and Trigger then allows
// every step without firing anything.
CGTAServerManager::CGTAServerManager(CNetMachines* pMachines, CNetCompatibilityShim* pTransport, EventHandlers::CEventHandlers* pEvents)
	: CNetObjectMgr(pMachines, pTransport),
	  m_pEvents(pEvents),
	  m_pStreamIn(pEvents ? pEvents->GetEventType("OnElementStreamIn") : nullptr),
	  m_pStreamOut(pEvents ? pEvents->GetEventType("OnElementStreamOut") : nullptr),
	  m_pDestroy(pEvents ? pEvents->GetEventType("OnElementDestroy") : nullptr)
{
}

// Returns false only when a handler prevented the step. A null type, or one with no handlers,
// allows it at once and leaves the create records untouched.
bool CGTAServerManager::Trigger(EventHandlers::CEventType* pType, CNetObject* pObject, CNetMachine* pClient)
{
	if (!pType || !pType->HasHandlers())
		return true;
	// The handlers may change any element.
	ForgetCreateRecords();
	// The array holds at most two arguments: the element, then the client when one is given, so
	// destroy events carry the element alone.
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(2));
	pArguments->AddObject(pObject);
	if (pClient)
		pArguments->AddObject(pClient);
	bool bPrevented = false;
	// Handlers set bPrevented to stop the step, and the result is its inverse.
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
	// With no event handlers there is nothing to clean up.
	if (m_pEvents)
		m_pEvents->RemoveHandlersWithSource(pObject);
}

// Returns a new, unregistered element for a known type id, or null for any other id; LoadMap
// adopts the pointer into a strong reference before registering it.
CNetObject* CGTAServerManager::Create(int32_t iType)
{
	CNetObject* pObject = nullptr;
	switch (iType)
	{
	case ELEMENT_BUILDING: pObject = new CServerBuilding(this); break;
	case ELEMENT_OBJECT: pObject = new CServerObject(this); break;
	case ELEMENT_PED: pObject = new CServerPed(this); break;
	case ELEMENT_PLAYER: pObject = new CServerPlayer(this); break;
	case ELEMENT_VEHICLE: pObject = new CServerVehicle(this); break;
	case ELEMENT_TRAIN: pObject = new CServerTrain(this); break;
	case ELEMENT_BLIP: pObject = new CServerBlip(this); break;
	case ELEMENT_PICKUP: pObject = new CServerPickup(this); break;
	case ELEMENT_MARKER: pObject = new CServerMarker(this); break;
	default: return nullptr;
	}
	// A type with no entry in m_ElementClasses gets no reflected class set here.
	auto it = m_ElementClasses.find(iType);
	if (it != m_ElementClasses.end())
		pObject->SetReflectedClass(it->second);
	return pObject;
}

namespace {

// x from "posX" or else "x", and so on; a component with neither keeps its value.
void GetXMLElementPosition(CElementChunk* pElement, CVector3D& position)
{
	// Pointers into position let one loop fill each component. strtod reads a leading number, so
	// "12.5abc" gives 12.5 and text with no number gives 0.
	float* rgComponents[3] = {&position.x, &position.y, &position.z};
	const char* const rgNames[3][2] = {{"posX", "x"}, {"posY", "y"}, {"posZ", "z"}};
	for (int i = 0; i < 3; ++i)
	{
		const char* szValue = pElement->Attribute(rgNames[i][0]);
		if (!szValue)
			szValue = pElement->Attribute(rgNames[i][1]);
		if (szValue)
			*rgComponents[i] = static_cast<float>(std::strtod(szValue, nullptr));
	}
}

}

// Walks only the direct children of pTree. Non-element chunks, and elements other than "vehicle"
// or "pickup" (matched without regard to case), are skipped. Always returns true, even when some
// elements could not be created or registered.
bool CGTAServerManager::LoadMap(CElementChunk* pTree, CBaseObject* pResource)
{
	for (CChunk* pChild : pTree->m_Children)
	{
		if (!pChild || pChild->m_uiKind != CHUNK_ELEMENT)
			continue;
		CElementChunk* pElement = static_cast<CElementChunk*>(pChild);
		bool bVehicle = strcasecmp(pElement->m_strName.c_str(), "vehicle") == 0;
		if (!bVehicle && strcasecmp(pElement->m_strName.c_str(), "pickup") != 0)
			continue;
		CNetObject* pCreated = Create(bVehicle ? ELEMENT_VEHICLE : ELEMENT_PICKUP);
		if (!pCreated)
			continue;
		Strong<CNetObject> pObject = Adopt(pCreated);
		pObject->m_pResource = pResource;
		// Starting at the origin means a missing attribute leaves that component at zero.
		CVector3D position(0.0f, 0.0f, 0.0f);
		GetXMLElementPosition(pElement, position);
		const char* szModel = pElement->Attribute("model");
		if (bVehicle)
		{
			CServerVehicle* pVehicle = static_cast<CServerVehicle*>(pCreated);
			const char* szAngle = pElement->Attribute("angle");
			if (!szAngle)
				szAngle = pElement->Attribute("rotZ");
			// The heading comes from "angle", else from "rotZ", in degrees; with neither it is 0.
			double dAngle = szAngle ? std::strtod(szAngle, nullptr) : 0.0;
			// Degrees to radians: 90 gives about 1.5708, so the sine is 1 and the cosine about 0.
			float fRadians = static_cast<float>(dAngle / 180.0 * M_PI);
			float fSine = std::sin(fRadians), fCosine = std::cos(fRadians);
			// A 4x4 transform with a rotation about Z in the first two groups of four, the Z axis
			// unchanged, and the position in elements 12 to 14. At 90 degrees the first group is
			// (0,1,0,0) and the second (-1,0,0,0).
			const float rgMatrix[16] = {fCosine, fSine, 0, 0, -fSine, fCosine, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1};
			for (int i = 0; i < 16; ++i)
				pVehicle->m_Matrix.m[i] = rgMatrix[i];
			// The model is read as a base-10 integer; without the attribute, SetModelIndex is not
			// called.
			if (szModel)
				pVehicle->SetModelIndex(static_cast<int32_t>(std::strtol(szModel, nullptr, 10)));
		}
		else
		{
			CServerPickup* pPickup = static_cast<CServerPickup*>(pCreated);
			pPickup->SetPosition(position);
			if (szModel)
				pPickup->m_iModelIndex = static_cast<int32_t>(std::strtol(szModel, nullptr, 10));
		}
		// A full registry leaves the map short of this element; the operator hears of it.
		if (!RegisterNetObject(pObject))
			if (GGlobal.m_pContext)
				GGlobal.m_pContext->LogWarn("A map element (%s) could not be registered: the element table is full", bVehicle ? "vehicle" : "pickup");
	}
	return true;
}

// A null pointer, or a manager of another class, gets the one static default object, so the
// returned reference stays valid for the whole program.
const tElementSettings& ElementSettingsOf(const CNetObjectMgr* pManager)
{
	static const tElementSettings s_Defaults;
	const CGTAServerManager* pGame = dynamic_cast<const CGTAServerManager*>(pManager);
	return pGame ? pGame->GetElementSettings() : s_Defaults;
}
