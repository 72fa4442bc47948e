#include "common/threading/mutex.h"

#include "common/debug/assert.h"
#include "common/platform/nativemutex.h"

namespace ZELM::Common::Threading {

Mutex::Mutex() : mHandle(Platform::createMutex())
{
    Z_ASSERT(mHandle, "Cannot create mutex");
}

Mutex::~Mutex()
{
    Platform::destroyMutex(mHandle);
}

void Mutex::lock()
{
    switch (Platform::lockMutex(mHandle)) {
    case Platform::MUTEX_ACQUIRED:
        return;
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

bool Mutex::tryLock()
{
    switch (Platform::tryLockMutex(mHandle)) {
    case Platform::MUTEX_ACQUIRED:
        return true;
    case Platform::MUTEX_BUSY:
        return false;
    case Platform::MUTEX_ABANDONED:
        // The caller was handed the mutex of an owner that ended; it is told false, so it
        // must not keep it.
        Platform::unlockMutex(mHandle);
        Z_REPORT("Lock on mutex failed");
        return false;
    default:
        Z_REPORT("Lock on mutex failed");
        return false;
    }
}

void Mutex::unlock()
{
    const bool res = Platform::unlockMutex(mHandle);
    Z_ASSERT(res, "Mutex is not owned, so it cannot be unlocked");
}

} // namespace ZELM::Common::Threading
