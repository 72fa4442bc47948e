/*
 * Reports an element count whose byte size exceeds 32 bits, then fails the request like an
 * exhausted allocator.
 */
#include "common/memory/stlallocator.h"

#include "common/debug/assert.h"

namespace ZELM::Common::Memory::STLDetail {

void refuseOversizedRequest(std::size_t count, std::size_t elementSize)
{
    Z_REPORT("Cannot allocate ", count, " elements of ", elementSize, " bytes: the size exceeds 32 bits");
    throwOutOfMemory();
}

} // namespace ZELM::Common::Memory::STLDetail
