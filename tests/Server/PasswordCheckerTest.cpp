#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Server/PasswordChecker.h"

using namespace Astrel3D;

namespace {

// Pulses until the callbacks wanted have run.
bool PulseUntil(CPasswordChecker& checker, const std::function<bool()>& done)
{
	for (int i = 0; i < 3000; ++i)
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
	CSecurePassword m_Password;
	CPasswordChecker m_Checker;
};

}

TEST_F(PasswordChecker, AnswersComeBackOnTheCallersThreadAndOnlyThere)
{
	std::vector<std::pair<int, bool>> answers;
	std::thread::id caller = std::this_thread::get_id();
	bool bOtherThread = false;
	auto record = [&](int i) {
		return [&, i](bool bMatch) {
			bOtherThread = bOtherThread || std::this_thread::get_id() != caller;
			answers.emplace_back(i, bMatch);
		};
	};
	ASSERT_NE(m_Checker.Check(m_Password, "open sesame", record(1), 0), 0u);
	ASSERT_NE(m_Checker.Check(m_Password, "open sesame!", record(2), 0), 0u);
	ASSERT_NE(m_Checker.Check(CSecurePassword(), "", record(3), 0), 0u);
	// Nothing runs until the owner pulses.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_TRUE(answers.empty());
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return answers.size() == 3; }));
	EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}, {3, false}})) << "no stored password matches nothing";
	EXPECT_FALSE(bOtherThread);
	EXPECT_EQ(m_Checker.GetPending(), 0u);
}

TEST_F(PasswordChecker, ACancelledCheckCallsNobody)
{
	int iCalls = 0;
	CPasswordChecker::Ticket first = m_Checker.Check(m_Password, "open sesame", [&](bool) { iCalls += 100; }, 0);
	CPasswordChecker::Ticket second = m_Checker.Check(m_Password, "open sesame", [&](bool) { iCalls += 1; }, 0);
	m_Checker.Cancel(first);
	ASSERT_TRUE(PulseUntil(m_Checker, [&] { return iCalls != 0; }));
	PulseUntil(m_Checker, [&] { return m_Checker.GetPending() == 0; });
	m_Checker.Pulse();
	EXPECT_EQ(iCalls, 1);
	m_Checker.Cancel(second);
}

TEST_F(PasswordChecker, TheBudgetAndTheQueueAreBounded)
{
	// All at one moment: the burst is taken, then nothing until time passes.
	size_t accepted = 0;
	for (uint32_t i = 0; i < CPasswordChecker::CHECKS_BURST + 5; ++i)
		accepted += m_Checker.Check(m_Password, "guess", [](bool) {}, 1000) != 0 ? 1 : 0;
	EXPECT_EQ(accepted, CPasswordChecker::CHECKS_BURST);
	EXPECT_EQ(m_Checker.Check(m_Password, "guess", [](bool) {}, 1000), 0u);
	EXPECT_NE(m_Checker.Check(m_Password, "guess", [](bool) {}, 1000 + 1000 / CPasswordChecker::CHECKS_PER_SECOND), 0u);
	// However much time the budget is given, no more than the queue holds wait at once (slow
	// checks here, so the queue fills).
	CSecurePassword slow;
	ASSERT_TRUE(slow.Set("open sesame", 11));
	uint64_t ullNow = 10000000;
	bool bRefused = false;
	for (int i = 0; i < 200 && !bRefused; ++i, ullNow += 1000)
		bRefused = m_Checker.Check(slow, "guess", [](bool) {}, ullNow) == 0;
	EXPECT_TRUE(bRefused);
	EXPECT_LE(m_Checker.GetPending(), CPasswordChecker::MAX_QUEUED + 1) << "the queue plus the one being checked";
}
