#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/threading/thread.h"
#include "common/threading/threaded.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/recordingmemorycallback.h"
#include "support/serverthreads.h"

using namespace ZELM::Common;
using Threading::Thread;

namespace {

// A released handle has no owner left to close it; tell the leak checker so.
extern "C" void __lsan_ignore_object(const void*) __attribute__((weak));

const char* const THREAD_MODULE = "common/threading/thread";

void expectReport(const std::string& condition, const std::string& message, int times = 1)
{
    ZelmTest::AssertRecorder::instance().expect(condition + "\nError Message: " + message, THREAD_MODULE, times);
}

class ThreadTest : public ZelmTest::LibraryTest
{
};

int returnSeven(void*)
{
    return 7;
}

TEST_F(ThreadTest, JoinReturnsTheExitCodeAgainAndAgain)
{
    Thread thread(&returnSeven, nullptr, BasicString<char>("Seven"));
    EXPECT_NE(thread.getHandle(), Threading::THREAD_INVALID_HANDLE);
    EXPECT_FALSE(thread.isPsydoInstance());
    EXPECT_EQ(thread.join(), 7);
    EXPECT_EQ(thread.join(), 7);
}

class ReturnsThree : public Threading::Threaded
{
public:
    std::int32_t run() override
    {
        mThreadID = Thread::getCurrentID();
        return 3;
    }
    int mThreadID = 0;
};

TEST_F(ThreadTest, ThreadedObjectKeepsItsExitCode)
{
    ReturnsThree object;
    EXPECT_EQ(object.mExitCode, -1);
    Thread thread(&object, BasicString<char>("Three"), 16000);
    EXPECT_EQ(thread.join(), 3);
    EXPECT_EQ(object.mExitCode, 3);
    EXPECT_NE(object.mThreadID, Thread::getCurrentID());
    EXPECT_NE(object.mThreadID, 0);
}

struct NameProbe
{
    std::string shownName;
};

int readOwnName(void* parameter)
{
    std::ifstream comm("/proc/thread-self/comm");
    std::getline(comm, static_cast<NameProbe*>(parameter)->shownName);
    return 0;
}

TEST_F(ThreadTest, NameIsCutToWhatTheSystemShows)
{
    struct Case
    {
        const char* given;
        const char* shown;
    };
    for (Case c : {Case{"Debugger server Thread with a long name", "Debugger server"}, Case{"Worker", "Worker"}}) {
        SCOPED_TRACE(c.given);
        NameProbe probe;
        Thread thread(&readOwnName, &probe, BasicString<char>(c.given));
        thread.join();
        EXPECT_EQ(probe.shownName, c.shown);
    }
}

struct ExitProbe
{
    bool cleanedUp = false;
    bool ranPastExit = false;
};

int exitEarly(void* parameter)
{
    auto* probe = static_cast<ExitProbe*>(parameter);
    struct Cleanup
    {
        ExitProbe* probe;
        ~Cleanup() { probe->cleanedUp = true; }
    } cleanup{probe};
    Thread::exit(5);
    probe->ranPastExit = true;
    return 1;
}

TEST_F(ThreadTest, ExitEndsTheThreadWithItsCode)
{
    ExitProbe probe;
    Thread thread(&exitEarly, &probe, BasicString<char>("Exit"));
    EXPECT_EQ(thread.join(), 5);
    EXPECT_TRUE(probe.cleanedUp);
    EXPECT_FALSE(probe.ranPastExit);
}

struct Gate
{
    // Counted down by returnNineAtGate once its thread runs.
    std::latch running{1};
    std::latch open{1};
    std::latch done{1};
};

int waitAtGate(void* parameter)
{
    auto* gate = static_cast<Gate*>(parameter);
    gate->open.wait();
    gate->done.count_down();
    return 0;
}

int returnNineAtGate(void* parameter)
{
    auto* gate = static_cast<Gate*>(parameter);
    gate->running.count_down();
    gate->open.wait();
    return 9;
}

// Joins of one thread from several threads at once all wait for its end and read its code; so
// do those that come after it.
TEST_F(ThreadTest, SeveralThreadsJoinOneThread)
{
    Gate gate;
    Thread thread(&returnNineAtGate, &gate, BasicString<char>("Joined by many"));
    void* handle = thread.getHandle();
    std::latch started{4};
    std::vector<std::future<int>> joins;
    for (int i = 0; i < 4; ++i)
        joins.push_back(std::async(std::launch::async, [handle, &started] {
            started.count_down();
            return Thread(handle).join();
        }));
    started.wait();
    gate.open.count_down();
    for (std::future<int>& join : joins)
        EXPECT_EQ(join.get(), 9);
    EXPECT_EQ(thread.join(), 9);
}

// Whether the thread of that kernel id is asleep (in a wait), as the system shows it.
bool asleep(int kernelId)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(kernelId) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// One waiter joins; the owner's own join sees it done, and the owner closes the handle at
// once, while the joiner is still on its way out of its join. The owner comes a little later
// each round, so that some rounds land just as the joiner lets go of the handle's lock.
TEST_F(ThreadTest, AHandleClosedAsSoonAsAJoinReturnsLeavesTheOtherWaiterNothingFreed)
{
    for (int round = 0; round < 3000; ++round) {
        Gate gate;
        std::optional<Thread> owner;
        owner.emplace(&returnNineAtGate, &gate, BasicString<char>("Joined and closed"));
        void* handle = owner->getHandle();
        // Running: its start no longer takes the handle's lock, so nothing the joiner does
        // before the wait for its end can sleep, and asleep means waiting there.
        gate.running.wait();
        std::atomic<int> joinerId{0};
        std::thread joiner([handle, &joinerId] {
            joinerId = Thread::getCurrentID();
            EXPECT_EQ(Thread(handle).join(), 9);
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool waiting = false;
        while (!waiting && std::chrono::steady_clock::now() < end)
            waiting = joinerId != 0 && asleep(joinerId);
        gate.open.count_down();
        if (!waiting) {
            joiner.join();
            FAIL() << "the joiner never waited";
        }
        [[maybe_unused]] volatile int sink = 0;
        for (int spin = 0; spin < (round % 100) * 40; ++spin)
            sink = spin;
        EXPECT_EQ(owner->join(), 9);
        owner.reset();
        joiner.join();
    }
}

TEST_F(ThreadTest, DestroyingTheObjectLeavesTheThreadRunning)
{
    Gate gate;
    {
        Thread thread(&waitAtGate, &gate, BasicString<char>("Detached"));
    }
    gate.open.count_down();
    gate.done.wait();
    // Nothing can join it: it must leave the process on its own before the library closes.
    EXPECT_TRUE(ZelmTest::threadsNamedGone({"Detached"}));
}

TEST_F(ThreadTest, Priorities)
{
    Gate gate;
    Thread thread(&waitAtGate, &gate, BasicString<char>("Priority"));
    EXPECT_EQ(thread.getPriority(), Threading::TPRIO_NORMAL);

    // Levels are kept even where an unprivileged process may not raise them.
    for (Threading::ThreadPriority level : {Threading::TPRIO_BELOW_NORMAL, Threading::TPRIO_TIME_CRITICAL,
                                            Threading::TPRIO_IDLE, Threading::TPRIO_HIGHEST}) {
        SCOPED_TRACE(level);
        thread.setPriority(level);
        EXPECT_EQ(thread.getPriority(), level);
    }

    // Above the range: reported, then refused by the system like any unknown level.
    expectReport("priority <= TPRIO_TIME_CRITICAL", "priority out of range");
    thread.setPriority(static_cast<Threading::ThreadPriority>(16));
    thread.setPriority(static_cast<Threading::ThreadPriority>(5));
    EXPECT_EQ(thread.getPriority(), Threading::TPRIO_HIGHEST);

    gate.open.count_down();
    thread.join();

    Thread current = Thread::getCurrentThread();
    current.setPriority(Threading::TPRIO_BELOW_NORMAL);
    EXPECT_EQ(current.getPriority(), Threading::TPRIO_BELOW_NORMAL);
}

TEST_F(ThreadTest, PseudoInstancesAreNotClosed)
{
    Thread current = Thread::getCurrentThread();
    EXPECT_TRUE(current.isPsydoInstance());
    void* handle = current.getHandle();
    EXPECT_NE(handle, Threading::THREAD_INVALID_HANDLE);
    expectReport("!mPsydoInstance", "cannot close pysdo instances of thread classes");
    current.closeHandle();
    EXPECT_EQ(current.getHandle(), handle);

    // The calling thread cannot wait for itself: reported instead of a hang.
    expectReport("retVal != WAIT_FAILED", "cannot join thread");
    expectReport("retVal", "cannot get exit code from joined thread");
    EXPECT_EQ(current.join(), -1);
}

TEST_F(ThreadTest, MisuseWithoutAHandle)
{
    Thread thread(&returnSeven, nullptr, BasicString<char>("Closed"));
    EXPECT_EQ(thread.join(), 7);
    thread.closeHandle();
    EXPECT_EQ(thread.getHandle(), Threading::THREAD_INVALID_HANDLE);
    thread.closeHandle();

    expectReport("mHandle != THREAD_INVALID_HANDLE", "Invalid thread handle", 4);
    expectReport("retVal != WAIT_FAILED", "cannot join thread");
    expectReport("retVal", "cannot get exit code from joined thread");
    EXPECT_EQ(thread.join(), -1);
    thread.setPriority(Threading::TPRIO_LOWEST);
    EXPECT_EQ(thread.getPriority(), Threading::TPRIO_NORMAL);

    Thread wrapped(Threading::THREAD_INVALID_HANDLE);
    EXPECT_TRUE(wrapped.isPsydoInstance());
    wrapped.setPriority(Threading::TPRIO_LOWEST);
}

TEST_F(ThreadTest, ThreadWithoutABodyIsNotCreated)
{
    expectReport("mHandle != THREAD_INVALID_HANDLE", "cannot create new thread", 2);
    Thread noFunction(static_cast<Thread::ThreadFunction>(nullptr), nullptr, BasicString<char>("None"));
    Thread noObject(static_cast<Threading::Threaded*>(nullptr), BasicString<char>("None"));
    EXPECT_EQ(noFunction.getHandle(), Threading::THREAD_INVALID_HANDLE);
    EXPECT_EQ(noObject.getHandle(), Threading::THREAD_INVALID_HANDLE);
    EXPECT_FALSE(noObject.isPsydoInstance());
}

// Memory that runs out is answered by whoever starts the thread, from the missing handle; the
// assert callback (whose default stops the host) hears only of the system's refusals.
TEST(ThreadWithoutMemory, IsNotMadeAndNotReported)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    {
        const BasicString<char> name("NoMemory");
        ReturnsThree object;
        host->setFailing(true);
        Thread function(&returnSeven, nullptr, name);
        Thread threaded(&object, name, 16000);
        host->setFailing(false);
        EXPECT_EQ(function.getHandle(), Threading::THREAD_INVALID_HANDLE);
        EXPECT_EQ(threaded.getHandle(), Threading::THREAD_INVALID_HANDLE);
        EXPECT_EQ(host->refusedCount(), 2u);
    }
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

TEST_F(ThreadTest, ReleasedHandleLeavesTheObject)
{
    Thread thread(&returnSeven, nullptr, BasicString<char>("Released"));
    void* handle = thread.releaseHandle();
    ASSERT_NE(handle, Threading::THREAD_INVALID_HANDLE);
    EXPECT_EQ(thread.getHandle(), Threading::THREAD_INVALID_HANDLE);
    // The handle still names the thread; the move hands it to an owning object again.
    Thread owner(std::move(thread));
    EXPECT_EQ(owner.getHandle(), Threading::THREAD_INVALID_HANDLE);
    Thread wrapped(handle);
    EXPECT_EQ(wrapped.join(), 7);
    if (__lsan_ignore_object)
        __lsan_ignore_object(handle);
}

} // namespace
