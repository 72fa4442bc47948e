// Memory for the platform layer's own records (threads, kernel locks): taken from the
// library's global allocator, so that with a host memory callback it comes from the host.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace ZELM::Common::Platform {

// A block of size bytes (aligned as malloc aligns) from the global allocator, or from the
// default heap while the library is not initialised; null when no memory can be had. The
// block holds a reference on its allocator until it is freed.
void* allocPlatformBlock(std::size_t size);
// Gives back a block of allocPlatformBlock; null is ignored.
void freePlatformBlock(void* block);

// A T constructed in a platform block; null when no memory can be had.
template <typename T, typename... Arguments> T* newPlatformObject(Arguments&&... arguments)
{
    void* block = allocPlatformBlock(sizeof(T));
    return block ? new (block) T(std::forward<Arguments>(arguments)...) : nullptr;
}
template <typename T> void deletePlatformObject(T* object)
{
    if (!object)
        return;
    object->~T();
    freePlatformBlock(object);
}

} // namespace ZELM::Common::Platform
