/*
 * Serves blocks from malloc and keeps the size of each live one, so a test can ask what is still
 * held. Two countdowns make alloc refuse on demand: one refuses until it is set again, the other
 * refuses once. One mutex guards the map, countdowns and counters.
 */
#include "support/recordingmemorycallback.h"

#include <cstdlib>

namespace ZelmTest {

void* RecordingMemoryCallback::alloc(std::uint32_t size)
{
    std::lock_guard<std::mutex> hold(mMutex);
    // The count stays at 0, so refusals last until the next failAfter; a negative count sets no
    // limit. After failAfter(2) two requests pass here and the third gets null.
    if (mSuccessesLeft == 0) {
        ++mRefused;
        return nullptr;
    }
    if (mSuccessesLeft > 0)
        --mSuccessesLeft;
    // Disarms itself: failOnce(1) passes one request and refuses the next, which has already used
    // up one of failAfter's successes.
    if (mFailOnceAfter == 0) {
        mFailOnceAfter = -1;
        ++mRefused;
        return nullptr;
    }
    if (mFailOnceAfter > 0)
        --mFailOnceAfter;
    // malloc(0) may return null, which would look like a failure.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    mLive[p] = size;
    mLiveBytes += size;
    ++mAllocs;
    return p;
}

void RecordingMemoryCallback::free(void* p)
{
    std::lock_guard<std::mutex> hold(mMutex);
    if (!p) {
        ++mNullFrees;
        return;
    }
    auto found = mLive.find(p);
    if (found != mLive.end()) {
        mLiveBytes -= found->second;
        mLive.erase(found);
    }
    ++mFrees;
    std::free(p);
}

void RecordingMemoryCallback::failAfter(long successes)
{
    std::lock_guard<std::mutex> hold(mMutex);
    mSuccessesLeft = successes;
}

void RecordingMemoryCallback::failOnce(long successes)
{
    std::lock_guard<std::mutex> hold(mMutex);
    mFailOnceAfter = successes;
}

std::size_t RecordingMemoryCallback::liveBlocks() const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mLive.size();
}

std::uint64_t RecordingMemoryCallback::liveBytes() const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mLiveBytes;
}

std::size_t RecordingMemoryCallback::refusedCount() const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mRefused;
}

std::size_t RecordingMemoryCallback::allocCount() const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mAllocs;
}

std::size_t RecordingMemoryCallback::freeCount() const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mFrees;
}

std::size_t RecordingMemoryCallback::nullFrees() const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mNullFrees;
}

bool RecordingMemoryCallback::owns(const void* p) const
{
    std::lock_guard<std::mutex> hold(mMutex);
    return mLive.count(p) != 0;
}

} // namespace ZelmTest
