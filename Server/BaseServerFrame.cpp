// The main loop: one frame at a time until the server is told to stop.
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/DatabaseMgr.h"
#include "Scripting/HTTPMgr.h"
#include "Scripting/TimerHandlers.h"
#include "Server/BaseServer.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/RConServer.h"
#include "Server/ServerResourceMgr.h"

#include <algorithm>
#include <chrono>

#include "Engine/OS.h"
#include "Network/ENetSystem.h"
#include "Server/SignalHandlers.h"

using namespace Astrel3D;

// The pace of the periodic work (clock, world, query snapshot, console lines), in milliseconds.
static constexpr uint32_t TICK_MS_WITH_PLAYERS = 5;
static constexpr uint32_t TICK_MS_IDLE = 50;
// How often the threads' waits for a core are read (milliseconds).
static constexpr uint64_t RUN_DELAY_READ_MS = 250;
// The query snapshot is taken again at least this often (milliseconds).
static constexpr uint64_t QUERY_REFRESH_MS = 1000;

uint32_t CBaseServer::GetTickInterval() const
{
	return m_iPlayerCount > 0 ? TICK_MS_WITH_PLAYERS : TICK_MS_IDLE;
}

bool CBaseServer::OnFrame()
{
	auto started = std::chrono::steady_clock::now();
	uint64_t ullNow;
	bool bTick;
	{
		CScopedLock lock(m_ServerLock);
		ullNow = OS::GetTicks64();
		// Packets wake the loop at once; the periodic work keeps its own pace however often they do.
		bTick = ullNow >= m_ullNextTickTime;
		if (bTick)
		{
			m_TimeManager.Process();
			GetTimerHandlers()->Update(m_TimeManager.GetFrameInfo().m_dDeltaTime);
			m_pHTTPMgr->Process();
		}
		// Finished database work goes back to the scripts every frame, not every tick: its callers wait.
		m_pDatabaseMgr->Process();
		// Stops and restarts scripts asked for, now that no script is running.
		m_pResourceMgr->ProcessPendingActions();
		// Resources whose files changed on disk restart, once the writes have settled.
		m_pResourceMgr->ProcessFileChanges(ullNow);
		// Joins and logins whose password check has finished go on.
		m_PasswordChecker.Pulse();
		if (m_pRConServer)
			m_pRConServer->Pulse();
		if (m_Settings.m_bServerBrowser)
			m_pAnnouncer->Pulse(ullNow);

		if (CSignalHandlers::WasInterrupted())
			m_QuitEvent.Signal();
		// logrotate moves the file away and sends SIGHUP: the log goes on in a new file.
		if (CSignalHandlers::TakeHangup() && !m_Settings.m_strLogPath.empty())
		{
			OpenLogFile();
			m_pContext->Log("Log file reopened");
		}
		if (m_bShutdown || m_QuitEvent.Poll())
			return false;

		UpdateNetwork();
	}
	// A join or a leave shows in the next query at once, not a tick later.
	if (m_bQueryDirty)
		UpdateQueryResponse();

	if (m_iPlayerCount > 0 && m_pElementManager)
	{
		// Each client in its own slice of the interval, so a crowd is not streamed in one frame.
		m_pElementManager->UpdateDueStreaming(ullNow, m_Settings.m_usStreamInterval);
		// Each client's pass has its own offset in the interval, so no frame carries them all.
		if (m_Settings.m_iSyncMethod == tServerSettings::SYNC_METHOD_INTERVAL)
			m_pElementManager->SendDueSync(ullNow, m_Settings.m_usSyncInterval, GetSyncPriority(), GetSyncFlags());
	}

	if (bTick)
	{
		OnProcess(&m_TimeManager.GetFrameInfo());
		// Joins, leaves and rules mark the snapshot; the rest is caught within a second.
		if (ullNow >= m_ullNextQueryRefresh)
		{
			m_pContext->FlushSuppressedLines();
			RotateLogIfFull();
			UpdateQueryResponse();
			if (m_HttpServer.IsMetricsEnabled())
				m_HttpServer.SetMetricsText(RenderMetrics());
			m_ullNextQueryRefresh = ullNow + QUERY_REFRESH_MS;
		}
		RunConsoleLines();
		for (NetPeer pPeer : m_PeerWatch.TakeExpired(ullNow))
		{
			m_pContext->LogWarn("%s did not join in time and was disconnected", GetPeerAddressText(pPeer).c_str());
			DisconnectPeer(pPeer, DISCONNECT_TIMEOUT);
			++m_ullPeersTimedOut;
		}
		m_ullNextTickTime = ullNow + GetTickInterval();
	}

	uint64_t ullWork = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
	m_FrameTimes.Add(ullWork);
	uint64_t ullAfter = OS::GetTicks64();
	if (m_LoadShedder.AddFrame(ullAfter, ullWork, GetNetSystem() ? GetNetSystem()->GetNetworkBusyMicroseconds() : 0, UpdateRunDelay(ullAfter)) &&
		m_pElementManager)
	{
		uint32_t uiLevel = m_LoadShedder.GetLevel();
		m_pElementManager->SetSyncThinning(uiLevel);
		// Compressing is most of what the network thread does (four fifths in a crowd's join): an
		// overloaded server sends datagrams as they are, trading bandwidth for time.
		if (GetNetSystem())
			GetNetSystem()->SetCompressionEnabled(uiLevel == 0);
		uint32_t uiFar = 1u << std::min(uiLevel, tSyncPolicy::FAR_THINNING), uiNear = 1u << (uiLevel - std::min(uiLevel, tSyncPolicy::FAR_THINNING));
		if (uiLevel > 0)
			m_pContext->LogWarn("The server was busy in the last second (frames %u%%, network thread %u%%, kept from a core %u%%): sync beyond the "
								"nearest band now goes 1/%u as often, within it 1/%u, and datagrams go uncompressed",
				m_LoadShedder.GetBusyPercent(), m_LoadShedder.GetNetworkBusyPercent(), m_LoadShedder.GetWaitPercent(), uiFar, uiNear);
		else
			m_pContext->Log("The server has time again (frames %u%%, network thread %u%% busy, kept from a core %u%%): sync back at its full "
							"rate, datagrams compressed",
				m_LoadShedder.GetBusyPercent(), m_LoadShedder.GetNetworkBusyPercent(), m_LoadShedder.GetWaitPercent());
	}
	// Until the next tick, or until something arrives for the server.
	uint64_t ullWait = m_ullNextTickTime > ullAfter ? m_ullNextTickTime - ullAfter : 0;
	WaitForNetwork(static_cast<int>(std::min<uint64_t>(ullWait, GetTickInterval())));
	return true;
}

