// The eight vector datatypes and their members. A vector's default has every component at the
// lowest value of its element type (0 for the unsigned ones).
#include <limits>

#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

namespace {

// One above the lowest int: the bit pattern 0x80000001.
constexpr int LOWEST_INT = -2147483647;

template <typename E> Math::Vec2<E> vec2Default(E component)
{
    return Math::Vec2<E>(component, component);
}
// The fourth stored component is 0 (the constructor's).
template <typename E> Math::Vec3<E> vec3Default(E component)
{
    return Math::Vec3<E>(component, component, component);
}

// A vector datatype with its operators and members.
template <typename V> void registerVector(DatatypeManager& manager, const char* name, const V& defaultValue,
                                          ParseFunction<V> parseFunction)
{
    DatatypeMembers::registerVectorMembers(requireDatatype(
        manager.registerNFDatatype<V>(name, defaultValue, parseFunction, vectorOperators<V>()), manager, name));
}

} // namespace

void registerVectorDatatypes(DatatypeManager& m)
{
    constexpr float lowestFloat = std::numeric_limits<float>::lowest();
    constexpr double lowestDouble = std::numeric_limits<double>::lowest();
    registerVector(m, "Vec2f", vec2Default(lowestFloat), &stringToVec2f);
    registerVector(m, "Vec2d", vec2Default(lowestDouble), &stringToVec2d);
    registerVector(m, "Vec2i32", vec2Default(LOWEST_INT), &stringToVec2i32);
    registerVector(m, "Vec2u32", vec2Default(0u), &stringToVec2u32);
    registerVector(m, "Vec3f", vec3Default(lowestFloat), &stringToVec3f);
    registerVector(m, "Vec3d", vec3Default(lowestDouble), &stringToVec3d);
    registerVector(m, "Vec3i32", vec3Default(LOWEST_INT), &stringToVec3i32);
    registerVector(m, "Vec3u32", vec3Default(0u), &stringToVec3u32);
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
