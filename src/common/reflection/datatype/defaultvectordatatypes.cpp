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

} // namespace

void registerVec2Datatypes(DatatypeManager& m)
{
    DatatypeMembers::registerVectorMembers(
        m.registerNFDatatype<Math::Vec2<float>>("Vec2f", vec2Default(std::numeric_limits<float>::lowest()),
                                                &stringToVec2f, vectorOperators<Math::Vec2<float>>()));
    DatatypeMembers::registerVectorMembers(
        m.registerNFDatatype<Math::Vec2<double>>("Vec2d", vec2Default(std::numeric_limits<double>::lowest()),
                                                 &stringToVec2d, vectorOperators<Math::Vec2<double>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec2<int>>(
        "Vec2i32", vec2Default(LOWEST_INT), &stringToVec2i32, vectorOperators<Math::Vec2<int>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec2<unsigned int>>(
        "Vec2u32", vec2Default(0u), &stringToVec2u32, vectorOperators<Math::Vec2<unsigned int>>()));
}

void registerVec3Datatypes(DatatypeManager& m)
{
    DatatypeMembers::registerVectorMembers(
        m.registerNFDatatype<Math::Vec3<float>>("Vec3f", vec3Default(std::numeric_limits<float>::lowest()),
                                                &stringToVec3f, vectorOperators<Math::Vec3<float>>()));
    DatatypeMembers::registerVectorMembers(
        m.registerNFDatatype<Math::Vec3<double>>("Vec3d", vec3Default(std::numeric_limits<double>::lowest()),
                                                 &stringToVec3d, vectorOperators<Math::Vec3<double>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec3<int>>(
        "Vec3i32", vec3Default(LOWEST_INT), &stringToVec3i32, vectorOperators<Math::Vec3<int>>()));
    DatatypeMembers::registerVectorMembers(m.registerNFDatatype<Math::Vec3<unsigned int>>(
        "Vec3u32", vec3Default(0u), &stringToVec3u32, vectorOperators<Math::Vec3<unsigned int>>()));
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
