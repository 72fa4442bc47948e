#include "common/threading/threadpool.h"

#include <algorithm>
#include <memory>

#include "common/debug/ratelimitedlog.h"
#include "common/debug/assert.h"
#include "common/memory/freelistallocator.h"
#include "common/memory/threadsafeallocator.h"
#include "common/platform/nativethread.h"

namespace ZELM::Common::Threading {

namespace {

// How often waitForTasksFinished looks at the queue again.
constexpr unsigned int QUEUE_POLL_MILLISECONDS = 100;

} // namespace

Task::Task() : mRunning(false), mFinished(false), mThreadPool(nullptr) {}

Task::~Task() = default;

ThreadPool* ThreadPool::createThreadPool(const SharedPtr<Memory::Allocator>& allocator, unsigned int workerCount,
                                         unsigned int queueCapacity)
{
    Z_ASSERT(allocator, "Cannot create a thread pool without an allocator");
    if (!allocator)
        return nullptr;
    SharedPtr<Memory::Allocator> poolAllocator = allocator;
    if (!allocator->isThreadSafe())
        poolAllocator = SharedPtr<Memory::Allocator>(new (allocator) Memory::ThreadSafeAllocator(allocator));

    const unsigned int workers = workerCount ? workerCount : Platform::processorCount();
    const std::uint32_t capacity = queueCapacity ? queueCapacity : 2 * workers;
    ThreadPool* pool = new (poolAllocator) ThreadPool(capacity);
    try {
        // A kernel semaphore fails only for want of memory, and the pool cannot run without one.
        if (!pool->mTasksAvailable.isValid() || !pool->mFreeSlots.isValid())
            Memory::throwOutOfMemory();
        pool->startWorkers(workers);
    } catch (...) {
        delete pool;
        throw;
    }
    // Without a worker, queued tasks would never run and waiting for them would never end.
    Z_ASSERT(!pool->mWorkers.empty(), "Cannot create a thread pool: no worker thread could be started");
    if (pool->mWorkers.empty()) {
        delete pool;
        return nullptr;
    }
    return pool;
}

ThreadPool::ThreadPool(std::uint32_t queueCapacity)
    : mTaskQueue(mAllocator), mQueueCapacity(queueCapacity),
      mFreeSlots(static_cast<int>(std::min<std::uint32_t>(queueCapacity, Semaphore::MAXIMUM_COUNT))),
      mThreads(mAllocator), mWorkers(mAllocator), mStopSignals(mAllocator)
{
}

void ThreadPool::startWorkers(unsigned int workerCount)
{
    mThreads.reserve(workerCount);
    mWorkers.reserve(workerCount);
    for (unsigned int i = 0; i < workerCount; ++i) {
        // Everything a worker needs, its stop signal included, is made before its thread
        // starts; until then the holders below free it all when an allocation throws.
        Container::List<Task*> stopSignal(mAllocator);
        stopSignal.push_back(nullptr);
        SharedPtr<Memory::Allocator> workerAllocator(new (mAllocator) Memory::FreeListAllocator(mAllocator));
        std::unique_ptr<Worker> worker(new (mAllocator) Worker(this, workerAllocator));
        if (!worker->mIdle.isValid())
            Memory::throwOutOfMemory();
        std::unique_ptr<Thread> thread(new (mAllocator)
                                           Thread(worker.get(), BasicString<char>("Worker", mAllocator), 0));
        if (thread->getHandle() == THREAD_INVALID_HANDLE) {
            // Already reported; a worker without a thread would never become idle, and
            // waiting for it would never end.
            break;
        }
        thread->setPriority(TPRIO_BELOW_NORMAL);
        // Room for both was reserved: nothing below allocates or throws.
        mWorkers.push_back(worker.release());
        mThreads.push_back(thread.release());
        mStopSignals.splice(mStopSignals.end(), stopSignal);
    }
}

ThreadPool::~ThreadPool()
{
    waitForTasksFinished();
    {
        ScopedLock<SpinLock> hold(mQueueLock);
        // The stop signals bypass the free places, and moving their entries takes no memory.
        mTaskQueue.splice(mTaskQueue.end(), mStopSignals);
        for (std::size_t i = 0; i < mThreads.size(); ++i)
            mTasksAvailable.release();
    }
    for (Thread* thread : mThreads) {
        thread->join();
        delete thread;
    }
    for (Worker* worker : mWorkers)
        delete worker;
}

void ThreadPool::appendTask(Task* task)
{
    queueTask(task, false);
}

void ThreadPool::prependTask(Task* task)
{
    queueTask(task, true);
}

void ThreadPool::queueTask(Task* task, bool first)
{
    Z_ASSERT(task, "Cannot add null-pointer task");
    if (!task)
        return;
    mFreeSlots.wait();
    try {
        ScopedLock<SpinLock> hold(mQueueLock);
        if (first)
            mTaskQueue.push_front(task);
        else
            mTaskQueue.push_back(task);
    } catch (...) {
        // Not queued: the task stays the caller's, and its place is free again.
        mFreeSlots.release();
        throw;
    }
    mTasksAvailable.release();
}

Task* ThreadPool::takeTask()
{
    Task* task = nullptr;
    bool taken = false;
    {
        ScopedLock<SpinLock> hold(mQueueLock);
        if (!mTaskQueue.empty()) {
            task = mTaskQueue.front();
            mTaskQueue.pop_front();
            taken = true;
        }
    }
    Z_ASSERT_AS(taken, "!mTaskQueue.empty()", "Task Queue is empty !");
    if (taken)
        mFreeSlots.release();
    return task;
}

void ThreadPool::clearTasks()
{
    // Entries whose unit a worker already took stay for that worker.
    unsigned int unclaimed = 0;
    while (mTasksAvailable.tryWait())
        ++unclaimed;
    for (unsigned int i = 0; i < unclaimed; ++i) {
        Task* task = nullptr;
        {
            ScopedLock<SpinLock> hold(mQueueLock);
            if (!mTaskQueue.empty()) {
                task = mTaskQueue.front();
                mTaskQueue.pop_front();
            }
        }
        // Deleted outside the lock: a task's destructor is the host's code.
        delete task;
        mFreeSlots.release();
    }
}

void ThreadPool::waitForTasksFinished()
{
    for (;;) {
        bool empty;
        {
            ScopedLock<SpinLock> hold(mQueueLock);
            empty = mTaskQueue.empty();
        }
        if (empty)
            break;
        Thread::sleep(QUEUE_POLL_MILLISECONDS);
    }
    for (Worker* worker : mWorkers) {
        worker->mIdle.wait();
        worker->mIdle.release();
    }
}

Worker::Worker(ThreadPool* pool, const SharedPtr<Memory::Allocator>& allocator)
    : mPool(pool), mWorkerAllocator(allocator)
{
}

Worker::~Worker() = default;

std::int32_t Worker::run()
{
    for (;;) {
        if (!mPool->mTasksAvailable.tryWait()) {
            mIdle.release();
            mPool->mTasksAvailable.wait();
            mIdle.wait();
        }
        Task* task = mPool->takeTask();
        if (!task)
            break;
        if (task->mAllocator.get() != mWorkerAllocator.get())
            task->mAllocator = mWorkerAllocator;
        task->mThreadPool = mPool;
        task->mFinished = false;
        task->mRunning = true;
        // A task that runs out of memory is given up, as any unit of work of a library thread;
        // whatever else it throws still ends the process.
        Debug::RateLimited::survivingOutOfMemory("A thread-pool task", [task] { task->run(); });
        task->mRunning = false;
        task->mFinished = true;
        delete task;
    }
    return 0;
}

} // namespace ZELM::Common::Threading
