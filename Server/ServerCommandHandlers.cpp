#include "Server/ServerCommandHandlers.h"

#include "Server/BaseServer.h"

#include <cstring>

using namespace Astrel3D;

void CSayCommandHandler::Execute(const char*, const char* szParameters, CNetMachine* pClient)
{
	_GAssert(pClient);
	if (!pClient)
		return;
	const char* szText = szParameters ? szParameters : "";
	m_pServer->UserChat(pClient, szText, std::strlen(szText));
}

void CExitCommandHandler::Execute(const char*, const char*, CNetMachine*)
{
	m_pServer->RequestShutdown();
}

void CUnhandledCommandHandler2::Execute(const char* szCommand, const char*, CNetMachine* pClient)
{
	// Only the console (no client, or the console client) is told; players get nothing.
	if (pClient && pClient != m_pServer->GetConsoleClient())
		return;
	std::string strCommand = CleanLogText(szCommand);
	m_pOwner->GetLogger()->LogFormatted(LOGTYPE_ERROR,
		"'%s' is not recognized as an internal or external command, operable program or batch file.", strCommand.c_str());
}

void RegisterServerCommands(CBaseServer* pServer, CCommandHandlers* pHandlers)
{
	pHandlers->AddCommandHandler(new CSayCommandHandler(pServer), "say");
	pHandlers->AddCommandHandler(new CExitCommandHandler(pServer), "quit");
	pHandlers->AddCommandHandler(new CExitCommandHandler(pServer), "exit");
	pHandlers->SetUnhandledHandler(new CUnhandledCommandHandler2(pServer));
}
