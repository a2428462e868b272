#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Engine/WorkerPool.h"

using namespace Astrel3D;

// Every task runs exactly once per job, on a worker number in range, and Run returns only when
// all are done; many jobs in a row never mix (a slow thread cannot take a task of the next job).
TEST(WorkerPool, EachTaskRunsOnceAndRunWaitsForAll)
{
	for (size_t threads : {0u, 1u, 3u})
	{
		CWorkerPool pool(threads);
		EXPECT_EQ(pool.GetWorkers(), threads + 1);
		for (int job = 0; job < 200; ++job)
		{
			size_t tasks = static_cast<size_t>(job % 17);
			std::vector<std::atomic<int>> runs(tasks);
			std::atomic<size_t> badWorker{0};
			pool.Run(tasks, [&](size_t task, size_t worker) {
				if (worker >= pool.GetWorkers())
					++badWorker;
				runs[task].fetch_add(1);
			});
			for (size_t i = 0; i < tasks; ++i)
				ASSERT_EQ(runs[i].load(), 1) << "threads " << threads << " job " << job << " task " << i;
			EXPECT_EQ(badWorker.load(), 0u);
		}
	}
}

TEST(WorkerPool, TheWorkIsShared)
{
	CWorkerPool pool(1);
	// Each task waits until the other worker has one too: on one thread alone it never finishes.
	std::atomic<int> started{0};
	std::set<size_t> workers;
	std::mutex lock;
	pool.Run(2, [&](size_t, size_t worker) {
		++started;
		for (int i = 0; i < 5000 && started < 2; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		std::lock_guard<std::mutex> guard(lock);
		workers.insert(worker);
	});
	EXPECT_EQ(workers.size(), 2u);
}
