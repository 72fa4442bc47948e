// The built-in datatypes of the library: 11 scalars, 8 vectors, 2 strings and a container of
// each of those 21, under the identifiers 0 to 41 in that order in an empty manager.
#include "common/reflection/datatype/defaultdatatypes.h"

#include <new>
#include <type_traits>

#include "common/debug/exceptions.h"
#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Reflection::Datatype {

namespace DefaultDatatypes {

void refuseDatatype(const DatatypeManager& manager, const char* name)
{
    if (manager.getDatatypeID(BasicString<char>(name)) != INVALID_DATATYPE_ID)
        Exceptions::throwException<Exceptions::InvalidStateException>(
            BasicString<char>("the built-in datatype \"") + name +
            "\" cannot be registered: the name belongs to another type");
    Memory::throwOutOfMemory();
}

namespace {

// An unsigned scalar's parse function: the signed conversion of its width, whose value is
// turned into the unsigned one of the same bits in the same block.
template <typename U, typename S, S* (*readSigned)(const BasicString<char>&, const SharedPtr<Memory::Allocator>&)>
U* readUnsigned(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    static_assert(sizeof(U) == sizeof(S) && std::is_trivially_destructible_v<S>);
    S* value = readSigned(text, allocator);
    return value ? new (value) U(static_cast<U>(*value)) : nullptr;
}

template <typename T> void registerScalar(DatatypeManager& manager, const char* name, ParseFunction<T> parseFunction)
{
    requireDatatype(manager.registerDatatype<T>(name, T(0), parseFunction), manager, name);
}

} // namespace

} // namespace DefaultDatatypes

void DatatypeMembers::requireMember(Function::FunctionID id)
{
    if (id != Function::INVALID_FUNCTION_ID)
        return;
    // The registrar has reported why; without memory it is the one reason left.
    if (!ReflectionInterface::getDatatypeManager())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            BasicString<char>("the built-in members need an installed datatype manager"));
    Memory::throwOutOfMemory();
}

void registerDefaultDatatypes(const SharedPtr<DatatypeManager>& manager)
{
    if (TypedDatatype<bool>::exists() || !manager)
        return;
    DatatypeManager& m = *manager;
    using DefaultDatatypes::readUnsigned;
    using DefaultDatatypes::registerScalar;

    registerScalar<bool>(m, "Boolean", &stringToBool);
    registerScalar<char>(m, "Integer08", &stringToInt08);
    registerScalar<short>(m, "Integer16", &stringToInt16);
    registerScalar<int>(m, "Integer32", &stringToInt32);
    registerScalar<long long>(m, "Integer64", &stringToInt64);
    registerScalar<unsigned char>(m, "UnsignedInteger08", &readUnsigned<unsigned char, char, &stringToInt08>);
    registerScalar<unsigned short>(m, "UnsignedInteger16", &readUnsigned<unsigned short, short, &stringToInt16>);
    registerScalar<unsigned int>(m, "UnsignedInteger32", &stringToUInt32);
    registerScalar<unsigned long long>(m, "UnsignedInteger64", &stringToUInt64);
    registerScalar<float>(m, "Float", &stringToFloat32);
    registerScalar<double>(m, "Double", &stringToFloat64);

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
