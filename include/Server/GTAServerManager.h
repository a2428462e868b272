// The game server's element registry: it makes the game's element classes and tells scripts
// when elements stream in and out and are destroyed.
#pragma once

#include <unordered_map>

#include "Multiplayer/NetObjectMgr.h"
#include "Server/Elements/ElementSettings.h"
#include "Scripting/EventHandlers.h"

class CGTAServerManager : public Astrel3D::CNetObjectMgr
{
public:
	// Without an event registry nothing is told of element events.
	CGTAServerManager(Astrel3D::CNetMachines* pMachines, Astrel3D::CNetCompatibilityShim* pTransport,
		Astrel3D::EventHandlers::CEventHandlers* pEvents = nullptr);
	// A new, unregistered element of the class whose type mask is given, or null.
	Astrel3D::CNetObject* Create(int32_t iType) override;
	// What the game server's elements take from its configuration.
	tElementSettings& GetElementSettings() { return m_ElementSettings; }
	const tElementSettings& GetElementSettings() const { return m_ElementSettings; }
	// New elements take the script class of their type.
	void SetElementClasses(const std::unordered_map<int32_t, Astrel3D::ReflectedClass*>& classes) { m_ElementClasses = classes; }
	// Vehicles and pickups of a resource's map, owned by the resource; never fails.
	bool LoadMap(Astrel3D::CElementChunk* pTree, Astrel3D::CBaseObject* pResource) override;

	bool OnElementStreamIn(Astrel3D::CNetObject* pObject, Astrel3D::CNetMachine* pClient) override;
	bool OnElementStreamOut(Astrel3D::CNetObject* pObject, Astrel3D::CNetMachine* pClient) override;
	bool OnElementDestroy(Astrel3D::CNetObject* pObject) override;
	void OnElementRemoved(Astrel3D::CNetObject* pObject) override;

private:
	// Runs a cancellable element event; false when a handler prevented the default.
	bool Trigger(Astrel3D::EventHandlers::CEventType* pType, Astrel3D::CNetObject* pObject, Astrel3D::CNetMachine* pClient);

	Astrel3D::EventHandlers::CEventHandlers* m_pEvents;
	std::unordered_map<int32_t, Astrel3D::ReflectedClass*> m_ElementClasses;
	// Looked up once: the stream pass asks for every element near every client.
	Astrel3D::EventHandlers::CEventType* m_pStreamIn;
	Astrel3D::EventHandlers::CEventType* m_pStreamOut;
	Astrel3D::EventHandlers::CEventType* m_pDestroy;
	tElementSettings m_ElementSettings;
};
