// Time values and the clocks behind wall time and the performance counter.
#pragma once

#include <compare>
#include <cstdint>

#include "common/export.h"

namespace ZELM::Common::Platform {

// A count of milliseconds: wall time, game time and time-outs. Wraps after 2^32 ms (about 49.7 days).
struct MilliSeconds
{
    constexpr MilliSeconds() = default;
    constexpr explicit MilliSeconds(std::uint32_t value) : mValue(value) {}
    constexpr auto operator<=>(const MilliSeconds&) const = default;

    std::uint32_t mValue = 0;
};

// A signed count of microseconds: the performance counter and select time-outs.
struct MicroSeconds
{
    constexpr MicroSeconds() = default;
    constexpr explicit MicroSeconds(std::int64_t value) : mValue(value) {}
    constexpr auto operator<=>(const MicroSeconds&) const = default;

    std::int64_t mValue = 0;
};

class ZELM_COMMON_API Time
{
public:
    // Always 0: the library keeps no calendar time.
    static MilliSeconds getGMTTime();
    // Always 0: the library keeps no calendar time.
    static MilliSeconds getLocalTime();
    // Microseconds of a monotonic high-resolution clock with an arbitrary origin; only
    // differences are meaningful.
    static MicroSeconds getPerformanceCount();
    // Real time elapsed since the process started (taken when the library is loaded), from a
    // monotonic clock, truncated to the 32 bits of MilliSeconds.
    static MilliSeconds getWallTime();
};

} // namespace ZELM::Common::Platform
