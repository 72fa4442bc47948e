// The built-in datatypes of the library: 11 scalars, 8 vectors, 2 strings and a container of
// each of those 21, under the identifiers 0 to 41 in that order in an empty manager.
#include "common/reflection/datatype/defaultdatatypes.h"

#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype {

void registerDefaultDatatypes(const SharedPtr<DatatypeManager>& manager)
{
    if (TypedDatatype<bool>::exists() || !manager)
        return;
    DatatypeManager& m = *manager;

    m.registerDatatype<bool>("Boolean", false, &stringToBool);
    m.registerDatatype<char>("Integer08", 0, &stringToInt08);
    m.registerDatatype<short>("Integer16", 0, &stringToInt16);
    m.registerDatatype<int>("Integer32", 0, &stringToInt32);
    m.registerDatatype<long long>("Integer64", 0, &stringToInt64);
    m.registerDatatype<unsigned char>("UnsignedInteger08", 0, &stringToUInt08);
    m.registerDatatype<unsigned short>("UnsignedInteger16", 0, &stringToUInt16);
    m.registerDatatype<unsigned int>("UnsignedInteger32", 0, &stringToUInt32);
    m.registerDatatype<unsigned long long>("UnsignedInteger64", 0, &stringToUInt64);
    m.registerDatatype<float>("Float", 0.0f, &stringToFloat32);
    m.registerDatatype<double>("Double", 0.0, &stringToFloat64);

    DefaultDatatypes::registerVectorDatatypes(m);
    DefaultDatatypes::registerStringDatatypes(m);

    DatatypeMembers::ContainerTable containers{};
    DefaultDatatypes::registerScalarContainers(m, containers);
    DefaultDatatypes::registerCompoundContainers(m, containers);
    DefaultDatatypes::registerClearAndPushBack(containers);
    DefaultDatatypes::registerSizeAndGetElement(containers);
    DefaultDatatypes::registerSetAndRemoveElement(containers);
}

} // namespace ZELM::Common::Reflection::Datatype
