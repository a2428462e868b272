// The game server's element registry: it makes the game's element classes.
#pragma once

#include "Multiplayer/NetObjectMgr.h"

class CGTAServerManager : public Astrel3D::CNetObjectMgr
{
public:
	using CNetObjectMgr::CNetObjectMgr;
	// A new, unregistered element of the class whose type mask is given, or null.
	Astrel3D::CNetObject* Create(int32_t iType) override;
};
