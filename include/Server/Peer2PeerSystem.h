// Vehicles and peds a client made in its own game, adopted as networked elements when the
// server lets clients do so (synclocalentities): messages 111 and 116, answered with 112.
#pragma once

#include <cstdint>

#include "Engine/AstrelStream.h"
#include "Engine/Vector3D.h"
#include "Server/GameSettings.h"

namespace Astrel3D {
class CNetObjectMgr;
}
class CGameClient;

class CPeer2PeerSystem
{
public:
	// Reads the game server's settings and adds to its element registry; both outlive the system.
	CPeer2PeerSystem(const tGameSettings& settings, Astrel3D::CNetObjectMgr* pManager) : m_Settings(settings), m_pManager(pManager) {}

	// Message 111 or 116 from a joined client: taken only while the settings let clients make elements.
	void HandleAdoption(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	// Elements the client has had adopted that still exist.
	int CountAdopted(CGameClient* pClient) const;

	// A vehicle placed this near a registered entity is refused.
	static constexpr float BLOCKING_DISTANCE = 10.0f;

private:
	void Adopt(CGameClient* pClient, int32_t iType, Astrel3D::Stream* pStream);
	bool IsAnythingBlocking(const Astrel3D::CVector3D& position) const;
	void Reply(CGameClient* pClient, int32_t iType, int32_t iReference, uint64_t ullToken, int32_t iId);

	const tGameSettings& m_Settings;
	Astrel3D::CNetObjectMgr* m_pManager;
};
