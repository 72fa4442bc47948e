// Wall time and the performance counter over the kernel's monotonic clock.
#include "common/platform/time.h"

#include <time.h>

namespace ZELM::Common::Platform {

namespace {

std::int64_t monotonicNanoseconds()
{
    timespec now{};
    // CLOCK_MONOTONIC cannot fail for a valid timespec; it never jumps with the calendar.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The origin of wall time. Taken on first use, and forced at load below so that it lies at the
// process's start for a library linked into the program.
std::int64_t startNanoseconds()
{
    static const std::int64_t start = monotonicNanoseconds();
    return start;
}

const std::int64_t gStartAtLoad = startNanoseconds();

} // namespace

MilliSeconds Time::getGMTTime()
{
    return MilliSeconds(0);
}

MilliSeconds Time::getLocalTime()
{
    return MilliSeconds(0);
}

MicroSeconds Time::getPerformanceCount()
{
    // Whole nanoseconds divide exactly into microseconds: no fraction of a tick is dropped.
    return MicroSeconds(monotonicNanoseconds() / 1000);
}

MilliSeconds Time::getWallTime()
{
    (void)gStartAtLoad;
    const std::int64_t elapsed = monotonicNanoseconds() - startNanoseconds();
    return MilliSeconds(static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed / 1000000)));
}

} // namespace ZELM::Common::Platform
