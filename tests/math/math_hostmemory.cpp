// The time and random part of the host-memory workload.
#include "common/math/rand.h"
#include "common/platform/endian.h"
#include "common/platform/time.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

void workTimeAndRandom()
{
    // The fixed seed makes the seeded draws below repeat from run to run.
    Math::Rand::setSeed(5);
    // Each result is stored in a volatile, which the compiler may not drop, so the calls stay
    // although nothing uses the sum.
    volatile int sink = Math::Rand::getRandInt32(0, 10) + static_cast<int>(Math::Rand::getRandFloat() * 10);
    sink = sink + static_cast<int>(Platform::Time::getWallTime().mValue);
    sink = sink + static_cast<int>(Platform::Time::getPerformanceCount().mValue & 1);
    sink = sink + static_cast<int>(Math::Rand::getRandSecureUIntMax() & 1) +
           static_cast<int>(Platform::Endian::getSystemEncoding());
    (void)sink;
}

} // namespace ZelmTest::HostMemory
