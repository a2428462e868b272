/*
 * Checks passwords against a CSecurePassword on a worker thread, so slow verification never runs
 * on the caller's thread. Check queues a job with a ticket and a callback; the worker takes jobs
 * at a paced rate, taking turns between lanes and choosing the lowest priority number first, and
 * records each result in m_Done; Pulse then hands the results to their callbacks on the caller's
 * thread. m_Callbacks and m_NextTicket are used without the lock, so Check, Cancel and Pulse must
 * all be called from one thread, while the worker shares only the queue, m_Done and m_bBusy, under
 * m_Lock.
 */
#include "Server/PasswordChecker.h"

#include <algorithm>
#include <chrono>

#include "Engine/OS.h"
#include "Engine/Threads.h"

using namespace Astrel3D;

class CPasswordChecker::CWorker : public Thread
{
public:
	explicit CWorker(CPasswordChecker* pChecker) : Thread("PasswordCheck"), m_pChecker(pChecker) {}
	int Main() override
	{
		m_pChecker->Work();
		return 0;
	}

private:
	CPasswordChecker* m_pChecker;
};

CPasswordChecker::CPasswordChecker() : m_pWorker(new CWorker(this))
{
	// If the thread cannot start, the checker has no worker, and Check then returns 0 for every
	// request.
	if (!m_pWorker->Start())
		m_pWorker.reset();
}

CPasswordChecker::~CPasswordChecker()
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bStop = true;
		// Queued jobs are dropped without results before the join, so the worker finishes at most
		// the one check it already holds.
		m_Queue.clear();
	}
	m_Wake.notify_all();
	if (m_pWorker)
		m_pWorker->Join();
}

namespace {

// Lower priorities first, equal ones in order.
template<class Job>
bool ComesFirst(const Job& a, const Job& b)
{
	// A lower number goes first, and equal priorities go in ticket order: priority 1 with ticket 9
	// comes before priority 2 with ticket 3.
	return a.m_uiPriority != b.m_uiPriority ? a.m_uiPriority < b.m_uiPriority : a.m_Ticket < b.m_Ticket;
}

}

CPasswordChecker::Ticket CPasswordChecker::Check(const CSecurePassword& password, const std::string& strText, uint32_t uiPriority,
	Callback callback, eLane lane)
{
	if (!m_pWorker)
		return 0;
	Ticket ticket = m_NextTicket++;
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		auto last = m_Queue.end();
		size_t queued = 0;
		for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it)
		{
			if (it->m_eLane != lane)
				continue;
			++queued;
			// When the loop ends, last is the lane's job that would be checked last.
			if (last == m_Queue.end() || ComesFirst(*last, *it))
				last = it;
		}
		if (queued >= MAX_QUEUED)
		{
			// The last to be checked in the lane gives way, only to a check that comes before it.
			if (last->m_uiPriority <= uiPriority)
				return 0;
			// The evicted job's callback receives RESULT_BUSY on the next Pulse, not here; a
			// refused request simply gets 0 and its callback is never stored.
			m_Done.emplace_back(last->m_Ticket, RESULT_BUSY);
			m_Queue.erase(last);
		}
		m_Queue.push_back({ticket, lane, uiPriority, password, strText});
	}
	m_Callbacks.emplace(ticket, std::move(callback));
	m_Wake.notify_one();
	return ticket;
}

void CPasswordChecker::Cancel(Ticket ticket)
{
	// Cancel removes the callback as well, so a result already done or in progress for this ticket
	// is skipped by Pulse.
	m_Callbacks.erase(ticket);
	std::lock_guard<std::mutex> lock(m_Lock);
	m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(), [ticket](const tJob& job) { return job.m_Ticket == ticket; }),
		m_Queue.end());
}

void CPasswordChecker::Pulse()
{
	std::vector<std::pair<Ticket, eResult>> done;
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		done.swap(m_Done);
	}
	for (const auto& result : done)
	{
		auto it = m_Callbacks.find(result.first);
		if (it == m_Callbacks.end())
			continue;
		// Taken out first: the callback may queue or cancel checks.
		Callback callback = std::move(it->second);
		m_Callbacks.erase(it);
		callback(result.second);
	}
}

size_t CPasswordChecker::GetPending() const
{
	std::lock_guard<std::mutex> lock(m_Lock);
	// A check being verified outside the lock still counts as pending.
	return m_Queue.size() + (m_bBusy ? 1 : 0);
}

void CPasswordChecker::Work()
{
	std::unique_lock<std::mutex> lock(m_Lock);
	while (true)
	{
		m_Wake.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
		if (m_bStop)
			return;
		// The budget sets the pace: past the burst, the next check waits for its turn.
		if (!m_Budget.Take(CHECKS_PER_SECOND, CHECKS_BURST, OS::GetTicks64()))
		{
			m_Wake.wait_for(lock, std::chrono::milliseconds(1000 / CHECKS_PER_SECOND), [this] { return m_bStop; });
			continue;
		}
		// The lanes take turns while both have checks waiting.
		auto first = m_Queue.end();
		// Starting from m_iNextLane, the first lane that has any job is used, and the next turn
		// starts with the lane after it; with two lanes, a job taken from lane 0 makes lane 1 go
		// first next time.
		for (int i = 0; i < LANE_COUNT && first == m_Queue.end(); ++i)
		{
			int iLane = (m_iNextLane + i) % LANE_COUNT;
			for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it)
				if (it->m_eLane == iLane && (first == m_Queue.end() || ComesFirst(*it, *first)))
					first = it;
		}
		m_iNextLane = (first->m_eLane + 1) % LANE_COUNT;
		tJob job = std::move(*first);
		m_Queue.erase(first);
		m_bBusy = true;
		// Verification runs without the lock so that Check, Cancel and GetPending need not wait
		// for it, and m_bBusy keeps the job counted in the meantime.
		lock.unlock();
		bool bMatch = job.m_Password.IsSet() && job.m_Password.Verify(job.m_strText.c_str());
		lock.lock();
		m_bBusy = false;
		m_Done.emplace_back(job.m_Ticket, bMatch ? RESULT_MATCH : RESULT_MISMATCH);
	}
}
