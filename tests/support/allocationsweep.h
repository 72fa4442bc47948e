// Runs a piece of work again and again with one allocation of a tracking allocator failing,
// to show that every failure ends in the library's out-of-memory exception (or whatever the
// work answers instead) and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/debug/exceptions.h"
#include "support/trackingallocator.h"

namespace ZelmTest {

// The allocations to fail among `total`: each of the first `dense`, then about `samples` more
// spread over the rest, the last one included, so a long run is covered end to end in bounded
// time.
inline std::vector<long> failurePoints(long total, long dense = 64, long samples = 192)
{
    std::vector<long> points;
    for (long n = 0; n < total && n < dense; ++n)
        points.push_back(n);
    if (total > dense) {
        const long stride = (total - dense) / samples + 1;
        for (long n = dense + stride / 2; n < total; n += stride)
            points.push_back(n);
        if (points.back() != total - 1)
            points.push_back(total - 1);
    }
    return points;
}

// A tracking allocator that can also fail one single allocation and serve the rest, for the
// faults that only show when what comes after the failure succeeds.
class OneFailureAllocator : public TrackingAllocator
{
public:
    OneFailureAllocator() : TrackingAllocator(nullptr, "OneFailure") {}
    void* alloc(std::uint32_t size) override
    {
        if (mFailIn >= 0 && mFailIn-- == 0)
            return nullptr;
        return TrackingAllocator::alloc(size);
    }
    // The allocation after the next `successes` ones fails, only that one (negative: none).
    void failOnly(long successes) { mFailIn = successes; }

private:
    long mFailIn = -1;
};

// Runs work once to set up what it keeps for good (caches, registries that grow), once more to
// count its allocations, then once per failure point with arm(n) making allocation n fail. Any
// exception other than the library's out-of-memory exception fails the test; after each run
// the allocator must hold as many live blocks as before it. Answers how many runs ended in the
// exception.
template <typename Arm, typename Work> int sweepFailures(TrackingAllocator& allocator, Arm arm, Work work, long dense)
{
    arm(-1);
    work();
    const long before = allocator.live();
    const std::size_t counted = allocator.sizes().size();
    work();
    const long total = static_cast<long>(allocator.sizes().size() - counted);
    EXPECT_EQ(allocator.live(), before) << "the run without failures leaves blocks behind";
    EXPECT_GT(total, 0) << "the work allocates nothing from this allocator";
    int thrown = 0;
    for (long n : failurePoints(total, dense)) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " fails");
        arm(n);
        try {
            work();
        } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
            delete exception;
            ++thrown;
        }
        arm(-1);
        EXPECT_EQ(allocator.live(), before) << "blocks left behind";
        if (allocator.live() != before || testing::Test::HasFatalFailure())
            break;
    }
    return thrown;
}

// Every allocation from n on fails.
template <typename Work> int sweepAllocationFailures(TrackingAllocator& allocator, Work work, long dense = 64)
{
    return sweepFailures(
        allocator, [&](long n) { allocator.failAfter(n); }, work, dense);
}

// Only allocation n fails.
template <typename Work> int sweepSingleFailures(OneFailureAllocator& allocator, Work work, long dense = 64)
{
    return sweepFailures(
        allocator, [&](long n) { allocator.failOnly(n); }, work, dense);
}

} // namespace ZelmTest
