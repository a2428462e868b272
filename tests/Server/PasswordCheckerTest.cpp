#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Server/PasswordChecker.h"

using namespace Astrel3D;

namespace {

typedef CPasswordChecker::eResult eResult;

// README: at most 10 checks a second (a burst of 20), and 32 waiting in each lane.
constexpr int CHECKS_PER_SECOND = 10;
constexpr int CHECKS_BURST = 20;
constexpr int MAX_QUEUED = 32;

// Pulses until the callbacks wanted have run.
bool PulseUntil(CPasswordChecker& checker, const std::function<bool()>& done, int iSeconds = 15)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
	while (std::chrono::steady_clock::now() < end)
	{
		checker.Pulse();
		if (done())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}

class PasswordChecker : public testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(m_Password.Set("open sesame", 4)); }
	bool Answered(int i) const
	{
		for (const auto& answer : m_Answers)
			if (answer.first == i)
				return true;
		return false;
	}
	// A callback that records which check answered what.
	CPasswordChecker::Callback Record(int i)
	{
		return [this, i](eResult result) {
			m_bOtherThread = m_bOtherThread || std::this_thread::get_id() != m_Caller;
			m_Answers.emplace_back(i, result);
		};
	}
	CSecurePassword m_Password;
	CPasswordChecker m_Checker;
	std::vector<std::pair<int, eResult>> m_Answers;
	std::thread::id m_Caller = std::this_thread::get_id();
	bool m_bOtherThread = false;
};

}

TEST_F(PasswordChecker, AnswersComeBackOnTheCallersThreadAndOnlyThere)
{
	ASSERT_NE(m_Checker.Check(m_Password, "open sesame", 1, Record(1)), 0u);
	ASSERT_NE(m_Checker.Check(m_Password, "open sesame!", 1, Record(2)), 0u);
	ASSERT_NE(m_Checker.Check(CSecurePassword(), "", 1, Record(3)), 0u);
	// The checks are made, yet nothing is called until the owner pulses.
	for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15); m_Checker.GetPending() > 0 && std::chrono::steady_clock::now() < end;)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(m_Checker.GetPending(), 0u);
	EXPECT_TRUE(m_Answers.empty());
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return m_Answers.size() == 3; }));
	EXPECT_EQ(m_Answers, (std::vector<std::pair<int, eResult>>{
		{1, CPasswordChecker::RESULT_MATCH}, {2, CPasswordChecker::RESULT_MISMATCH}, {3, CPasswordChecker::RESULT_MISMATCH}}))
		<< "no stored password matches nothing";
	EXPECT_FALSE(m_bOtherThread);
	EXPECT_EQ(m_Checker.GetPending(), 0u);
}

TEST_F(PasswordChecker, ACancelledCheckCallsNobody)
{
	CPasswordChecker::Ticket first = m_Checker.Check(m_Password, "open sesame", 1, Record(1));
	m_Checker.Check(m_Password, "open sesame", 1, Record(2));
	m_Checker.Cancel(first);
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return !m_Answers.empty() && m_Checker.GetPending() == 0; }));
	m_Checker.Pulse();
	ASSERT_EQ(m_Answers.size(), 1u);
	EXPECT_EQ(m_Answers[0].first, 2);
}

TEST_F(PasswordChecker, AFullQueueMakesRoomOnlyForChecksThatComeFirst)
{
	// Slow checks, so the queue fills behind the one being made.
	CSecurePassword slow;
	ASSERT_TRUE(slow.Set("open sesame", 11));
	int iTaken = 0;
	while (iTaken < 100 && m_Checker.Check(slow, "guess", 5, Record(iTaken)) != 0)
		++iTaken;
	EXPECT_GE(iTaken, MAX_QUEUED);
	EXPECT_LE(iTaken, MAX_QUEUED + 1) << "the queue plus the one being checked";
	// The same priority finds no room; a known address pushes out the newest guess, which is
	// reported busy, and is checked before every other guess.
	EXPECT_EQ(m_Checker.Check(slow, "guess", 6, Record(201)), 0u);
	ASSERT_NE(m_Checker.Check(slow, "open sesame", 0, Record(300)), 0u);
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return Answered(300); }, 60));
	size_t busy = 0, checkedBefore = 0;
	for (const auto& answer : m_Answers)
	{
		busy += answer.second == CPasswordChecker::RESULT_BUSY ? 1 : 0;
		checkedBefore += answer.second == CPasswordChecker::RESULT_MISMATCH ? 1 : 0;
	}
	EXPECT_EQ(busy, 1u);
	EXPECT_EQ(m_Answers.back(), std::make_pair(300, CPasswordChecker::RESULT_MATCH));
	EXPECT_LE(checkedBefore, 2u) << "only the checks already under way when it came went first";
}

TEST_F(PasswordChecker, ChecksPastTheBurstWaitForTheirTurn)
{
	const int iChecks = CHECKS_BURST + CHECKS_PER_SECOND;
	auto started = std::chrono::steady_clock::now();
	int iQueued = 0;
	while (iQueued < iChecks)
	{
		if (m_Checker.GetPending() < static_cast<size_t>(MAX_QUEUED))
			iQueued += m_Checker.Check(m_Password, "guess", 1, Record(iQueued)) != 0 ? 1 : 0;
		m_Checker.Pulse();
	}
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return m_Answers.size() == static_cast<size_t>(iChecks); }));
	// The burst goes at once, the rest at the budget's pace: at least a second for one second's worth.
	EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

TEST_F(PasswordChecker, AFloodOfJoinsLeavesTheConsoleItsTurn)
{
	CSecurePassword slow;
	ASSERT_TRUE(slow.Set("open sesame", 11));
	int iTaken = 0;
	while (iTaken < 100 && m_Checker.Check(slow, "guess", 1, Record(iTaken), CPasswordChecker::LANE_JOIN) != 0)
		++iTaken;
	ASSERT_LT(iTaken, 100) << "the join queue fills";
	// The console's own queue has room, and its check is made next, not after every join.
	ASSERT_NE(m_Checker.Check(slow, "open sesame", 9, Record(300), CPasswordChecker::LANE_CONSOLE), 0u);
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return Answered(300); }, 60));
	EXPECT_LE(m_Answers.size(), 3u) << "at most the joins under way and the one before its turn";
	EXPECT_EQ(m_Answers.back(), std::make_pair(300, CPasswordChecker::RESULT_MATCH));
}
