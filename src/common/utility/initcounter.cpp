/*
 * Counts nested initialisations, so that only the first init and the last deinit return true.
 */
#include "common/utility/initcounter.h"

#include <cstring>

#include "common/debug/assert.h"

namespace ZELM::Common {

InitCounter::InitCounter(const char* name)
{
    std::size_t length = name ? std::strlen(name) : 0;
    if (length > sizeof mName - 1)
        length = sizeof mName - 1;
    // The fallback keeps memcpy off a null pointer even when no bytes are copied.
    std::memcpy(mName, name ? name : "", length);
    std::memset(mName + length, 0, sizeof mName - length);
}

InitCounter::~InitCounter()
{
    Z_ASSERT(mInitCount == 0, mName, " still has ", mInitCount, " initialisations left! ");
}

bool InitCounter::init()
{
    return ++mInitCount == 1;
}

bool InitCounter::deinit()
{
    Z_ASSERT(mInitCount > 0, "Deinit is called to often for: ", mName);
    // A surplus call leaves the count at zero.
    if (mInitCount == 0)
        return false;
    return --mInitCount == 0;
}

} // namespace ZELM::Common
