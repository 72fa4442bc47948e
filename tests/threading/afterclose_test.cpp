// Nothing of a thread the library started touches the host once the library is closed: a join,
// a thread pool's deletion and the debugging server's stop return only when their threads are
// gone, their thread-local destructors included, so closeLibrary gives every block back before it
// returns and no thread calls the host's memory callback after it. Busy threads beside the rounds
// take cores away from an ending thread, which opens the window if there is one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/memory/allocator.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/threading/thread.h"
#include "common/threading/threadpool.h"
#include "support/loopbackport.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;

namespace {

// A host that counts the calls it gets after it was told that closeLibrary returned.
class ClosingHost : public ZelmTest::RecordingMemoryCallback
{
public:
    void* alloc(std::uint32_t size) override
    {
        noteCall();
        return RecordingMemoryCallback::alloc(size);
    }
    void free(void* p) override
    {
        noteCall();
        RecordingMemoryCallback::free(p);
    }
    void close() { mClosed.store(true); }
    int lateCalls() const { return mLateCalls.load(); }

private:
    void noteCall()
    {
        if (mClosed.load())
            mLateCalls.fetch_add(1);
    }
    std::atomic<bool> mClosed{false};
    std::atomic<int> mLateCalls{0};
};

// One busy loop per processor for the lifetime of the object.
class BusyLoops
{
public:
    BusyLoops()
    {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            mLoops.emplace_back([this] {
                while (!mStop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops()
    {
        mStop.store(true);
        for (std::thread& loop : mLoops)
            loop.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mLoops;
};

constexpr int ROUNDS = 150;

// Rounds of initLibrary, work, closeLibrary over a fresh host each. Every host stays alive to the
// end, so that a late call is counted instead of crashing the test, and is looked at only after a
// last pause in which a late thread would have called it.
void expectNoHostCallAfterClose(const std::function<void()>& work)
{
    BusyLoops busy;
    std::vector<SharedPtr<ClosingHost>> hosts;
    int roundsWithBlocksLeft = 0;
    for (int round = 0; round < ROUNDS && !testing::Test::HasFatalFailure(); ++round) {
        SharedPtr<ClosingHost> host(new ClosingHost);
        hosts.push_back(host);
        Interface::initLibrary(SharedPtr<Callback::MemoryCallback>(host));
        work();
        Interface::closeLibrary();
        if (host->liveBlocks() != 0)
            ++roundsWithBlocksLeft;
        host->close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int roundsWithLateCalls = 0;
    for (const SharedPtr<ClosingHost>& host : hosts)
        if (host->lateCalls() != 0)
            ++roundsWithLateCalls;
    EXPECT_EQ(roundsWithBlocksLeft, 0) << "of " << hosts.size() << " rounds";
    EXPECT_EQ(roundsWithLateCalls, 0) << "of " << hosts.size() << " rounds";
}

// Given back to the host's callback as its thread ends, after the thread's function: a join
// that returns before the end has long returned by then.
struct FreedAtThreadEnd
{
    SharedPtr<Memory::Allocator> allocator;
    void* block = nullptr;
    ~FreedAtThreadEnd()
    {
        if (!block)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        allocator->free(block);
    }
};
thread_local FreedAtThreadEnd tFreedAtThreadEnd;

void holdABlockUntilTheThreadEnds()
{
    FreedAtThreadEnd& held = tFreedAtThreadEnd;
    if (held.block)
        return;
    held.allocator = Interface::getGlobalAllocator();
    held.block = held.allocator->alloc(32);
}

int countTo(void* parameter)
{
    holdABlockUntilTheThreadEnds();
    // Allocates on the thread, so that the thread's own cache holds blocks when it ends.
    BasicString<char> text("thread");
    for (int i = 0; i < 8; ++i)
        text += BasicString<char>(" text");
    return static_cast<int>(text.getLength()) + *static_cast<int*>(parameter);
}

TEST(HostAfterClose, NoJoinedThreadCallsTheHost)
{
    expectNoHostCallAfterClose([] {
        int offset = 1;
        std::vector<Threading::Thread> threads;
        threads.reserve(4);
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(&countTo, &offset, BasicString<char>("Joined"));
        for (Threading::Thread& thread : threads)
            EXPECT_EQ(thread.join(), 47);
        threads.clear();
    });
}

// The pool deletes its tasks once they ran.
class AllocatingTask : public Threading::Task
{
public:
    explicit AllocatingTask(std::atomic<int>& done) : mDone(done) {}
    void run() override
    {
        holdABlockUntilTheThreadEnds();
        BasicString<char> text("task", mAllocator);
        for (int i = 0; i < 8; ++i)
            text += BasicString<char>(" text", mAllocator);
        if (text.getLength() == 44)
            mDone.fetch_add(1);
    }

private:
    std::atomic<int>& mDone;
};

TEST(HostAfterClose, NoThreadOfADeletedPoolCallsTheHost)
{
    expectNoHostCallAfterClose([] {
        Threading::ThreadPool* pool = Threading::ThreadPool::createThreadPool(Interface::getGlobalAllocator(), 4);
        ASSERT_NE(pool, nullptr);
        std::atomic<int> done{0};
        for (int i = 0; i < 8; ++i)
            pool->appendTask(new AllocatingTask(done));
        // With the queue already empty, the wait does not poll (a step of 100 ms) and 150 rounds
        // stay short.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.load() < 8 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        pool->waitForTasksFinished();
        delete pool;
        EXPECT_EQ(done.load(), 8);
    });
}

TEST(HostAfterClose, NoThreadOfAStoppedDebuggerServerCallsTheHost)
{
    expectNoHostCallAfterClose([] {
        ASSERT_TRUE(Network::InitializeNetwork());
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(5));
        ASSERT_NE(Debugger::Server::getInstance(), nullptr);
        const std::uint16_t port = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Debugger::Server::runAsync(
            Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port)));
        EXPECT_TRUE(Debugger::Server::exitAsync());
        Debugger::Server::destroyInstance();
        Network::CloseNetwork();
    });
}

} // namespace
