// Password checks off the main thread: a bcrypt check costs tens of milliseconds, and a flood of
// guesses must not cost the game its frames. Joins and remote console logins share one budget of
// checks a second and one bounded queue; results come back on the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/SecurePassword.h"
#include "Engine/TokenBucket.h"

class CPasswordChecker
{
public:
	typedef uint64_t Ticket;
	typedef std::function<void(bool bMatch)> Callback;

	static constexpr uint32_t CHECKS_PER_SECOND = 10;
	static constexpr uint32_t CHECKS_BURST = 20;
	static constexpr size_t MAX_QUEUED = 32;

	CPasswordChecker();
	~CPasswordChecker();
	CPasswordChecker(const CPasswordChecker&) = delete;
	CPasswordChecker& operator=(const CPasswordChecker&) = delete;

	// Queues a check of the text against the stored password; its callback runs from a later
	// Pulse. 0 when the budget or the queue is full: nothing is checked and nothing is called.
	Ticket Check(const Astrel3D::CSecurePassword& password, const std::string& strText, Callback callback, uint64_t ullNowMs);
	// The check's callback will not run.
	void Cancel(Ticket ticket);
	// Runs the callbacks of finished checks; on the thread that asked for them.
	void Pulse();
	// Checks queued or running.
	size_t GetPending() const;

private:
	struct tJob
	{
		Ticket m_Ticket;
		Astrel3D::CSecurePassword m_Password;
		std::string m_strText;
	};
	class CWorker;
	void Work();

	// Caller's side: the budget and the callbacks of checks not yet reported.
	Astrel3D::CTokenBucket m_Budget;
	Ticket m_NextTicket = 1;
	std::unordered_map<Ticket, Callback> m_Callbacks;

	mutable std::mutex m_Lock;
	std::condition_variable m_Wake;
	bool m_bStop = false;
	std::deque<tJob> m_Queue;
	bool m_bBusy = false;
	std::vector<std::pair<Ticket, bool>> m_Done;
	std::unique_ptr<CWorker> m_pWorker;
};
