// The allocator over the host's memory callback. Its own object lives on the callback's
// memory too: create it with create(), never with new.
#pragma once

#include "common/callback/memorycallback.h"
#include "common/memory/allocator.h"
#include "common/memory/threadsafeallocwrapper.h"

namespace ZELM::Common::Callback {

class ZELM_COMMON_API CallbackAllocator : public Memory::Allocator
{
public:
    explicit CallbackAllocator(const SharedPtr<MemoryCallback>& callback);
    ~CallbackAllocator() override;

    // The callback's result, null included.
    void* alloc(std::uint32_t size) override;
    // Hands p to the callback unchanged, null included.
    void free(void* p) override;

    const SharedPtr<MemoryCallback>& getCallback() const { return mCallback; }

    // Places a Wrapped (CallbackAllocator or a class derived from it) on the callback's memory.
    // Null when the callback gives no memory.
    template <typename Wrapped = CallbackAllocator> static Wrapped* create(const SharedPtr<MemoryCallback>& callback)
    {
        if (!callback)
            return nullptr;
        void* memory = callback->alloc(sizeof(Wrapped));
        if (!memory)
            return nullptr;
        try {
            return ::new (memory) Wrapped(callback);
        } catch (...) {
            callback->free(memory);
            throw;
        }
    }

    // The memory goes back through the callback, which stays referenced until that returns.
    static void operator delete(CallbackAllocator* object, std::destroying_delete_t);

private:
    SharedPtr<MemoryCallback> mCallback;
};

} // namespace ZELM::Common::Callback
