// The main loop: one frame at a time until the server is told to stop.
#include "Server/BaseServer.h"

#include "Engine/OS.h"
#include "Server/SignalHandlers.h"

using namespace Astrel3D;

bool CBaseServer::OnFrame()
{
	uint64_t ullNow;
	{
		CScopedLock lock(m_ServerLock);
		m_TimeManager.Process();
		ullNow = OS::GetTicks64();

		// Script timers and outgoing HTTP requests advance here once they exist.

		if (CSignalHandlers::WasInterrupted())
			m_QuitEvent.Signal();
		if (m_bShutdown || m_QuitEvent.Poll())
			return false;

		UpdateNetwork();
	}

	if (m_iPlayerCount > 0 && m_pElementManager)
	{
		if (ullNow > m_ullNextStreamTime)
		{
			m_ullNextStreamTime = ullNow + m_Settings.m_usStreamInterval;
			m_pElementManager->UpdateStreaming();
		}
		if (m_Settings.m_iSyncMethod == tServerSettings::SYNC_METHOD_INTERVAL && ullNow > m_ullNextSyncTime)
		{
			m_pElementManager->SendAllSync(GetSyncPriority(), GetSyncFlags());
			m_ullNextSyncTime = ullNow + m_Settings.m_usSyncInterval;
		}
	}

	OnProcess(&m_TimeManager.GetFrameInfo());

	UpdateQueryResponse();

	RunConsoleLines();

	OS::Delay(m_iPlayerCount > 0 ? 5 : 50);
	return true;
}

void CBaseServer::MainLoop()
{
	while (OnFrame())
	{
	}
}
