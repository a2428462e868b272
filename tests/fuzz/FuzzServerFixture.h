// A server in this process that has admitted one verified client (and sees join requests from
// a stranger), for the fuzz targets that feed it client messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <unistd.h>

#include <enet/enet.h>

#include "Engine/BinaryWriter.h"
#include "Server/BuiltinArchive.h"
#include "Server/GTAServer.h"

using namespace Astrel3D;

namespace FuzzServer {

class CFuzzServer : public CGTAServer
{
public:
	using CGTAServer::CGTAServer;
	// Nothing leaves the process.
	bool SendPacket(NetPeer, Stream*, uint32_t, uint32_t, uint8_t) override { return true; }
	// A disconnect ends the connection at once, as the transport's event later would.
	void DisconnectPeer(NetPeer pPeer, uint32_t uiReason) override { OnPlayerDisconnect(pPeer, uiReason); }
};

struct tFixture
{
	tFixture()
	{
		// The server logs every refusal and chat line; the fuzzer's own output stays readable.
		if (!freopen("/dev/null", "w", stdout))
			perror("freopen");
		GGlobal.m_pContext = &m_Context;
		m_Context.Initialise();
		LoadTARArchive(&m_Context);
		char szPath[] = "/tmp/astrel-fuzz-XXXXXX";
		int fd = mkstemp(szPath);
		const char szConfig[] = "<server><maxplayers>4</maxplayers><httpserver>false</httpserver></server>";
		if (fd >= 0 && write(fd, szConfig, sizeof(szConfig) - 1) > 0)
			close(fd);
		m_pServer.reset(new CFuzzServer(&m_Context));
		m_pServer->LoadConfig(szPath);
		unlink(szPath);
		// Any free port: start-up makes the console client as it does for real.
		tCommandLine commandLine;
		commandLine.m_Port.Set(0);
		commandLine.m_BindIP.Set("127.0.0.1");
		m_pServer->ApplyCommandLine(commandLine);
		m_pServer->StartServer();
		std::memset(m_Peers, 0, sizeof(m_Peers));
		for (ENetPeer& peer : m_Peers)
			peer.address.host = htonl(0x7F000001);
	}

	void Admit(int iPeer)
	{
		if (m_pServer->GetMachines().GetMachineFromPeer(&m_Peers[iPeer]))
			return;
		Strong<Packet> join = Adopt(new Packet(1));
		CBinaryWriter writer(join);
		writer.WriteUInt32(CGTAServer::PROTOCOL_NUMBER);
		for (uint32_t part : {1u, 0u, 0u, 0u})
			writer.WriteUInt32(part);
		writer.WriteString("");
		char szName[8];
		snprintf(szName, sizeof(szName), "fuzz%d", iPeer);
		writer.WriteUInt16(static_cast<uint16_t>(strlen(szName)));
		writer.Write(szName, strlen(szName));
		writer.WriteUInt8(1);
		join->Rewind();
		m_pServer->CNetCompatibilityShim::ProcessPacket(&m_Peers[iPeer], join);
		Strong<Packet> check = Adopt(new Packet(149));
		CBinaryWriter(check).WriteInt32(0);
		check->Rewind();
		m_pServer->CNetCompatibilityShim::ProcessPacket(&m_Peers[iPeer], check);
	}

	// One message from a peer, as the transport hands it over.
	void Feed(int iPeer, uint32_t uiId, const uint8_t* pData, size_t length)
	{
		Strong<Packet> packet = Adopt(new Packet(uiId));
		CBinaryWriter(packet).Write(pData, length);
		packet->Rewind();
		m_pServer->CNetCompatibilityShim::ProcessPacket(&m_Peers[iPeer], packet);
	}

	Context m_Context;
	std::unique_ptr<CFuzzServer> m_pServer;
	ENetPeer m_Peers[2];
};

}
