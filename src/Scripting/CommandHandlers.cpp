#include "Scripting/CommandHandlers.h"

#include "Engine/Scripting.h"
#include "Multiplayer/NetMachine.h"
#include "Scripting/Resource.h"

#include <cstring>

#include "Engine/CRC32Hash.h"
#include "Engine/FileSystem.h"
#include "Engine/StringBuffer.h"
#include "Engine/TextReader.h"

namespace Astrel3D {

CCommandHandlers::CCommandHandlers() : m_pLogger(&m_DefaultLogger)
{
}

CCommandHandlers::~CCommandHandlers() = default;

bool CCommandHandlers::AddCommandHandler(std::unique_ptr<CCommandHandler> pHandler, const char* szName)
{
	uint32_t uiKey = CRC32Hash::NameKey(szName);
	if (!pHandler || m_Handlers.count(uiKey))
		return false;
	pHandler->m_pOwner = this;
	pHandler->m_uiKey = uiKey;
	pHandler->m_strName = szName ? szName : "";
	m_Handlers[uiKey] = std::move(pHandler);
	return true;
}

bool CCommandHandlers::AddOperatorCommand(std::unique_ptr<CCommandHandler> pHandler, const char* szName)
{
	if (!pHandler || !szName || GetOperatorCommand(szName))
		return false;
	pHandler->m_pOwner = this;
	pHandler->m_uiKey = CRC32Hash::NameKey(szName);
	pHandler->m_strName = szName;
	m_OperatorCommands.push_back(std::move(pHandler));
	return true;
}

CCommandHandler* CCommandHandlers::GetOperatorCommand(const char* szName) const
{
	uint32_t uiKey = CRC32Hash::NameKey(szName);
	for (const auto& pHandler : m_OperatorCommands)
		if (pHandler->m_uiKey == uiKey)
			return pHandler.get();
	return nullptr;
}

bool CCommandHandlers::TriggerOperator(const char* szCommand, const char* szParameters, CNetMachine* pClient)
{
	CCommandHandler* pHandler = GetOperatorCommand(szCommand);
	if (!pHandler)
		return false;
	char szText[MAX_LINE + 1];
	snprintf(szText, sizeof(szText), "%s", szParameters ? szParameters : "");
	size_t length = std::strlen(szText);
	while (length > 0 && (szText[length - 1] == '\r' || szText[length - 1] == '\n' || szText[length - 1] == ' '))
		szText[--length] = '\0';
	pHandler->Execute(szCommand, szText, pClient);
	return true;
}

void CCommandHandlers::RemoveHandlers(CResource* pResource)
{
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
		it = it->second->m_pResource == pResource ? m_Handlers.erase(it) : std::next(it);
}

bool CCommandHandlers::RemoveHandler(const char* szName)
{
	return m_Handlers.erase(CRC32Hash::NameKey(szName)) > 0;
}

CCommandHandler* CCommandHandlers::GetHandler(const char* szName) const
{
	auto it = m_Handlers.find(CRC32Hash::NameKey(szName));
	return it == m_Handlers.end() ? nullptr : it->second.get();
}

void CCommandHandlers::SetUnhandledHandler(std::unique_ptr<CCommandHandler> pHandler)
{
	m_pUnhandledHandler = std::move(pHandler);
	if (m_pUnhandledHandler)
		m_pUnhandledHandler->m_pOwner = this;
}

Logger* CCommandHandlers::SetLogger(Logger* pLogger)
{
	Logger* pOld = m_pLogger;
	m_pLogger = pLogger ? pLogger : &m_DefaultLogger;
	return pOld;
}

bool CCommandHandlers::Trigger(const char* szCommand, const char* szParameters, CNetMachine* pClient, bool bAllowConsoleOnly)
{
	CCommandHandler* pHandler = GetHandler(szCommand);
	if (!pHandler)
		return false;
	if (pHandler->m_bConsoleOnly && !bAllowConsoleOnly)
		return false;
	char szText[MAX_LINE + 1];
	snprintf(szText, sizeof(szText), "%s", szParameters ? szParameters : "");
	size_t length = std::strlen(szText);
	while (length > 0 && (szText[length - 1] == '\r' || szText[length - 1] == '\n'))
		szText[--length] = '\0';
	pHandler->Execute(szCommand, szText, pClient);
	return true;
}

void CCommandHandlers::CallUnhandled(const char* szCommand, const char* szParameters, CNetMachine* pClient, bool bAllowConsoleOnly)
{
	if (m_pUnhandledHandler && (!m_pUnhandledHandler->m_bConsoleOnly || bAllowConsoleOnly))
		m_pUnhandledHandler->Execute(szCommand, szParameters, pClient);
}

bool CCommandHandlers::ConsoleCommandOnly(const char* szLine, CNetMachine* pClient, bool bAllowConsoleOnly)
{
	if (!szLine)
		return false;
	char szBuffer[MAX_LINE + 2];
	snprintf(szBuffer, sizeof(szBuffer), "%s", szLine);
	char* pSeparator = std::strpbrk(szBuffer, " \r\n");
	if (!pSeparator)
	{
		if (bAllowConsoleOnly && TriggerOperator(szBuffer, "", pClient))
			return true;
		if (Trigger(szBuffer, "", pClient, bAllowConsoleOnly))
			return true;
		CallUnhandled(szBuffer, nullptr, pClient, bAllowConsoleOnly);
		return false;
	}
	*pSeparator = '\0';
	const char* szParameters = pSeparator + 1;
	if (bAllowConsoleOnly && std::strlen(szParameters) <= MAX_LINE && TriggerOperator(szBuffer, szParameters, pClient))
		return true;
	if (std::strlen(szParameters) <= MAX_LINE && Trigger(szBuffer, szParameters, pClient, bAllowConsoleOnly))
		return true;
	CallUnhandled(szBuffer, szParameters, pClient, bAllowConsoleOnly);
	return false;
}

bool CCommandHandlers::ConsoleCommand(const char* szLine, CNetMachine* pClient, bool bAllowConsoleOnly)
{
	if (!szLine)
		return false;
	size_t length = std::strlen(szLine);
	if (length == 0 || length > MAX_LINE)
		return false;
	if (szLine[0] != '/')
	{
		// Text without a slash is chat.
		if (Trigger("say", szLine, nullptr, bAllowConsoleOnly))
			return true;
		CallUnhandled("say", szLine, nullptr, bAllowConsoleOnly);
		return false;
	}
	if (length == 1)
		return false;
	return ConsoleCommandOnly(szLine + 1, pClient, bAllowConsoleOnly);
}

bool CCommandHandlers::DoCommandLine(CFileSystem* pFileSystem)
{
	if (!pFileSystem)
		return false;
	Strong<Stream> pStream;
	pStream.New(pFileSystem->Open("/commandline.txt", false));
	if (pStream.IsNull())
		return false;
	CTextReader reader(pStream);
	CStringBuffer<MAX_LINE + 1> line;
	bool bOverlong = false;
	uint32_t c;
	while (reader.ReadCharacter(&c) && c != 0)
	{
		if (c == '\r')
			continue;
		if (c == '\n')
		{
			// A line that did not fit is skipped rather than run cut short.
			if (!bOverlong)
				ConsoleCommand(line.Get(), nullptr, true);
			line.Clear();
			bOverlong = false;
			continue;
		}
		if (!line.Append(c > 255 ? '?' : static_cast<char>(c)))
			bOverlong = true;
	}
	return true;
}

}

