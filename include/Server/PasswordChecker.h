// Password checks off the main thread: a bcrypt check costs tens of milliseconds, and a flood of
// guesses must not cost the game its frames. Joins and remote console logins share one budget of
// checks a second; each has its own bounded queue and, when both wait, they take turns, so a flood
// of joins cannot keep the operator out. Each queue is ordered by priority, so a guessing crowd
// cannot keep out an address that logged in before. Results come back on the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
	enum eResult
	{
		RESULT_MATCH,
		RESULT_MISMATCH,
		// Put out of the queue by checks that come first: nothing was checked.
		RESULT_BUSY,
	};
	typedef std::function<void(eResult result)> Callback;
	enum eLane
	{
		LANE_JOIN,
		LANE_CONSOLE,
		LANE_COUNT,
	};

	static constexpr uint32_t CHECKS_PER_SECOND = 10;
	static constexpr uint32_t CHECKS_BURST = 20;
	// In each lane.
	static constexpr size_t MAX_QUEUED = 32;

	CPasswordChecker();
	~CPasswordChecker();
	CPasswordChecker(const CPasswordChecker&) = delete;
	CPasswordChecker& operator=(const CPasswordChecker&) = delete;

	// Queues a check of the text against the stored password; its callback runs from a later
	// Pulse. Lower priorities are checked first, equal ones in order. A full queue makes room by
	// dropping its last check of a higher priority number (reported busy); 0 when there is none:
	// nothing is checked and nothing is called.
	Ticket Check(const Astrel3D::CSecurePassword& password, const std::string& strText, uint32_t uiPriority, Callback callback,
		eLane lane = LANE_JOIN);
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
		eLane m_eLane;
		uint32_t m_uiPriority;
		Astrel3D::CSecurePassword m_Password;
		std::string m_strText;
	};
	class CWorker;
	void Work();

	// Caller's side: the callbacks of checks not yet reported.
	Ticket m_NextTicket = 1;
	std::unordered_map<Ticket, Callback> m_Callbacks;

	mutable std::mutex m_Lock;
	std::condition_variable m_Wake;
	bool m_bStop = false;
	std::vector<tJob> m_Queue;
	bool m_bBusy = false;
	// The lane that goes first the next time both have checks waiting.
	int m_iNextLane = 0;
	std::vector<std::pair<Ticket, eResult>> m_Done;
	// The worker's pace.
	Astrel3D::CTokenBucket m_Budget;
	std::unique_ptr<CWorker> m_pWorker;
};
