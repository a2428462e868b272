// The "Client" class and the client lookups of the script API.
#include "Engine/Reflection.h"
#include "Server/BaseServer.h"
#include "Server/ServerResourceMgr.h"

#include "Engine/DefineHandlers.h"

#include "Multiplayer/NetObjectMgr.h"
#include "Server/ScriptDataFunctions.h"

using namespace Astrel3D;

namespace {

// The reason number that the script method disconnect() passes to DisconnectPeer as it stands.
constexpr uint32_t DISCONNECT_REASON_KICKED = 13;

// pUser is the CBaseServer that RegisterClientFunctions passes as user data with each function.
CBaseServer* ServerOf(void* pUser)
{
	return static_cast<CBaseServer*>(pUser);
}

// Fails when the call's this is not an object of the server's Client class.
bool GetClient(CNativeState* pState, void* pUser, CNetMachine** ppClient)
{
	return pState->GetThis(ServerOf(pUser)->GetClientClass(), ppClient);
}

// A script may keep a client after it left; what needs its connection refuses then.
bool GetConnectedClient(CNativeState* pState, void* pUser, CNetMachine** ppClient)
{
	if (!GetClient(pState, pUser, ppClient))
		return false;
	// The type check comes first, so a this of the wrong type reports GetThis's failure rather
	// than "client has left".
	return (*ppClient)->IsGone() ? pState->Error("client has left") : true;
}

// The machine in a slot when it is a joined network client.
CNetMachine* JoinedClientAt(CBaseServer* pServer, int iIndex)
{
	// Clients admitted but not yet ready, the console and clients marked gone are all treated as
	// absent.
	CNetMachine* pClient = pServer->GetMachines().MachineAt(iIndex);
	return pClient && pClient->m_bJoined && !pClient->m_bConsole && !pClient->IsGone() ? pClient : nullptr;
}

void ReturnClient(CNativeState* pState, CNetMachine* pClient)
{
	if (pClient)
		pState->ReturnObject(pClient);
	else
		pState->ReturnNull();
}

bool FunctionLocalClient(CNativeState* pState, int32_t, void* pUser)
{
	const CNetMachines& machines = ServerOf(pUser)->GetMachines();
	ReturnClient(pState, machines.MachineAt(machines.m_iLocalMachine));
	return true;
}

bool FunctionLocalPlayer(CNativeState* pState, int32_t, void*)
{
	pState->ReturnNull();
	return true;
}

bool FunctionGetConsole(CNativeState* pState, int32_t, void* pUser)
{
	const CNetMachines& machines = ServerOf(pUser)->GetMachines();
	// Returns the first slot marked as console, scanning from slot 0.
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pMachine = machines.MachineAt(i);
		if (pMachine && pMachine->m_bConsole)
		{
			pState->ReturnObject(pMachine);
			return true;
		}
	}
	pState->ReturnNull();
	return true;
}

// Only joined clients are listed, in slot order; when nobody has joined, the array is empty rather
// than null.
bool FunctionGetClients(CNativeState* pState, int32_t, void* pUser)
{
	Strong<CArgumentArray> pClients = Adopt(new CArgumentArray());
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		if (CNetMachine* pClient = JoinedClientAt(ServerOf(pUser), i))
			pClients->AddObject(pClient);
	}
	pState->Return(pClients);
	return true;
}

bool FunctionGetClient(CNativeState* pState, int32_t, void* pUser)
{
	int32_t iIndex = 0;
	if (!pState->CheckNumber(0, &iIndex))
		return false;
	// An index at or past MAX_MACHINES raises a script error, but a negative one just returns
	// null: getClient(-1) gives null and getClient(MAX_MACHINES) gives an error. A slot whose
	// client has not sent ready also gives null.
	if (iIndex >= MAX_MACHINES)
		return pState->Error("index out of bounds");
	ReturnClient(pState, iIndex < 0 ? nullptr : JoinedClientAt(ServerOf(pUser), iIndex));
	return true;
}

bool FunctionGetClientFromPlayerElement(CNativeState* pState, int32_t, void* pUser)
{
	CNetObject* pElement;
	// Every occupied slot is searched, so unlike getClients this also finds clients that have not
	// finished joining, and the console if it owns the element.
	if (!pState->CheckClass(ServerOf(pUser)->GetElementClass(), 0, false, &pElement))
		return false;
	const CNetMachines& machines = ServerOf(pUser)->GetMachines();
	for (int i = 0; i < MAX_MACHINES; ++i)
	{
		CNetMachine* pClient = machines.MachineAt(i);
		if (pClient && pClient->GetPlayer() == pElement)
		{
			pState->ReturnObject(pClient);
			return true;
		}
	}
	pState->ReturnNull();
	return true;
}

