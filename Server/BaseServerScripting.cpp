// The server's part of the script API: network events, and the documentation of the whole API.
#include "Server/BaseServer.h"

#include <algorithm>

#include "Engine/BinaryWriter.h"
#include "Engine/Documentation.h"
#include "Engine/FileSystem.h"

using namespace Astrel3D;

namespace {

bool FunctionTriggerNetworkEvent(CNativeState* pState, int32_t iArgumentCount, void* pUser)
{
	const char* szName = pState->CheckString(0);
	if (!szName)
		return false;
	CNetMachine* pClient = nullptr;
	if (!pState->IsNull(1))
	{
		CArgument* pArgument = pState->GetArgument(1);
		pClient = pArgument->IsObject() ? dynamic_cast<CNetMachine*>(pArgument->ToObject()) : nullptr;
		if (!pClient)
			return pState->TypeError("Client", 1);
	}
	else if (!pState->GetArgument(1))
		return pState->TypeError("Client", 1);
	Strong<CArgumentArray> pArguments = Adopt(new CArgumentArray(static_cast<size_t>(iArgumentCount)));
	for (int32_t i = 2; i < iArgumentCount; ++i)
		pArguments->Add(pState->GetArgument(i));
	if (!static_cast<CBaseServer*>(pUser)->SendNetworkEvent(pClient, szName, pArguments))
		return pState->Error("Unable to send network event %s: its arguments cannot travel to clients", szName);
	return true;
}

}

void CBaseServer::RegisterScriptFunctions()
{
	ReflectedNamespace* pGlobal = m_pScripting->GetGlobal();
	m_pClientClass = pGlobal->NewClass("Client", nullptr);
	pGlobal->RegisterFunction("triggerNetworkEvent", "sx*", FunctionTriggerNetworkEvent, this);
	m_pNetworkHandlers->RegisterFunctions(pGlobal);
	m_pCommandHandlers->RegisterFunctions(m_pScripting.get());
	// Players' commands reach script handlers with the player who typed them.
	m_pCommandHandlers->m_bPassClient = true;
}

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

bool CBaseServer::DumpDocumentation()
{
	std::string strRoot;
	CFileSystem* pFileSystem = m_pContext->GetFileSystem();
	if (!pFileSystem || !pFileSystem->ResolvePath(strRoot))
		return false;
	tDocumentationExtras extras;
	for (const auto& entry : m_pCommandHandlers->GetHandlers())
		extras.m_Commands.push_back({entry.second->m_strName, entry.first});
	std::sort(extras.m_Commands.begin(), extras.m_Commands.end(), [](const auto& a, const auto& b) { return a.m_strName < b.m_strName; });
	m_pEventHandlers->Describe(extras);
	// The define handlers add theirs once they exist.
	if (!Documentation::Dump((strRoot + "/Documentation").c_str(), *m_pScripting->GetGlobal(), extras))
	{
		m_pContext->LogError("Could not write the documentation into %s/Documentation.", CleanLogText(strRoot.c_str()).c_str());
		return false;
	}
	m_pContext->Log("Documentation dumped");
	return true;
}
