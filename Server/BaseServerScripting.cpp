// The server's part of the script API: network events, and the documentation of the whole API.
#include "Engine/AstrelNative.h"
#include "Engine/Reflection.h"
#include "Engine/Scripting.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/HTTPMgr.h"
#include "Server/BaseServer.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/ServerResourceMgr.h"

#include "Engine/DefineHandlers.h"

#include <algorithm>

#include "Engine/BinaryWriter.h"
#include "Engine/Documentation.h"
#include "Engine/FileSystem.h"
#include "Multiplayer/NetObjectMgr.h"

using namespace Astrel3D;

namespace {

// Opaque green, the colour of script chat when none is given.
constexpr uint32_t COLOUR_LIME = 0xFF00FF00;

// Script callback for triggerNetworkEvent. Argument 0 is the event name and argument 1 the client.
// Every argument from index 2 on is copied into the array that SendNetworkEvent writes after the
// name.
bool FunctionTriggerNetworkEvent(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CNetMachine* pClient = nullptr;
	if (!pState->CheckClass(static_cast<CBaseServer*>(pUser)->GetClientClass(), 1, true, &pClient))
		return false;
	// The capacity is the full argument count, which is never less than the count - 2 arguments
	// added.
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(static_cast<size_t>(iArgumentCount)));
	for (int32_t i = 2; i < iArgumentCount; ++i)
		pArguments->Add(pState->GetArgument(i));
	// SendNetworkEvent returns false only when the name or an argument could not be written into
	// the packet, and that becomes a script error.
	if (!static_cast<CBaseServer*>(pUser)->SendNetworkEvent(pClient, szName, pArguments))
		return pState->Error("Unable to send network event %s: its arguments cannot travel to clients", szName);
	return true;
}

// Reads an optional colour at iIndex into puiColour. The colour defaults to COLOUR_LIME when the
// script passed fewer arguments, and only a present but non-numeric argument fails. Example:
// message("hi") has one argument, so index 1 is absent and the line is lime.
bool CheckColour(CNativeState* pState, int32_t iIndex, uint32_t* puiColour)
{
	*puiColour = COLOUR_LIME;
	if (pState->GetArgumentCount() <= iIndex)
		return true;
	int64_t iColour = 0;
	if (!pState->CheckNumber(iIndex, &iColour))
		return false;
	*puiColour = static_cast<uint32_t>(iColour);
	return true;
}

// EXCEPT is fixed per registration: false serves messageClient and true serves messageAllExcept.
template<bool EXCEPT>
bool FunctionMessageClient(CNativeState* pState, int32_t, void* pUser)
{
	size_t length = 0;
	const char* pText = pState->CheckString(0, &length);
	CNetMachine* pClient;
	uint32_t uiColour;
	CBaseServer* pServer = static_cast<CBaseServer*>(pUser);
	// A client that has left passes the check; sends to it are dropped by the machine itself.
	if (!pText || !pState->CheckClass(pServer->GetClientClass(), 1, false, &pClient) || !CheckColour(pState, 2, &uiColour))
		return false;
	// messageAllExcept sends even when the excluded client has gone, while messageClient skips a
	// gone client.
	if (EXCEPT)
		pServer->SendChatExcept(pClient, pText, length, uiColour);
	else if (!pClient->IsGone())
		pServer->SendChat(pClient, pText, length, uiColour);
	return true;
}

bool FunctionMessage(CNativeState* pState, int32_t, void* pUser)
{
	size_t length = 0;
	const char* pText = pState->CheckString(0, &length);
	uint32_t uiColour;
	if (!pText || !CheckColour(pState, 1, &uiColour))
		return false;
	// A null target is passed, the same call the single-client path makes with a client.
	static_cast<CBaseServer*>(pUser)->SendChat(nullptr, pText, length, uiColour);
	return true;
}

bool FunctionGetGame(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(static_cast<CBaseServer*>(pUser)->GetSettings().m_iGameId);
	return true;
}

bool FunctionGetPort(CNativeState* pState, int32_t, void* pUser)
{
	// The unsigned 16-bit port is widened to int32_t before it is returned as a number.
	pState->ReturnNumber(static_cast<int32_t>(static_cast<CBaseServer*>(pUser)->GetSettings().m_usPort));
	return true;
}