namespace Astrel3D {

CScriptCommandHandler::CScriptCommandHandler(CFunction* pFunction) : m_pFunction(pFunction)
{
	m_bConsoleOnly = false;
}

CScriptCommandHandler::~CScriptCommandHandler() = default;

void CScriptCommandHandler::Execute(const char* szCommand, const char* szParameters, CNetMachine* pClient)
{
	// Held for the call: the script may remove this very command, which deletes this handler.
	Strong<CFunction> pFunction(m_pFunction);
	bool bPassClient = m_pOwner && m_pOwner->m_bPassClient;
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(4));
	pArguments->AddString(szCommand ? szCommand : "");
	if (szParameters)
		pArguments->AddString(szParameters);
	else
		pArguments->AddNull();
	if (bPassClient)
	{
		pArguments->AddObject(pClient);
		// Typed at the server's console (or its remote console, or commandline.txt), not by a player.
		pArguments->AddBoolean(!pClient || pClient->m_bConsole);
	}
	pFunction->Call(pArguments, nullptr);
}

namespace {

bool FunctionAddCommandHandler(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	size_t length = 0;
	const char* szName = pState->CheckString(0, &length);
	if (!szName)
		return false;
	// A command is the first word of a line typed after "/": a name that could never be typed
	// would be a handler nobody reaches.
	bool bTypable = length >= 1 && length <= CCommandHandlers::MAX_NAME && szName[0] != '/';
	for (size_t i = 0; bTypable && i < length; ++i)
		bTypable = static_cast<unsigned char>(szName[i]) > ' ' && szName[i] != 0x7F;
	if (!bTypable)
		return pState->Error("A command name is 1 to %zu characters without spaces, control characters or a leading /",
			CCommandHandlers::MAX_NAME);
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	bool bReplace = false;
	if (iArgumentCount > 2 && !pState->CheckBoolean(2, &bReplace))
		return false;
	CCommandHandlers* pHandlers = static_cast<CCommandHandlers*>(pUser);
	CCommandHandler* pExisting = pHandlers->GetHandler(szName);
	if (pExisting)
	{
		// Only the caller's own script command may be replaced; never a native one.
		if (!bReplace || pExisting->m_bConsoleOnly || pExisting->m_pResource != pState->GetResource())
		{
			CResource* pResource = pState->GetResource();
			if (GGlobal.m_pContext)
				GGlobal.m_pContext->LogWarn("addCommandHandler: the command '%s' of resource %s is taken by %s (%s)", CleanLogText(szName).c_str(),
					pResource ? CleanLogText(pResource->GetName().c_str()).c_str() : "?",
					pExisting->m_pResource ? ("resource " + CleanLogText(pExisting->m_pResource->GetName().c_str())).c_str() : "the server",
					CResource::DescribeCaller(pState).c_str());
			pState->ReturnBoolean(false);
			return true;
		}
		pHandlers->RemoveHandler(szName);
	}
	std::unique_ptr<CCommandHandler> pHandler(new CScriptCommandHandler(pFunction));
	pHandler->m_pResource = pState->GetResource();
	pState->ReturnBoolean(pHandlers->AddCommandHandler(std::move(pHandler), szName));
	return true;
}

bool FunctionRemoveCommandHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CCommandHandlers* pHandlers = static_cast<CCommandHandlers*>(pUser);
	CCommandHandler* pExisting = pHandlers->GetHandler(szName);
	bool bOwn = pExisting && !pExisting->m_bConsoleOnly && pExisting->m_pResource == pState->GetResource();
	if (bOwn)
		pHandlers->RemoveHandler(szName);
	pState->ReturnBoolean(bOwn);
	return true;
}

