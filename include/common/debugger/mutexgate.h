// A gate at which a secure thread holds public threads and lets them through one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/export.h"

namespace ZELM::Common::Debugger {

// The thread that calls activate becomes the secure thread; only it passes, deactivates and
// closes. A pass given while no public thread waits yet is remembered for the next one to
// arrive, so a thread that is released before it reaches the gate does not wait forever.
class ZELM_COMMON_API MutexGate
{
public:
    MutexGate();
    ~MutexGate();

    MutexGate(const MutexGate&) = delete;
    MutexGate& operator=(const MutexGate&) = delete;

    bool isActivated() const { return mActive.load(); }
    // 1 while a public thread waits at the gate for its pass.
    std::uint32_t getPublicCount() const { return mPublicCount.load(); }
    void activate();
    // Returns at once on an inactive gate, and for the secure thread itself; otherwise waits
    // for a pass.
    void enterPublic();
    // Returns once exactly one waiting thread is through and the gate is closed again (if
    // active). With none waiting the pass is remembered; a second pass given before any thread
    // came is reported and refused (false).
    bool allowOnePublicPass();
    // A thread still waiting keeps waiting for one more pass; the gate then stays open.
    void deactivate();
    // Lets every waiting thread through and leaves the gate inactive.
    void close();

private:
    bool passOneLocked(std::unique_lock<std::mutex>& lock);

    std::atomic<std::uint32_t> mPublicCount;
    std::atomic<bool> mActive;
    std::mutex mStateMutex;
    std::condition_variable mChanged;
    // A thread stands at the gate (counted in mPublicCount) and waits for its pass.
    bool mOccupied = false;
    bool mPassGiven = false;
    bool mPassDone = false;
    bool mPendingPass = false;
    std::uintptr_t mSecureThread = 0;
};

} // namespace ZELM::Common::Debugger
