// The game server: the game-specific layer over the server core.
#pragma once

#include "Server/BaseServer.h"

class CGTAServer : public CBaseServer
{
public:
	explicit CGTAServer(Astrel3D::Context* pContext);
	~CGTAServer() override;

	bool ParseConfig(CServerConfiguration* pConfig) override;

protected:
	void OnProcess(const Astrel3D::FrameTimeInfo* pFrameInfo) override;
};
