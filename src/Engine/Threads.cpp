/*
 * Wraps POSIX threading primitives. CLockable is a recursive mutex; Signalable is a flag that
 * Signal sets and Poll reads, clearing it in auto-reset mode. Thread starts a joinable, named
 * thread that runs Main and holds m_Running signalled while it does. CWakeEvent pairs an eventfd
 * with poll so another thread can wake a waiter before its timeout.
 */
#include "Engine/Threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Engine/Assert.h"

namespace Astrel3D {

// Recursive, so the owning thread may lock again, but each Lock needs a matching Unlock.
static void InitRecursiveMutex(pthread_mutex_t* pMutex)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(pMutex, &attr);
	pthread_mutexattr_destroy(&attr);
}

CLockable::CLockable()
{
	InitRecursiveMutex(&m_Mutex);
}

CLockable::~CLockable()
{
	pthread_mutex_destroy(&m_Mutex);
}

void CLockable::Lock()
{
	pthread_mutex_lock(&m_Mutex);
}

bool CLockable::TryLock()
{
	return pthread_mutex_trylock(&m_Mutex) == 0;
}

void CLockable::Unlock()
{
	pthread_mutex_unlock(&m_Mutex);
}

Signalable::Signalable(bool bAutoReset) : m_bAutoReset(bAutoReset)
{
	InitRecursiveMutex(&m_Lock);
	InitRecursiveMutex(&m_WakeLock);
	sem_init(&m_WaitSemaphore, 0, 0);
	sem_init(&m_DoneSemaphore, 0, 0);
}

Signalable::~Signalable()
{
	sem_destroy(&m_DoneSemaphore);
	sem_destroy(&m_WaitSemaphore);
	pthread_mutex_destroy(&m_WakeLock);
	pthread_mutex_destroy(&m_Lock);
}

void Signalable::Signal()
{
	pthread_mutex_lock(&m_Lock);
	m_bSignalled = true;
	pthread_mutex_lock(&m_WakeLock);
	// Signal posts one token for each waiter counted above m_iWoken, then waits for the same
	// number of posts on m_DoneSemaphore while still holding m_Lock, so a second Signal or a Poll
	// waits until all of them are counted.
	if (m_iWaiters > m_iWoken)
	{
		int32_t iToWake = m_iWaiters - m_iWoken;
		m_iWoken = m_iWaiters;
		for (int32_t i = 0; i < iToWake; ++i)
			sem_post(&m_WaitSemaphore);
		pthread_mutex_unlock(&m_WakeLock);
		for (int32_t i = 0; i < iToWake; ++i)
		{
			// A sem_wait interrupted by a signal (EINTR) is retried; the loop exits on success or
			// on any other error.
			while (sem_wait(&m_DoneSemaphore) != 0 && errno == EINTR)
			{
			}
		}
	}
	else
		pthread_mutex_unlock(&m_WakeLock);
	pthread_mutex_unlock(&m_Lock);
}

bool Signalable::Poll()
{
	pthread_mutex_lock(&m_Lock);
	bool bSignalled = m_bSignalled;
	// In auto-reset mode, reading the flag also clears it.
	if (m_bAutoReset)
		m_bSignalled = false;
	pthread_mutex_unlock(&m_Lock);
	return bSignalled;
}

void Signalable::Reset()
{
	pthread_mutex_lock(&m_Lock);
	m_bSignalled = false;
	pthread_mutex_unlock(&m_Lock);
}

void Signalable::SetAutoReset(bool bAutoReset)
{
	pthread_mutex_lock(&m_Lock);
	m_bAutoReset = bAutoReset;
	pthread_mutex_unlock(&m_Lock);
}

Thread::Thread(const char* szName) : m_Thread()
{
	// Linux thread names hold 15 characters.
	std::strncpy(m_szName, szName ? szName : "", sizeof(m_szName) - 1);
	m_szName[sizeof(m_szName) - 1] = '\0';
}

Thread::~Thread()
{
	// A thread that was started but never joined is detached, so its resources are freed when it
	// ends.
	if (m_bThread)
		pthread_detach(m_Thread);
}

bool Thread::Start()
{
	_GAssert(!m_bThread);
	// A second Start is refused.
	if (m_bThread)
		return false;
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	int iResult = pthread_create(&m_Thread, &attr, &Thread::ThreadMain, this);
	pthread_attr_destroy(&attr);
	if (iResult != 0)
		return false;
	pthread_setname_np(m_Thread, m_szName);
	m_bThread = true;
	return true;
}

bool Thread::Join()
{
	if (!m_bThread)
		return false;
	bool bJoined = pthread_join(m_Thread, nullptr) == 0;
	// m_bThread is cleared even when the join fails, so a second Join returns false.
	m_bThread = false;
	return bJoined;
}

void* Thread::ThreadMain(void* pThis)
{
	Thread* pThread = static_cast<Thread*>(pThis);
	// Named from inside too: Start names it after creation, which may be after Main began.
	pthread_setname_np(pthread_self(), pThread->m_szName);
	// m_Running is signalled before Main runs and reset after it returns; Main's result becomes
	// the thread's exit value.
	pThread->m_Running.Signal();
	int iResult = pThread->Main();
	pThread->m_Running.Reset();
	return reinterpret_cast<void*>(static_cast<intptr_t>(iResult));
}

// The eventfd is non-blocking and close-on-exec. If eventfd fails, m_iFd is negative, Wake and
// Drain do nothing, and Wait polls only the other descriptor.
CWakeEvent::CWakeEvent() : m_iFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

CWakeEvent::~CWakeEvent()
{
	if (m_iFd >= 0)
		close(m_iFd);
}

void CWakeEvent::Wake()
{
	uint64_t ullOne = 1;
	if (m_iFd >= 0 && write(m_iFd, &ullOne, sizeof(ullOne)) < 0)
	{
		// Full counter or a closed descriptor: the waiter wakes by its timeout all the same.
	}
}

void CWakeEvent::Drain()
{
	uint64_t ullCount;
	// Without EFD_SEMAPHORE, one read takes the whole counter and resets it to zero, so any number
	// of Wakes are cleared at once.
	if (m_iFd >= 0 && read(m_iFd, &ullCount, sizeof(ullCount)) < 0)
	{
		// Nothing to drain (EAGAIN).
	}
}

void CWakeEvent::Wait(int iOtherFd, int iTimeoutMs)
{
	pollfd fds[2];
	nfds_t count = 0;
	if (m_iFd >= 0)
		fds[count++] = {m_iFd, POLLIN, 0};
	if (iOtherFd >= 0)
		fds[count++] = {iOtherFd, POLLIN, 0};
	// fds[0] is the event only when m_iFd is valid, which the condition checks. With no valid
	// descriptor, poll simply sleeps for the timeout.
	if (poll(fds, count, iTimeoutMs) > 0 && m_iFd >= 0 && (fds[0].revents & POLLIN))
		Drain();
}

}
