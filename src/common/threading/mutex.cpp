#include "common/threading/mutex.h"

#include "common/debug/assert.h"
#include "common/memory/allocator.h"
#include "common/platform/nativemutex.h"

namespace ZELM::Common::Threading {

Mutex::Mutex() : mHandle(Platform::createMutex())
{
    Z_ASSERT(mHandle, "Cannot create mutex");
    // The platform's mutex fails only for want of memory.
    if (!mHandle)
        Memory::throwOutOfMemory();
}

Mutex::~Mutex()
{
    Platform::destroyMutex(mHandle);
}

namespace {

// The reports stay out of the lock paths, which then need no frame of their own.
[[gnu::cold, gnu::noinline]] void reportLock(Platform::MutexWaitResult result)
{
    switch (result) {
    case Platform::MUTEX_ABANDONED:
        Z_REPORT("Previously owning thread of the mutex has been destroyed before he could unlock the mutex");
        return;
    case Platform::MUTEX_FAILED:
        Z_REPORT("Lock on a mutex failed");
        return;
    default:
        Z_REPORT("Lock failed");
        return;
    }
}

[[gnu::cold, gnu::noinline]] bool refuseTryLock(void* handle, Platform::MutexWaitResult result)
{
    // The caller was handed the mutex of an owner that ended; it is told false, so it must not
    // keep it.
    if (result == Platform::MUTEX_ABANDONED)
        Platform::unlockMutex(handle);
    Z_REPORT("Lock on mutex failed");
    return false;
}

[[gnu::cold, gnu::noinline]] void reportUnlock()
{
    Z_ASSERT_AS(false, "res", "Mutex is not owned, so it cannot be unlocked");
}

} // namespace

void Mutex::lock()
{
    const Platform::MutexWaitResult result = Platform::lockMutex(mHandle);
    if (result != Platform::MUTEX_ACQUIRED)
        reportLock(result);
}

bool Mutex::tryLock()
{
    const Platform::MutexWaitResult result = Platform::tryLockMutex(mHandle);
    if (result == Platform::MUTEX_ACQUIRED)
        return true;
    if (result == Platform::MUTEX_BUSY)
        return false;
    return refuseTryLock(mHandle, result);
}

void Mutex::unlock()
{
    if (!Platform::unlockMutex(mHandle))
        reportUnlock();
}

} // namespace ZELM::Common::Threading
