// A recursive mutex over one futex word that records its owner thread. A thread that ends while
// holding mutexes releases them marked as abandoned, and the next thread to take one learns it.
#pragma once

#include <atomic>
#include <cstdint>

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

struct NativeMutex
{
    // One of the MUTEX_STATE values.
    std::atomic<std::uint32_t> state{0};
    // The owner's lock count; only the owner touches it.
    std::uint32_t depth = 0;
    // The owner's thread identity; 0 while free, and for a moment after a thread took the state.
    std::atomic<std::uint64_t> owner{0};
    // The next older mutex that the owner holds: each thread keeps the mutexes it holds in a
    // chain, which it releases as abandoned when it ends.
    NativeMutex* nextHeld = nullptr;
};

constexpr std::uint32_t MUTEX_STATE_FREE = 0;
constexpr std::uint32_t MUTEX_STATE_HELD = 1;
// Held, and a thread may sleep on it: the unlock wakes one.
constexpr std::uint32_t MUTEX_STATE_CONTENDED = 2;
// Free, left by an owner that ended holding it.
constexpr std::uint32_t MUTEX_STATE_ABANDONED = 3;

struct ThreadMutexes
{
    // The thread's identity, 0 until it first takes a mutex; never 0 once given, and never that
    // of another thread, living or ended.
    std::uint64_t identity;
    // The newest mutex the thread holds, the head of its chain.
    NativeMutex* newestHeld;
};
extern __thread ThreadMutexes tThreadMutexes __attribute__((tls_model("initial-exec")));
std::uint64_t registerThreadIdentity();

inline std::uint64_t threadIdentity()
{
    const std::uint64_t self = tThreadMutexes.identity;
    return self != 0 ? self : registerThreadIdentity();
}

// Null when the mutex could not be created.
void* createMutex();
// A mutex that the caller holds leaves its chain first.
void destroyMutex(void* mutex);

// Waits for a mutex held by another thread, or takes one left abandoned.
MutexWaitResult lockMutexContended(NativeMutex* mutex, std::uint64_t self);
// Busy, or an abandoned mutex taken.
MutexWaitResult tryLockMutexTaken(NativeMutex* mutex, std::uint64_t self);
// Takes a mutex out of the caller's chain below its head.
void unchainHeldMutex(NativeMutex* mutex);
void wakeMutexWaiter(NativeMutex* mutex);

inline NativeMutex* nativeMutexOf(void* handle)
{
    return static_cast<NativeMutex*>(handle);
}

inline void takeMutexOwnership(NativeMutex* mutex, std::uint64_t self)
{
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->depth = 1;
    mutex->nextHeld = tThreadMutexes.newestHeld;
    tThreadMutexes.newestHeld = mutex;
}

// Recursion and a free mutex are handled here; a mutex that another thread holds, or that was left
// abandoned, goes to whenTaken (a wait, or a try-lock's answer).
template <MutexWaitResult (*whenTaken)(NativeMutex*, std::uint64_t)> inline MutexWaitResult takeMutex(void* handle)
{
    NativeMutex* mutex = nativeMutexOf(handle);
    if (!mutex)
        return MUTEX_FAILED;
    const std::uint64_t self = threadIdentity();
    // Only this thread ever writes its own identity here, so a relaxed read of it is exact.
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        ++mutex->depth;
        return MUTEX_ACQUIRED;
    }
    std::uint32_t expected = MUTEX_STATE_FREE;
    if (!mutex->state.compare_exchange_strong(expected, MUTEX_STATE_HELD, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        return whenTaken(mutex, self);
    takeMutexOwnership(mutex, self);
    return MUTEX_ACQUIRED;
}

inline MutexWaitResult lockMutex(void* handle)
{
    return takeMutex<&lockMutexContended>(handle);
}

inline MutexWaitResult tryLockMutex(void* handle)
{
    return takeMutex<&tryLockMutexTaken>(handle);
}

// False, changing nothing, when the caller does not own the mutex.
// Takes a mutex the caller holds out of the caller's chain.
inline void leaveHeldChain(NativeMutex* mutex)
{
    if (tThreadMutexes.newestHeld == mutex)
        tThreadMutexes.newestHeld = mutex->nextHeld;
    else
        unchainHeldMutex(mutex);
}

inline bool unlockMutex(void* handle)
{
    NativeMutex* mutex = nativeMutexOf(handle);
    if (!mutex)
        return false;
    const std::uint64_t self = tThreadMutexes.identity;
    if (self == 0 || mutex->owner.load(std::memory_order_relaxed) != self)
        return false;
    if (--mutex->depth != 0)
        return true;
    leaveHeldChain(mutex);
    mutex->owner.store(0, std::memory_order_relaxed);
    // Nothing of the mutex is touched after the release but the address handed to the kernel.
    if (mutex->state.exchange(MUTEX_STATE_FREE, std::memory_order_release) == MUTEX_STATE_CONTENDED)
        wakeMutexWaiter(mutex);
    return true;
}

} // namespace ZELM::Common::Platform
