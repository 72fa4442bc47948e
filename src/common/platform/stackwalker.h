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
    // The lengths of the three texts, their zeros not counted.
    std::uint32_t functionNameLength;
    std::uint32_t fileNameLength;
    std::uint32_t moduleNameLength;
};

// Returns false to end the walk. Must not throw: the walk runs through C frames.
using StackFrameVisitor = bool (*)(void* context, const StackFrameInfo& frame);

// Reports the frames innermost first, starting with walkCallStack's own frame; an address
// where functions were inlined reports one frame per function, the innermost first. Frames
// without an address are not reported. Safe on any thread, and from inside a visitor: an
// address resolved before is taken from a process-wide store instead of the binary's tables.
void walkCallStack(StackFrameVisitor visitor, void* context);

} // namespace ZELM::Common::Platform
