/*
 * Describes variables by stream code: a factory picks the concrete VariableType for a code, and
 * each concrete type reports its reflection identifier. Codes below 128 stand for single values,
 * and adding 128 gives the array of the same element, so 3 is a 32-bit integer and 131 an array of
 * them. The code set here has to agree with the one in ValueTypes, which isSupported consults and
 * create repeats as a switch. Identifiers are looked up by name in the datatype manager on each
 * call, so they depend on what is registered at that moment.
 */
#include "common/debugger/variabletype.h"

#include "common/debug/assert.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "valuetypes.h"

namespace ZELM::Common::Debugger {

namespace {

// By registered name rather than by a per-module slot, so the identifier is right whichever
// module installed the manager and registered the built-ins.
Reflection::Datatype::DatatypeID builtInDatatypeID(const char* name)
{
    const SharedPtr<Reflection::Datatype::DatatypeManager>& manager =
        Reflection::ReflectionInterface::getDatatypeManager();
    // Without a manager there is nothing to look up, so callers get a default-constructed
    // identifier instead of a null dereference.
    if (!manager) {
        return Reflection::Datatype::DatatypeID();
    }
    return manager->getDatatypeID(BasicString<char>(name));
}

} // namespace

// Asks ValueTypes::visit whether it has a host type for the code; the empty lambda is there
// because just the returned bool matters. Code 131 is reduced to 3 and accepted, while 141 is
// reduced to 13, which has no case, and is refused.
bool VariableType::isSupported(std::uint32_t code)
{
    return code <= 255 && ValueTypes::visit(code, [](auto) {});
}

// Tells whether values of this code manage memory of their own: the two string codes, 11 and 12,
// and everything from 128 up, since arrays are Container::Vector. This is a plain range test and
// does not check support: 141 gives true here although isSupported refuses it.
bool VariableType::isAllocating(Network::Message::StreamIDs type)
{
    const unsigned code = static_cast<unsigned>(type);
    return code >= 128 || code == 11 || code == 12;
}

// Builds the descriptor for a code in memory from the given allocator and hands it back as a raw
// pointer, so the caller takes charge of it. The new object has no valid ID until
// setVariableTypeID is called. An unsupported code yields nullptr, which callers must check for. A
// new type needs a case here as well as in ValueTypes::visitElement; with one of them missing,
// isSupported and create would disagree.
VariableType* VariableType::create(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly,
                                   const SharedPtr<Memory::Allocator>& allocator)
{
    const auto code = static_cast<std::uint32_t>(type);
    // The numeric cases leave gaps at 13 to 15 and, 128 higher, at 141 to 143; those codes fall
    // through to the default.
    switch (code) {
    case 0:
        return new (allocator) VariableTypeBool(type, name, readOnly);
    case 1:
        return new (allocator) VariableTypeInt08(type, name, readOnly);
    case 2:
        return new (allocator) VariableTypeInt16(type, name, readOnly);
    case 3:
        return new (allocator) VariableTypeInt32(type, name, readOnly);
    case 4:
        return new (allocator) VariableTypeInt64(type, name, readOnly);
    case 5:
        return new (allocator) VariableTypeUint08(type, name, readOnly);
    case 6:
        return new (allocator) VariableTypeUint16(type, name, readOnly);
    case 7:
        return new (allocator) VariableTypeUint32(type, name, readOnly);
    case 8:
        return new (allocator) VariableTypeUint64(type, name, readOnly);
    case 9:
        return new (allocator) VariableTypeFloat32(type, name, readOnly);
    case 10:
        return new (allocator) VariableTypeFloat64(type, name, readOnly);
    case 11:
        return new (allocator) VariableTypeBString(type, name, readOnly);
    case 12:
        return new (allocator) VariableTypeWString(type, name, readOnly);
    case 16:
        return new (allocator) VariableTypeVec2f(type, name, readOnly);
    case 17:
        return new (allocator) VariableTypeVec2d(type, name, readOnly);
    case 18:
        return new (allocator) VariableTypeVec2i32(type, name, readOnly);
    case 19:
        return new (allocator) VariableTypeVec2u32(type, name, readOnly);
    case 20:
        return new (allocator) VariableTypeVec3f(type, name, readOnly);
    case 21:
        return new (allocator) VariableTypeVec3d(type, name, readOnly);
    case 22:
        return new (allocator) VariableTypeVec3i32(type, name, readOnly);
    case 23:
        return new (allocator) VariableTypeVec3u32(type, name, readOnly);
    // From here on each case is the single-value code plus 128, and the class must match that
    // element: 128 is 0 + 128, an array of Boolean.
    case 128:
        return new (allocator) VariableTypeArrayBool(type, name, readOnly);
    case 129:
        return new (allocator) VariableTypeArrayInt08(type, name, readOnly);
    case 130:
        return new (allocator) VariableTypeArrayInt16(type, name, readOnly);
    case 131:
        return new (allocator) VariableTypeArrayInt32(type, name, readOnly);
    case 132:
        return new (allocator) VariableTypeArrayInt64(type, name, readOnly);
    case 133:
        return new (allocator) VariableTypeArrayUint08(type, name, readOnly);
    case 134:
        return new (allocator) VariableTypeArrayUint16(type, name, readOnly);
    case 135:
        return new (allocator) VariableTypeArrayUint32(type, name, readOnly);
    case 136:
        return new (allocator) VariableTypeArrayUint64(type, name, readOnly);
    case 137:
        return new (allocator) VariableTypeArrayFloat32(type, name, readOnly);
    case 138:
        return new (allocator) VariableTypeArrayFloat64(type, name, readOnly);
    case 139:
        return new (allocator) VariableTypeArrayBString(type, name, readOnly);
    case 140:
        return new (allocator) VariableTypeArrayWString(type, name, readOnly);
    // The jump from 140 to 144 mirrors the one from 12 to 16 above: 144 - 128 = 16, the
    // two-component float vector.
    case 144:
        return new (allocator) VariableTypeArrayVec2f(type, name, readOnly);
    case 145:
        return new (allocator) VariableTypeArrayVec2d(type, name, readOnly);
    case 146:
        return new (allocator) VariableTypeArrayVec2i32(type, name, readOnly);
    case 147:
        return new (allocator) VariableTypeArrayVec2u32(type, name, readOnly);
    case 148:
        return new (allocator) VariableTypeArrayVec3f(type, name, readOnly);
    case 149:
        return new (allocator) VariableTypeArrayVec3d(type, name, readOnly);
    case 150:
        return new (allocator) VariableTypeArrayVec3i32(type, name, readOnly);
    case 151:
        return new (allocator) VariableTypeArrayVec3u32(type, name, readOnly);
    // Reached for the gaps and for anything above 151. The report carries the number because such
    // a code has no class to name it.
    default:
        Z_REPORT("variable type not supported yet: (", code, ")");
        return nullptr;
    }
}

// The ID starts as INVALID_VARIABLE_TYPE_ID, the marker setVariableTypeID relies on to tell that
// none has been assigned yet.
VariableType::VariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly)
    : mType(type), mName(name), mID(INVALID_VARIABLE_TYPE_ID), mReadOnly(readOnly)
{
}

