// One frame of a captured call stack, as exceptions record them when they are created.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Exceptions {

class ZELM_COMMON_API CallStackFrame
{
public:
    // Three empty strings on the string allocator and line 0.
    CallStackFrame();
    // Three empty strings on allocator and line 0.
    explicit CallStackFrame(const SharedPtr<Memory::Allocator>& allocator);
    CallStackFrame(const CallStackFrame& other) = default;
    CallStackFrame& operator=(const CallStackFrame& other) = default;
    ~CallStackFrame();

    // Empty where the binary has no symbol or debug information for the frame.
    BasicString<char> mFunctionName;
    BasicString<char> mFileName;
    // 0 when unknown.
    std::uint32_t mLineNumber = 0;
    BasicString<char> mModuleName;
};

} // namespace ZELM::Common::Exceptions
