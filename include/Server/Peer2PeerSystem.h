// Vehicles and peds a client made in its own game, adopted as networked elements when the
// server lets clients do so (synclocalentities): messages 111 and 116, answered with 112.
#pragma once

#include <cstdint>

#include "Engine/AstrelStream.h"
#include "Engine/Vector3D.h"

class CGameClient;
class CGTAServer;

class CPeer2PeerSystem
{
public:
	explicit CPeer2PeerSystem(CGTAServer* pServer) : m_pServer(pServer) {}

	// True when the message was one of this system's (whether or not it was taken).
	bool ProcessPacket(CGameClient* pClient, uint32_t uiId, Astrel3D::Stream* pStream);
	// Elements the client has had adopted that still exist.
	int CountAdopted(CGameClient* pClient) const;

	// A vehicle placed this near a registered entity is refused.
	static constexpr float BLOCKING_DISTANCE = 10.0f;

private:
	void Adopt(CGameClient* pClient, int32_t iType, Astrel3D::Stream* pStream);
	bool IsAnythingBlocking(const Astrel3D::CVector3D& position) const;
	void Reply(CGameClient* pClient, int32_t iType, int32_t iReference, uint64_t ullToken, int32_t iId);

	CGTAServer* m_pServer;
};
