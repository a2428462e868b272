// A server in this process that admits verified clients (and sees join requests from strangers),
// for the fuzz targets that feed it client messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <enet/enet.h>

#include "Engine/BinaryWriter.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/DatabaseMgr.h"
#include "Server/BuiltinArchive.h"
#include "Server/CommandLine.h"
#include "Server/GTAServer.h"
#include "Scripting/TimerHandlers.h"
#include "Server/ServerResourceMgr.h"

using namespace Astrel3D;

// SpiderMonkey keeps its objects in pages of its own, which LeakSanitizer does not search: the
// blocks those objects point to would all be reported. Each fuzz program includes this header once.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libmozjs-102.so\n";
}

extern "C" const char* __lsan_default_options()
{
	return "print_suppressions=0";
}

namespace FuzzServer {

class CFuzzServer : public CGTAServer
{
public:
	using CGTAServer::CGTAServer;
	// Nothing leaves the process.
	bool SendPacket(NetPeer, Stream*, uint32_t, uint32_t, uint8_t) override { return true; }
	// A disconnect ends the connection at once, as the transport's event later would.
	void DisconnectPeer(NetPeer pPeer, uint32_t uiReason) override { OnPlayerDisconnect(pPeer, uiReason); }
	// A frame of the main loop without the network and without its clock: timers, pending resource
	// actions, a streaming and a sync pass whatever their intervals, and the world and "OnProcess".
	void Frame(double dDelta)
	{
		GetTimerHandlers()->Update(dDelta);
		GetResourceMgr()->ProcessPendingActions();
		GetDatabaseMgr()->Process();
		GetElementManager()->UpdateStreaming();
		GetElementManager()->SendAllSync(GetSyncPriority(), GetSyncFlags());
		FrameTimeInfo frame;
		frame.m_dDeltaTime = dDelta;
		OnProcess(&frame);
	}
};

// A scratch server folder whose resources/ holds copies of the given resource folders; it goes
// when the process exits normally.
inline std::string MakeServerFolder(const std::vector<std::string>& sources)
{
	namespace fs = std::filesystem;
	char szTemplate[] = "/tmp/astrel-fuzz-root-XXXXXX";
	if (!mkdtemp(szTemplate))
	{
		perror("mkdtemp");
		abort();
	}
	static std::vector<std::string> s_Folders;
	if (s_Folders.empty())
		atexit([] {
			std::error_code error;
			for (const std::string& strFolder : s_Folders)
				fs::remove_all(strFolder, error);
		});
	s_Folders.push_back(szTemplate);
	fs::create_directory(fs::path(szTemplate) / "resources");
	for (const std::string& strSource : sources)
		fs::copy(strSource, fs::path(szTemplate) / "resources" / fs::path(strSource).filename(), fs::copy_options::recursive);
	return szTemplate;
}

// A UDP port that is free on the loopback address now.
inline int FindFreeUdpPort()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	int iPort = 22000;
	if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
		getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
		iPort = ntohs(address.sin_port);
	if (fd >= 0)
		close(fd);
	return iPort;
}

struct tFixture
{
	// szRoot: the server's folder (resources/ under it), the program's own when null. strSettings:
	// more server.xml settings.
	explicit tFixture(const char* szRoot = nullptr, const std::string& strSettings = "")
	{
		// The server logs every refusal and chat line; the fuzzer's own output stays readable.
		if (!freopen("/dev/null", "w", stdout))
			perror("freopen");
		GGlobal.m_pContext = &m_Context;
		m_Context.Initialise(szRoot);
		LoadTARArchive(&m_Context);
		char szPath[] = "/tmp/astrel-fuzz-XXXXXX";
		int fd = mkstemp(szPath);
		std::string strConfig = "<server><maxplayers>4</maxplayers><httpserver>false</httpserver>" + strSettings + "</server>";
		if (fd >= 0 && write(fd, strConfig.data(), strConfig.size()) > 0)
			close(fd);
		m_pServer.reset(new CFuzzServer(&m_Context));
		m_pServer->LoadConfig(szPath);
		unlink(szPath);
		// A port nobody uses, so fuzzers and tests that run side by side do not meet; start-up makes
		// the console client as it does for real.
		tCommandLine commandLine;
		commandLine.m_Port.Set(FindFreeUdpPort());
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

	bool IsAdmitted(int iPeer) { return m_pServer->GetMachines().GetMachineFromPeer(&m_Peers[iPeer]) != nullptr; }

	// One message from a peer, as the transport hands it over.
	void Feed(int iPeer, uint32_t uiId, const uint8_t* pData, size_t length)
	{
		Strong<Packet> packet = Adopt(new Packet(uiId));
		if (length)
			CBinaryWriter(packet).Write(pData, length);
		packet->Rewind();
		m_pServer->CNetCompatibilityShim::ProcessPacket(&m_Peers[iPeer], packet);
	}

	Context m_Context;
	std::unique_ptr<CFuzzServer> m_pServer;
	ENetPeer m_Peers[4];
};

}
