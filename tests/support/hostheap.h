// The host's own heap as a memory callback, and the count of the allocations the process makes
// on its default heap meanwhile: with a host memory callback, every byte the library takes must
// come from the callback. The count lives in hostheap.cpp, which the host-memory test binaries
// link (it replaces the process's malloc family).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/callback/memorycallback.h"

namespace ZelmTest {

// While one lives, the calling thread's allocations are the host's own (its callback, the
// test's checks) and are not counted.
class Uncounted
{
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;
};

// Starts counting from zero, after making sure the counter sees this binary's own allocations:
// without that a count of 0 proves nothing.
bool startCounting();
void stopCounting();
// Marks where the workload's next area starts, so that each allocation is listed under its area.
void inArea(const char* name);
// The counted allocations that were the library's, each listed with its area and frames; the
// totals are printed per area.
int countLibraryHits(std::string& listing);

// The host's heap, counting its allocations and the blocks still live.
class HostHeap : public ZELM::Common::Callback::MemoryCallback
{
public:
    void* alloc(std::uint32_t size) override
    {
        Uncounted host;
        mAllocs.fetch_add(1, std::memory_order_relaxed);
        void* p = std::malloc(size);
        if (p)
            mLive.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    void free(void* p) override
    {
        Uncounted host;
        if (p)
            mLive.fetch_sub(1, std::memory_order_relaxed);
        std::free(p);
    }
    std::atomic<long> mAllocs{0};
    std::atomic<long> mLive{0};
};

// The checks each host-memory test ends with, once counting stopped: the host's heap served the
// library, and the default heap served it nothing (each allocation listed when it did).
inline void expectNothingFromTheDefaultHeap(const HostHeap& host)
{
    EXPECT_GT(host.mAllocs.load(), 0);
    std::string listing;
    EXPECT_EQ(countLibraryHits(listing), 0) << listing;
}

} // namespace ZelmTest