bool FunctionGetMaxClients(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnNumber(static_cast<int64_t>(static_cast<CBaseServer*>(pUser)->GetSettings().m_iMaxPlayers));
	return true;
}

bool FunctionGetName(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnString(static_cast<CBaseServer*>(pUser)->GetSettings().m_strServerName.c_str());
	return true;
}

bool FunctionSetName(CNativeState* pState, int32_t, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	static_cast<CBaseServer*>(pUser)->SetServerName(szName);
	return true;
}

bool FunctionGetGameMode(CNativeState* pState, int32_t, void* pUser)
{
	pState->ReturnString(static_cast<CBaseServer*>(pUser)->GetSettings().m_strGameMode.c_str());
	return true;
}

bool FunctionSetGameMode(CNativeState* pState, int32_t, void* pUser)
{
	const char* szGameMode = pState->CheckString(0);
	if (!szGameMode)
		return false;
	static_cast<CBaseServer*>(pUser)->SetGameMode(szGameMode);
	return true;
}

// Script callback for server.setRule. Rules set here have length and count limits, and rules from
// server.xml go through SetRule directly without them.
bool FunctionSetRule(CNativeState* pState, int32_t, void* pUser)
{
	size_t nameLength = 0, valueLength = 0;
	const char* pName = pState->CheckString(0, &nameLength);
	// The value is checked only when the name passed, so a single null pValue covers either
	// failure.
	const char* pValue = pName ? pState->CheckString(1, &valueLength) : nullptr;
	if (!pValue)
		return false;
	// Rules are the server's, outlive the resource and go to every browser that asks: a script
	// may not make them hold more than a browser could ever be shown.
	constexpr size_t MAX_NAME = 255, MAX_VALUE = 4096, MAX_RULES = 1024;
	if (nameLength == 0 || nameLength > MAX_NAME)
		return pState->Error("rule names are 1 to 255 bytes");
	if (valueLength > MAX_VALUE)
		return pState->Error("rule values are at most 4096 bytes");
	CBaseServer* pServer = static_cast<CBaseServer*>(pUser);
	std::string strName(pName, nameLength);
	// The 1024 cap only blocks new names. Replacing the value of an existing rule is allowed even
	// when 1024 rules exist.
	if (!pServer->GetRule(strName) && pServer->GetRules().size() >= MAX_RULES)
		return pState->Error("there are 1024 rules already");
	pServer->SetRule(strName, std::string(pValue, valueLength));
	return true;
}

bool FunctionGetRule(CNativeState* pState, int32_t, void* pUser)
{
	size_t length = 0;
	const char* pName = pState->CheckString(0, &length);
	if (!pName)
		return false;
	// The name is built from its explicit length, so bytes after an embedded zero are not cut off.
	const std::string* pValue = static_cast<CBaseServer*>(pUser)->GetRule(std::string(pName, length));
	if (pValue)
		pState->ReturnString(pValue->data(), pValue->size());
	else
		pState->ReturnNull();
	return true;
}

// Script callback for server.banIP. The duration argument is optional and is 0 when omitted.
bool FunctionBanIP(CNativeState* pState, int32_t, void* pUser)
{
	const char* szAddress = pState->CheckString(0);
	if (!szAddress)
		return false;
	int64_t iDuration = 0;
	if (pState->GetArgumentCount() > 1 && !pState->CheckNumber(1, &iDuration))
		return false;
	// This check comes before the cast to uint64_t, where -1 would become 18446744073709551615.
	if (iDuration < 0)
		return pState->Error("A ban cannot last a negative time");
	static_cast<CBaseServer*>(pUser)->GetBanList().Ban(szAddress, static_cast<uint64_t>(iDuration));
	return true;
}

bool FunctionUnbanIP(CNativeState* pState, int32_t, void* pUser)
{
	const char* szAddress = pState->CheckString(0);
	if (!szAddress)
		return false;
	// Returns Unban's result to the script as a boolean.
	pState->ReturnBoolean(static_cast<CBaseServer*>(pUser)->GetBanList().Unban(szAddress));
	return true;
}

bool FunctionUnbanAllIPs(CNativeState*, int32_t, void* pUser)
{
	static_cast<CBaseServer*>(pUser)->GetBanList().UnbanAll();
	return true;
}

