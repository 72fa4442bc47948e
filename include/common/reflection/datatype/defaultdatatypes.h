// The built-in datatypes of the library, registered into the installed manager.
#pragma once

#include "common/export.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Reflection::Datatype {

class DatatypeManager;

// Registers the built-in datatypes into manager (the one installed in ReflectionInterface);
// returns at once while this library's datatype objects of an earlier registration are alive.
ZELM_COMMON_API void registerDefaultDatatypes(const SharedPtr<DatatypeManager>& manager);

} // namespace ZELM::Common::Reflection::Datatype
