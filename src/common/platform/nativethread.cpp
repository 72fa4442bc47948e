#include "common/platform/nativethread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "common/platform/platformmemory.h"

namespace ZELM::Common::Platform {

namespace {

// Small requests (the debugging server asks for 16000 bytes) were sized for 32-bit frames;
// a 64-bit build and the sanitizers need far more.
constexpr std::size_t STACK_FLOOR = 512 * 1024;
// Linux accepts thread names of 15 characters and the terminating zero.
constexpr std::size_t OS_NAME_LENGTH = 15;

// One thread as its handles see it. Owned jointly by the handle and the running thread, so
// a closed handle never pulls the record from under the thread, and an ended thread leaves
// its exit code for the handle. The thread is joinable: only the kernel knows when it has
// really gone (after its exit hooks and thread-local destructors, which still allocate and
// free), and a join is the one wait that ends then.
struct ThreadRecord
{
    std::atomic<int> references{2};
    std::mutex lock;
    std::condition_variable joinedSignal;
    pthread_t thread{};
    // The function has returned (or the thread left through exitCurrentThread).
    bool ended = false;
    bool started = false;
    // One waiter joins; the others wait for its answer.
    bool joining = false;
    bool joined = false;
    int exitCode = 0;
    int kernelId = 0;
    int priority = 0;
    ThreadFunction function = nullptr;
    void* parameter = nullptr;
    char name[OS_NAME_LENGTH + 1] = {};
};

// The value of the pseudo handle; no record lives at this address.
char gPseudoHandleTag;

thread_local ThreadRecord* tCurrentRecord = nullptr;
// Priority level of a thread this library did not start.
thread_local int tForeignPriority = 0;

void releaseRecord(ThreadRecord* record)
{
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        deletePlatformObject(record);
}

int niceValueOf(int priority)
{
    switch (priority) {
    case -15:
        return 19;
    case -2:
        return 10;
    case -1:
        return 5;
    case 1:
        return -5;
    case 2:
        return -10;
    case 15:
        return -20;
    default:
        return 0;
    }
}

bool isKnownPriority(int priority)
{
    switch (priority) {
    case -15:
    case -2:
    case -1:
    case 0:
    case 1:
    case 2:
    case 15:
        return true;
    default:
        return false;
    }
}

// The answer is ignored: raising the priority needs a privilege most processes lack.
void applyPriority(int kernelId, int priority)
{
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(kernelId), niceValueOf(priority));
}

// Marks the record ended also when the thread leaves through exitCurrentThread, which
// unwinds the stack.
struct EndOfThread
{
    ThreadRecord* record;
    ~EndOfThread()
    {
        {
            std::lock_guard<std::mutex> hold(record->lock);
            record->ended = true;
        }
        tCurrentRecord = nullptr;
        // Frees the record only when its handle was closed without a join: the thread then runs
        // on by itself, as a detached one.
        releaseRecord(record);
    }
};

extern "C" void* threadEntry(void* argument)
{
    auto* record = static_cast<ThreadRecord*>(argument);
    tCurrentRecord = record;
    pthread_setname_np(pthread_self(), record->name);
    {
        std::lock_guard<std::mutex> hold(record->lock);
        record->kernelId = static_cast<int>(gettid());
        record->started = true;
        if (record->priority != 0)
            applyPriority(record->kernelId, record->priority);
    }
    EndOfThread end{record};
    const int exitCode = record->function(record->parameter);
    std::lock_guard<std::mutex> hold(record->lock);
    record->exitCode = exitCode;
    return nullptr;
}

ThreadRecord* recordOf(void* handle)
{
    return static_cast<ThreadRecord*>(handle);
}

} // namespace

void* createThread(ThreadFunction function, void* parameter, const char* name, int stackSize)
{
    auto* record = newPlatformObject<ThreadRecord>();
    if (!record)
        return nullptr;
    record->function = function;
    record->parameter = parameter;
    if (name)
        std::strncpy(record->name, name, OS_NAME_LENGTH);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        deletePlatformObject(record);
        return nullptr;
    }
    if (stackSize > 0) {
        std::size_t size = static_cast<std::size_t>(stackSize);
        if (size < STACK_FLOOR)
            size = STACK_FLOOR;
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0)
            size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
                   static_cast<std::size_t>(page);
        pthread_attr_setstacksize(&attributes, size);
    }
    const int result = pthread_create(&record->thread, &attributes, &threadEntry, record);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        deletePlatformObject(record);
        return nullptr;
    }
    return record;
}

void* currentThreadPseudoHandle()
{
    return &gPseudoHandleTag;
}

bool isPseudoThreadHandle(const void* handle)
{
    return handle == &gPseudoHandleTag;
}

bool waitForThread(void* handle, int* exitCode)
{
    if (!handle || isPseudoThreadHandle(handle))
        return false;
    ThreadRecord* record = recordOf(handle);
    if (record == tCurrentRecord)
        return false;
    std::unique_lock<std::mutex> hold(record->lock);
    record->joinedSignal.wait(hold, [record] { return !record->joining; });
    if (!record->joined) {
        record->joining = true;
        hold.unlock();
        const bool joined = pthread_join(record->thread, nullptr) == 0;
        hold.lock();
        record->joining = false;
        record->joined = joined;
        // Under the lock: another waiter that sees the join done may close the handle and free
        // the record as soon as the lock is let go.
        record->joinedSignal.notify_all();
    }
    if (record->joined && exitCode)
        *exitCode = record->exitCode;
    return record->joined;
}

void closeThreadHandle(void* handle)
{
    if (!handle || isPseudoThreadHandle(handle))
        return;
    ThreadRecord* record = recordOf(handle);
    {
        std::unique_lock<std::mutex> hold(record->lock);
        // A join under way finishes first: the record must outlive it.
        record->joinedSignal.wait(hold, [record] { return !record->joining; });
        // Never joined: it runs on by itself and the system takes it back when it ends.
        if (!record->joined)
            pthread_detach(record->thread);
    }
    releaseRecord(record);
}

void exitCurrentThread(int exitCode)
{
    if (ThreadRecord* record = tCurrentRecord) {
        std::lock_guard<std::mutex> hold(record->lock);
        record->exitCode = exitCode;
    }
    pthread_exit(nullptr);
}

void sleepMilliseconds(unsigned int milliseconds)
{
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

int currentThreadId()
{
    return static_cast<int>(gettid());
}

bool setThreadPriority(void* handle, int priority)
{
    if (!handle || !isKnownPriority(priority))
        return false;
    ThreadRecord* record = isPseudoThreadHandle(handle) ? tCurrentRecord : recordOf(handle);
    if (!record) {
        tForeignPriority = priority;
        applyPriority(currentThreadId(), priority);
        return true;
    }
    std::lock_guard<std::mutex> hold(record->lock);
    record->priority = priority;
    // Before the thread starts it applies the level itself; after it ended its id may be reused.
    if (record->started && !record->ended)
        applyPriority(record->kernelId, priority);
    return true;
}

int getThreadPriority(void* handle)
{
    if (!handle)
        return 0;
    ThreadRecord* record = isPseudoThreadHandle(handle) ? tCurrentRecord : recordOf(handle);
    if (!record)
        return tForeignPriority;
    std::lock_guard<std::mutex> hold(record->lock);
    return record->priority;
}

unsigned int processorCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned int>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned int>(online) : 1u;
}

} // namespace ZELM::Common::Platform