bool FunctionIsIPBanned(CNativeState* pState, int32_t, void* pUser)
{
	const char* szAddress = pState->CheckString(0);
	if (!szAddress)
		return false;
	pState->ReturnBoolean(static_cast<CBaseServer*>(pUser)->GetBanList().IsBanned(szAddress));
	return true;
}

bool FunctionShutdown(CNativeState*, int32_t, void* pUser)
{
	CBaseServer* pServer = static_cast<CBaseServer*>(pUser);
	// The request is logged before RequestShutdown so the log shows which side asked.
	pServer->GetContext()->Log("Script requested server shutdown!");
	pServer->RequestShutdown();
	return true;
}

// At most the first 63 bytes, never ending inside a UTF-8 sequence.
std::string CutServerText(const char* szText)
{
	// A string of 63 bytes or fewer is returned unchanged.
	std::string strText(szText);
	if (strText.size() <= 63)
		return strText;
	size_t length = 63;
	// strText[length] is the first byte that would be dropped. If it is a UTF-8 continuation byte
	// (10xxxxxx), the cut moves back to the lead byte so the whole character is dropped. Example:
	// a two-byte character in bytes 62 and 63 leaves 62 bytes.
	while (length > 0 && (static_cast<unsigned char>(strText[length]) & 0xC0) == 0x80)
		--length;
	strText.resize(length);
	return strText;
}

}

void CBaseServer::SetServerName(const char* szName)
{
	// The stored, cut name is what is sent and announced, so clients, the listing and server.name
	// all see the same at most 63 bytes.
	m_Settings.m_strServerName = CutServerText(szName);
	SendServerName(nullptr);
	m_pAnnouncer->SetName(m_Settings.m_strServerName);
}

void CBaseServer::SetGameMode(const char* szGameMode)
{
	// The game mode is cut to 63 bytes the same way as the name, then sent and announced.
	m_Settings.m_strGameMode = CutServerText(szGameMode);
	SendGameMode(nullptr);
	m_pAnnouncer->SetGameMode(m_Settings.m_strGameMode);
}

// Every function and property gets this server as its user pointer, which each callback casts back
// to CBaseServer.
void CBaseServer::RegisterServerFunctions(ReflectedNamespace* pGlobal)
{
	pGlobal->RegisterFunction("message", "s|i", FunctionMessage, this)->Doc("text, colour", "", "Sends a chat line to every player; colour is ARGB (COLOUR_ constants)", "message(\"Welcome!\", COLOUR_LIME);");
	pGlobal->RegisterFunction("messageClient", "sx|i", FunctionMessageClient<false>, this)->Doc("text, client: Client, colour", "", "Sends a chat line to one client", "messageClient(\"Only you see this\", client, COLOUR_SKYBLUE);");
	pGlobal->RegisterFunction("messageAllExcept", "sx|i", FunctionMessageClient<true>, this)->Doc("text, client: Client, colour", "", "Sends a chat line to every client but one");

	ReflectedNamespace* pServer = pGlobal->AddNamespace("server")->Doc("The server's settings and controls");
	pServer->AddProperty(this, "game", ARGUMENT_INTEGER, FunctionGetGame, nullptr)->Doc("The game the server serves (GAME_ constants)");
	pServer->AddProperty(this, "name", ARGUMENT_STRING, FunctionGetName, FunctionSetName)->Doc("The server's name in the listing");
	pServer->AddProperty(this, "gameMode", ARGUMENT_STRING, FunctionGetGameMode, FunctionSetGameMode)->Doc("The game mode text shown in the listing");
	pServer->AddProperty(this, "port", ARGUMENT_INTEGER, FunctionGetPort, nullptr)->Doc("The game port");
	pServer->AddProperty(this, "maxClients", ARGUMENT_LONGINTEGER, FunctionGetMaxClients, nullptr)->Doc("The number of player slots");
	pServer->RegisterFunction("setRule", "ss", FunctionSetRule, this)->Doc("name, value", "bool", "Sets a rule shown to server browsers");
	pServer->RegisterFunction("getRule", "s", FunctionGetRule, this)->Doc("name", "string?", "A rule, or null");
	pServer->RegisterFunction("banIP", "s|i", FunctionBanIP, this)->Doc("address, milliseconds", "bool", "Bans an IP address, for a time or for ever");
	pServer->RegisterFunction("unbanIP", "s", FunctionUnbanIP, this)->Doc("address", "bool", "Lifts a ban");
	pServer->RegisterFunction("unbanAllIPs", "", FunctionUnbanAllIPs, this)->Doc("", "", "Lifts every ban");
	pServer->RegisterFunction("isIPBanned", "s", FunctionIsIPBanned, this)->Doc("address", "bool", "Whether the address is banned");
	pServer->RegisterFunction("shutdown", "", FunctionShutdown, this)->Doc("", "", "Stops the server");
}

