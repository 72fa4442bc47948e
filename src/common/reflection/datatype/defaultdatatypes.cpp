// The built-in datatypes of the library: 11 scalars, 8 vectors, 2 strings and a container of
// each of those 21, under the identifiers 0 to 41 in that order in an empty manager.
#include "common/reflection/datatype/defaultdatatypes.h"

#include <limits>

#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/datatypemembers.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype {

namespace {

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

template <typename E> Math::Vec2<E> vec2Default(E component)
{
    return Math::Vec2<E>(component, component);
}
// The fourth stored component is 0 (the constructor's).
template <typename E> Math::Vec3<E> vec3Default(E component)
{
    return Math::Vec3<E>(component, component, component);
}

// The container datatype of element type E, empty by default, on the manager's allocator.
template <typename E>
NFDatatype<Container::Vector<E>>* registerContainer(DatatypeManager& manager, const char* name,
                                                    ParseFunction<Container::Vector<E>> parseFunction)
{
    return manager.registerNFDatatype<Container::Vector<E>>(name, Container::Vector<E>(manager.getMemoryAllocator()),
                                                            parseFunction, containerOperators<Container::Vector<E>>());
}

} // namespace

void registerDefaultDatatypes(const SharedPtr<DatatypeManager>& manager)
{
    if (TypedDatatype<bool>::exists() || !manager)
        return;
    DatatypeManager& m = *manager;
    const SharedPtr<Memory::Allocator>& allocator = m.getMemoryAllocator();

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

    constexpr float lowestFloat = std::numeric_limits<float>::lowest();
    constexpr double lowestDouble = std::numeric_limits<double>::lowest();
    // One above the lowest int: the bit pattern 0x80000001.
    constexpr int lowestInt = -2147483647;

    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec2<float>>(
        "Vec2f", vec2Default(lowestFloat), &stringToVec2f, vectorOperators<Math::Vec2<float>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec2<double>>(
        "Vec2d", vec2Default(lowestDouble), &stringToVec2d, vectorOperators<Math::Vec2<double>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec2<int>>(
        "Vec2i32", vec2Default(lowestInt), &stringToVec2i32, vectorOperators<Math::Vec2<int>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec2<unsigned int>>(
        "Vec2u32", vec2Default(0u), &stringToVec2u32, vectorOperators<Math::Vec2<unsigned int>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec3<float>>(
        "Vec3f", vec3Default(lowestFloat), &stringToVec3f, vectorOperators<Math::Vec3<float>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec3<double>>(
        "Vec3d", vec3Default(lowestDouble), &stringToVec3d, vectorOperators<Math::Vec3<double>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec3<int>>(
        "Vec3i32", vec3Default(lowestInt), &stringToVec3i32, vectorOperators<Math::Vec3<int>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec3<unsigned int>>(
        "Vec3u32", vec3Default(0u), &stringToVec3u32, vectorOperators<Math::Vec3<unsigned int>>()));

    DatatypeMembers::registerStringMembers(m.registerNFDatatype<BasicString<char>>(
        "String", BasicString<char>(allocator), &stringToString, stringOperators<BasicString<char>>()));
    DatatypeMembers::registerStringMembers(m.registerNFDatatype<BasicString<wchar_t>>(
        "WString", BasicString<wchar_t>(allocator), &stringToWString, stringOperators<BasicString<wchar_t>>()));

    DatatypeMembers::ContainerTable containers{
        registerContainer<bool>(m, "Container[Boolean]", &stringToVectorBool),
        registerContainer<char>(m, "Container[Integer08]", &stringToVectorInt08),
        registerContainer<short>(m, "Container[Integer16]", &stringToVectorInt16),
        registerContainer<int>(m, "Container[Integer32]", &stringToVectorInt32),
        registerContainer<long long>(m, "Container[Integer64]", &stringToVectorInt64),
        registerContainer<unsigned char>(m, "Container[UnsignedInteger08]", &stringToVectorUInt08),
        registerContainer<unsigned short>(m, "Container[UnsignedInteger16]", &stringToVectorUInt16),
        registerContainer<unsigned int>(m, "Container[UnsignedInteger32]", &stringToVectorUInt32),
        registerContainer<unsigned long long>(m, "Container[UnsignedInteger64]", &stringToVectorUInt64),
        registerContainer<float>(m, "Container[Float]", &stringToVectorFloat32),
        registerContainer<double>(m, "Container[Double]", &stringToVectorFloat64),
        registerContainer<Math::Vec2<float>>(m, "Container[Vec2f]", &stringToVectorVec2f),
        registerContainer<Math::Vec2<double>>(m, "Container[Vec2d]", &stringToVectorVec2d),
        registerContainer<Math::Vec2<int>>(m, "Container[Vec2i32]", &stringToVectorVec2i32),
        registerContainer<Math::Vec2<unsigned int>>(m, "Container[Vec2u32]", &stringToVectorVec2u32),
        registerContainer<Math::Vec3<float>>(m, "Container[Vec3f]", &stringToVectorVec3f),
        registerContainer<Math::Vec3<double>>(m, "Container[Vec3d]", &stringToVectorVec3d),
        registerContainer<Math::Vec3<int>>(m, "Container[Vec3i32]", &stringToVectorVec3i32),
        registerContainer<Math::Vec3<unsigned int>>(m, "Container[Vec3u32]", &stringToVectorVec3u32),
        registerContainer<BasicString<char>>(m, "Container[String]", &stringToVectorString),
        registerContainer<BasicString<wchar_t>>(m, "Container[WString]", nullptr)};
    DatatypeMembers::registerContainerMembers(containers);
}

} // namespace ZELM::Common::Reflection::Datatype
