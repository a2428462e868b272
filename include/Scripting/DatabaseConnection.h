// One database a script opened, with its own worker thread: jobs go in from the main thread in
// order, run on the worker one at a time, and their outcomes come back in the same order for the
// main thread to hand to the scripts. The worker never touches a script or a script function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/AstrelArguments.h"
#include "Scripting/DatabaseDriver.h"

namespace Astrel3D {

class Thread;

struct tDatabaseJob
{
	uint64_t m_ullTicket = 0;
	// Statements of a transaction run between BEGIN and COMMIT, rolled back at the first error.
	bool m_bTransaction = false;
	std::vector<tDatabaseStatement> m_Statements;
};

struct tDatabaseOutcome
{
	uint64_t m_ullTicket = 0;
	// {rows, affectedRows, lastInsertId}, or for a transaction {results: [...]}; null on error.
	Strong<CArgument> m_pResult;
	std::string m_strError;
	// Time the worker spent on the job.
	uint64_t m_ullMicroseconds = 0;
	// The result's size, as tDatabaseResult counts it.
	uint64_t m_ullBytes = 0;
};

class CDatabaseConnection
{
public:
	explicit CDatabaseConnection(std::unique_ptr<CDatabaseDriver> pDriver);
	// Abandons what is left and waits for the worker.
	~CDatabaseConnection();
	CDatabaseConnection(const CDatabaseConnection&) = delete;
	CDatabaseConnection& operator=(const CDatabaseConnection&) = delete;

	// Starts the worker, which opens the database first; false when no thread can be had.
	bool Start();
	// Main thread. Queues a job; false once Close or Abandon was called.
	bool Submit(tDatabaseJob job);
	// Main thread. Outcomes finished since the last call, in the order their jobs were queued.
	void TakeOutcomes(std::vector<tDatabaseOutcome>& outcomes);
	// No more jobs: the worker runs those queued, then closes the database and ends.
	void Close();
	// Queued jobs are dropped, the running one is interrupted, and the worker ends.
	void Abandon();
	// The worker has ended (or never started): Join returns at once.
	bool IsFinished() const;
	// The worker has jobs but waits for the main thread to take results first.
	bool IsWaitingForRoom() const;
	void Join();

	// The result map of one statement, as scripts receive it; made on the worker.
	static CArgumentMap* MakeResult(const tDatabaseResult& result);

private:
	class CWorker;
	void Work();
	tDatabaseOutcome Run(tDatabaseJob& job);

	std::unique_ptr<CDatabaseDriver> m_pDriver;
	std::unique_ptr<CWorker> m_pWorker;

	// Guards everything below; never held while a statement runs.
	mutable std::mutex m_Lock;
	std::condition_variable m_Wake;
	std::deque<tDatabaseJob> m_Jobs;
	std::vector<tDatabaseOutcome> m_Outcomes;
	// Of m_Outcomes. Past twice the result limit the worker runs nothing more until the main
	// thread takes them: a main thread held up by a long script would otherwise find a whole
	// queue of the largest results waiting.
	uint64_t m_ullWaitingBytes = 0;
	bool m_bWaitingForRoom = false;
	bool m_bClosing = false;
	bool m_bAbandoned = false;
	bool m_bFinished = true;
	// Set when the database could not be opened: every job fails with it.
	std::string m_strOpenError;
};

}
