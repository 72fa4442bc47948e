// The containers of the eleven scalar datatypes.
#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// Registers one container per scalar type and keeps the datatypes in places 0 to 10 of the table.
// The calls follow the order in which registerDefaultDatatypes registers the scalars, so in a
// manager that was empty Boolean's container gets 21 and Double's 31. Reordering the calls would
// move those identifiers even if each place index stayed with its type.
void registerScalarContainers(DatatypeManager& m, DatatypeMembers::ContainerTable& containers)
{
    // The element type has to agree with the type of the place it is stored in, which the compiler
    // checks; the name is plain text and is not checked.
    std::get<0>(containers) = registerContainer<bool>(m, "Container[Boolean]", &stringToVectorBool);
    std::get<1>(containers) = registerContainer<char>(m, "Container[Integer08]", &stringToVectorInt08);
    std::get<2>(containers) = registerContainer<short>(m, "Container[Integer16]", &stringToVectorInt16);
    std::get<3>(containers) = registerContainer<int>(m, "Container[Integer32]", &stringToVectorInt32);
    std::get<4>(containers) = registerContainer<long long>(m, "Container[Integer64]", &stringToVectorInt64);
    std::get<5>(containers) = registerContainer<unsigned char>(m, "Container[UnsignedInteger08]", &stringToVectorUInt08);
    std::get<6>(containers) =
        registerContainer<unsigned short>(m, "Container[UnsignedInteger16]", &stringToVectorUInt16);
    std::get<7>(containers) = registerContainer<unsigned int>(m, "Container[UnsignedInteger32]", &stringToVectorUInt32);
    std::get<8>(containers) =
        registerContainer<unsigned long long>(m, "Container[UnsignedInteger64]", &stringToVectorUInt64);
    std::get<9>(containers) = registerContainer<float>(m, "Container[Float]", &stringToVectorFloat32);
    std::get<10>(containers) = registerContainer<double>(m, "Container[Double]", &stringToVectorFloat64);
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
