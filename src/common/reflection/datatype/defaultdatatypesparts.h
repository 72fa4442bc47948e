// The built-in datatypes are registered in runs, each in its own translation unit so that the
// heavy template instantiations compile in parallel. registerDefaultDatatypes calls the runs in
// identifier order; each run registers its datatypes in that order too.
#pragma once

#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/datatypemembers.h"

namespace ZELM::Common::Reflection::Datatype {

// The parse functions of UnsignedInteger32 (the low 32 bits of the 64-bit number) and
// UnsignedInteger64 (strtoull's rule), so that each reads its whole range.
unsigned int* stringToUInt32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
unsigned long long* stringToUInt64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);

} // namespace ZELM::Common::Reflection::Datatype

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// The value types' own operators, as the operator fields of the NF datatypes hold them.
template <typename T> T addValues(const T& left, const T& right)
{
    return left + right;
}
template <typename T> T subtractValues(const T& left, const T& right)
{
    return left - right;
}
template <typename T> bool equalValues(const T& left, const T& right)
{
    return left == right;
}
template <typename T> bool unequalValues(const T& left, const T& right)
{
    return !(left == right);
}

template <typename T> NFOperators<T> vectorOperators()
{
    NFOperators<T> operators;
    operators.mAddition = &addValues<T>;
    operators.mSubstraction = &subtractValues<T>;
    operators.mEqual = &equalValues<T>;
    operators.mUnequal = &unequalValues<T>;
    return operators;
}
template <typename T> NFOperators<T> stringOperators()
{
    NFOperators<T> operators;
    operators.mAddition = &addValues<T>;
    operators.mEqual = &equalValues<T>;
    operators.mUnequal = &unequalValues<T>;
    return operators;
}
template <typename T> NFOperators<T> containerOperators()
{
    NFOperators<T> operators;
    operators.mEqual = &equalValues<T>;
    operators.mUnequal = &unequalValues<T>;
    return operators;
}

// A built-in datatype that could not be registered fails the whole registration, since a
// shorter table would move every later identifier: the out-of-memory exception, or an
// invalid-state one when the name belongs to another value type already.
[[noreturn]] void refuseDatatype(const DatatypeManager& manager, const char* name);
template <typename D> D* requireDatatype(D* datatype, const DatatypeManager& manager, const char* name)
{
    if (!datatype)
        refuseDatatype(manager, name);
    return datatype;
}

// The container datatype of element type E, empty by default, on the manager's allocator.
template <typename E>
NFDatatype<Container::Vector<E>>* registerContainer(DatatypeManager& manager, const char* name,
                                                    ParseFunction<Container::Vector<E>> parseFunction)
{
    return requireDatatype(
        manager.registerNFDatatype<Container::Vector<E>>(name, Container::Vector<E>(manager.getMemoryAllocator()),
                                                         parseFunction, containerOperators<Container::Vector<E>>()),
        manager, name);
}

// Identifiers 11 to 18, with their members.
void registerVectorDatatypes(DatatypeManager& manager);
// Identifiers 19 and 20, with their members.
void registerStringDatatypes(DatatypeManager& manager);
// The containers of the 11 scalars (21 to 31) and of the vectors and strings (32 to 41), into
// their places in containers.
void registerScalarContainers(DatatypeManager& manager, DatatypeMembers::ContainerTable& containers);
void registerCompoundContainers(DatatypeManager& manager, DatatypeMembers::ContainerTable& containers);
// The containers' members, two functions at a time, in the order registerContainerMembers gives.
void registerClearAndPushBack(const DatatypeMembers::ContainerTable& containers);
void registerSizeAndGetElement(const DatatypeMembers::ContainerTable& containers);
void registerSetAndRemoveElement(const DatatypeMembers::ContainerTable& containers);

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
