/*
 * Passes each failed assertion on to the platform layer's assertFailure with its arguments
 * unchanged.
 */
#include "common/callback/assertcallback.h"

#include "common/platform/thread.h"

namespace ZELM::Common::Callback {

AssertCallback::~AssertCallback() = default;

void AssertCallback::showAssert(const char* text, const char* file, unsigned int line)
{
    Platform::assertFailure(text, file, line);
}

} // namespace ZELM::Common::Callback
