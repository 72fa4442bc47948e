// The built-in datatypes of the library.
#include "common/reflection/datatype/defaultdatatypes.h"

#include "common/reflection/datatype/datatypemanager.h"

namespace ZELM::Common::Reflection::Datatype {

void registerDefaultDatatypes(const SharedPtr<DatatypeManager>& manager)
{
    // The built-in table is registered here once it exists; until then a manager keeps only what
    // its host registers.
    (void)manager;
}

} // namespace ZELM::Common::Reflection::Datatype
