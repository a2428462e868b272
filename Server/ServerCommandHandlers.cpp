/*
 * Implements the server's built-in console commands and registers them with the command registry.
 * Say chats as the calling client, quit and exit ask for a shutdown, dumpdoc writes the
 * documentation, and an unhandled handler answers unknown commands. RegisterServerCommands gives
 * each handler its usage and help text, hands its ownership to the registry, then adds the
 * operator commands.
 */
#include "Server/ServerCommandHandlers.h"

#include "Server/BaseServer.h"
#include "Server/OperatorCommands.h"

#include <cstring>

using namespace Astrel3D;

void CSayCommandHandler::Execute(const char*, const char* szParameters, CNetMachine* pClient)
{
	_GAssert(pClient);
	if (!pClient)
		return;
	// A missing parameter sends an empty chat line instead of passing null to strlen.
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
	// Usage and help are set before the move, since pHandler is empty after it.
	auto add = [&](std::unique_ptr<CCommandHandler> pHandler, const char* szName, const char* szUsage, const char* szHelp) {
		pHandler->m_strUsage = szUsage;
		pHandler->m_strHelp = szHelp;
		pHandlers->AddCommandHandler(std::move(pHandler), szName);
	};
	add(std::make_unique<CSayCommandHandler>(pServer), "say", "say TEXT", "chats to every player as the console");
	add(std::make_unique<CExitCommandHandler>(pServer), "quit", "quit", "shuts the server down");
	add(std::make_unique<CExitCommandHandler>(pServer), "exit", "exit", "shuts the server down");
	add(std::make_unique<CDumpDocCommandHandler>(pServer), "dumpdoc", "dumpdoc", "writes the script API documentation beside the program");
	pHandlers->SetUnhandledHandler(std::make_unique<CUnhandledCommandHandler2>(pServer));
	RegisterOperatorCommands(pServer, pHandlers);
}
