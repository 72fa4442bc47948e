// The library-internal entry: the four library allocators and the library's log reporter.
#pragma once

#include "common/export.h"
#include "common/memory/allocator.h"

namespace ZELM::Common {

namespace Debug {
class LogReporter;
}

class ZELM_COMMON_API Library
{
public:
    // Installs one thread-safe "FreeList" allocator over globalAllocator in the debug,
    // exception, string and temporary slots. Reports and leaves the slots empty when the
    // global allocator gives no memory for it.
    static void init(const SharedPtr<Memory::Allocator>& globalAllocator);
    static void close();

    static const SharedPtr<Memory::Allocator>& getDebugAlloc();
    static const SharedPtr<Memory::Allocator>& getExceptionAlloc();
    static const SharedPtr<Memory::Allocator>& getStringAlloc();
    static const SharedPtr<Memory::Allocator>& getTempAlloc();
    // The reporter "Common"; null while none exists.
    static Debug::LogReporter* getLogReporter();
};

} // namespace ZELM::Common
