// "Size" and "GetElement" on every built-in container.
#include "common/reflection/datatype/defaultdatatypesparts.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// The order of registration is Size across the table, then GetElement across the table, not both
// members container by container.
void registerSizeAndGetElement(const DatatypeMembers::ContainerTable& containers)
{
    DatatypeMembers::forEachContainer(containers, [](auto& datatype) {
        using C = DatatypeMembers::ContainerOf<decltype(datatype)>;
        // The registered name and the C++ name differ here: Size leads to getElementCount.
        DatatypeMembers::requireMember(datatype.getFunctionRegistrar().registerFunction("Size", &C::getElementCount));
    });
    DatatypeMembers::forEachContainer(containers, [](auto& datatype) {
        using C = DatatypeMembers::ContainerOf<decltype(datatype)>;
        DatatypeMembers::requireMember(datatype.getFunctionRegistrar().registerFunction("GetElement", &C::getElement));
    });
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
