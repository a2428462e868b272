// The one registry of named commands: console, remote console, start-up file and chat commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/AstrelReference.h"
#include "Engine/Context.h"

namespace Astrel3D {

class CNetMachine;

class CCommandHandlers;
class CResource;

class CCommandHandler
{
public:
	virtual ~CCommandHandler() = default;
	virtual void Execute(const char* szCommand, const char* szParameters, CNetMachine* pClient) = 0;

	CCommandHandlers* m_pOwner = nullptr;
	CResource* m_pResource = nullptr;
	uint32_t m_uiKey = 0;
	std::string m_strName;
	bool m_bConsoleOnly = true;
	// For "help": how it is called ("kick ID|NAME [reason]") and what it does; empty for none.
	std::string m_strUsage;
	std::string m_strHelp;
};

class CFunction;
class CScripting;

// A command a script added: its function gets the command, the parameter text (null when there
// was none) and, when the registry passes clients, the calling client.
class CScriptCommandHandler : public CCommandHandler
{
public:
	explicit CScriptCommandHandler(CFunction* pFunction);
	~CScriptCommandHandler() override;
	void Execute(const char* szCommand, const char* szParameters, CNetMachine* pClient) override;

	Strong<CFunction> m_pFunction;
};

class CCommandHandlers
{
public:
	// Console lines, and the parameter text handed to a handler, hold at most this many bytes.
	static constexpr size_t MAX_LINE = 255;
	// The longest command name a script may add.
	static constexpr size_t MAX_NAME = 64;

	CCommandHandlers();
	~CCommandHandlers();
	CCommandHandlers(const CCommandHandlers&) = delete;
	CCommandHandlers& operator=(const CCommandHandlers&) = delete;

	// False (and the handler deleted) when the name is taken.
	bool AddCommandHandler(std::unique_ptr<CCommandHandler> pHandler, const char* szName);
	void RemoveHandlers(CResource* pResource);
	// False when no handler has the name.
	bool RemoveHandler(const char* szName);
	CCommandHandler* GetHandler(const char* szName) const;
	void SetUnhandledHandler(std::unique_ptr<CCommandHandler> pHandler);
	// The operator's commands: run from the console (terminal, start-up file, remote console)
	// before any handler of the same name, never by players or scripts, and taking no name from
	// scripts, so a resource may still give players a command of that name. False when taken.
	bool AddOperatorCommand(std::unique_ptr<CCommandHandler> pHandler, const char* szName);
	CCommandHandler* GetOperatorCommand(const char* szName) const;
	// In the order they were added.
	const std::vector<std::unique_ptr<CCommandHandler>>& GetOperatorCommands() const { return m_OperatorCommands; }
	const std::unordered_map<uint32_t, std::unique_ptr<CCommandHandler>>& GetHandlers() const { return m_Handlers; }

	bool Trigger(const char* szCommand, const char* szParameters, CNetMachine* pClient, bool bAllowConsoleOnly);
	bool ConsoleCommandOnly(const char* szLine, CNetMachine* pClient, bool bAllowConsoleOnly);
	bool ConsoleCommand(const char* szLine, CNetMachine* pClient, bool bAllowConsoleOnly);
	// Runs "/commandline.txt" from the file system; false when it is missing.
	bool DoCommandLine(CFileSystem* pFileSystem);

	// "addCommandHandler", "removeCommandHandler", "hasCommandHandler" and "consoleCommand".
	void RegisterFunctions(CScripting* pScripting);

	Logger* GetLogger() const { return m_pLogger; }
	// Whether output goes to the server log (the terminal and the start-up file) rather than to
	// one remote console client.
	bool IsLoggingToServer() const { return m_pLogger == &m_DefaultLogger; }
	// Swaps the logger command output goes to; returns the previous one (not deleted).
	Logger* SetLogger(Logger* pLogger);

	bool m_bPassClient = false;

private:
	void CallUnhandled(const char* szCommand, const char* szParameters, CNetMachine* pClient, bool bAllowConsoleOnly);

	// The operator command of the name when the line comes from the console; false when none ran.
	bool TriggerOperator(const char* szCommand, const char* szParameters, CNetMachine* pClient);

	std::unordered_map<uint32_t, std::unique_ptr<CCommandHandler>> m_Handlers;
	std::vector<std::unique_ptr<CCommandHandler>> m_OperatorCommands;
	std::unique_ptr<CCommandHandler> m_pUnhandledHandler;
	Logger* m_pLogger;
	Logger m_DefaultLogger;
};

}
