// Runs a callable and tells whether it ended with the library's out-of-memory exception.
#pragma once

#include <new>

namespace ZelmTest {

template <typename Callable> bool throwsOutOfMemory(Callable&& callable)
{
    try {
        callable();
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

} // namespace ZelmTest
