// Giving up a step that runs out of memory: the one catch of the library's out-of-memory
// exception, so that each one caught is deleted exactly once.
#pragma once

#include <new>

#include "common/debug/exceptions.h"

namespace ZELM::Common::Memory {

// What ends a step as running out of memory: the library's exception alone, or std::bad_alloc
// too, which stands for it where the exception itself found no memory.
enum OutOfMemoryForms
{
    OOMFORMS_EXCEPTION,
    OOMFORMS_ANY
};

// Runs step; true when it completed, false when it ran out of memory in one of the forms (the
// exception is deleted here). Any other exception passes.
template <OutOfMemoryForms forms = OOMFORMS_ANY, typename Step> bool absorbOutOfMemory(Step&& step)
{
    if constexpr (forms == OOMFORMS_ANY) {
        try {
            return absorbOutOfMemory<OOMFORMS_EXCEPTION>(step);
        } catch (const std::bad_alloc&) {
            return false;
        }
    } else {
        try {
            step();
            return true;
        } catch (OutOfMemoryException* exception) {
            delete exception;
            return false;
        }
    }
}

} // namespace ZELM::Common::Memory
