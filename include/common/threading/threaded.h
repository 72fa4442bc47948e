// The base of objects whose body runs on a Thread.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"

namespace ZELM::Common::Threading {

class ZELM_COMMON_API Threaded : public Memory::MemoryManaged
{
public:
    Threaded();
    ~Threaded() override;

    // The thread's body; its result becomes mExitCode and the thread's exit code.
    virtual std::int32_t run() = 0;

    // -1 until run has returned.
    std::int32_t mExitCode;
};

} // namespace ZELM::Common::Threading
