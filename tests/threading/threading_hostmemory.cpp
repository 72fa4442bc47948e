// The threads part of the host-memory workload: a thread, the locks, and a pool whose tasks
// come from the host's heap.
#include <atomic>
#include <cstdlib>

#include "common/library.h"
#include "common/threading/mutex.h"
#include "common/threading/semaphore.h"
#include "common/threading/spinlock.h"
#include "common/threading/thread.h"
#include "common/threading/threadpool.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

namespace {

// The host's tasks come from its own heap too, so that only the library's allocations count.
class CountingTask : public Threading::Task
{
public:
    // Out of line: inlined, the pair reads to the compiler as malloc freed by operator delete.
    __attribute__((noinline)) static void* operator new(std::size_t size)
    {
        Uncounted host;
        return std::malloc(size);
    }
    __attribute__((noinline)) static void operator delete(void* p)
    {
        Uncounted host;
        std::free(p);
    }
    explicit CountingTask(std::atomic<int>& done) : mDone(done) {}
    void run() override
    {
        // A task allocates from the worker's own allocator.
        BasicString<char> text("task", mAllocator);
        text += BasicString<char>(" text", mAllocator);
        Container::Vector<int> numbers(mAllocator);
        for (int i = 0; i < 100; ++i)
            numbers.push_back(i);
        if (text.getLength() == 9 && numbers.size() == 100)
            mDone.fetch_add(1);
    }

private:
    std::atomic<int>& mDone;
};

int threadBody(void* parameter)
{
    auto* counter = static_cast<std::atomic<int>*>(parameter);
    BasicString<char> text("thread");
    counter->fetch_add(static_cast<int>(text.getLength()));
    return 7;
}

} // namespace

void workThreads(Outcome& outcome)
{
    std::atomic<int> counter{0};
    Threading::Thread thread(&threadBody, &counter, BasicString<char>("Counted"));
    outcome.threadResult = thread.join() + counter.load();
    thread.closeHandle();
    Threading::Thread self = Threading::Thread::getCurrentThread();
    (void)self.getPriority();
    Threading::Thread::sleep(1);

    Threading::Mutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();
    Threading::Semaphore semaphore(0);
    semaphore.release();
    semaphore.wait();
    Threading::SpinLock spin;
    spin.lock();
    spin.unlock();

    std::atomic<int> done{0};
    Threading::ThreadPool* pool = Threading::ThreadPool::createThreadPool(Library::getTempAlloc(), 3, 4);
    for (int i = 0; i < 20; ++i)
        pool->appendTask(new CountingTask(done));
    pool->prependTask(new CountingTask(done));
    pool->waitForTasksFinished();
    delete pool;
    outcome.tasksDone = done.load();
}

} // namespace ZelmTest::HostMemory
