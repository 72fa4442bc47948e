/*
 * Wraps the platform's native semaphore, whose handle is created with the object and destroyed
 * with it. Platform calls that fail are reported through the assert macros, whereas tryWait passes
 * its result straight back, so false there is an ordinary answer.
 */
#include "common/threading/semaphore.h"

#include "common/debug/assert.h"
#include "common/platform/nativesemaphore.h"

namespace ZELM::Common::Threading {

Semaphore::Semaphore(int initialCount) : mHandle(Platform::createSemaphore(initialCount, MAXIMUM_COUNT))
{
    Z_ASSERT(mHandle, "Cannot create semaphore");
}

Semaphore::~Semaphore()
{
    Platform::destroySemaphore(mHandle);
}

void Semaphore::wait()
{
    const bool waited = Platform::waitSemaphore(mHandle);
    Z_ASSERT_AS(waited, "res != WAIT_FAILED", "Failed to wait on a semaphore");
}

bool Semaphore::tryWait()
{
    return Platform::tryWaitSemaphore(mHandle);
}

void Semaphore::release()
{
    const bool released = Platform::releaseSemaphore(mHandle);
    Z_ASSERT_AS(released, "res > 0", "Cannot release the semaphore");
}

} // namespace ZELM::Common::Threading
