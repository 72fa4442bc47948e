// The host's assertion callback; the default hands reports to the C runtime's assertion routine.
#pragma once

#include "common/export.h"
#include "common/memory/allocatorcaptured.h"
#include "common/utility/referencecounted.h"

namespace ZELM::Common::Callback {

class ZELM_COMMON_API AssertCallback : public Memory::AllocatorCaptured, public ReferenceCounted
{
public:
    AssertCallback() = default;
    explicit AssertCallback(FreeFunction freeFunction) : Memory::AllocatorCaptured(freeFunction) {}
    ~AssertCallback() override;

    // text: condition, "\nError Message: ", message; file: module path of the check; line: its line.
    virtual void showAssert(const char* text, const char* file, unsigned int line);
};

} // namespace ZELM::Common::Callback
