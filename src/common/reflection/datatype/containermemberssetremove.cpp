// "SetElement" and "RemoveElement" on every built-in container.
#include "common/reflection/datatype/defaultdatatypesparts.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// SetElement is registered for the whole table before RemoveElement begins, which fixes the order
// of registration.
void registerSetAndRemoveElement(const DatatypeMembers::ContainerTable& containers)
{
    DatatypeMembers::forEachContainer(containers, [](auto& datatype) {
        using C = DatatypeMembers::ContainerOf<decltype(datatype)>;
        // The generic lambda is compiled for each datatype type it is called with, so a container
        // without a fitting setElement fails to build.
        DatatypeMembers::requireMember(datatype.getFunctionRegistrar().registerFunction("SetElement", &C::setElement));
    });
    DatatypeMembers::forEachContainer(containers, [](auto& datatype) {
        using C = DatatypeMembers::ContainerOf<decltype(datatype)>;
        DatatypeMembers::requireMember(
            datatype.getFunctionRegistrar().registerFunction("RemoveElement", &C::removeElement));
    });
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
