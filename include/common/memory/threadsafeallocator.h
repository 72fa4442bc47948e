// A thread-safe allocator object around another allocator (the thread pool wraps
// allocators that are not thread-safe in one).
#pragma once

#include "common/memory/allocator.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common::Memory {

class ZELM_COMMON_API ThreadSafeAllocator : public Allocator
{
public:
    explicit ThreadSafeAllocator(const SharedPtr<Allocator>& wrapped);
    ~ThreadSafeAllocator() override;

    bool isValid() const override;
    bool isThreadSafe() const override;
    std::uint64_t releaseUnusedMemory() override;
    void* alloc(std::uint32_t size) override;
    // free(null) does not reach the wrapped allocator.
    void free(void* p) override;

    const SharedPtr<Allocator>& getWrapped() const { return mWrapped; }

private:
    SharedPtr<Allocator> mWrapped;
    Threading::SpinLock mLock{4000};
};

} // namespace ZELM::Common::Memory
