// Every client message, in any order and with any bytes, fed to a server in this process
// that has admitted one verified client (and sees join requests from a stranger).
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

namespace {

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
		const char szConfig[] = "<server><maxplayers>4</maxplayers></server>";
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

	Context m_Context;
	std::unique_ptr<CFuzzServer> m_pServer;
	ENetPeer m_Peers[2];
};

const uint32_t g_rgIds[] = {1, 3, 4, 6, 7, 10, 12, 16, 27, 31, 33, 149, 106, 132, 133, 154, 0, 34, 255};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static tFixture* pFixture = new tFixture();
	pFixture->m_Context.SetConsoleColours(false);
	pFixture->Admit(0);
	size_t at = 0;
	while (at + 3 <= size)
	{
		uint8_t selector = pData[at];
		uint16_t length;
		std::memcpy(&length, pData + at + 1, 2);
		at += 3;
		length = static_cast<uint16_t>(std::min<size_t>(length, size - at));
		// Bit 7 picks the stranger, which only join requests concern.
		int iPeer = selector & 0x80 ? 1 : 0;
		uint32_t uiId = g_rgIds[(selector & 0x7F) % (sizeof(g_rgIds) / sizeof(g_rgIds[0]))];
		Strong<Packet> packet = Adopt(new Packet(uiId));
		CBinaryWriter(packet).Write(pData + at, length);
		at += length;
		packet->Rewind();
		pFixture->m_pServer->CNetCompatibilityShim::ProcessPacket(&pFixture->m_Peers[iPeer], packet);
		if (!pFixture->m_pServer->GetMachines().GetMachineFromPeer(&pFixture->m_Peers[0]))
			pFixture->Admit(0);
	}
	// Whatever happened, a streaming and a sync pass run over the result.
	pFixture->m_pServer->GetElementManager()->UpdateStreaming();
	pFixture->m_pServer->GetElementManager()->SendAllSync(PACKET_PRIORITY_LOW, 0);
	return 0;
}
