/*
 * Tests a gate that holds threads in enterPublic until another thread lets them go, one for each
 * allowOnePublicPass or all at once through close. Where a thread is to be held, the test waits
 * with eventually until getPublicCount or a report shows it at the gate, then releases it from the
 * test thread. A counter or flag set after enterPublic returns tells who is through. Expected
 * misuse reports are registered with AssertRecorder before the call that causes them. A held
 * thread must be released before its join, or the test hangs.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/debugger/mutexgate.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

using ZELM::Common::Debugger::MutexGate;
using ZelmTest::AssertRecorder;
using ZelmTest::reportText;

namespace {

const char* const GATE = "common/debugger/mutexgate";

// Bounded wait for a state another thread reaches; yields instead of sleeping.
template <typename Predicate> bool eventually(Predicate predicate)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The predicate is tested before the deadline, so a state that already holds succeeds without
    // a wait.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool reported(const std::string& text)
{
    for (const auto& report : AssertRecorder::instance().reports())
        if (report.text == text)
            return true;
    return false;
}

// Used both to expect the report and, through reported(), to notice that a second thread has
// arrived.
const std::string OCCUPIED = reportText("Public gate is already occupied", "mPublicCount == 0");

class MutexGateTest : public ZelmTest::LibraryTest
{
};

TEST_F(MutexGateTest, InactiveGateAndSecureThreadPassStraightThrough)
{
    MutexGate gate;
    gate.enterPublic();
    gate.activate();
    EXPECT_TRUE(gate.isActivated());
    // The thread that activated the gate is neither held nor counted. Were it held, the test would
    // hang, as no other thread is there to give a pass.
    gate.enterPublic();
    EXPECT_EQ(gate.getPublicCount(), 0u);
    gate.deactivate();
}

TEST_F(MutexGateTest, PassIsExactAndClosesTheGateAgain)
{
    MutexGate gate;
    gate.activate();
    std::atomic<int> through{0};
    std::thread first([&] {
        gate.enterPublic();
        ++through;
    });
    ASSERT_TRUE(eventually([&] { return gate.getPublicCount() == 1; }));
    EXPECT_EQ(through.load(), 0);
    EXPECT_TRUE(gate.allowOnePublicPass());
    // The pass returned only after the thread left the gate.
    EXPECT_EQ(gate.getPublicCount(), 0u);
    // The thread raises through only after leaving the gate, so the public count can be 0 while
    // through is still 0. Only the join makes the 1 certain.
    first.join();
    EXPECT_EQ(through.load(), 1);

    std::thread second([&] {
        gate.enterPublic();
        ++through;
    });
    ASSERT_TRUE(eventually([&] { return gate.getPublicCount() == 1; }));
    EXPECT_EQ(through.load(), 1);
    EXPECT_TRUE(gate.allowOnePublicPass());
    second.join();
    EXPECT_EQ(through.load(), 2);
    gate.deactivate();
}

// A continue that comes before the held thread reaches the gate must not be lost.
TEST_F(MutexGateTest, PassGivenBeforeTheThreadArrivesIsRemembered)
{
    MutexGate gate;
    gate.activate();
    EXPECT_TRUE(gate.allowOnePublicPass());
    AssertRecorder::instance().expect(
        reportText("A public thread has to be waiting at the gate to allow a secure public pass"), GATE);
    // One early pass is kept, not a running total: the second is refused while the first is
    // unused.
    EXPECT_FALSE(gate.allowOnePublicPass());
    std::thread held([&] { gate.enterPublic(); });
    held.join();
    // Used up: the next thread waits again.
    std::atomic<bool> passed{false};
    std::thread next([&] {
        gate.enterPublic();
        passed = true;
    });
    ASSERT_TRUE(eventually([&] { return gate.getPublicCount() == 1; }));
    EXPECT_FALSE(passed.load());
    EXPECT_TRUE(gate.allowOnePublicPass());
    next.join();
    gate.deactivate();
}

TEST_F(MutexGateTest, SecondPublicThreadIsReportedAndWaitsItsTurn)
{
    MutexGate gate;
    gate.activate();
    AssertRecorder::instance().expect(OCCUPIED, GATE);
    std::atomic<int> through{0};
    std::thread first([&] {
        gate.enterPublic();
        ++through;
    });
    ASSERT_TRUE(eventually([&] { return gate.getPublicCount() == 1; }));
    std::thread second([&] {
        gate.enterPublic();
        ++through;
    });
    // The count was already 1 for the first thread, so waiting for 1 again would prove nothing.
    // The report does.
    ASSERT_TRUE(eventually([&] { return reported(OCCUPIED); }));
    EXPECT_TRUE(gate.allowOnePublicPass());
    // Either thread may go first; what matters is that one is through and one still waits.
    ASSERT_TRUE(eventually([&] { return through.load() == 1 && gate.getPublicCount() == 1; }));
    EXPECT_TRUE(gate.allowOnePublicPass());
    first.join();
    second.join();
    EXPECT_EQ(through.load(), 2);
    gate.deactivate();
}

TEST_F(MutexGateTest, DeactivateKeepsTheWaitingThreadUntilOnePass)
{
    MutexGate gate;
    gate.activate();
    std::atomic<bool> passed{false};
    std::thread held([&] {
        gate.enterPublic();
        passed = true;
    });
    ASSERT_TRUE(eventually([&] { return gate.getPublicCount() == 1; }));
    gate.deactivate();
    EXPECT_FALSE(gate.isActivated());
    EXPECT_EQ(gate.getPublicCount(), 1u);
    EXPECT_FALSE(passed.load());
    EXPECT_TRUE(gate.allowOnePublicPass());
    held.join();
    EXPECT_TRUE(passed.load());
    // With the gate inactive, a new thread needs no pass, unlike the one caught before the
    // deactivation.
    std::thread later([&] { gate.enterPublic(); });
    later.join();
}

TEST_F(MutexGateTest, CloseLetsEveryWaitingThreadThrough)
{
    MutexGate gate;
    gate.activate();
    AssertRecorder::instance().expect(OCCUPIED, GATE);
    std::thread first([&] { gate.enterPublic(); });
    ASSERT_TRUE(eventually([&] { return gate.getPublicCount() == 1; }));
    std::thread second([&] { gate.enterPublic(); });
    // Both threads must have arrived before close, or the second could find the gate already open
    // and test nothing.
    ASSERT_TRUE(eventually([&] { return reported(OCCUPIED); }));
    gate.close();
    first.join();
    second.join();
    EXPECT_FALSE(gate.isActivated());
    EXPECT_EQ(gate.getPublicCount(), 0u);
}

TEST_F(MutexGateTest, MisuseIsReportedAndChangesNothing)
{
    MutexGate gate;
    AssertRecorder::instance().expect(reportText("Tried to deactivate MutexGate that wasn't active", "mActive == true"),
                                      GATE);
    gate.deactivate();
    AssertRecorder::instance().expect(
        reportText("A public thread has to be waiting at the gate to allow a secure public pass"), GATE);
    // On an inactive gate a pass is not stored for later, as it is on an active one.
    EXPECT_FALSE(gate.allowOnePublicPass());
    gate.activate();
    AssertRecorder::instance().expect(reportText("Tried to activate MutexGate for second time", "mActive == false"),
                                      GATE);
    // Activations do not nest: after this refused one, a single deactivate is enough.
    gate.activate();
    EXPECT_TRUE(gate.isActivated());
    gate.deactivate();
    // Activated again after a deactivation, as a restarted server does.
    gate.activate();
    EXPECT_TRUE(gate.isActivated());
    gate.deactivate();
}

} // namespace
