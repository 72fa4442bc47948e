// A counting kernel semaphore with a maximum count.
#pragma once

namespace ZELM::Common::Platform {

// Null when the counts are unusable (initial count negative or above the maximum, maximum
// below 1) or the semaphore could not be created.
void* createSemaphore(int initialCount, int maximumCount);
void destroySemaphore(void* semaphore);
// Blocks until a unit is available and takes it; false when the handle is unusable.
bool waitSemaphore(void* semaphore);
// Takes a unit when one is available at once.
bool tryWaitSemaphore(void* semaphore);
// Adds one unit; false, changing nothing, when the count would pass the maximum.
bool releaseSemaphore(void* semaphore);

} // namespace ZELM::Common::Platform
