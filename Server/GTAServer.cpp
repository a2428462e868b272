#include "Server/GTAServer.h"

using namespace Astrel3D;

CGTAServer::CGTAServer(Context* pContext) : CBaseServer(pContext)
{
}

CGTAServer::~CGTAServer() = default;

bool CGTAServer::ParseConfig(CServerConfiguration* pConfig)
{
	return CBaseServer::ParseConfig(pConfig);
}

void CGTAServer::OnProcess(const FrameTimeInfo*)
{
	// The world clock and the "OnProcess" script event run here once they exist.
}
