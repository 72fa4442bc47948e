// A fixed set of worker threads that run the host's tasks from a bounded queue. Each worker
// hands its tasks a private free-list allocator.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/threading/semaphore.h"
#include "common/threading/spinlock.h"
#include "common/threading/thread.h"
#include "common/threading/threaded.h"

namespace ZELM::Common::Threading {

class ThreadPool;

// A work item of the host. The pool owns a task from the moment it is queued and deletes it
// after running it, or unrun when clearTasks drops it.
class ZELM_COMMON_API Task
{
public:
    Task();
    virtual ~Task();
    virtual void run() = 0;

    // Written by the worker around run.
    bool mRunning;
    bool mFinished;
    // The running worker's own allocator: use it only on the worker's thread, inside run.
    SharedPtr<Memory::Allocator> mAllocator;
    ThreadPool* mThreadPool;
};

class Worker;

class ZELM_COMMON_API ThreadPool : public Memory::MemoryManaged
{
public:
    // A pool of workerCount workers (0: one per processor) with room for queueCapacity
    // waiting tasks (0: twice the workers), its workers already running. An allocator that
    // is not thread-safe is wrapped in a Memory::ThreadSafeAllocator. Null, after a report,
    // for an empty allocator or when no worker thread could start. Throws the out-of-memory
    // exception when the allocators give out, after freeing everything it made. The host
    // deletes the pool with delete.
    static ThreadPool* createThreadPool(const SharedPtr<Memory::Allocator>& allocator, unsigned int workerCount = 0,
                                        unsigned int queueCapacity = 0);

    // Runs every queued task, then stops and joins the workers. Never call from a task. Takes no
    // memory and throws nothing: each worker's stop signal was made when the worker started.
    ~ThreadPool() override;

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queue the task at the back or the front; block while the queue is full. A null task is
    // reported and not queued.
    void appendTask(Task* task);
    void prependTask(Task* task);
    // Deletes every queued task that no worker has taken yet; running tasks go on.
    void clearTasks();
    // Returns once the queue is empty and every worker is idle. Never call from a task.
    void waitForTasksFinished();

    unsigned int getWorkerCount() const { return static_cast<unsigned int>(mWorkers.size()); }
    std::uint32_t getQueueCapacity() const { return mQueueCapacity; }

    // For the workers: removes and returns the front entry (null is the stop signal).
    Task* takeTask();

private:
    friend class Worker;

    ThreadPool(std::uint32_t queueCapacity);
    void startWorkers(unsigned int workerCount);
    void queueTask(Task* task, bool first);

    SpinLock mQueueLock{4000};
    Container::List<Task*> mTaskQueue;
    Semaphore mTasksAvailable{0};
    std::uint32_t mQueueCapacity;
    Semaphore mFreeSlots;
    Container::Vector<Thread*> mThreads;
    Container::Vector<Worker*> mWorkers;
    // One null entry per started worker, spliced into the queue by the destructor.
    Container::List<Task*> mStopSignals;
};

// One worker of a pool: runs tasks from the pool's queue on its own thread.
class ZELM_COMMON_API Worker : public Threaded
{
public:
    Worker(ThreadPool* pool, const SharedPtr<Memory::Allocator>& allocator);
    ~Worker() override;

    std::int32_t run() override;

    // The allocator the worker's tasks receive.
    const SharedPtr<Memory::Allocator>& getAllocator() const { return mWorkerAllocator; }

private:
    friend class ThreadPool;

    ThreadPool* mPool;
    // Holds one unit exactly while the worker waits for work.
    Semaphore mIdle{0};
    SharedPtr<Memory::Allocator> mWorkerAllocator;
};

} // namespace ZELM::Common::Threading
