/*
 * Destroys the object, then frees its memory through mFreeFunction, which is copied out first
 * because the destructor ends the member's lifetime.
 */
#include "common/memory/allocatorcaptured.h"

namespace ZELM::Common::Memory {

AllocatorCaptured::~AllocatorCaptured() = default;

void AllocatorCaptured::operator delete(AllocatorCaptured* object, std::destroying_delete_t)
{
    FreeFunction freeFunction = object->mFreeFunction;
    void* memory = dynamic_cast<void*>(object);
    object->~AllocatorCaptured();
    freeFunction(memory);
}

} // namespace ZELM::Common::Memory