uint64_t CBaseServer::UpdateRunDelay(uint64_t ullNow)
{
	if (ullNow < m_ullRunDelayReadAt)
		return m_ullRunDelayTotal;
	m_ullRunDelayReadAt = ullNow + RUN_DELAY_READ_MS;
	uint64_t ullMain = OS::GetThreadRunDelay(OS::GetThreadId());
	if (ullMain > m_ullLastMainRunDelay)
		m_ullRunDelayTotal += ullMain - m_ullLastMainRunDelay;
	m_ullLastMainRunDelay = ullMain;
	// Each thread's own count, from when it was first seen: a new network thread starts anew.
	int iNetwork = GetNetSystem() ? GetNetSystem()->GetNetworkThreadId() : 0;
	uint64_t ullNetwork = iNetwork ? OS::GetThreadRunDelay(iNetwork) : 0;
	if (iNetwork && iNetwork == m_iLastNetworkThread && ullNetwork > m_ullLastNetworkRunDelay)
		m_ullRunDelayTotal += ullNetwork - m_ullLastNetworkRunDelay;
	m_iLastNetworkThread = iNetwork;
	m_ullLastNetworkRunDelay = ullNetwork;
	return m_ullRunDelayTotal;
}

void CBaseServer::MainLoop()
{
	while (OnFrame())
	{
	}
}
