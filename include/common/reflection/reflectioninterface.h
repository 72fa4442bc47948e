// The reflection facade: the one installed datatype manager and the counted start-up and
// shut-down of reflection.
#pragma once

#include "common/export.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/sharedptr.h"
#include "common/utility/initcounter.h"

namespace ZELM::Common::Reflection {

// Only static members. No lock: init and close must not overlap other use of reflection.
class ZELM_COMMON_API ReflectionInterface
{
public:
    // Counted under "ReflectionInterface"; only the call that makes the count 1 acts: it
    // installs manager (releasing another one installed before) and registers the built-in
    // datatypes into it. An empty manager is reported and not counted. When the built-in table
    // cannot be registered whole (the out-of-memory exception, or an invalid-state one for a
    // name another type holds), the exception goes on and nothing stays: the count, no installed
    // manager, and manager's table as it was.
    static void init(const SharedPtr<Datatype::DatatypeManager>& manager);
    // Counts one call back; at 0 the installed manager is released.
    static void close();

    // The installed manager; empty before the first init and after the last close.
    static const SharedPtr<Datatype::DatatypeManager>& getDatatypeManager();
    // The installed manager's allocator; reported and empty when none is installed.
    static const SharedPtr<Memory::Allocator>& getMemoryAllocator();
    // Drops the facade's reference to the manager (deleting it with the last one).
    static void releaseDatatypeManager();

    static SharedPtr<Datatype::DatatypeManager> mDatatypeManager;

private:
    static InitCounter mInitCounter;
};

} // namespace ZELM::Common::Reflection
