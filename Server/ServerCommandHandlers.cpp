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

void CDumpDocCommandHandler::Execute(const char*, const char*, CNetMachine*)
{
	m_pServer->DumpDocumentation();
}

void RegisterServerCommands(CBaseServer* pServer, CCommandHandlers* pHandlers)
{
	pHandlers->AddCommandHandler(std::make_unique<CSayCommandHandler>(pServer), "say");
	pHandlers->AddCommandHandler(std::make_unique<CExitCommandHandler>(pServer), "quit");
	pHandlers->AddCommandHandler(std::make_unique<CExitCommandHandler>(pServer), "exit");
	pHandlers->AddCommandHandler(std::make_unique<CDumpDocCommandHandler>(pServer), "dumpdoc");
	pHandlers->SetUnhandledHandler(std::make_unique<CUnhandledCommandHandler2>(pServer));
}