VariableType::~VariableType() = default;

// Assigns the ID once. After the first success, later calls are reported and leave mID alone, even
// when they pass the same value: setting 5 and then 7 keeps 5.
void VariableType::setVariableTypeID(std::uint32_t id)
{
    if (mID != INVALID_VARIABLE_TYPE_ID) {
        Z_REPORT("Tried to set VariableTypeID for second time");
        return;
    }
    // Storing the marker value would look like no assignment at all and let a later call succeed,
    // so it is turned down.
    if (id == INVALID_VARIABLE_TYPE_ID) {
        Z_REPORT("Tried to set VariableTypeID with INVALID_VARIABLE_TYPE_ID");
        return;
    }
    mID = id;
}

// The getters from here on differ only in the name they look up. The string has to match the
// registered name exactly, so renaming a built-in datatype means changing it here too.
Reflection::Datatype::DatatypeID VariableTypeBool::getDatatypeID() const
{
    return builtInDatatypeID("Boolean");
}

Reflection::Datatype::DatatypeID VariableTypeInt08::getDatatypeID() const
{
    return builtInDatatypeID("Integer08");
}

Reflection::Datatype::DatatypeID VariableTypeInt16::getDatatypeID() const
{
    return builtInDatatypeID("Integer16");
}

Reflection::Datatype::DatatypeID VariableTypeInt32::getDatatypeID() const
{
    return builtInDatatypeID("Integer32");
}

Reflection::Datatype::DatatypeID VariableTypeInt64::getDatatypeID() const
{
    return builtInDatatypeID("Integer64");
}

// The registered names spell out UnsignedInteger where the class names shorten it to Uint, so one
// can't be derived from the other by copying the suffix.
Reflection::Datatype::DatatypeID VariableTypeUint08::getDatatypeID() const
{
    return builtInDatatypeID("UnsignedInteger08");
}

Reflection::Datatype::DatatypeID VariableTypeUint16::getDatatypeID() const
{
    return builtInDatatypeID("UnsignedInteger16");
}

