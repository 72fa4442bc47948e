#include "common/platform/nativemutex.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "common/platform/platformmemory.h"

namespace ZELM::Common::Platform {

namespace {

// A robust mutex: the kernel hands it to the next locker with EOWNERDEAD when its owner
// ends. Recursion, the owner and its depth are kept beside it, so that an unlock by a thread
// that does not own it is refused before it reaches the kernel object.
struct KernelMutex
{
    pthread_mutex_t mutex;
    std::atomic<std::uint64_t> owner{0};
    std::atomic<unsigned int> depth{0};
};

std::atomic<std::uint64_t> gNextThreadSerial{1};
// Unlike addresses of thread-local data, a serial is never reused by a later thread, so a
// new thread cannot mistake itself for an owner that ended.
thread_local std::uint64_t tThreadSerial __attribute__((tls_model("initial-exec"))) = 0;

std::uint64_t currentSerial()
{
    if (tThreadSerial == 0)
        tThreadSerial = gNextThreadSerial.fetch_add(1, std::memory_order_relaxed);
    return tThreadSerial;
}

KernelMutex* mutexOf(void* handle)
{
    return static_cast<KernelMutex*>(handle);
}

void takeOwnership(KernelMutex* mutex)
{
    mutex->owner.store(currentSerial(), std::memory_order_relaxed);
    mutex->depth.store(1, std::memory_order_relaxed);
}

// The dead owner's lock count goes with it: the new owner holds the mutex once.
MutexWaitResult recoverAbandoned(KernelMutex* mutex)
{
    if (pthread_mutex_consistent(&mutex->mutex) != 0)
        return MUTEX_FAILED;
    takeOwnership(mutex);
    return MUTEX_ABANDONED;
}

bool ownedByCaller(KernelMutex* mutex)
{
    return mutex->owner.load(std::memory_order_relaxed) == currentSerial();
}

// What a pthread lock or trylock result means for the caller.
MutexWaitResult acquired(KernelMutex* mutex, int result)
{
    switch (result) {
    case 0:
        takeOwnership(mutex);
        return MUTEX_ACQUIRED;
    case EBUSY:
        return MUTEX_BUSY;
    case EOWNERDEAD:
        return recoverAbandoned(mutex);
    default:
        return MUTEX_FAILED;
    }
}

} // namespace

void* createMutex()
{
    auto* mutex = newPlatformObject<KernelMutex>();
    if (!mutex)
        return nullptr;
    pthread_mutexattr_t attributes;
    bool created = pthread_mutexattr_init(&attributes) == 0;
    if (created) {
        created = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(&mutex->mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    if (!created) {
        deletePlatformObject(mutex);
        return nullptr;
    }
    return mutex;
}

void destroyMutex(void* handle)
{
    if (!handle)
        return;
    KernelMutex* mutex = mutexOf(handle);
    // A robust mutex stays linked into its owner's list of held robust mutexes until it is
    // unlocked; freed while held, that list (walked again when the owner ends) would point
    // into freed memory.
    if (ownedByCaller(mutex)) {
        mutex->owner.store(0, std::memory_order_relaxed);
        mutex->depth.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex->mutex);
    }
    pthread_mutex_destroy(&mutex->mutex);
    deletePlatformObject(mutex);
}

namespace {
// Recursion is counted here; otherwise attempt (a blocking or a trying lock) decides.
MutexWaitResult takeMutex(void* handle, int (*attempt)(pthread_mutex_t*))
{
    KernelMutex* mutex = mutexOf(handle);
    if (!mutex)
        return MUTEX_FAILED;
    if (ownedByCaller(mutex)) {
        mutex->depth.fetch_add(1, std::memory_order_relaxed);
        return MUTEX_ACQUIRED;
    }
    return acquired(mutex, attempt(&mutex->mutex));
}
} // namespace

MutexWaitResult lockMutex(void* handle)
{
    return takeMutex(handle, &pthread_mutex_lock);
}

MutexWaitResult tryLockMutex(void* handle)
{
    return takeMutex(handle, &pthread_mutex_trylock);
}

bool unlockMutex(void* handle)
{
    KernelMutex* mutex = mutexOf(handle);
    if (!mutex || !ownedByCaller(mutex))
        return false;
    if (mutex->depth.fetch_sub(1, std::memory_order_relaxed) != 1)
        return true;
    mutex->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex->mutex);
    return true;
}

} // namespace ZELM::Common::Platform
