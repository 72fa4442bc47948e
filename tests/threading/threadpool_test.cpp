/*
 * Drives a ThreadPool through its public calls and checks what its tasks left behind. Tasks are
 * created on the heap and handed over with appendTask or prependTask; they run on a worker, write
 * to a Journal, an atomic counter or a plain struct, and the test reads that after
 * waitForTasksFinished or after deleting the pool. Latches hold a single worker where the queue
 * must be in a known state. The last tests make thread creation or allocations fail and check the
 * reports, the task counts and the blocks still live.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "common/debug/exceptions.h"
#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logrecord.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"
#include "common/memory/freelistallocator.h"
#include "common/memory/threadsafeallocator.h"
#include "common/singleton.h"
#include "common/threading/threadpool.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using Threading::Task;
using Threading::ThreadPool;

namespace {

// What the tasks of one test did, in the order they did it.
struct Journal
{
    // Tasks may call this from several workers at once, so the push happens under the mutex. The
    // order of entries is the order in which the lock was taken; only with a single worker is that
    // also the queue's order.
    void note(const std::string& entry)
    {
        std::lock_guard<std::mutex> hold(mutex);
        entries.push_back(entry);
    }
    // Returns a copy made under the lock, so a test can compare it without holding the mutex while
    // tasks still write.
    std::vector<std::string> read()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return entries;
    }
    std::mutex mutex;
    std::vector<std::string> entries;
    // Counted outside the mutex, hence atomic: a task's destructor may run on a worker or on the
    // test's own thread, as with clearTasks.
    std::atomic<int> deleted{0};
};

// Keeps a reference to the journal and writes to it even from its destructor, so the journal has
// to live until the pool has deleted the task.
class NamedTask : public Task
{
public:
    NamedTask(Journal& journal, std::string name) : mJournal(journal), mName(std::move(name)) {}
    ~NamedTask() override { ++mJournal.deleted; }
    void run() override { mJournal.note(mName); }

protected:
    Journal& mJournal;
    std::string mName;
};

// Holds its worker until the test opens the gate; tells the test when it has started.
class GateTask : public NamedTask
{
public:
    GateTask(Journal& journal, std::latch& started, std::latch& gate)
        : NamedTask(journal, "gate"), mStarted(started), mGate(gate)
    {
    }
    // Signals the start first, then blocks, so a test returning from started.wait() knows that the
    // worker has taken this task off the queue and is held. The flag is set before the journal
    // entry, so it is already true by the time a later task of the same worker begins.
    void run() override
    {
        mStarted.count_down();
        mGate.wait();
        mFinished.store(true);
        NamedTask::run();
    }
    // Static, so a test can read it after the pool has deleted the task. All gate tasks share it,
    // so a test that relies on it must reset it first.
    static inline std::atomic<bool> mFinished{false};

private:
    std::latch& mStarted;
    std::latch& mGate;
};

class ThreadPoolTest : public ZelmTest::LibraryTest
{
protected:
    // Tests also compare the pool's allocator and the parent of a worker's allocator with this one
    // by address, so repeated calls have to yield the same object.
    SharedPtr<Memory::Allocator> allocator() const { return Library::getTempAlloc(); }
};

// Asks the kernel for the calling thread's name, so it must run inside the task to see the
// worker's. getline drops the newline that ends the entry; an unreadable file gives an empty
// string.
std::string ownThreadName()
{
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A zero for workers or for capacity asks for the default. Capacity then follows the workers, two
// places each: with 3 workers given and capacity 0, the queue holds 6.
TEST_F(ThreadPoolTest, DefaultsFollowTheProcessors)
{
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 0, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_GE(pool->getWorkerCount(), 1u);
    EXPECT_EQ(pool->getQueueCapacity(), 2 * pool->getWorkerCount());

    class NameTask : public Task
    {
    public:
        explicit NameTask(Journal& journal) : mJournal(journal) {}
        void run() override { mJournal.note(ownThreadName()); }
        Journal& mJournal;
    };
    Journal journal;
    for (int i = 0; i < 4; ++i)
        pool->appendTask(new NameTask(journal));
    pool->waitForTasksFinished();
    // Four equal entries are expected, so it does not matter which worker ran which task or in
    // what order.
    EXPECT_EQ(journal.read(), std::vector<std::string>(4, "Worker"));
    delete pool;

    ThreadPool* sized = ThreadPool::createThreadPool(allocator(), 3, 0);
    EXPECT_EQ(sized->getWorkerCount(), 3u);
    EXPECT_EQ(sized->getQueueCapacity(), 6u);
    delete sized;
}

// A pool shares its allocator among threads. One that reports itself as not thread-safe is put
// inside a ThreadSafeAllocator, while a thread-safe one is used directly, which the address
// comparisons tell apart.
TEST_F(ThreadPoolTest, AllocatorsThatAreNotThreadSafeAreWrapped)
{
    SharedPtr<Memory::Allocator> plain(new Memory::DefaultAllocator("Plain"));
    ASSERT_FALSE(plain->isThreadSafe());
    ThreadPool* pool = ThreadPool::createThreadPool(plain, 1, 1);
    auto* wrapper = dynamic_cast<Memory::ThreadSafeAllocator*>(pool->getMemoryAllocator().get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getWrapped().get(), plain.get());
    delete pool;

    ThreadPool* direct = ThreadPool::createThreadPool(allocator(), 1, 1);
    EXPECT_EQ(direct->getMemoryAllocator().get(), allocator().get());
    delete direct;

    // The expected report is registered before the call that raises it. Creation then yields null
    // rather than a pool without an allocator.
    ZelmTest::AssertRecorder::instance().expect(
        "allocator\nError Message: Cannot create a thread pool without an allocator", "common/threading/threadpool");
    EXPECT_EQ(ThreadPool::createThreadPool(SharedPtr<Memory::Allocator>(), 1, 1), nullptr);
}

TEST_F(ThreadPoolTest, TasksSeeTheirPoolAndTheWorkersAllocator)
{
    // The starting values are the opposite of what the test expects, so a probe that never ran
    // cannot pass. No lock is needed: one task writes the fields, and the test reads them only
    // after waitForTasksFinished.
    struct Seen
    {
        ThreadPool* pool = nullptr;
        Memory::FreeListAllocator* allocator = nullptr;
        bool running = false;
        bool finished = true;
    };
    class ProbeTask : public Task
    {
    public:
        explicit ProbeTask(Seen& seen) : mSeen(seen) {}
        void run() override
        {
            mSeen.pool = mThreadPool;
            // The cast gives null if the worker's allocator is of another type; the test asserts
            // on that before it asks for the parent.
            mSeen.allocator = dynamic_cast<Memory::FreeListAllocator*>(mAllocator.get());
            mSeen.running = mRunning;
            mSeen.finished = mFinished;
            // The worker's allocator serves the task on its thread.
            void* block = mAllocator->alloc(24);
            mAllocator->free(block);
        }
        Seen& mSeen;
    };
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 1, 2);
    Seen seen;
    pool->appendTask(new ProbeTask(seen));
    pool->waitForTasksFinished();
    EXPECT_EQ(seen.pool, pool);
    ASSERT_NE(seen.allocator, nullptr);
    EXPECT_EQ(seen.allocator->getParent().get(), allocator().get());
    EXPECT_TRUE(seen.running);
    EXPECT_FALSE(seen.finished);
    delete pool;
}

// A task that runs out of memory is given up with an Error record, and its worker runs the next.
TEST_F(ThreadPoolTest, ATaskThatRunsOutOfMemoryIsGivenUpAndItsWorkerGoesOn)
{
    // Writes its name before throwing, so the journal proves that the task was started and not
    // merely dropped. The flag picks between the library's own out-of-memory path and a plain
    // std::bad_alloc, as both must be survived.
    class ExhaustedTask : public NamedTask
    {
    public:
        ExhaustedTask(Journal& journal, std::string name, bool library)
            : NamedTask(journal, std::move(name)), mLibrary(library)
        {
        }
        void run() override
        {
            NamedTask::run();
            if (mLibrary)
                Memory::throwOutOfMemory();
            throw std::bad_alloc();
        }
        bool mLibrary;
    };
    // Records arrive on the worker's thread, so the list is locked, and the text is copied because
    // the record is only borrowed for the call.
    struct Records : Debug::LogListener
    {
        void receiveLog(const Debug::LogRecord& record) override
        {
            std::lock_guard<std::mutex> hold(mutex);
            messages.push_back(record.getMessage().c_str());
        }
        std::mutex mutex;
        std::vector<std::string> messages;
    } records;
    // The listener is a local object: it is added before the pool exists and removed only after
    // the pool is deleted, so no worker can log to it after its lifetime. That is also why
    // messages can be read without the lock at the end.
    Singleton<Debug::LogManager>::getInstance()->addLogListener(Debug::LOGTYPE_ERROR, &records);
    Journal journal;
    // One worker makes the order certain: "after" can only appear last if the same worker outlived
    // both exceptions.
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 1, 4);
    pool->appendTask(new ExhaustedTask(journal, "library", true));
    pool->appendTask(new ExhaustedTask(journal, "standard", false));
    pool->appendTask(new NamedTask(journal, "after"));
    pool->waitForTasksFinished();
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"library", "standard", "after"}));
    // All three are deleted, the two that threw included.
    EXPECT_EQ(journal.deleted.load(), 3);
    delete pool;
    Singleton<Debug::LogManager>::getInstance()->removeLogListener(Debug::LOGTYPE_ERROR, &records);
    EXPECT_EQ(records.messages, std::vector<std::string>(2, "A thread-pool task ran out of memory"));
}

// A wrong array size is the task's fault, not memory running out: it ends the process as any
// other exception of a task does.
TEST_F(ThreadPoolTest, ATaskWithABadArraySizeStillEndsTheProcess)
{
    // A negative count makes new[] throw std::bad_array_new_length. That type derives from
    // std::bad_alloc, so a handler for bad_alloc alone would swallow it, and the pool has to tell
    // the two apart. The volatile keeps the compiler from judging the size at compile time.
    class BadSizeTask : public Task
    {
    public:
        void run() override
        {
            volatile long count = -1;
            delete[] new int[count];
        }
    };
    // The pool is created inside the statement because it runs in a child process, and the workers
    // of a pool made beforehand would not exist there. The pattern looks for the exception's type
    // name in what the dying process prints to stderr.
    EXPECT_DEATH(
        {
            ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 1, 2);
            pool->appendTask(new BadSizeTask());
            pool->waitForTasksFinished();
            delete pool;
        },
        "bad_array_new_length");
}

// With one worker and one place, the held gate task occupies the worker and "first" fills the
// queue. "second" can enter only when the worker takes "first", which it does after the gate task
// has finished, so the adder must see mFinished as true.
TEST_F(ThreadPoolTest, AFullQueueBlocksTheAdder)
{
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 1, 1);
    Journal journal;
    std::latch started(1);
    std::latch gate(1);
    // Clears what an earlier gate task may have left; a stale true would make the check below pass
    // without proof.
    GateTask::mFinished = false;
    pool->appendTask(new GateTask(journal, started, gate));
    started.wait();
    // The worker is busy: one place in the queue is free.
    pool->appendTask(new NamedTask(journal, "first"));
    std::atomic<bool> gateFinishedWhenAdded{false};
    // Adds from a second thread, since this append has to block: done on the test's thread, it
    // would never reach the count_down that frees the worker.
    std::thread adder([&] {
        pool->appendTask(new NamedTask(journal, "second"));
        gateFinishedWhenAdded = GateTask::mFinished.load();
    });
    gate.count_down();
    adder.join();
    EXPECT_TRUE(gateFinishedWhenAdded.load()) << "the second task went into a full queue";
    pool->waitForTasksFinished();
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"gate", "first", "second"}));
    delete pool;
    EXPECT_EQ(journal.deleted.load(), 3);
}

// The single worker is held while A is appended and B prepended, so both are waiting when the gate
// opens and the journal shows the queue's order: B before A.
TEST_F(ThreadPoolTest, PrependedTasksRunFirst)
{
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 1, 4);
    Journal journal;
    std::latch started(1);
    std::latch gate(1);
    pool->appendTask(new GateTask(journal, started, gate));
    started.wait();
    pool->appendTask(new NamedTask(journal, "A"));
    pool->prependTask(new NamedTask(journal, "B"));
    gate.count_down();
    pool->waitForTasksFinished();
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"gate", "B", "A"}));
    delete pool;
}

// The gate task has already left the queue when clearTasks is called, so it is untouched and
// finishes normally, while A and B are deleted without running.
TEST_F(ThreadPoolTest, ClearDropsQueuedTasksOnly)
{
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 1, 4);
    Journal journal;
    std::latch started(1);
    std::latch gate(1);
    pool->appendTask(new GateTask(journal, started, gate));
    started.wait();
    pool->appendTask(new NamedTask(journal, "A"));
    pool->appendTask(new NamedTask(journal, "B"));
    pool->clearTasks();
    // Checked while the gate is still shut: the two deletions must be done when clearTasks
    // returns. The gate task then brings the count to 3.
    EXPECT_EQ(journal.deleted.load(), 2);
    gate.count_down();
    pool->waitForTasksFinished();
    EXPECT_EQ(journal.read(), std::vector<std::string>{"gate"});
    EXPECT_EQ(journal.deleted.load(), 3);
    // The places of the dropped tasks are free again.
    for (const char* name : {"C", "D", "E", "F"})
        pool->appendTask(new NamedTask(journal, name));
    pool->waitForTasksFinished();
    // One entry from the gate plus C, D, E and F makes 5; A and B never wrote theirs.
    EXPECT_EQ(journal.read().size(), 5u);
    delete pool;
}

TEST_F(ThreadPoolTest, NullTasksAreReportedAndNotQueued)
{
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 2, 2);
    // The same report is expected twice, once for the append and once for the prepend.
    ZelmTest::AssertRecorder::instance().expect("task\nError Message: Cannot add null-pointer task",
                                                "common/threading/threadpool", 2);
    pool->appendTask(nullptr);
    pool->prependTask(nullptr);
    // Nothing was queued: the wait returns once both workers are idle.
    pool->waitForTasksFinished();
    Journal journal;
    pool->appendTask(new NamedTask(journal, "after"));
    pool->waitForTasksFinished();
    EXPECT_EQ(journal.read(), std::vector<std::string>{"after"});
    delete pool;
}

// There is no wait before the delete, so tasks may still be queued or running then. The destructor
// must let them all run and delete each one; the counters are declared before the pool is created
// and outlive it.
TEST_F(ThreadPoolTest, DestructionRunsEveryQueuedTask)
{
    class CountingTask : public Task
    {
    public:
        CountingTask(std::atomic<int>& runs, std::atomic<int>& deaths) : mRuns(runs), mDeaths(deaths) {}
        ~CountingTask() override { ++mDeaths; }
        void run() override { ++mRuns; }
        std::atomic<int>& mRuns;
        std::atomic<int>& mDeaths;
    };
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 3, 8);
    // Far more tasks than the 8 places, so appendTask has to block and resume as the workers make
    // room.
    for (int i = 0; i < 200; ++i)
        pool->appendTask(new CountingTask(runs, deaths));
    delete pool;
    EXPECT_EQ(runs.load(), 200);
    EXPECT_EQ(deaths.load(), 200);
}

// Four adders compete for three places, mixing both ends of the queue: adder 0 prepends its first
// task, adder 1 appends its first. 4 times 250 gives the 1000 runs, so a lost or repeated task
// shows in the count.
TEST_F(ThreadPoolTest, ManyAddersAndWorkers)
{
    class CountingTask : public Task
    {
    public:
        explicit CountingTask(std::atomic<int>& runs) : mRuns(runs) {}
        void run() override { ++mRuns; }
        std::atomic<int>& mRuns;
    };
    std::atomic<int> runs{0};
    ThreadPool* pool = ThreadPool::createThreadPool(allocator(), 4, 3);
    std::vector<std::thread> adders;
    // The index is captured by value, because the loop changes it while the threads already run.
    for (int a = 0; a < 4; ++a)
        adders.emplace_back([&, a] {
            for (int i = 0; i < 250; ++i) {
                if ((i + a) % 2)
                    pool->appendTask(new CountingTask(runs));
                else
                    pool->prependTask(new CountingTask(runs));
            }
        });
    // The adders are joined before the wait, otherwise the pool could be idle for a moment with
    // tasks still to come.
    for (std::thread& adder : adders)
        adder.join();
    pool->waitForTasksFinished();
    EXPECT_EQ(runs.load(), 1000);
    delete pool;
}

} // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, Clang through __has_feature. The latter is
// tested in a nested #if, since a compiler without it could not parse the call.
#define ZELM_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELM_SANITIZED_BUILD 1
#endif
#endif

#if !defined(ZELM_SANITIZED_BUILD)
// The address space is capped just above what the process uses, so no thread stack fits.
bool capAddressSpace()
{
    // The first number in statm is the total virtual size in pages. If it cannot be read, pages
    // stays 0 and the function gives up instead of setting a cap below what is in use.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    if (pages == 0)
        return false;
    // With 10000 pages of 4096 bytes, used is 40960000 bytes and the cap 41222144, which leaves
    // 256 KiB for small allocations. The hard limit is lowered together with the soft one.
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit cap{used + 256 * 1024, used + 256 * 1024};
    return setrlimit(RLIMIT_AS, &cap) == 0;
}
#endif

TEST_F(ThreadPoolTest, APoolWithoutAnyWorkerIsNotHandedOut)
{
#if defined(ZELM_SANITIZED_BUILD)
    GTEST_SKIP() << "sanitizers reserve more address space than the cap leaves";
#else
    // A fresh process: a forked one would inherit the stacks that the threads of earlier tests
    // left in the C library's cache, and a new thread would take one of those in spite of the cap.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cap cannot be undone for the test process, so it is set in the child. Exit code 2 means
    // the cap could not be set, 1 that a pool came back or the last report was another one, and 0
    // that both checks held. _Exit leaves without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            if (!capAddressSpace())
                std::_Exit(2);
            ThreadPool* pool = ThreadPool::createThreadPool(Library::getTempAlloc(), 2, 4);
            const std::vector<ZelmTest::AssertReport> reports = ZelmTest::AssertRecorder::instance().reports();
            const bool reported =
                !reports.empty() &&
                reports.back().text == ZelmTest::reportText("Cannot create a thread pool: no worker thread could "
                                                            "be started",
                                                            "!pool->mWorkers.empty()");
            std::_Exit(pool == nullptr && reported ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
#endif
}

} // namespace

namespace {

// Takes a block from the worker's allocator, as tasks do.
class AllocatingTask : public Task
{
public:
    explicit AllocatingTask(std::atomic<int>& runs) : mRuns(runs) {}
    // The run counts even if alloc returns null, since the caller compares the runs with the tasks
    // queued, not with the blocks obtained.
    void run() override
    {
        if (void* block = mAllocator->alloc(48))
            mAllocator->free(block);
        ++mRuns;
    }
    std::atomic<int>& mRuns;
};

// Creates a pool, runs tasks on it and destroys it while allocations may fail. Every step
// either completes or throws the out-of-memory exception; destruction never throws.
void runPoolUnderPressure(const SharedPtr<Memory::Allocator>& allocator)
{
    ThreadPool* pool = nullptr;
    // Creation may fail in two ways: by the exception, which leaves pool null because the
    // assignment never happens, or by returning null when no worker could be started.
    if (ZelmTest::throwsOutOfMemory([&] { pool = ThreadPool::createThreadPool(allocator, 2, 2); }) || !pool)
        return;
    std::atomic<int> runs{0};
    int queued = 0;
    for (int i = 0; i < 4; ++i) {
        // The task comes from the ordinary heap, not from the allocator under pressure, so
        // creating it is not one of the allocations made to fail.
        auto* task = new AllocatingTask(runs);
        // Ownership passes to the pool only if appendTask returns. After an exception the task
        // still belongs to the caller, who deletes it and does not count it.
        if (ZelmTest::throwsOutOfMemory([&] { pool->appendTask(task); }))
            delete task;
        else
            ++queued;
    }
    pool->waitForTasksFinished();
    // Each accepted task must have run once, even if others were refused.
    EXPECT_EQ(runs.load(), queued);
    delete pool;
}

// The reports a pool may make while memory runs out; any other report fails the test.
void expectOnlyExhaustionReports()
{
    const std::vector<std::string> allowed = {
        ZelmTest::reportText("cannot create new thread", "mHandle != THREAD_INVALID_HANDLE"),
        ZelmTest::reportText("Cannot create semaphore", "mHandle"),
        ZelmTest::reportText("Cannot create a thread pool: no worker thread could be started",
                             "!pool->mWorkers.empty()"),
    };
    // A task's free-list allocator reports the chunk its parent could not give.
    const std::string chunkRefused = ZelmTest::reportText("Cannot allocate memory block of size: ", "header");
    for (const ZelmTest::AssertReport& report : ZelmTest::AssertRecorder::instance().reports()) {
        const bool known =
            std::find(allowed.begin(), allowed.end(), report.text) != allowed.end() ||
            (report.file == "common/memory/freelistallocator" && report.text.rfind(chunkRefused, 0) == 0);
        EXPECT_TRUE(known) << report.file << ":" << report.line << ": " << report.text;
    }
    // Empties the recorder so that the next pass judges only its own reports.
    ZelmTest::AssertRecorder::instance().clear();
}

// The allocation that fails moves over every allocation of creation, running and destruction,
// until a whole pass needs no more than are allowed; nothing of the pool outlives it.
TEST_F(ThreadPoolTest, ExhaustedPoolAllocatorLeavesNothingBehind)
{
    bool completed = false;
    // Pass 0 refuses the first allocation, pass 1 the second, and so on, so each failure point is
    // reached in turn.
    for (long successes = 0; !completed; ++successes) {
        SCOPED_TRACE(testing::Message() << successes << " allocations succeed");
        // The shared pointer owns the allocator; the raw pointer is kept for the tracking calls
        // and is valid until the end of the pass.
        auto* tracking = new ZelmTest::TrackingAllocator();
        SharedPtr<Memory::Allocator> allocator(tracking);
        tracking->failAfter(successes);
        runPoolUnderPressure(allocator);
        expectOnlyExhaustionReports();
        // Relies on sizes() listing refused requests too: if 5 are allowed and a sixth is asked
        // for, 6 <= 5 is false and the loop goes on. Otherwise pass 0 would compare 0 <= 0 and
        // stop at once.
        completed = static_cast<long>(tracking->sizes().size()) <= successes;
        EXPECT_EQ(tracking->live(), 0);
        // Bounds the loop should the number of allocations never settle.
        ASSERT_LT(successes, 10000);
    }
}

// Uses no fixture, because each pass starts the library on a fresh host callback and closes it
// again, which also shows what is still live after the close.
TEST(ThreadPoolMemory, ExhaustedHostCallbackLeavesNothingBehind)
{
    bool completed = false;
    for (long successes = 0; !completed; ++successes) {
        SCOPED_TRACE(testing::Message() << successes << " allocations succeed");
        auto* host = new ZelmTest::RecordingMemoryCallback();
        // Keeps the host alive to the end of the pass, so it can still be asked for its live
        // blocks after closeLibrary.
        SharedPtr<Callback::MemoryCallback> callback(host);
        Interface::initLibrary(callback);
        ASSERT_STREQ(Interface::getGlobalAllocator()->getName(), "Callback");
        // Taken after initLibrary, so the library's own blocks and allocations are not charged to
        // the pool.
        const std::size_t liveBefore = host->liveBlocks();
        const std::size_t allocsBefore = host->allocCount();
        host->failAfter(successes);
        runPoolUnderPressure(Interface::getGlobalAllocator());
        // Failing is switched off before the reports are checked and the library is closed, so
        // refusals fall only within the pool's life.
        host->failAfter(-1);
        expectOnlyExhaustionReports();
        // A refused allocation is not counted: fewer than allowed means none was refused.
        completed = static_cast<long>(host->allocCount() - allocsBefore) < successes;
        EXPECT_EQ(host->liveBlocks(), liveBefore);
        Interface::closeLibrary();
        // The pool's deletion joined its workers: nothing of them is left to come back later.
        EXPECT_EQ(host->liveBlocks(), 0u);
        ASSERT_LT(successes, 10000);
    }
}

} // namespace
