// A second module that registers datatypes into a manager through its own slots.
#pragma once

#include "common/math/vec2.h"
#include "common/reflection/datatype/datatypemanager.h"

#define TESTMODULE_API __attribute__((visibility("default")))

namespace TestModule {

namespace Reflect = ZELM::Common::Reflection::Datatype;
using Vec2f = ZELM::Common::Math::Vec2<float>;

// Registers Vec2f under name with this module's parse function and only its Addition.
TESTMODULE_API Reflect::NFDatatype<Vec2f>* registerVec2f(Reflect::DatatypeManager& manager, const char* name);
TESTMODULE_API Reflect::Datatype<float>* registerFloat(Reflect::DatatypeManager& manager);
// The module's own view through its slots.
TESTMODULE_API bool vec2fExists();
TESTMODULE_API Reflect::DatatypeID vec2fID();
TESTMODULE_API bool floatExists();
// The module's parse function and Addition, to tell them from others.
TESTMODULE_API Vec2f* parseVec2f(const ZELM::Common::BasicString<char>& text,
                                 const ZELM::Common::SharedPtr<ZELM::Common::Memory::Allocator>& allocator);
TESTMODULE_API Vec2f addVec2f(const Vec2f& left, const Vec2f& right);

} // namespace TestModule
