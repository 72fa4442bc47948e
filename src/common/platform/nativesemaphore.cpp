/*
 * Counts units under a mutex and lets threads sleep on a condition variable until one is there. A
 * handle is the address of a KernelSemaphore, made by createSemaphore and given back to
 * destroySemaphore. Waits take a unit and releases add one, both under the same lock, so the count
 * stays between 0 and the maximum.
 */
#include "common/platform/nativesemaphore.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "common/platform/platformmemory.h"

namespace ZELM::Common::Platform {

namespace {

struct KernelSemaphore
{
    std::mutex lock;
    std::condition_variable available;
    int count = 0;
    int maximum = 0;
    // Threads blocked in wait; a release with nobody waiting skips the wake-up.
    int waiters = 0;
};

KernelSemaphore* semaphoreOf(void* handle)
{
    return static_cast<KernelSemaphore*>(handle);
}

} // namespace

void* createSemaphore(int initialCount, int maximumCount)
{
    // Rejected before anything is allocated, so a refusal leaves nothing to free.
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return nullptr;
    auto* semaphore = newPlatformObject<KernelSemaphore>();
    if (!semaphore)
        return nullptr;
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    return semaphore;
}

void destroySemaphore(void* handle)
{
    deletePlatformObject(semaphoreOf(handle));
}

bool waitSemaphore(void* handle)
{
    KernelSemaphore* semaphore = semaphoreOf(handle);
    if (!semaphore)
        return false;
    std::unique_lock<std::mutex> hold(semaphore->lock);
    ++semaphore->waiters;
    // The count is tested again after each wake-up, since a wake-up may be spurious or
    // tryWaitSemaphore may have taken the unit first.
    semaphore->available.wait(hold, [semaphore] { return semaphore->count > 0; });
    --semaphore->waiters;
    --semaphore->count;
    return true;
}

bool tryWaitSemaphore(void* handle)
{
    KernelSemaphore* semaphore = semaphoreOf(handle);
    if (!semaphore)
        return false;
    std::lock_guard<std::mutex> hold(semaphore->lock);
    if (semaphore->count == 0)
        return false;
    --semaphore->count;
    return true;
}

bool releaseSemaphore(void* handle)
{
    KernelSemaphore* semaphore = semaphoreOf(handle);
    if (!semaphore)
        return false;
    bool wake;
    {
        std::lock_guard<std::mutex> hold(semaphore->lock);
        // With a maximum of 1 and a count of 0, the first release gives 1 and a second one is
        // refused.
        if (semaphore->count >= semaphore->maximum)
            return false;
        ++semaphore->count;
        // Read under the lock: a waiter registers before it tests the count, so it either sees the
        // new unit or is seen here.
        wake = semaphore->waiters > 0;
    }
    if (wake)
        semaphore->available.notify_one();
    return true;
}

} // namespace ZELM::Common::Platform
