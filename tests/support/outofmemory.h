// Runs a callable and tells whether it ended with the library's out-of-memory exception.
#pragma once

#include "common/debug/exceptions.h"

namespace ZelmTest {

template <typename Callable> bool throwsOutOfMemory(Callable&& callable)
{
    try {
        callable();
    } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
        delete exception;
        return true;
    }
    return false;
}

} // namespace ZelmTest
