// Walks the calling thread's stack and resolves each frame to function, source file and
// line, and module, where the binary carries that information.
#pragma once

#include <cstdint>

namespace ZELM::Common::Platform {

struct StackFrameInfo
{
    std::uintptr_t address;
    // Demangled; empty texts and line 0 where nothing is known. Valid during the visit only.
    const char* functionName;
    const char* fileName;
    unsigned int lineNumber;
    const char* moduleName;
};

// Returns false to end the walk. Must not throw: the walk runs through C frames.
using StackFrameVisitor = bool (*)(void* context, const StackFrameInfo& frame);

// Reports the frames innermost first, starting with walkCallStack's own frame. Frames
// without an address are not reported. Takes no lock of its own; safe on any thread.
void walkCallStack(StackFrameVisitor visitor, void* context);

} // namespace ZELM::Common::Platform
