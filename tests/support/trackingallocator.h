// An allocator over malloc that records what it was asked for, for tests of allocators that
// sit on a parent.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/memory/allocator.h"

namespace ZelmTest {

class TrackingAllocator : public ZELM::Common::Memory::Allocator
{
public:
    explicit TrackingAllocator(std::vector<std::string>* events = nullptr, const char* name = "Tracking")
        : Allocator(name), mEvents(events)
    {
    }
    ~TrackingAllocator() override { note("destroyed " + std::string(getName())); }

    void* alloc(std::uint32_t size) override
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mSizes.push_back(size);
        if (mFailing || mSuccessesLeft == 0)
            return nullptr;
        if (mOneFailureIn >= 0 && mOneFailureIn-- == 0)
            return nullptr;
        if (mSuccessesLeft > 0)
            --mSuccessesLeft;
        void* p = std::aligned_alloc(16, (size + 15) / 16 * 16 + 16);
        ++mLive;
        return p;
    }
    void free(void* p) override
    {
        {
            std::lock_guard<std::mutex> hold(mMutex);
            ++mFrees;
            if (p)
                --mLive;
        }
        note("free by " + std::string(getName()));
        std::free(p);
    }

    std::vector<std::uint32_t> sizes() const
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mSizes;
    }
    long live() const { return mLive; }
    long frees() const { return mFrees; }
    void setFailing(bool failing) { mFailing = failing; }
    // Every allocation after the next `successes` ones returns null (negative: never fail).
    void failAfter(long successes)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mSuccessesLeft = successes;
    }

    // Only the allocation after the next `successes` ones returns null (negative: none).
    void failOnce(long successes)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mOneFailureIn = successes;
    }

private:
    void note(const std::string& event)
    {
        if (mEvents)
            mEvents->push_back(event);
    }

    mutable std::mutex mMutex;
    std::vector<std::string>* mEvents;
    std::vector<std::uint32_t> mSizes;
    long mLive = 0;
    long mFrees = 0;
    bool mFailing = false;
    long mSuccessesLeft = -1;
    long mOneFailureIn = -1;
};

} // namespace ZelmTest
