#include "common/platform/nativemutex.h"

#include <pthread.h>

#include "common/platform/platformmemory.h"
#include "common/platform/thread.h"

namespace ZELM::Common::Platform {

__thread ThreadMutexes tThreadMutexes __attribute__((tls_model("initial-exec"))) = {0, nullptr};

namespace {

// Identities are serials, never handed out twice: a thread that follows an ended one cannot
// pass for it, whatever the system reuses of the ended thread.
std::atomic<std::uint64_t> gLastThreadIdentity{0};

// Runs when a thread that has taken a mutex ends, pthread_exit and threads the library did not
// start included: what it still holds is released marked abandoned, and one sleeper of each is
// woken to take it.
void threadEnded(void*)
{
    NativeMutex* held = tThreadMutexes.newestHeld;
    tThreadMutexes.newestHeld = nullptr;
    // A mutex taken by a later exit hook of this thread arms the hook again.
    tThreadMutexes.identity = 0;
    while (held) {
        // Read before the release: the next owner chains the mutex anew.
        NativeMutex* next = held->nextHeld;
        held->owner.store(0, std::memory_order_relaxed);
        if (held->state.exchange(MUTEX_STATE_ABANDONED, std::memory_order_release) == MUTEX_STATE_CONTENDED)
            wakeMutexWaiter(held);
        held = next;
    }
}

struct ThreadEndKey
{
    pthread_key_t key{};
    bool created = false;
    ThreadEndKey() { created = pthread_key_create(&key, &threadEnded) == 0; }
};

ThreadEndKey& threadEndKey()
{
    static ThreadEndKey key;
    return key;
}

MutexWaitResult takenAs(NativeMutex* mutex, std::uint64_t self, std::uint32_t previousState)
{
    takeMutexOwnership(mutex, self);
    return previousState == MUTEX_STATE_ABANDONED ? MUTEX_ABANDONED : MUTEX_ACQUIRED;
}

} // namespace

std::uint64_t registerThreadIdentity()
{
    // Without the hook (no key, no memory for the thread's value) a thread that ends holding a
    // mutex leaves it held: the mutex still works for everything else.
    const ThreadEndKey& end = threadEndKey();
    if (end.created)
        pthread_setspecific(end.key, &tThreadMutexes);
    const std::uint64_t identity = gLastThreadIdentity.fetch_add(1, std::memory_order_relaxed) + 1;
    tThreadMutexes.identity = identity;
    return identity;
}

void* createMutex()
{
    return newPlatformObject<NativeMutex>();
}

void destroyMutex(void* handle)
{
    NativeMutex* mutex = nativeMutexOf(handle);
    if (!mutex)
        return;
    // Freed while its owner holds it, it must not stay in the owner's chain.
    const std::uint64_t self = tThreadMutexes.identity;
    if (self != 0 && mutex->owner.load(std::memory_order_relaxed) == self)
        leaveHeldChain(mutex);
    deletePlatformObject(mutex);
}

MutexWaitResult lockMutexContended(NativeMutex* mutex, std::uint64_t self)
{
    // No spinning first: threads that spin on a short hold only pull the word away from the owner,
    // which then takes the lock again itself while the spinners lose their time slices.
    // Already marked contended: sleep at once, without writing the word the owner needs.
    if (mutex->state.load(std::memory_order_relaxed) == MUTEX_STATE_CONTENDED)
        waitOnAddress(&mutex->state, MUTEX_STATE_CONTENDED);
    // Marked contended before each sleep, so that the owner's unlock wakes a sleeper; a thread
    // that takes the mutex this way keeps the mark, as other sleepers may remain.
    for (;;) {
        const std::uint32_t previous = mutex->state.exchange(MUTEX_STATE_CONTENDED, std::memory_order_acquire);
        if (previous == MUTEX_STATE_FREE || previous == MUTEX_STATE_ABANDONED)
            return takenAs(mutex, self, previous);
        waitOnAddress(&mutex->state, MUTEX_STATE_CONTENDED);
    }
}

MutexWaitResult tryLockMutexTaken(NativeMutex* mutex, std::uint64_t self)
{
    std::uint32_t expected = MUTEX_STATE_ABANDONED;
    if (mutex->state.compare_exchange_strong(expected, MUTEX_STATE_HELD, std::memory_order_acquire,
                                             std::memory_order_relaxed))
        return takenAs(mutex, self, MUTEX_STATE_ABANDONED);
    return MUTEX_BUSY;
}

void unchainHeldMutex(NativeMutex* mutex)
{
    for (NativeMutex* held = tThreadMutexes.newestHeld; held; held = held->nextHeld) {
        if (held->nextHeld == mutex) {
            held->nextHeld = mutex->nextHeld;
            return;
        }
    }
}

void wakeMutexWaiter(NativeMutex* mutex)
{
    wakeOneOnAddress(&mutex->state);
}

} // namespace ZELM::Common::Platform
