// Base of objects that the host creates and the library may destroy: the memory goes back
// through the free function of the module that created the object.
#pragma once

#include <new>

#include "common/export.h"

namespace ZELM::Common::Memory {

class ZELM_COMMON_API AllocatorCaptured
{
public:
    using FreeFunction = void (*)(void*);

    // Inline, so the creating module's own delete is recorded.
    AllocatorCaptured() : mFreeFunction(&moduleFree) {}
    explicit AllocatorCaptured(FreeFunction freeFunction) : mFreeFunction(freeFunction) {}
    AllocatorCaptured(const AllocatorCaptured& other) : mFreeFunction(other.mFreeFunction) {}
    AllocatorCaptured& operator=(const AllocatorCaptured&) { return *this; }
    virtual ~AllocatorCaptured();

    // Runs the destructors, then hands the object's memory to the recorded free function.
    static void operator delete(AllocatorCaptured* object, std::destroying_delete_t);

    FreeFunction getFreeFunction() const { return mFreeFunction; }

private:
    static void moduleFree(void* memory) { ::operator delete(memory); }

    FreeFunction mFreeFunction;
};

} // namespace ZELM::Common::Memory
