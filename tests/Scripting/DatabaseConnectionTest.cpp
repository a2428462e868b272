// One connection's worker on an in-memory SQLite database, driven directly.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Scripting/DatabaseConnection.h"
#include "Scripting/SQLiteDriver.h"

using namespace Astrel3D;
using namespace std::chrono_literals;

namespace {

template<class Condition>
bool WaitFor(Condition condition)
{
	for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;)
	{
		if (condition())
			return true;
		std::this_thread::sleep_for(1ms);
	}
	return condition();
}

tDatabaseJob Job(uint64_t ullTicket, const char* szSQL)
{
	tDatabaseJob job;
	job.m_ullTicket = ullTicket;
	job.m_Statements.push_back(tDatabaseStatement{szSQL, {}});
	return job;
}

}

TEST(DatabaseConnection, ATransactionsResultsTogetherKeepToTheResultLimit)
{
	tDatabaseLimits limits;
	limits.m_ullMaxResultBytes = 1 << 20;
	CDatabaseConnection connection(std::make_unique<CSQLiteDriver>(":memory:", limits));
	ASSERT_TRUE(connection.Start());
	tDatabaseJob job = Job(1, "SELECT zeroblob(500000)");
	job.m_bTransaction = true;
	job.m_Statements.resize(3, job.m_Statements[0]);
	ASSERT_TRUE(connection.Submit(std::move(job)));
	connection.Close();
	ASSERT_TRUE(WaitFor([&] { return connection.IsFinished(); }));
	std::vector<tDatabaseOutcome> outcomes;
	connection.TakeOutcomes(outcomes);
	ASSERT_EQ(outcomes.size(), 1u);
	EXPECT_FALSE(outcomes[0].m_pResult);
	EXPECT_EQ(outcomes[0].m_strError, "statement 3: the transaction's results hold more than 1048576 bytes; the transaction was rolled back");
}

// Results the main thread has not taken stop the worker at twice the result limit.
TEST(DatabaseConnection, TheWorkerWaitsWhileUntakenResultsFillTwiceTheResultLimit)
{
	tDatabaseLimits limits;
	limits.m_ullMaxResultBytes = 1 << 20;
	CDatabaseConnection connection(std::make_unique<CSQLiteDriver>(":memory:", limits));
	ASSERT_TRUE(connection.Start());
	for (uint64_t i = 1; i <= 6; ++i)
		ASSERT_TRUE(connection.Submit(Job(i, "SELECT zeroblob(900000)")));
	ASSERT_TRUE(WaitFor([&] { return connection.IsWaitingForRoom(); }));
	std::vector<tDatabaseOutcome> outcomes;
	connection.TakeOutcomes(outcomes);
	// 900000 bytes each: the third brings the untaken past 2 MiB.
	EXPECT_EQ(outcomes.size(), 3u);
	EXPECT_FALSE(connection.IsWaitingForRoom());
	// Closing runs what is left.
	connection.Close();
	ASSERT_TRUE(WaitFor([&] { return connection.IsFinished(); }));
	connection.TakeOutcomes(outcomes);
	ASSERT_EQ(outcomes.size(), 6u);
	for (size_t i = 0; i < outcomes.size(); ++i)
	{
		EXPECT_EQ(outcomes[i].m_ullTicket, i + 1);
		EXPECT_TRUE(outcomes[i].m_pResult) << outcomes[i].m_strError;
	}
}
