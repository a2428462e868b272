// A few threads that share one job at a time with the thread that hands it over: Run splits
// the job's tasks among them and returns when all are done. For short, frequent jobs (a frame's
// share of sync passes), so it keeps its threads and wakes them instead of starting new ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Astrel3D {

class CWorkerPool
{
public:
	// Threads besides the caller's; 0 runs every job on the caller's thread.
	explicit CWorkerPool(size_t threads);
	~CWorkerPool();
	CWorkerPool(const CWorkerPool&) = delete;
	CWorkerPool& operator=(const CWorkerPool&) = delete;

	// The caller is worker 0, the pool's threads 1 to GetWorkers() - 1; each task runs once, on any.
	size_t GetWorkers() const { return m_Threads.size() + 1; }
	typedef std::function<void(size_t task, size_t worker)> tTask;
	void Run(size_t tasks, const tTask& task);

private:
	void ThreadMain(size_t worker);
	void Work(size_t worker);

	std::vector<std::thread> m_Threads;
	std::mutex m_Lock;
	std::condition_variable m_Wake;
	std::condition_variable m_Done;
	// Each job has a number: a thread joins the job it has not seen yet.
	uint64_t m_ullJob = 0;
	bool m_bStop = false;
	// Threads may join the job while it is open; Run waits for those that did.
	bool m_bOpen = false;
	size_t m_Busy = 0;
	const tTask* m_pTask = nullptr;
	size_t m_Tasks = 0;
	std::atomic<size_t> m_Next{0};
};

}