Reflection::Datatype::DatatypeID VariableTypeUint32::getDatatypeID() const
{
    return builtInDatatypeID("UnsignedInteger32");
}

Reflection::Datatype::DatatypeID VariableTypeUint64::getDatatypeID() const
{
    return builtInDatatypeID("UnsignedInteger64");
}

// The floating-point names carry no bit width: Float for the 32-bit type and Double for the 64-bit
// one, unlike the integers.
Reflection::Datatype::DatatypeID VariableTypeFloat32::getDatatypeID() const
{
    return builtInDatatypeID("Float");
}

Reflection::Datatype::DatatypeID VariableTypeFloat64::getDatatypeID() const
{
    return builtInDatatypeID("Double");
}

// The narrow string, code 11, is registered as plain String; only the wide one has a prefix.
Reflection::Datatype::DatatypeID VariableTypeBString::getDatatypeID() const
{
    return builtInDatatypeID("String");
}

Reflection::Datatype::DatatypeID VariableTypeWString::getDatatypeID() const
{
    return builtInDatatypeID("WString");
}

Reflection::Datatype::DatatypeID VariableTypeVec2f::getDatatypeID() const
{
    return builtInDatatypeID("Vec2f");
}

Reflection::Datatype::DatatypeID VariableTypeVec2d::getDatatypeID() const
{
    return builtInDatatypeID("Vec2d");
}

// Vector names use the short element suffix, i32 or u32, and not the Integer32 or
// UnsignedInteger32 of the scalars.
Reflection::Datatype::DatatypeID VariableTypeVec2i32::getDatatypeID() const
{
    return builtInDatatypeID("Vec2i32");
}

Reflection::Datatype::DatatypeID VariableTypeVec2u32::getDatatypeID() const
{
    return builtInDatatypeID("Vec2u32");
}

Reflection::Datatype::DatatypeID VariableTypeVec3f::getDatatypeID() const
{
    return builtInDatatypeID("Vec3f");
}

Reflection::Datatype::DatatypeID VariableTypeVec3d::getDatatypeID() const
{
    return builtInDatatypeID("Vec3d");
}

Reflection::Datatype::DatatypeID VariableTypeVec3i32::getDatatypeID() const
{
    return builtInDatatypeID("Vec3i32");
}

Reflection::Datatype::DatatypeID VariableTypeVec3u32::getDatatypeID() const
{
    return builtInDatatypeID("Vec3u32");
}

// An array's name is its element's registered name inside Container[ ], so it must follow the
// string used by the matching single-value getter above.
Reflection::Datatype::DatatypeID VariableTypeArrayBool::getDatatypeID() const
{
    return builtInDatatypeID("Container[Boolean]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayInt08::getDatatypeID() const
{
    return builtInDatatypeID("Container[Integer08]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayInt16::getDatatypeID() const
{
    return builtInDatatypeID("Container[Integer16]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayInt32::getDatatypeID() const
{
    return builtInDatatypeID("Container[Integer32]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayInt64::getDatatypeID() const
{
    return builtInDatatypeID("Container[Integer64]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayUint08::getDatatypeID() const
{
    return builtInDatatypeID("Container[UnsignedInteger08]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayUint16::getDatatypeID() const
{
    return builtInDatatypeID("Container[UnsignedInteger16]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayUint32::getDatatypeID() const
{
    return builtInDatatypeID("Container[UnsignedInteger32]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayUint64::getDatatypeID() const
{
    return builtInDatatypeID("Container[UnsignedInteger64]");
}

// The inner name is Float, as in VariableTypeFloat32, and not the Float32 of the class name.
Reflection::Datatype::DatatypeID VariableTypeArrayFloat32::getDatatypeID() const
{
    return builtInDatatypeID("Container[Float]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayFloat64::getDatatypeID() const
{
    return builtInDatatypeID("Container[Double]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayBString::getDatatypeID() const
{
    return builtInDatatypeID("Container[String]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayWString::getDatatypeID() const
{
    return builtInDatatypeID("Container[WString]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec2f::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec2f]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec2d::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec2d]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec2i32::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec2i32]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec2u32::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec2u32]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec3f::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec3f]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec3d::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec3d]");
}

Reflection::Datatype::DatatypeID VariableTypeArrayVec3i32::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec3i32]");
}

// Pairs with code 151, which is 128 + 23, so the inner name is the one VariableTypeVec3u32 looks
// up.
Reflection::Datatype::DatatypeID VariableTypeArrayVec3u32::getDatatypeID() const
{
    return builtInDatatypeID("Container[Vec3u32]");
}

} // namespace ZELM::Common::Debugger
