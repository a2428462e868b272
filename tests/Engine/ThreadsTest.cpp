/*
 * Checks threads and synchronisation: starting a CThreadCB twice, the name the OS sees for a
 * thread, auto-reset and manual Signalable events, and a recursive CLockable that guards a counter
 * shared by two threads.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "Engine/Assert.h"
#include "Engine/OS.h"
#include "Engine/Threads.h"

using namespace Astrel3D;

namespace {

// Keeps the thread running until the test signals pStop, so a second Start meets a live thread.
int WaitForStop(Thread*, void* pUser)
{
	Signalable* pStop = static_cast<Signalable*>(pUser);
	while (!pStop->Poll())
		OS::Delay(1);
	return 0;
}

int ReadOwnName(Thread* pThread, void* pUser)
{
	char szName[32] = {};
	// Compares the name the OS reports for the running thread with the name given to CThreadCB.
	pthread_getname_np(pthread_self(), szName, sizeof(szName));
	*static_cast<bool*>(pUser) = std::strcmp(szName, pThread->GetName()) == 0;
	return 0;
}

}

TEST(Threads, StartTwiceFails)
{
	// The assert setting is saved here and restored at the end, so later tests keep it.
	bool bSaved = g_bAsserts;
	_GSetAsserts(false);
	Signalable stop;
	CThreadCB thread("Worker", &WaitForStop, &stop);
	EXPECT_TRUE(thread.Start());
	EXPECT_FALSE(thread.Start());
	stop.Signal();
	EXPECT_TRUE(thread.Join());
	// After Join, the thread no longer counts as started.
	EXPECT_FALSE(thread.IsStarted());
	_GSetAsserts(bSaved);
}

TEST(Threads, ThreadCarriesItsName)
{
	bool bNamed = false;
	CThreadCB thread("InputThread", &ReadOwnName, &bNamed);
	ASSERT_TRUE(thread.Start());
	thread.Join();
	EXPECT_TRUE(bNamed);
}

TEST(Threads, AutoResetEventIsSeenOnce)
{
	Signalable event(true);
	EXPECT_FALSE(event.Poll());
	event.Signal();
	EXPECT_TRUE(event.Poll());
	EXPECT_FALSE(event.Poll());
	event.Signal();
	// Two signals before a poll are seen as one.
	event.Signal();
	EXPECT_TRUE(event.Poll());
	EXPECT_FALSE(event.Poll());
}

TEST(Threads, ManualEventStaysSet)
{
	Signalable event;
	event.Signal();
	EXPECT_TRUE(event.Poll());
	EXPECT_TRUE(event.Poll());
	event.Reset();
	EXPECT_FALSE(event.Poll());
}

TEST(Threads, RecursiveLockAndExclusion)
{
	CLockable lock;
	lock.Lock();
	// TryLock succeeds on the thread that already holds the lock, so the lock is recursive, and
	// each acquisition needs its own Unlock.
	EXPECT_TRUE(lock.TryLock());
	lock.Unlock();
	lock.Unlock();

	int counter = 0;
	auto work = [](Thread*, void* pUser) -> int {
		auto* pState = static_cast<std::pair<CLockable*, int*>*>(pUser);
		for (int i = 0; i < 20000; ++i)
		{
			CScopedLock scoped(*pState->first);
			++*pState->second;
		}
		return 0;
	};
	std::pair<CLockable*, int*> state(&lock, &counter);
	CThreadCB a("A", work, &state), b("B", work, &state);
	ASSERT_TRUE(a.Start());
	ASSERT_TRUE(b.Start());
	a.Join();
	b.Join();
	// Two threads make 20000 increments each; any increment lost to unguarded access would leave
	// fewer than 40000.
	EXPECT_EQ(counter, 40000);
}
