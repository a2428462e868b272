#include "Engine/WorkerPool.h"

namespace Astrel3D {

CWorkerPool::CWorkerPool(size_t threads)
{
	m_Threads.reserve(threads);
	for (size_t i = 0; i < threads; ++i)
		m_Threads.emplace_back(&CWorkerPool::ThreadMain, this, i + 1);
}

CWorkerPool::~CWorkerPool()
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bStop = true;
	}
	m_Wake.notify_all();
	for (std::thread& thread : m_Threads)
		thread.join();
}

void CWorkerPool::Work(size_t worker)
{
	for (size_t task = m_Next.fetch_add(1); task < m_Tasks; task = m_Next.fetch_add(1))
		(*m_pTask)(task, worker);
}

void CWorkerPool::Run(size_t tasks, const tTask& task)
{
	if (tasks == 0)
		return;
	if (m_Threads.empty() || tasks == 1)
	{
		for (size_t i = 0; i < tasks; ++i)
			task(i, 0);
		return;
	}
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_pTask = &task;
		m_Tasks = tasks;
		m_Next = 0;
		m_bOpen = true;
		++m_ullJob;
	}
	m_Wake.notify_all();
	Work(0);
	// A thread the scheduler has not run yet finds the job closed and stays out: on a busy machine
	// the caller would otherwise wait for it to get a core only to find nothing left. Those that
	// joined are still using the task, which must outlive them.
	std::unique_lock<std::mutex> lock(m_Lock);
	m_bOpen = false;
	m_Done.wait(lock, [this] { return m_Busy == 0; });
	m_pTask = nullptr;
}

void CWorkerPool::ThreadMain(size_t worker)
{
	uint64_t ullSeen = 0;
	for (;;)
	{
		{
			std::unique_lock<std::mutex> lock(m_Lock);
			m_Wake.wait(lock, [&] { return m_bStop || m_ullJob != ullSeen; });
			if (m_bStop)
				return;
			ullSeen = m_ullJob;
			if (!m_bOpen)
				continue;
			++m_Busy;
		}
		Work(worker);
		std::lock_guard<std::mutex> lock(m_Lock);
		if (--m_Busy == 0)
			m_Done.notify_one();
	}
}

}
