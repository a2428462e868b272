// The server's own console commands: "say", "quit", "exit" and the unknown-command reply.
#pragma once

#include "Scripting/CommandHandlers.h"

class CBaseServer;

class CSayCommandHandler : public Astrel3D::CCommandHandler
{
public:
	explicit CSayCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* szCommand, const char* szParameters, Astrel3D::CNetMachine* pClient) override;

private:
	CBaseServer* m_pServer;
};

class CExitCommandHandler : public Astrel3D::CCommandHandler
{
public:
	explicit CExitCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* szCommand, const char* szParameters, Astrel3D::CNetMachine* pClient) override;

private:
	CBaseServer* m_pServer;
};

class CUnhandledCommandHandler2 : public Astrel3D::CCommandHandler
{
public:
	explicit CUnhandledCommandHandler2(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* szCommand, const char* szParameters, Astrel3D::CNetMachine* pClient) override;

private:
	CBaseServer* m_pServer;
};

// "dumpdoc": the script API's documentation files. (The resource manager takes it over.)
class CDumpDocCommandHandler : public Astrel3D::CCommandHandler
{
public:
	explicit CDumpDocCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* szCommand, const char* szParameters, Astrel3D::CNetMachine* pClient) override;

private:
	CBaseServer* m_pServer;
};

// Registers the handlers above in their order.
void RegisterServerCommands(CBaseServer* pServer, Astrel3D::CCommandHandlers* pHandlers);
