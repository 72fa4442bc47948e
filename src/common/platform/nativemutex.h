// A recursive kernel mutex that knows its owner and notices an owner that ended while
// holding it.
#pragma once

namespace ZELM::Common::Platform {

enum MutexWaitResult
{
    MUTEX_ACQUIRED,
    // The previous owner ended without unlocking; the caller now owns the mutex.
    MUTEX_ABANDONED,
    // Held by another thread (only a try-lock answers this).
    MUTEX_BUSY,
    MUTEX_FAILED
};

// Null when the mutex could not be created.
void* createMutex();
void destroyMutex(void* mutex);
MutexWaitResult lockMutex(void* mutex);
MutexWaitResult tryLockMutex(void* mutex);
// False, changing nothing, when the caller does not own the mutex.
bool unlockMutex(void* mutex);

} // namespace ZELM::Common::Platform
