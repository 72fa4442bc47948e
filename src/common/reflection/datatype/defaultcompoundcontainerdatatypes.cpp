// The containers of the vector and string datatypes.
#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// Registers the ten containers of vectors and strings and stores each datatype in the table that
// the member registration walks afterwards. The order of the calls sets the identifiers, a place
// being the identifier less 21 in a manager that was empty: Container[Vec2f] is 32 and lies in
// place 11. A refused datatype throws out of registerContainer, so the places after it stay
// unfilled.
void registerCompoundContainers(DatatypeManager& m, DatatypeMembers::ContainerTable& containers)
{
    std::get<11>(containers) = registerContainer<Math::Vec2<float>>(m, "Container[Vec2f]", &stringToVectorVec2f);
    std::get<12>(containers) = registerContainer<Math::Vec2<double>>(m, "Container[Vec2d]", &stringToVectorVec2d);
    std::get<13>(containers) = registerContainer<Math::Vec2<int>>(m, "Container[Vec2i32]", &stringToVectorVec2i32);
    std::get<14>(containers) =
        registerContainer<Math::Vec2<unsigned int>>(m, "Container[Vec2u32]", &stringToVectorVec2u32);
    std::get<15>(containers) = registerContainer<Math::Vec3<float>>(m, "Container[Vec3f]", &stringToVectorVec3f);
    std::get<16>(containers) = registerContainer<Math::Vec3<double>>(m, "Container[Vec3d]", &stringToVectorVec3d);
    std::get<17>(containers) = registerContainer<Math::Vec3<int>>(m, "Container[Vec3i32]", &stringToVectorVec3i32);
    std::get<18>(containers) =
        registerContainer<Math::Vec3<unsigned int>>(m, "Container[Vec3u32]", &stringToVectorVec3u32);
    std::get<19>(containers) = registerContainer<BasicString<char>>(m, "Container[String]", &stringToVectorString);
    // The parse function is null here: this container has its equality operators, but no
    // conversion from text.
    std::get<20>(containers) = registerContainer<BasicString<wchar_t>>(m, "Container[WString]", nullptr);
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
