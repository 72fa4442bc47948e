// A debugged variable's declaration: its name, the stream type of its value, whether the client
// may write it, and its module-wide identifier.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/network/message/streamids.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

// Describes debugged variables so that a stream code from 0 to 151 leads to an object knowing its
// name, write permission and reflection datatype. The create factory turns the code into one of
// the final subclasses below, and setVariableTypeID then numbers the result once. VariableInstance
// holds such an object by raw pointer and forwards its name and type queries to it. This constant
// marks a type that has no number yet; being the largest 32-bit value, it leaves 0 usable as a
// real identifier.
inline constexpr std::uint32_t INVALID_VARIABLE_TYPE_ID = 0xFFFFFFFFu;

// Abstract, because getDatatypeID is pure; the rest of the state and behaviour sits here and the
// subclasses add no data. Name, stream code and the read-only flag have no setter, so only the
// identifier changes after construction. A VariableInstance dereferences its type pointer without
// a null test, so a null from create must be caught before an instance is built on it, and the
// type must outlive the instance.
class ZELM_COMMON_API VariableType : public Memory::MemoryManaged
{
public:
    // A variable type of a supported stream code (0-12, 16-23, 128-140, 144-151) on allocator,
    // or null with a report for any other code.
    static VariableType* create(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly,
                                const SharedPtr<Memory::Allocator>& allocator);

    // Through create, which picks the subclass; the identifier stays invalid until set.
    VariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly);
    // Virtual through the base, since create hands out a VariableType pointer and destruction
    // through it has to reach the concrete subclass.
    ~VariableType() override;

    // The Reflection datatype of the value, as the installed datatype manager numbers it; the
    // invalid identifier when no manager is installed.
    virtual Reflection::Datatype::DatatypeID getDatatypeID() const = 0;

    // Once; a second call or the invalid identifier is reported and changes nothing.
    void setVariableTypeID(std::uint32_t id);

    // The wire code, not the reflection datatype: this one is stored and fixed, whereas
    // getDatatypeID depends on the installed manager.
    Network::Message::StreamIDs getVarType() const { return mType; }
    // Refers to the string inside this object, so the reference ends with the type.
    // VariableInstance::getName passes the same reference on, with the same lifetime.
    const BasicString<char>& getName() const { return mName; }
    // Gives INVALID_VARIABLE_TYPE_ID until setVariableTypeID has succeeded; compare with it before
    // using the result as a key.
    std::uint32_t getID() const { return mID; }
    bool isReadOnly() const { return mReadOnly; }

    // Whether a code names a value the debugger can hold.
    static bool isSupported(std::uint32_t code);
    // Whether writing a value of this code may reallocate host memory (strings and arrays).
    static bool isAllocating(Network::Message::StreamIDs type);

private:
    // Element codes run 0-12 and 16-23, and an array's code is its element's plus 128: 0 becomes
    // 128, 12 becomes 140, 16 becomes 144 and 23 becomes 151. The gap at 13-15 therefore reappears
    // at 141-143, so a plain range check from 0 to 151 would let unsupported codes through.
    Network::Message::StreamIDs mType;
    BasicString<char> mName;
    // Has no initialiser here, so the constructor must set it to INVALID_VARIABLE_TYPE_ID: the
    // set-once rule rests on telling "unset" from a number already given.
    std::uint32_t mID;
    bool mReadOnly;
};

// One subclass per supported stream code, naming the built-in datatype of its value type: the
// element types by their own names, the arrays (code + 128) as "Container[" element "]".
class ZELM_COMMON_API VariableTypeBool final : public VariableType
{
public:
    using VariableType::VariableType;
    // The class has no field for the identifier, because the answer depends on which datatype
    // manager is installed; callers should not assume it is valid.
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// The inherited constructor accepts whatever stream code it is given, so building a subclass
// directly with a code of another type compiles and makes getVarType and getDatatypeID disagree.
// Going through create keeps the two in step.
class ZELM_COMMON_API VariableTypeInt08 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeInt16 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeInt32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeInt64 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// Signed and unsigned integers of the same width have separate subclasses, because the width alone
// would not tell a reader of the datatype how to interpret the bits.
class ZELM_COMMON_API VariableTypeUint08 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeUint16 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeUint32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeUint64 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeFloat32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeFloat64 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// With the strings begins the group whose values have no fixed size: writing one may reallocate
// host memory, which isAllocating reports for strings and arrays alike.
class ZELM_COMMON_API VariableTypeBString final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeWString final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// The vector subclasses start here, eight of them for codes 16-23, after thirteen for codes 0-12.
// Together that makes 21 element types, mirrored by 21 array types below.
class ZELM_COMMON_API VariableTypeVec2f final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec2d final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec2i32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec2u32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec3f final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec3d final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec3i32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeVec3u32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// From here on the value is a container, so isAllocating holds even where a single element, such
// as a bool, has a fixed size.
class ZELM_COMMON_API VariableTypeArrayBool final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayInt08 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayInt16 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayInt32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayInt64 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayUint08 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayUint16 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayUint32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayUint64 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayFloat32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayFloat64 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// Both levels can allocate here: the container itself and each string in it.
class ZELM_COMMON_API VariableTypeArrayBString final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayWString final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// The array codes resume at 144, which is 16 + 128, after the gap that follows 140.
class ZELM_COMMON_API VariableTypeArrayVec2f final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayVec2d final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayVec2i32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayVec2u32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayVec3f final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayVec3d final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

class ZELM_COMMON_API VariableTypeArrayVec3i32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

// Last of the supported set, at code 151. A new element type needs its subclass, its array
// counterpart at code + 128, and matching cases in create and isSupported; isAllocating must also
// answer true for the array.
class ZELM_COMMON_API VariableTypeArrayVec3u32 final : public VariableType
{
public:
    using VariableType::VariableType;
    Reflection::Datatype::DatatypeID getDatatypeID() const override;
};

} // namespace ZELM::Common::Debugger
