// Where exceptions take their memory: the library's allocators, the process heap before the
// library is initialised, and a reserve set aside at load time for the out-of-memory
// exception, which must not need the exhausted heap.
#pragma once

#include "common/memory/allocator.h"

namespace ZELM::Common::Exceptions::Detail {

// The allocator for a new exception and its message: the reserve while a ReserveScope is
// open on this thread, else the exception allocator, else (uninitialised library) the heap.
const SharedPtr<Memory::Allocator>& exceptionMemory();
// The same for the frame list (the debug allocator in place of the exception allocator).
const SharedPtr<Memory::Allocator>& callStackMemory();
// True when exceptionMemory() is the heap because the library is not initialised.
bool exceptionMemoryIsFallback();

// The memory set aside for the out-of-memory exception.
const SharedPtr<Memory::Allocator>& reserveMemory();

// While open, exceptions created on this thread are built entirely on the reserve.
class ReserveScope
{
public:
    ReserveScope();
    ~ReserveScope();
    ReserveScope(const ReserveScope&) = delete;
    ReserveScope& operator=(const ReserveScope&) = delete;

    static bool isOpen();
};

} // namespace ZELM::Common::Exceptions::Detail