bool FunctionClientIndex(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	// The slot the client was given at join; for the console it is CONSOLE_SLOT.
	pState->ReturnNumber(pClient->m_iIndex);
	return true;
}

bool FunctionClientName(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	pState->ReturnString(pClient->m_strName.data(), pClient->m_strName.size());
	return true;
}

bool FunctionClientGame(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	// The game id the client announced when joining, or the server's own game id for the console.
	pState->ReturnNumber(pClient->m_GameId);
	return true;
}

bool FunctionClientGetPlayer(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	// Null until a player element is set, and again after despawnPlayer clears it.
	CNetObject* pPlayer = pClient->GetPlayer();
	if (pPlayer)
		pState->ReturnObject(pPlayer);
	else
		pState->ReturnNull();
	return true;
}

// Reading the player works on a client that has left, but setting one needs a client that is still
// connected.
bool FunctionClientSetPlayer(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetConnectedClient(pState, pUser, &pClient))
		return false;
	CNetObject* pPlayer;
	if (!pState->CheckClass(ServerOf(pUser)->GetElementClass(), 0, true, &pPlayer))
		return false;
	pClient->SetPlayer(pPlayer);
	return true;
}

bool FunctionClientGetAdministrator(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	// True for the console, which CreateConsoleClient makes an administrator.
	pState->ReturnBoolean(pClient->m_bAdministrator);
	return true;
}

// Nothing happens when the flag already has that value. Otherwise the flag changes even on a
// client that has left, but only a client still present is sent the update.
bool FunctionClientSetAdministrator(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	bool bAdministrator = false;
	if (!GetClient(pState, pUser, &pClient) || !pState->CheckBoolean(0, &bAdministrator))
		return false;
	if (pClient->m_bAdministrator != bAdministrator)
	{
		pClient->m_bAdministrator = bAdministrator;
		if (!pClient->IsGone())
			pClient->SendUpdate();
	}
	return true;
}

bool FunctionClientConsole(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	pState->ReturnBoolean(pClient->m_bConsole);
	return true;
}

bool FunctionClientIP(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetConnectedClient(pState, pUser, &pClient))
		return false;
	char szAddress[64] = "";
	// Formatted from the address GetPeerIP stored at join, not asked of the peer again.
	pClient->m_Address.ToString(szAddress, sizeof(szAddress));
	pState->ReturnString(szAddress);
	return true;
}

// The console reports 0. A client without a peer, or whose GetLastPing gives the all-ones value,
// reports -1, whereas TakeSnapshot shows 0 in that case.
bool FunctionClientPing(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetConnectedClient(pState, pUser, &pClient))
		return false;
	if (pClient->m_bConsole)
		pState->ReturnNumber(0);
	else
	{
		uint32_t uiPing = pClient->m_pPeer ? ServerOf(pUser)->GetNetSystem()->GetLastPing(pClient->m_pPeer) : 0xFFFFFFFFu;
		pState->ReturnNumber(uiPing == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(uiPing));
	}
	return true;
}

// Works on a client that has left too. The strong reference holds the element across DestroyObject
// and the SetPlayer call after it. Without an element manager, the element is only unlinked from
// the client.
bool FunctionClientDespawnPlayer(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	Strong<CNetObject> pPlayer(pClient->GetPlayer());
	if (pPlayer)
	{
		if (CNetObjectMgr* pManager = ServerOf(pUser)->GetElementManager())
			pManager->DestroyObject(pPlayer, true, false);
		pClient->SetPlayer(nullptr);
	}
	return true;
}

// The console, and clients that have left or lost their peer, raise script errors instead of
// quietly returning false.
bool FunctionClientDisconnect(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	if (pClient->m_bConsole)
		return pState->Error("Cannot disconnect the console");
	if (pClient->IsGone() || !pClient->m_pPeer)
		return pState->Error("client has left");
	ServerOf(pUser)->DisconnectPeer(pClient->m_pPeer, DISCONNECT_REASON_KICKED);
	return true;
}

bool FunctionClientGetData(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	return GetClient(pState, pUser, &pClient) && ScriptGetData(pState, pClient);
}

bool FunctionClientSetData(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	CNetMachine* pClient;
	// Unlike the other data calls, setData also tells ScriptSetData whether the client is still
	// present.
	return GetClient(pState, pUser, &pClient) && ScriptSetData(pState, iArgumentCount, pClient, !pClient->IsGone());
}

