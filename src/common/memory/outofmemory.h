// Giving up a step that runs out of memory: the one catch of the library's out-of-memory
// exception, so that each one caught is deleted exactly once.
#pragma once

#include <new>

#include "common/debug/exceptions.h"

namespace ZELM::Common::Memory {

// Runs step; true when it completed, false when it ran out of memory: the library's exception
// (deleted here) or std::bad_alloc, which stands for it where the exception itself found no
// memory. Any other exception passes, std::bad_array_new_length among them: a size no array can
// have is its caller's fault, not memory running out.
template <typename Step> bool absorbOutOfMemory(Step&& step)
{
    try {
        step();
        return true;
    } catch (OutOfMemoryException* exception) {
        delete exception;
    } catch (const std::bad_array_new_length&) {
        throw;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

} // namespace ZELM::Common::Memory
