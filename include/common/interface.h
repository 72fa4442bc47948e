// The host's door into the library: counted start-up and shut-down, the global allocator and
// the assert callback.
#pragma once

#include "common/callback/assertcallback.h"
#include "common/callback/memorycallback.h"
#include "common/export.h"
#include "common/memory/allocator.h"

namespace ZELM::Common {

namespace Debug {
class LogReporter;
}

class ZELM_COMMON_API Interface
{
public:
    // Counted: only the first call builds the allocators ("Callback" over memoryCallback, or
    // "Default" over the heap); later calls only count and ignore their callback. When the
    // allocators cannot be built the call reports and leaves the library uninitialised.
    static void
    initLibrary(const SharedPtr<Callback::MemoryCallback>& memoryCallback = SharedPtr<Callback::MemoryCallback>());
    // Counted: only the call that brings the count back to 0 tears down.
    static void closeLibrary();

    // Empty before the first initialisation and after the last close.
    static const SharedPtr<Memory::Allocator>& getGlobalAllocator();
    static Debug::LogReporter* getLogReporter();

    // An empty pointer goes back to the default callback at the next report.
    static void setAssertCallback(const SharedPtr<Callback::AssertCallback>& callback);
    // Creates and installs the default callback when none is installed.
    static const SharedPtr<Callback::AssertCallback>& getAssertCallback();
};

} // namespace ZELM::Common