bool FunctionHasCommandHandler(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	pState->ReturnBoolean(static_cast<CCommandHandlers*>(pUser)->GetHandler(szName) != nullptr);
	return true;
}

bool FunctionConsoleCommand(CNativeState* pState, int32_t, void* pUser)
{
	const char* szLine = pState->CheckString(0);
	if (!szLine)
		return false;
	// Scripts reach script commands only: the built-in ones stay the operator's.
	pState->ReturnBoolean(static_cast<CCommandHandlers*>(pUser)->ConsoleCommand(szLine, nullptr, false));
	return true;
}

}

void CCommandHandlers::RegisterFunctions(CScripting* pScripting)
{
	ReflectedNamespace* pGlobal = pScripting->GetGlobal();
	pGlobal->RegisterFunction("addCommandHandler", "sc|b", FunctionAddCommandHandler, this)->Doc("command, handler, replace", "bool", "Calls the handler when a player or the console types /command; it gets the command, the text after it (or null) and the client", "addCommandHandler(\"hi\", function(command, parameters, client) { messageClient(\"Hi!\", client); });");
	pGlobal->RegisterFunction("removeCommandHandler", "s", FunctionRemoveCommandHandler, this)->Doc("command", "bool", "Removes this resource's handler of the command");
	pGlobal->RegisterFunction("hasCommandHandler", "s", FunctionHasCommandHandler, this)->Doc("command", "bool", "Whether a handler for the command exists");
	pGlobal->RegisterFunction("consoleCommand", "s", FunctionConsoleCommand, this)->Doc("line", "bool", "Runs a console command line as the console would");
}

}
