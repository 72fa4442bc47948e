// The allocator over the default heap.
#pragma once

#include "common/memory/allocator.h"
#include "common/memory/threadsafeallocwrapper.h"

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

// The global allocator "Default": the heap is thread-safe by itself, so the wrapper answers
// thread-safe without a lock of its own around each call (which would only queue threads in
// front of the heap's own locking).
template <unsigned int SpinCount> class ThreadSafeAllocWrapper<DefaultAllocator, SpinCount> : public DefaultAllocator
{
public:
    template <typename... Args>
    explicit ThreadSafeAllocWrapper(Args&&... args) : DefaultAllocator(std::forward<Args>(args)...)
    {
    }

    bool isThreadSafe() const override { return true; }
};

} // namespace ZELM::Common::Memory
