// The second module's registrations: the datatype templates compiled into this module.
#include "testmodule.h"

#include "common/reflection/datatype/stringconversionfunctions.h"

namespace TestModule {

Vec2f* parseVec2f(const ZELM::Common::BasicString<char>& text,
                  const ZELM::Common::SharedPtr<ZELM::Common::Memory::Allocator>& allocator)
{
    // Passes straight on to the library's function; the wrapper gives this module a parse function
    // with an address of its own.
    return Reflect::stringToVec2f(text, allocator);
}

Vec2f addVec2f(const Vec2f& left, const Vec2f& right)
{
    return left + right;
}

Reflect::NFDatatype<Vec2f>* registerVec2f(Reflect::DatatypeManager& manager, const char* name)
{
    Reflect::NFOperators<Vec2f> operators;
    // The other operators stay as the default constructor leaves them, so the addition is the one
    // operator set here.
    operators.mAddition = &addVec2f;
    return manager.registerNFDatatype<Vec2f>(name, Vec2f(), &parseVec2f, operators);
}

Reflect::Datatype<float>* registerFloat(Reflect::DatatypeManager& manager)
{
    return manager.registerDatatype<float>("Float", 0.0f);
}

bool vec2fExists()
{
    // The template is instantiated in this module, so the answer comes from the slot this module
    // sees.
    return Reflect::TypedDatatype<Vec2f>::exists();
}

Reflect::DatatypeID vec2fID()
{
    return GET_DATATYPE_ID(Vec2f);
}

bool floatExists()
{
    return Reflect::TypedDatatype<float>::exists();
}

} // namespace TestModule