bool FunctionClientRemoveData(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	return GetClient(pState, pUser, &pClient) && ScriptRemoveData(pState, pClient);
}

bool FunctionClientRemoveAllData(CNativeState* pState, int32_t, void* pUser)
{
	CNetMachine* pClient;
	if (!GetClient(pState, pUser, &pClient))
		return false;
	pClient->ClearData();
	return true;
}

}

// Registers the script constants and the Client API. m_pClientClass must already exist, because
// properties are added to it here, and every function gets this server as its user data.
void CBaseServer::RegisterClientFunctions(ReflectedNamespace* pGlobal)
{
	CDefineHandlers* pDefines = m_pResourceMgr->GetDefineHandlers();
	pDefines->SetGroup("Ids that name nothing");
	pDefines->Define("INVALID_NETWORK_ID", -1);
	pDefines->Define("INVALID_CLIENT_ID", -1);
	pDefines->SetGroup("Chat line types");
	pDefines->Define("CHAT_TYPE_NONE", 0);
	pDefines->Define("CHAT_TYPE_CHAT", 1);
	pDefines->Define("CHAT_TYPE_INFO", 2);
	pDefines->Define("CHAT_TYPE_DEBUG", 3);
	pGlobal->AddProperty(this, "localClient", ARGUMENT_OBJECT, FunctionLocalClient, nullptr)->Doc("The client running the script: always null on the server", "Client?")->ClientOnly();
	pGlobal->AddProperty(this, "localPlayer", ARGUMENT_OBJECT, FunctionLocalPlayer, nullptr)->Doc("The local player's element: always null on the server", "Player?")->ClientOnly();
	pGlobal->RegisterFunction("getConsole", "", FunctionGetConsole, this)->Doc("", "Client", "The server console as a client");
	pGlobal->RegisterFunction("getClients", "", FunctionGetClients, this)->Doc("", "Client[]", "Every connected client");
	pGlobal->RegisterFunction("getClient", "i", FunctionGetClient, this)->Doc("index", "Client?", "The client in a slot, or null");
	pGlobal->RegisterFunction("getClientFromPlayerElement", "x", FunctionGetClientFromPlayerElement, this)->Doc("player: Player", "Client?", "The client a player element belongs to, or null");

	ReflectedClass* pClass = m_pClientClass;
	// Only player and administrator are registered with setters; every other property passes
	// nullptr instead.
	pClass->AddProperty(this, "index", ARGUMENT_INTEGER, FunctionClientIndex, nullptr)->Doc("The client's slot");
	pClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionClientName, nullptr)->Doc("The player's name");
	pClass->AddProperty(this, "game", ARGUMENT_INTEGER, FunctionClientGame, nullptr)->Doc("The client's game (GAME_ constants)");
	pClass->AddProperty(this, "player", ARGUMENT_OBJECT, FunctionClientGetPlayer, FunctionClientSetPlayer)->Doc("The client's player element, or null before it spawns", "Player?");
	pClass->AddProperty(this, "administrator", ARGUMENT_BOOLEAN, FunctionClientGetAdministrator, FunctionClientSetAdministrator)->Doc("Whether the client may run administrator commands");
	pClass->AddProperty(this, "console", ARGUMENT_BOOLEAN, FunctionClientConsole, nullptr)->Doc("Whether this is the server console");
	pClass->AddProperty(this, "ip", ARGUMENT_STRING, FunctionClientIP, nullptr)->Doc("The client's IP address");
	pClass->AddProperty(this, "ping", ARGUMENT_INTEGER, FunctionClientPing, nullptr)->Doc("The client's round-trip time in milliseconds");
	pClass->RegisterFunction("despawnPlayer", "t", FunctionClientDespawnPlayer, this)->Doc("", "bool", "Removes the client's player element");
	pClass->RegisterFunction("disconnect", "t", FunctionClientDisconnect, this)->Doc("", "", "Disconnects the client");
	pClass->RegisterFunction("getData", "ts", FunctionClientGetData, this)->Doc("key", "any", "A value stored on the client");
	pClass->RegisterFunction("setData", "ts.|b", FunctionClientSetData, this)->Doc("key, value: any, sync", "bool", "Stores a value on the client; sync (default true) sends it to clients");
	pClass->RegisterFunction("removeData", "ts", FunctionClientRemoveData, this)->Doc("key", "bool", "Removes a stored value");
	pClass->RegisterFunction("removeAllData", "t", FunctionClientRemoveAllData, this)->Doc("", "", "Removes every stored value");
}
