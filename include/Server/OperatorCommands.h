// The operator's console commands: help, players, resources, kick, ban, unban and status. They
// answer the terminal, commandline.txt and the remote console through the command registry's
// logger, and reserve no names: resources may still give players commands of the same names.
#pragma once

#include <string>

#include "Scripting/CommandHandlers.h"

class IServerControl;
struct tServerSnapshot;

class COperatorCommand : public Astrel3D::CCommandHandler
{
public:
	enum eKind
	{
		HELP,
		PLAYERS,
		RESOURCES,
		KICK,
		BAN,
		UNBAN,
		STATUS,
	};

	// The longest ban in minutes: a year.
	static constexpr uint64_t MAX_BAN_MINUTES = 525600;

	COperatorCommand(IServerControl* pControl, eKind kind) : m_pControl(pControl), m_Kind(kind) {}
	void Execute(const char* szCommand, const char* szParameters, Astrel3D::CNetMachine* pClient) override;

	// "3d 04:05:06" for a time in milliseconds.
	static std::string FormatUptime(uint64_t ullMs);

private:
	void Help(const std::string& strWhich);
	void Players();
	void Resources();
	void Kick(const std::string& strParameters);
	void Ban(const std::string& strParameters);
	void Unban(const std::string& strParameters);
	void Status();
	// The slot of the player an id or a name (any case) names; -1, with the reason logged, when none.
	int32_t FindPlayer(const tServerSnapshot& snapshot, const std::string& strWho);
	void Say(Astrel3D::eLogType eType, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));
	// A reply that changed who may play, kept in the server's log as well.
	void Audit(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

	IServerControl* m_pControl;
	eKind m_Kind;
};

void RegisterOperatorCommands(IServerControl* pControl, Astrel3D::CCommandHandlers* pHandlers);
