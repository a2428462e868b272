// The resource manager the game server uses: it builds the scripting world with the server's
// engines and network handlers, tells clients when a resource starts or stops, and takes a
// stopping resource's elements, network handlers and web requests with it.
#pragma once

#include <memory>

#include "Multiplayer/NetworkHandlers.h"
#include "Scripting/ResourceMgr.h"

class CBaseServer;

namespace Astrel3D {

class CNetObjectMgr;

class CNetGameResourceMgr : public CResourceMgr
{
public:
	explicit CNetGameResourceMgr(Context* pContext);
	~CNetGameResourceMgr() override;

	// Maps go to the game manager; none yet means nothing is made.
	bool LoadMap(CElementChunk* pTree, CResource* pResource) override;
	void RemoveThingsAssociatedWithResource(CResource* pResource) override;

	void SetGameManager(CNetObjectMgr* pManager) { m_pGameManager = pManager; }
	CNetObjectMgr* GetGameManager() const { return m_pGameManager; }
	CNetworkHandlers* GetNetworkHandlers() const { return m_pNetworkHandlers.get(); }

protected:
	CNetObjectMgr* m_pGameManager = nullptr;
	std::unique_ptr<CNetworkHandlers> m_pNetworkHandlers;
};

class CServerResourceMgr : public CNetGameResourceMgr
{
public:
	CServerResourceMgr(Context* pContext, CBaseServer* pServer);
	~CServerResourceMgr() override;

	void RefreshResourceState(CResource* pResource) override;
	void RemoveThingsAssociatedWithResource(CResource* pResource) override;
	// Message 8 with every running resource, for a joining client.
	void WriteResourceList(Stream* pStream) const;

private:
	// Key states, keyboard, stream seeking, log levels and colours, for every script.
	void DefineConstants();

	CBaseServer* m_pServer;
};

}
