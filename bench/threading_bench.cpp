// Locks, a thread's start and join, the thread pool and exception creation, each beside a
// standard peer on the same work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/debug/exceptions.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/threading/mutex.h"
#include "common/threading/spinlock.h"
#include "common/threading/thread.h"
#include "common/threading/threadpool.h"

using namespace ZELM::Common;

namespace {

// The counter is a plain long and relies on the lock alone: with several threads, an increment
// outside the lock would be a data race.
template <typename Lock> void lockUnlock(benchmark::State& state, Lock& lock, long& counter)
{
    for (auto _ : state) {
        lock.lock();
        ++counter;
        lock.unlock();
    }
}

// The benchmark library runs the function once in each of its threads, so the locks and counters
// have to be globals for the threads to contend for them. Each lock has its own counter.
Threading::SpinLock gSpinLock;
Threading::Mutex gMutex;
std::mutex gStdMutex;
long gSpinCounter = 0;
long gMutexCounter = 0;
long gStdCounter = 0;

void BM_SpinLock_Ours(benchmark::State& state)
{
    lockUnlock(state, gSpinLock, gSpinCounter);
}
void BM_Mutex_Ours(benchmark::State& state)
{
    lockUnlock(state, gMutex, gMutexCounter);
}
void BM_Mutex_Std(benchmark::State& state)
{
    lockUnlock(state, gStdMutex, gStdCounter);
}
// One thread measures the uncontended cost, eight the contended one. Wall time is used because a
// thread that sleeps while waiting uses hardly any CPU time.
BENCHMARK(BM_SpinLock_Ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Mutex_Ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Mutex_Std)->Threads(1)->Threads(8)->UseRealTime();

constexpr int TASKS = 100000;

// Counts the latch down once when run. It keeps only a reference, so the latch must outlive the
// run of each task that refers to it.
class EmptyTask : public Threading::Task
{
public:
    explicit EmptyTask(std::latch& done) : mDone(done) {}
    void run() override { mDone.count_down(); }

private:
    std::latch& mDone;
};

// capacity 0 is the pool's default (twice the workers).
void BM_ThreadPool_EmptyTasks_Ours(benchmark::State& state)
{
    Threading::ThreadPool* pool =
        Threading::ThreadPool::createThreadPool(Library::getTempAlloc(), 0, static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) {
        std::latch done(TASKS);
        for (int i = 0; i < TASKS; ++i)
            pool->appendTask(new EmptyTask(done));
        // Returns once all 100,000 tasks have counted down, so an iteration covers running the
        // tasks and not just queueing them.
        done.wait();
    }
    delete pool;
    state.SetItemsProcessed(state.iterations() * TASKS);
}
BENCHMARK(BM_ThreadPool_EmptyTasks_Ours)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// One std::thread per core over a shared, unbounded queue guarded by a mutex and a condition.
class StdPool
{
public:
    StdPool()
    {
        // hardware_concurrency() may return 0 when the number is unknown. Without the lower bound
        // of one there would be no worker, and the benchmark would wait on its latch forever.
        const unsigned int workers = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned int i = 0; i < workers; ++i)
            mThreads.emplace_back([this] { work(); });
    }
    ~StdPool()
    {
        {
            // The flag changes under the lock so that no worker can test the condition, miss the
            // change and then sleep through the notification.
            std::lock_guard<std::mutex> hold(mLock);
            mStopping = true;
        }
        // Every worker has to wake up and leave, so one notification would not do. The joins then
        // keep the queue and the lock alive until the last worker is done with them.
        mAvailable.notify_all();
        for (std::thread& thread : mThreads)
            thread.join();
    }
    // Takes over the task: a worker deletes it after running it. Notifying after the lock is
    // released spares the woken worker from blocking on it at once.
    void push(Threading::Task* task)
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mQueue.push_back(task);
        }
        mAvailable.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            Threading::Task* task;
            {
                std::unique_lock<std::mutex> hold(mLock);
                // The condition is tested again after each wake-up, which covers spurious ones and
                // tasks that another worker took first.
                mAvailable.wait(hold, [this] { return mStopping || !mQueue.empty(); });
                // Reached with an empty queue only when the pool is stopping. Tasks still queued
                // at that point are run before the workers leave.
                if (mQueue.empty())
                    return;
                task = mQueue.front();
                mQueue.pop_front();
            }
            // Run outside the lock, so that other workers can fetch tasks meanwhile.
            task->run();
            delete task;
        }
    }

    std::mutex mLock;
    std::condition_variable mAvailable;
    std::deque<Threading::Task*> mQueue;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

void BM_ThreadPool_EmptyTasks_Std(benchmark::State& state)
{
    StdPool pool;
    for (auto _ : state) {
        std::latch done(TASKS);
        for (int i = 0; i < TASKS; ++i)
            pool.push(new EmptyTask(done));
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * TASKS);
}
BENCHMARK(BM_ThreadPool_EmptyTasks_Std)->UseRealTime()->Unit(benchmark::kMillisecond);

int returnZero(void*)
{
    return 0;
}

// A thread's whole life: start, run an empty function, join (which waits for the thread's very
// end), and close.
void BM_Thread_StartJoin_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        Threading::Thread thread(&returnZero, nullptr, BasicString<char>("Bench"));
        benchmark::DoNotOptimize(thread.join());
    }
}
BENCHMARK(BM_Thread_StartJoin_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Thread_StartJoin_Std(benchmark::State& state)
{
    int result = -1;
    for (auto _ : state) {
        std::thread thread([&result] { result = returnZero(nullptr); });
        // Destroying a std::thread that is still joinable ends the program. The join also makes
        // the write to result visible here.
        thread.join();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Thread_StartJoin_Std)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Creation includes the stack capture with symbol look-up.
void BM_Exception_Create_Ours(benchmark::State& state)
{
    const BasicString<char> message("state");
    for (auto _ : state) {
        Exceptions::Exception* e = new Exceptions::InvalidStateException(message);
        benchmark::DoNotOptimize(e);
        delete e;
    }
}
BENCHMARK(BM_Exception_Create_Ours)->Unit(benchmark::kMicrosecond);

void BM_Exception_ThrowCatch_Ours(benchmark::State& state)
{
    const BasicString<char> message("state");
    for (auto _ : state) {
        try {
            // Throws a pointer to a heap object, so the handler catches the base class pointer and
            // has to delete it; otherwise each iteration would leak one exception.
            Exceptions::throwException<Exceptions::InvalidStateException>(message);
        } catch (Exceptions::Exception* e) {
            delete e;
        }
    }
}
BENCHMARK(BM_Exception_ThrowCatch_Ours)->Unit(benchmark::kMicrosecond);

// The standard exception carries no call stack: the gap is the price of the capture.
void BM_Exception_ThrowCatch_Std(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            // Thrown by value and caught by reference: the language runtime frees the object when
            // the handler ends.
            throw std::runtime_error("state");
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(BM_Exception_ThrowCatch_Std)->Unit(benchmark::kMicrosecond);

} // namespace
