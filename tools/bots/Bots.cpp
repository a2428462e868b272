// Headless load clients: join N bots to a server, keep them busy, and report what happened.
//   bots --server HOST:PORT --count N --duration S [--chat-ms MS] [--sync-ms MS] [--spacing UNITS] [--gather-ms MS] [--pid PID] [--relay]
//        [--prefix NAME] [--bind ADDRESS] [--silent]
// --prefix names the bots (several bots processes at once need different ones), --bind connects
// from another loopback address, --silent only connects and never asks to join (a flood).
// With --relay the bots skip the game protocol, for a bare relay that forwards chat to every
// other peer and batches syncs to the peers near them; each bot then syncs as player id N.
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "TestClient/GameClient.h"
#include "TestClient/GameProtocol.h"

using namespace TestClient;
using Clock = std::chrono::steady_clock;

namespace {

struct tOptions
{
	std::string m_strHost = "127.0.0.1";
	uint16_t m_usPort = 22000;
	int m_iCount = 10;
	int m_iDuration = 30;
	int m_iChatMs = 5000;
	int m_iSyncMs = 30;
	// Game units between neighbouring bots on their grid. At 90 a bot comes within the stream-in
	// distance (100) of its four nearest neighbours only.
	float m_fSpacing = 90.0f;
	// Milliseconds each bot first stands at one gathering point after it is ready, so every bot
	// meets the others and keeps in view those within the stream-out distance (200) of its spot:
	// the same crowd whatever the order of joins, on the server and on the relay.
	int m_iGatherMs = 0;
	long m_lPid = 0;
	bool m_bRelay = false;
	std::string m_strPrefix = "bot";
	std::string m_strBind;
	bool m_bSilent = false;
};

enum eState
{
	STATE_CONNECTING,
	STATE_JOINING,
	STATE_CHECKING,
	STATE_READYING,
	STATE_READY,
	STATE_REFUSED,
	STATE_DROPPED,
};

struct tBot
{
	std::unique_ptr<GameClient> m_pClient;
	eState m_eState = STATE_CONNECTING;
	Clock::time_point m_Started;
	Clock::time_point m_NextChat;
	Clock::time_point m_NextSync;
	// A bot is serviced when its socket has something, and at least this often for ENet's timers.
	Clock::time_point m_NextService;
	// The player element the server gave this bot, or -1.
	int32_t m_iPlayer = -1;
	float m_fAngle = 0.0f;
};

// The bot walks a circle around its own spot on a grid; all walk in step, so neighbours stay neighbours.
MessageWriter PlayerSync(int32_t iPlayer, float fAngle, int iBot, float fSpacing, bool bGathering)
{
	const float fRadius = 20.0f;
	float x = bGathering ? 0.0f : fSpacing * static_cast<float>(iBot % 16) + fRadius * std::cos(fAngle);
	float y = bGathering ? 0.0f : fSpacing * static_cast<float>(iBot / 16) + fRadius * std::sin(fAngle);
	return SyncMessage({{94, iPlayer, PlayerSyncData(x, y, 10.0f, fAngle)}});
}

struct tProcessSample
{
	double m_dCpuSeconds = 0;
	long m_lPeakKiB = 0;
	bool m_bValid = false;
};

tProcessSample SampleProcess(long lPid)
{
	tProcessSample sample;
	if (lPid <= 0)
		return sample;
	std::ifstream stat("/proc/" + std::to_string(lPid) + "/stat");
	std::string strStat((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	size_t close = strStat.rfind(')');
	if (close == std::string::npos)
		return sample;
	std::istringstream fields(strStat.substr(close + 2));
	std::string strField;
	unsigned long long ullUser = 0, ullSystem = 0;
	for (int i = 3; i <= 15 && fields >> strField; ++i)
	{
		if (i == 14)
			ullUser = std::stoull(strField);
		if (i == 15)
			ullSystem = std::stoull(strField);
	}
	sample.m_dCpuSeconds = static_cast<double>(ullUser + ullSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
	std::ifstream status("/proc/" + std::to_string(lPid) + "/status");
	std::string strLine;
	while (std::getline(status, strLine))
		if (strLine.rfind("VmHWM:", 0) == 0)
			sample.m_lPeakKiB = std::atol(strLine.c_str() + 6);
	sample.m_bValid = true;
	return sample;
}

// The process that holds the UDP port, found through /proc, when it runs on this machine.
long FindServerPid(uint16_t usPort)
{
	std::ifstream udp("/proc/net/udp");
	std::string strLine, strInode;
	char szPort[8];
	snprintf(szPort, sizeof(szPort), ":%04X", usPort);
	while (std::getline(udp, strLine))
	{
		std::istringstream fields(strLine);
		std::string strSlot, strLocal, strRemote, strState, strQueues, strTimer, strRetransmit, strUid, strTimeout;
		fields >> strSlot >> strLocal >> strRemote >> strState >> strQueues >> strTimer >> strRetransmit >> strUid >> strTimeout >> strInode;
		if (strLocal.size() > 5 && strLocal.compare(strLocal.size() - 5, 5, szPort) == 0)
			break;
		strInode.clear();
	}
	if (strInode.empty())
		return 0;
	std::string strTarget = "socket:[" + strInode + "]";
	DIR* pProc = opendir("/proc");
	long lFound = 0;
	while (dirent* pEntry = pProc ? readdir(pProc) : nullptr)
	{
		long lPid = std::atol(pEntry->d_name);
		if (lPid <= 0 || lFound)
			continue;
		std::string strFds = "/proc/" + std::string(pEntry->d_name) + "/fd";
		DIR* pFds = opendir(strFds.c_str());
		while (dirent* pFd = pFds ? readdir(pFds) : nullptr)
		{
			char szLink[256];
			ssize_t n = readlink((strFds + "/" + pFd->d_name).c_str(), szLink, sizeof(szLink) - 1);
			if (n > 0 && strTarget.compare(0, std::string::npos, szLink, static_cast<size_t>(n)) == 0)
				lFound = lPid;
		}
		if (pFds)
			closedir(pFds);
	}
	if (pProc)
		closedir(pProc);
	return lFound;
}

double Percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
	return values[std::min(index, values.size() - 1)];
}

bool ParseOptions(int argc, char** argv, tOptions* pOptions)
{
	for (int i = 1; i < argc; ++i)
	{
		std::string strArg = argv[i];
		const char* szValue = i + 1 < argc ? argv[i + 1] : nullptr;
		if (strArg == "--relay")
			pOptions->m_bRelay = true;
		else if (strArg == "--silent")
			pOptions->m_bSilent = true;
		else if (!szValue)
			return false;
		else if (strArg == "--server")
		{
			std::string strServer = szValue;
			size_t colon = strServer.rfind(':');
			if (colon == std::string::npos)
				return false;
			pOptions->m_strHost = strServer.substr(0, colon);
			pOptions->m_usPort = static_cast<uint16_t>(std::atoi(strServer.c_str() + colon + 1));
			++i;
		}
		else if (strArg == "--count")
			pOptions->m_iCount = std::atoi(argv[++i]);
		else if (strArg == "--duration")
			pOptions->m_iDuration = std::atoi(argv[++i]);
		else if (strArg == "--chat-ms")
			pOptions->m_iChatMs = std::atoi(argv[++i]);
		else if (strArg == "--sync-ms")
			pOptions->m_iSyncMs = std::atoi(argv[++i]);
		else if (strArg == "--gather-ms")
			pOptions->m_iGatherMs = std::atoi(argv[++i]);
		else if (strArg == "--spacing")
			pOptions->m_fSpacing = static_cast<float>(std::atof(argv[++i]));
		else if (strArg == "--pid")
			pOptions->m_lPid = std::atol(argv[++i]);
		else if (strArg == "--prefix")
			pOptions->m_strPrefix = argv[++i];
		else if (strArg == "--bind")
			pOptions->m_strBind = argv[++i];
		else
			return false;
	}
	return pOptions->m_iCount > 0 && pOptions->m_iDuration > 0;
}

// Chat text that carries its send time, so any receiver can measure the relay.
std::string StampedText(int iBot)
{
	long long llNow = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
	return "t" + std::to_string(llNow) + " b" + std::to_string(iBot);
}

bool ReadStamp(const std::string& strText, double* pLatencyMs)
{
	size_t at = strText.find(" t");
	at = at == std::string::npos ? (strText.rfind('t', 0) == 0 ? 0 : std::string::npos) : at + 1;
	if (at == std::string::npos)
		return false;
	long long llSent = std::atoll(strText.c_str() + at + 1);
	if (llSent <= 0)
		return false;
	long long llNow = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
	*pLatencyMs = static_cast<double>(llNow - llSent) / 1000.0;
	return true;
}

}

int main(int argc, char** argv)
{
	tOptions options;
	if (!ParseOptions(argc, argv, &options))
	{
		fprintf(stderr, "usage: bots --server HOST:PORT --count N --duration S [--chat-ms MS] [--sync-ms MS] [--spacing UNITS] [--gather-ms MS] [--pid PID] [--relay]"
						" [--prefix NAME] [--bind ADDRESS] [--silent]\n");
		return 2;
	}
	if (options.m_strHost != "127.0.0.1" && options.m_strHost != "localhost")
	{
		fprintf(stderr, "bots only load servers on this machine (127.0.0.1)\n");
		return 2;
	}
	long lPid = options.m_lPid ? options.m_lPid : FindServerPid(options.m_usPort);
	tProcessSample before = SampleProcess(lPid);

	std::mt19937 random(static_cast<unsigned>(options.m_iCount));
	std::vector<tBot> bots(static_cast<size_t>(options.m_iCount));
	Clock::time_point start = Clock::now();
	for (size_t i = 0; i < bots.size(); ++i)
	{
		bots[i].m_pClient.reset(options.m_strBind.empty() ? new GameClient() : new GameClient(options.m_strBind.c_str()));
		bots[i].m_Started = Clock::now();
		bots[i].m_NextChat = start + std::chrono::milliseconds(random() % static_cast<unsigned>(std::max(1, options.m_iChatMs)));
		bots[i].m_NextSync = start;
		bots[i].m_pClient->StartConnect(options.m_usPort);
	}

	// Settled: chat received from two seconds after the last bot got in, apart from the join storm.
	std::vector<double> joinMs, latencyMs, settledMs;
	uint64_t ullChatSent = 0, ullChatReceived = 0, ullSyncSent = 0, ullSyncReceived = 0, ullRecordsReceived = 0, ullOtherReceived = 0;
	Clock::time_point end = start + std::chrono::seconds(options.m_iDuration);
	bool bAllReady = false;
	Clock::time_point allReadyAt;
	// Servicing 254 idle hosts in a loop costs a core in empty reads: wait on all sockets at once.
	std::vector<pollfd> sockets(bots.size());
	while (Clock::now() < end)
	{
		for (size_t i = 0; i < bots.size(); ++i)
			sockets[i] = {bots[i].m_pClient->GetSocket(), POLLIN, 0};
		poll(sockets.data(), static_cast<nfds_t>(sockets.size()), 1);
		Clock::time_point now = Clock::now();
		if (!bAllReady && std::all_of(bots.begin(), bots.end(), [](const tBot& bot) { return bot.m_eState >= STATE_READY; }))
		{
			bAllReady = true;
			allReadyAt = now;
		}
		for (size_t i = 0; i < bots.size(); ++i)
		{
			tBot& bot = bots[i];
			GameClient& client = *bot.m_pClient;
			if (bot.m_eState == STATE_REFUSED || bot.m_eState == STATE_DROPPED)
				continue;
			bool bSendDue = bot.m_eState == STATE_READY && (now >= bot.m_NextChat || (options.m_iSyncMs > 0 && now >= bot.m_NextSync));
			if (!(sockets[i].revents & POLLIN) && now < bot.m_NextService && !bSendDue)
				continue;
			bot.m_NextService = now + std::chrono::milliseconds(10);
			client.Pump(std::chrono::milliseconds(0));
			if (client.WasDisconnected())
			{
				bot.m_eState = bot.m_eState == STATE_READY ? STATE_DROPPED : STATE_REFUSED;
				continue;
			}
			if (bot.m_eState == STATE_CONNECTING && client.IsConnected())
			{
				if (options.m_bSilent)
					bot.m_eState = STATE_JOINING;
				else if (options.m_bRelay)
				{
					bot.m_eState = STATE_READY;
					bot.m_iPlayer = static_cast<int32_t>(i);
					joinMs.push_back(std::chrono::duration<double, std::milli>(now - bot.m_Started).count());
				}
				else
				{
					tJoinRequest request;
					request.m_strName = options.m_strPrefix + std::to_string(i);
					client.Send(JoinMessage(request));
					bot.m_eState = STATE_JOINING;
				}
			}
			for (auto& packet : client.GetReceived())
			{
				switch (packet.m_uiId)
				{
				case ID_FILE_CHECK:
				{
					std::vector<std::string> paths;
					DecodeFileCheckRequest(packet, &paths);
					// Bots hold no game files: they answer for an empty list only.
					client.Send(FileCheckAnswer(std::vector<std::array<uint32_t, 4>>(paths.size(), {0, 0, 0, 0})));
					bot.m_eState = STATE_CHECKING;
					break;
				}
				case ID_CLIENT_LIST:
					client.Send(MessageWriter(ID_READY));
					bot.m_eState = STATE_READYING;
					break;
				case ID_PLAYER_ELEMENT:
				{
					MessageReader reader = packet.Payload();
					reader.I32(&bot.m_iPlayer);
					break;
				}
				case ID_READY_ACKNOWLEDGED:
					if (bot.m_eState != STATE_READY)
						joinMs.push_back(std::chrono::duration<double, std::milli>(now - bot.m_Started).count());
					bot.m_eState = STATE_READY;
					break;
				case ID_CHAT:
				{
					std::string strText;
					uint32_t uiColour;
					++ullChatReceived;
					double dLatency;
					if (DecodeChat(packet, &strText, &uiColour) && ReadStamp(strText, &dLatency))
					{
						latencyMs.push_back(dLatency);
						if (bAllReady && now - allReadyAt >= std::chrono::seconds(2))
							settledMs.push_back(dLatency);
					}
					break;
				}
				case 4:
				{
					uint16_t usRecords = 0;
					++ullSyncReceived;
					if (packet.Payload().U16(&usRecords))
						ullRecordsReceived += usRecords;
					break;
				}
				default:
					++ullOtherReceived;
					break;
				}
			}
			client.GetReceived().clear();
			if (bot.m_eState != STATE_READY)
				continue;
			if (now >= bot.m_NextChat)
			{
				std::string strText = StampedText(static_cast<int>(i));
				if (options.m_bRelay)
				{
					// The relay forwards bytes as they are, so bots send chat as a server would relay it.
					MessageWriter relayed(ID_CHAT);
					relayed.U32(static_cast<uint32_t>(strText.size())).U32(1).Raw(strText.data(), strText.size());
					client.Send(relayed);
				}
				else
					client.Send(ChatMessage(strText));
				++ullChatSent;
				bot.m_NextChat = now + std::chrono::milliseconds(options.m_iChatMs);
			}
			// The relay gets the same traffic as the server, so the two costs compare.
			if (options.m_iSyncMs > 0 && now >= bot.m_NextSync)
			{
				// With a player the bot walks a circle and syncs it; without one the message carries no records.
				if (bot.m_iPlayer != -1)
				{
					bot.m_fAngle += 0.05f;
					bool bGathering = !bAllReady || now - allReadyAt < std::chrono::milliseconds(options.m_iGatherMs);
					client.Send(PlayerSync(bot.m_iPlayer, bot.m_fAngle, static_cast<int>(i), options.m_fSpacing, bGathering), false, 1);
				}
				else
					client.Send(MessageWriter(4).U16(0), false, 1);
				++ullSyncSent;
				bot.m_NextSync = now + std::chrono::milliseconds(options.m_iSyncMs);
			}
			if (bSendDue)
				client.Flush();
		}
	}
	double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
	tProcessSample after = SampleProcess(lPid);

	int iReady = 0, iRefused = 0, iDropped = 0, iPending = 0;
	for (const tBot& bot : bots)
	{
		iReady += bot.m_eState == STATE_READY;
		iRefused += bot.m_eState == STATE_REFUSED;
		iDropped += bot.m_eState == STATE_DROPPED;
		iPending += bot.m_eState < STATE_READY;
	}
	printf("bots: %d admitted and ready, %d refused, %d dropped, %d still joining (%.1f s)\n", iReady, iRefused, iDropped, iPending, dSeconds);
	printf("join ms: p50 %.1f p90 %.1f p99 %.1f max %.1f\n", Percentile(joinMs, 50), Percentile(joinMs, 90), Percentile(joinMs, 99),
		Percentile(joinMs, 100));
	printf("chat: %.1f sent/s, %.1f received/s; relay latency ms: p50 %.2f p90 %.2f p99 %.2f\n", static_cast<double>(ullChatSent) / dSeconds,
		static_cast<double>(ullChatReceived) / dSeconds, Percentile(latencyMs, 50), Percentile(latencyMs, 90), Percentile(latencyMs, 99));
	printf("settled relay latency ms (from 2 s after every bot was in, %zu lines): p50 %.2f p90 %.2f p99 %.2f\n", settledMs.size(), Percentile(settledMs, 50),
		Percentile(settledMs, 90), Percentile(settledMs, 99));
	printf("sync: %.1f sent/s, %.1f received/s with %.1f records/s; other messages received: %llu\n", static_cast<double>(ullSyncSent) / dSeconds,
		static_cast<double>(ullSyncReceived) / dSeconds, static_cast<double>(ullRecordsReceived) / dSeconds,
		static_cast<unsigned long long>(ullOtherReceived));
	if (before.m_bValid && after.m_bValid)
	{
		double dCpu = after.m_dCpuSeconds - before.m_dCpuSeconds;
		printf("server pid %ld: cpu %.2f s (%.1f%% of one core), peak memory %.1f MiB, cpu per relayed chat %.2f us\n", lPid, dCpu,
			100.0 * dCpu / dSeconds, static_cast<double>(after.m_lPeakKiB) / 1024.0,
			ullChatReceived ? 1e6 * dCpu / static_cast<double>(ullChatReceived) : 0.0);
		// Sync dominates the traffic: its cost per record delivered is the figure to compare.
		printf("cpu per relayed sync record %.3f us\n", ullRecordsReceived ? 1e6 * dCpu / static_cast<double>(ullRecordsReceived) : 0.0);
	}
	else
		printf("server process not found on this machine: no cpu or memory figures\n");
	return iReady == options.m_iCount ? 0 : 1;
}
