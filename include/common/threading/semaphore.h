// The counting kernel semaphore, with a maximum count of 2147483646.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Threading {

// Failures are reported through the assert callback; nothing here throws.
class ZELM_COMMON_API Semaphore
{
public:
    static constexpr int MAXIMUM_COUNT = 2147483646;

    // An initial count below 0 or above the maximum is reported as a failed creation.
    explicit Semaphore(int initialCount);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Blocks until a unit is available and takes it.
    void wait();
    // Takes a unit if one is available at once.
    bool tryWait();
    // Adds one unit; reported when the count would pass the maximum.
    void release();
    // False when the creation failed (reported then); such a semaphore never blocks or counts.
    bool isValid() const { return mHandle != nullptr; }

private:
    void* mHandle;
};

} // namespace ZELM::Common::Threading
