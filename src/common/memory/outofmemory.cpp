// The one place that turns an exhausted allocator into the out-of-memory exception, and the note
// of those answered with null instead.
#include <new>

#include "common/debug/exceptionmemory.h"
#include "common/debug/exceptions.h"
#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

namespace {
thread_local std::uint32_t tOutOfMemoryNotes = 0;
}

void noteOutOfMemory() noexcept
{
    ++tOutOfMemoryNotes;
}

std::uint32_t outOfMemoryNotes() noexcept
{
    return tOutOfMemoryNotes;
}

void throwOutOfMemory()
{
    // The exception allocator sits on the exhausted heap, and this may run inside one of its
    // own calls with its lock held: the exception is built entirely on the reserve instead.
    // Should the reserve itself run out while it is built, the nested call lands here and
    // the standard exception ends the attempt.
    if (Exceptions::Detail::ReserveScope::isOpen())
        throw std::bad_alloc();
    OutOfMemoryException* exception;
    {
        Exceptions::Detail::ReserveScope reserve;
        exception =
            new OutOfMemoryException(BasicString<char>("No Memory available", Exceptions::Detail::reserveMemory()));
    }
    throw exception;
}

} // namespace ZELM::Common::Memory
