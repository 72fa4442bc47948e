// Builds against the installed package and exercises the start-up and an allocation.
#include <cstdio>
#include <cstring>

#include "common/interface.h"
#include "common/library.h"

// Returns 0 only if the string allocator is the free-list one, a 100-byte block can be had, and
// closeLibrary leaves no global allocator. Any failed check returns 1 at once.
int main()
{
    using namespace ZELM::Common;
    Interface::initLibrary();
    const SharedPtr<Memory::Allocator>& allocator = Library::getStringAlloc();
    if (!allocator || std::strcmp(allocator->getName(), "FreeList") != 0) {
        std::puts("no FreeList allocator after initLibrary");
        return 1;
    }
    void* block = allocator->alloc(100);
    if (!block)
        return 1;
    std::memset(block, 0x5a, 100);
    // The block goes back before closeLibrary, while its allocator is still in service.
    allocator->free(block);
    Interface::closeLibrary();
    if (Interface::getGlobalAllocator()) {
        std::puts("global allocator left after closeLibrary");
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