void CBaseServer::RegisterScriptFunctions()
{
	ReflectedNamespace* pGlobal = GetScripting()->GetGlobal();
	// The Client class is created and stored in m_pClientClass before any other register call.
	m_pClientClass = pGlobal->NewClass("Client", nullptr)->Doc("A connected game client (or the console)");
	pGlobal->RegisterFunction("triggerNetworkEvent", "sx*", FunctionTriggerNetworkEvent, this)->Doc("name, client: Client?, ...arguments: any", "bool", "Triggers a network event in the client scripts of one client, or of all when client is null");
	RegisterServerFunctions(pGlobal);
	RegisterClientFunctions(pGlobal);
	RegisterElementFunctions(pGlobal);
	m_pHTTPMgr->RegisterFunctions(pGlobal);
	m_pDatabaseMgr->RegisterFunctions(pGlobal);
}

// Takes ownership of pManager through reset, replacing any earlier manager. A null pManager is
// allowed: it clears the manager and passes null to the resource manager.
void CBaseServer::SetElementManager(CNetObjectMgr* pManager)
{
	// Elements are "Element"s to scripts until a game class says more.
	if (pManager)
		pManager->m_pElementClass = m_pElementClass;
	m_pElementManager.reset(pManager);
	m_pResourceMgr->SetGameManager(pManager);
}

// Writes the event name, then the arguments, and returns false without sending when either write
// fails. A null client broadcasts to verified machines. A console client receives nothing, but the
// result is still true.
bool CBaseServer::SendNetworkEvent(CNetMachine* pClient, const char* szName, const CArgumentArray* pArguments)
{
	Strong<Packet> pPacket = Adopt(new Packet(PACKET_NETWORK_EVENT));
	CBinaryWriter writer(pPacket);
	if (!writer.WriteString(szName) || !pArguments->Write(pPacket))
		return false;
	if (!pClient)
		m_Machines.Broadcast(pPacket, CNetMachines::AUDIENCE_VERIFIED);
	else if (!pClient->m_bConsole)
		pClient->SendPacket(pPacket);
	return true;
}

// Gathers what the reflected namespace cannot describe for the documentation: console commands,
// events and integer defines.
tDocumentationExtras CBaseServer::DescribeScriptAPI()
{
	tDocumentationExtras extras;
	for (const auto& entry : GetCommandHandlers()->GetHandlers())
		extras.m_Commands.push_back({entry.second->m_strName, entry.first});
	// Commands are sorted by name so the documentation lists them alphabetically, whatever order
	// GetHandlers iterates in.
	std::sort(extras.m_Commands.begin(), extras.m_Commands.end(), [](const auto& a, const auto& b) { return a.m_strName < b.m_strName; });
	GetEventHandlers()->Describe(extras);
	for (const CDefineHandlers::tIntDefine& define : GetResourceMgr()->GetDefineHandlers()->GetDefines())
		extras.m_Defines.push_back({define.m_strName, define.m_uiValue, !define.m_bUnsigned, define.m_strGroup});
	return extras;
}

// Writes the documentation under the Documentation folder of the file system's resolved root.
// Returns false when there is no file system, the root cannot be resolved, or the dump fails.
bool CBaseServer::DumpDocumentation()
{
	std::string strRoot;
	CFileSystem* pFileSystem = m_pContext->GetFileSystem();
	if (!pFileSystem || !pFileSystem->ResolvePath(strRoot))
		return false;
	tDocumentationExtras extras = DescribeScriptAPI();
	if (!Documentation::Dump((strRoot + "/Documentation").c_str(), *GetScripting()->GetGlobal(), extras))
	{
		m_pContext->LogError("Could not write the documentation into %s/Documentation.", CleanLogText(strRoot.c_str()).c_str());
		return false;
	}
	m_pContext->Log("Documentation dumped");
	return true;
}
