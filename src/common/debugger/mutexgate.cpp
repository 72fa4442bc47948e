/*
 * Holds a thread at a gate until another thread lets it through, one pass at a time. A thread
 * calling enterPublic occupies the gate and sleeps until allowOnePublicPass hands it a pass, and
 * the two confirm the handover through flags guarded by mStateMutex and signalled on mChanged. A
 * pass granted before anyone has arrived is remembered, so either side may come first. The thread
 * that called activate is never held, and an inactive gate lets callers straight through.
 */
#include "common/debugger/mutexgate.h"

#include "common/debug/assert.h"
#include "common/platform/thread.h"

namespace ZELM::Common::Debugger {

MutexGate::MutexGate() : mPublicCount(0), mActive(false) {}

MutexGate::~MutexGate() = default;

void MutexGate::activate()
{
    std::unique_lock<std::mutex> lock(mStateMutex);
    if (mActive.load()) {
        lock.unlock();
        Z_ASSERT_AS(false, "mActive == false", "Tried to activate MutexGate for second time");
        return;
    }
    mActive = true;
    mPendingPass = false;
    // Evaluated before mSecureThread is overwritten, since it compares against the thread of the
    // previous activation.
    const bool occupied = mOccupied && mSecureThread != Platform::currentThreadToken();
    mSecureThread = Platform::currentThreadToken();
    if (occupied) {
        lock.unlock();
        Z_REPORT("Public gate was already locked");
    }
}

void MutexGate::enterPublic()
{
    if (!mActive.load())
        return;
    std::unique_lock<std::mutex> lock(mStateMutex);
    // mActive is tested again because the gate may have been opened between the unlocked check and
    // taking the mutex.
    if (!mActive.load() || mSecureThread == Platform::currentThreadToken())
        return;
    // Uses up a pass granted ahead of arrival, so the caller goes on without ever occupying the
    // gate.
    if (mPendingPass) {
        mPendingPass = false;
        return;
    }
    if (mOccupied) {
        lock.unlock();
        Z_ASSERT_AS(false, "mPublicCount == 0", "Public gate is already occupied");
        lock.lock();
        mChanged.wait(lock, [this] { return !mOccupied; });
        // The gate may have been opened for good while this thread queued.
        if (!mActive.load())
            return;
    }
    mOccupied = true;
    mPublicCount = 1;
    mChanged.wait(lock, [this] { return mPassGiven; });
    mPassGiven = false;
    mOccupied = false;
    mPublicCount = 0;
    mPassDone = true;
    mChanged.notify_all();
}

// Needs mOccupied to be true, otherwise nobody would set mPassDone and the wait would not end. It
// returns once the waiter has cleared mOccupied inside enterPublic, so the caller may hold locks
// that the waiter takes only afterwards.
bool MutexGate::passOneLocked(std::unique_lock<std::mutex>& lock)
{
    mPassGiven = true;
    mPassDone = false;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mPassDone; });
    mPassDone = false;
    return true;
}

bool MutexGate::allowOnePublicPass()
{
    std::unique_lock<std::mutex> lock(mStateMutex);
    if (!mOccupied) {
        // At most one early pass is stored: a second call before a thread arrives is reported and
        // returns false.
        if (mActive.load() && !mPendingPass) {
            mPendingPass = true;
            return true;
        }
        lock.unlock();
        Z_REPORT("A public thread has to be waiting at the gate to allow a secure public pass");
        return false;
    }
    return passOneLocked(lock);
}

void MutexGate::deactivate()
{
    std::unique_lock<std::mutex> lock(mStateMutex);
    if (!mActive.load()) {
        lock.unlock();
        Z_ASSERT_AS(false, "mActive == true", "Tried to deactivate MutexGate that wasn't active");
        return;
    }
    mActive = false;
    mPendingPass = false;
    mChanged.notify_all();
}

void MutexGate::close()
{
    std::unique_lock<std::mutex> lock(mStateMutex);
    mActive = false;
    mPendingPass = false;
    // mActive is already false here, so queued threads that wake return instead of occupying the
    // gate again, and the loop can end.
    while (mOccupied)
        passOneLocked(lock);
    mChanged.notify_all();
}

} // namespace ZELM::Common::Debugger
