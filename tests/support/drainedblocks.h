// Takes every block of one size that the library allocator can still give while the host's
// callback refuses, so that the next request of that size finds none: the way to make one
// small allocation (an empty string, a count block) fail behind the free list's caches.
#pragma once

#include <cstdint>
#include <vector>

#include "common/library.h"
#include "support/recordingmemorycallback.h"

namespace ZelmTest {

// The host refuses everything while this lives; the blocks go back when it goes.
class DrainedBlocks
{
public:
    DrainedBlocks(RecordingMemoryCallback& host, std::uint32_t size) : mHost(host)
    {
        mHost.failAfter(0);
        while (void* block = ZELM::Common::Library::getTempAlloc()->alloc(size))
            mBlocks.push_back(block);
    }
    ~DrainedBlocks()
    {
        for (void* block : mBlocks)
            ZELM::Common::Library::getTempAlloc()->free(block);
        mHost.failAfter(-1);
    }
    DrainedBlocks(const DrainedBlocks&) = delete;
    DrainedBlocks& operator=(const DrainedBlocks&) = delete;

private:
    RecordingMemoryCallback& mHost;
    std::vector<void*> mBlocks;
};

} // namespace ZelmTest
