// The allocator over the default heap.
#pragma once

#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

class ZELM_COMMON_API DefaultAllocator : public Allocator
{
public:
    explicit DefaultAllocator(const char* name = "Default");
    ~DefaultAllocator() override;

    // Throws the out-of-memory exception when the heap gives nothing.
    void* alloc(std::uint32_t size) override;
    void free(void* p) override;
};

} // namespace ZELM::Common::Memory
