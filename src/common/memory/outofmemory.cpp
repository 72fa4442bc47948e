#include <new>

#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

// Until the exception family is in place, exhaustion surfaces as the standard exception.
void throwOutOfMemory()
{
    throw std::bad_alloc();
}

} // namespace ZELM::Common::Memory
