// A host memory callback that counts live blocks and bytes and can be told to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "common/callback/memorycallback.h"
#include "common/sharedptr.h"

namespace ZelmTest {

class RecordingMemoryCallback : public ZELM::Common::Callback::MemoryCallback
{
public:
    void* alloc(std::uint32_t size) override;
    void free(void* p) override;

    // Every allocation after the next `successes` ones returns null (negative: never fail).
    void failAfter(long successes);
    void setFailing(bool failing) { failAfter(failing ? 0 : -1); }
    // Only the allocation after the next `successes` ones returns null; later ones succeed again.
    void failOnce(long successes);

    std::size_t liveBlocks() const;
    std::uint64_t liveBytes() const;
    std::size_t allocCount() const;
    std::size_t freeCount() const;
    std::size_t nullFrees() const;
    // The allocations answered with null so far.
    std::size_t refusedCount() const;
    bool owns(const void* p) const;

private:
    mutable std::mutex mMutex;
    std::unordered_map<const void*, std::uint32_t> mLive;
    std::uint64_t mLiveBytes = 0;
    std::size_t mAllocs = 0;
    std::size_t mFrees = 0;
    std::size_t mNullFrees = 0;
    long mSuccessesLeft = -1;
    long mFailOnceAfter = -1;
    std::size_t mRefused = 0;
};

using MemoryCallbackPtr = ZELM::Common::SharedPtr<ZELM::Common::Callback::MemoryCallback>;

} // namespace ZelmTest
