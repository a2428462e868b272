#include "Server/PasswordChecker.h"

#include <algorithm>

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
	if (!m_pWorker->Start())
		m_pWorker.reset();
}

CPasswordChecker::~CPasswordChecker()
{
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_bStop = true;
		m_Queue.clear();
	}
	m_Wake.notify_all();
	if (m_pWorker)
		m_pWorker->Join();
}

CPasswordChecker::Ticket CPasswordChecker::Check(const CSecurePassword& password, const std::string& strText, Callback callback,
	uint64_t ullNowMs)
{
	if (!m_pWorker)
		return 0;
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		if (m_Queue.size() >= MAX_QUEUED)
			return 0;
	}
	if (!m_Budget.Take(CHECKS_PER_SECOND, CHECKS_BURST, ullNowMs))
		return 0;
	Ticket ticket = m_NextTicket++;
	m_Callbacks.emplace(ticket, std::move(callback));
	{
		std::lock_guard<std::mutex> lock(m_Lock);
		m_Queue.push_back({ticket, password, strText});
	}
	m_Wake.notify_one();
	return ticket;
}

void CPasswordChecker::Cancel(Ticket ticket)
{
	m_Callbacks.erase(ticket);
	std::lock_guard<std::mutex> lock(m_Lock);
	m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(), [ticket](const tJob& job) { return job.m_Ticket == ticket; }),
		m_Queue.end());
}

void CPasswordChecker::Pulse()
{
	std::vector<std::pair<Ticket, bool>> done;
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
		tJob job = std::move(m_Queue.front());
		m_Queue.pop_front();
		m_bBusy = true;
		lock.unlock();
		bool bMatch = job.m_Password.IsSet() && job.m_Password.Verify(job.m_strText.c_str());
		lock.lock();
		m_bBusy = false;
		m_Done.emplace_back(job.m_Ticket, bMatch);
	}
}
