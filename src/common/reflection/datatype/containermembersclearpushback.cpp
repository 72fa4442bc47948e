// "Clear" and "PushBack" on every built-in container.
#include "common/reflection/datatype/defaultdatatypesparts.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// Goes over the containers twice, so that the Clear pass is over before the first PushBack is
// registered.
void registerClearAndPushBack(const DatatypeMembers::ContainerTable& containers)
{
    DatatypeMembers::forEachContainer(containers, [](auto& datatype) {
        using C = DatatypeMembers::ContainerOf<decltype(datatype)>;
        // C is worked out from each datatype's own type, so the pointer names that container's
        // member and the registered signature follows from it.
        DatatypeMembers::requireMember(datatype.getFunctionRegistrar().registerFunction("Clear", &C::clearElements));
    });
    DatatypeMembers::forEachContainer(containers, [](auto& datatype) {
        using C = DatatypeMembers::ContainerOf<decltype(datatype)>;
        DatatypeMembers::requireMember(
            datatype.getFunctionRegistrar().registerFunction("PushBack", &C::pushBackElement));
    });
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
