// The host's memory callback: when given to Interface::initLibrary, every byte the library
// takes comes from it.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/allocatorcaptured.h"
#include "common/utility/referencecounted.h"

namespace ZELM::Common::Callback {

class ZELM_COMMON_API MemoryCallback : public Memory::AllocatorCaptured, public ReferenceCounted
{
public:
    MemoryCallback() = default;
    ~MemoryCallback() override;

    // May return null; the library reports and carries on.
    virtual void* alloc(std::uint32_t size) = 0;
    virtual void free(void* p) = 0;
};

} // namespace ZELM::Common::Callback
