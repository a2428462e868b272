// POSIX threads, recursive locks and polled events.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

namespace Astrel3D {

class CLockable
{
public:
	CLockable();
	~CLockable();
	CLockable(const CLockable&) = delete;
	CLockable& operator=(const CLockable&) = delete;

	void Lock();
	bool TryLock();
	void Unlock();

private:
	pthread_mutex_t m_Mutex;
};

class CScopedLock
{
public:
	explicit CScopedLock(CLockable& lock) : m_Lock(lock) { m_Lock.Lock(); }
	~CScopedLock() { m_Lock.Unlock(); }
	CScopedLock(const CScopedLock&) = delete;
	CScopedLock& operator=(const CScopedLock&) = delete;

private:
	CLockable& m_Lock;
};

// An event flag that threads poll; Signal also wakes any thread that waits on it.
class Signalable
{
public:
	explicit Signalable(bool bAutoReset = false);
	~Signalable();
	Signalable(const Signalable&) = delete;
	Signalable& operator=(const Signalable&) = delete;

	void Signal();
	// Reads the flag; an auto-reset event is cleared by the read that sees it set.
	bool Poll();
	void Reset();
	bool IsAutoReset() const { return m_bAutoReset; }
	void SetAutoReset(bool bAutoReset);

	void Lock() { pthread_mutex_lock(&m_Lock); }
	void Unlock() { pthread_mutex_unlock(&m_Lock); }

private:
	pthread_mutex_t m_Lock;
	int32_t m_iWaiterCount = -1;
	pthread_mutex_t m_WakeLock;
	int32_t m_iWaiters = 0;
	int32_t m_iWoken = 0;
	sem_t m_WaitSemaphore;
	sem_t m_DoneSemaphore;
	bool m_bSignalled = false;
	bool m_bAutoReset;
};

class Thread
{
public:
	explicit Thread(const char* szName);
	virtual ~Thread();
	Thread(const Thread&) = delete;
	Thread& operator=(const Thread&) = delete;

	bool Start();
	// Waits for the thread to end; the owner signals its own stop event first.
	bool Join();
	bool IsStarted() const { return m_bThread; }
	const char* GetName() const { return m_szName; }
	// Set while Main runs.
	Signalable& GetRunningEvent() { return m_Running; }

	virtual int Main() = 0;

private:
	static void* ThreadMain(void* pThis);

	char m_szName[16];
	bool m_bThread = false;
	pthread_t m_Thread;
	Signalable m_Running;
};

class CThreadCB : public Thread
{
public:
	typedef int (*Callback)(Thread* pThread, void* pUser);

	CThreadCB(const char* szName, Callback pfnCallback, void* pUser)
		: Thread(szName), m_pfnCallback(pfnCallback), m_pUser(pUser) {}

	int Main() override { return m_pfnCallback ? m_pfnCallback(this, m_pUser) : 0; }

private:
	Callback m_pfnCallback;
	void* m_pUser;
};

// Wakes a thread that waits in poll(): any thread may call Wake; the waiter polls GetFd for
// reading alongside its sockets and calls Drain once woken.
class CWakeEvent
{
public:
	CWakeEvent();
	~CWakeEvent();
	CWakeEvent(const CWakeEvent&) = delete;
	CWakeEvent& operator=(const CWakeEvent&) = delete;

	void Wake();
	void Drain();
	int GetFd() const { return m_iFd; }
	// Waits until the event is woken, the other descriptor (if not -1) is readable, or the time
	// is up; drains the event.
	void Wait(int iOtherFd, int iTimeoutMs);

private:
	int m_iFd;
};

}
