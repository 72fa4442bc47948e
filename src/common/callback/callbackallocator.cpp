/*
 * Serves allocations from a shared MemoryCallback, which also takes back the memory of the
 * allocator object itself on delete.
 */
#include "common/callback/callbackallocator.h"

namespace ZELM::Common::Callback {

CallbackAllocator::CallbackAllocator(const SharedPtr<MemoryCallback>& callback)
    : Allocator("Callback"), mCallback(callback)
{
}

CallbackAllocator::~CallbackAllocator() = default;

void* CallbackAllocator::alloc(std::uint32_t size)
{
    return mCallback->alloc(size);
}

void CallbackAllocator::free(void* p)
{
    mCallback->free(p);
}

void CallbackAllocator::operator delete(CallbackAllocator* object, std::destroying_delete_t)
{
    // The destructor drops mCallback, so this copy keeps the callback alive for the free that
    // follows.
    SharedPtr<MemoryCallback> callback = object->mCallback;
    // Finds the start of the complete object, which has to happen before the destructor runs.
    void* memory = dynamic_cast<void*>(object);
    object->~CallbackAllocator();
    callback->free(memory);
}

} // namespace ZELM::Common::Callback
