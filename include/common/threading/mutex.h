// The recursive kernel mutex: its owner may lock it again, and it is released for other
// threads after as many unlocks as there were locks.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Threading {

// Failures are reported through the assert callback; only the construction throws.
class ZELM_COMMON_API Mutex
{
public:
    // A mutex that finds no memory is reported and ends in the out-of-memory exception: an
    // object must never be left to run unguarded behind a mutex that does not lock.
    Mutex();
    // The calling thread may destroy a mutex it still holds; no other thread may hold it.
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without a time limit. A previous owner that ended while holding the mutex is
    // reported; the caller then owns it.
    void lock();
    // True when the mutex was taken (or the caller holds it already); false when another
    // thread holds it. A mutex whose owner ended is reported, released again and answered
    // with false, so the caller never owns what it was told it did not get.
    bool tryLock();
    // Reported, and nothing changes, when the caller does not own the mutex.
    void unlock();

private:
    void* mHandle;
};

} // namespace ZELM::Common::Threading
