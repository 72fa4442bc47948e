// The serialised form of the built-in value types: a flat run of named items per value
// ("value", "x", "y", "z", "count"), written to and read from a serialisation storage.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/export.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/serialize/serializeexception.h"
#include "common/serialize/serializestorage.h"
#include "common/string.h"

// Compares the name an item was read under with the expected literal; a mismatch is reported
// from the caller's line and reading goes on. A storage that keeps no names gives null, which
// has nothing to compare.
#define Z_CHECK_ITEM_NAME(readName, expected, label)                                                                   \
    Z_ASSERT_AS(!(readName) || !std::strcmp(readName, expected), "!strcmp(_name,\"" expected "\")",                    \
                "Serialization error: attribute with type: \"", readName, "\"  found, but expected: ", expected,       \
                " in object: ", label)

namespace ZELM::Common::Reflection::Datatype {

namespace SerializerDetail {
// A type that the storage writes and reads as one item of its own overload.
template <typename T>
concept StorageItem =
    std::is_arithmetic_v<T> || std::is_same_v<T, BasicString<char>> || std::is_same_v<T, BasicString<wchar_t>>;

// A count read from a stream sizes nothing the remaining items could not fill: every element
// takes at least one byte. A larger count is damage (or an attack) and is refused before the
// vector grows.
inline std::uint32_t checkedCount(Serialize::SerializeStorage* storage, std::uint32_t count)
{
    if (count > storage->getItemBytesLeft())
        Exceptions::throwException<Serialize::SerializeException>(
            BasicString<char>("Stream is corrupted, a container count exceeds the items left"));
    return count;
}
} // namespace SerializerDetail

// Scalars and strings: one item "value" through the storage overload of T. Host value types
// without a storage overload have no serialiser unless they specialise this template.
template <typename T> class DatatypeSerializer
{
public:
    static void writeValue(Serialize::SerializeStorage* storage,
                           const T& value) requires SerializerDetail::StorageItem<T>
    {
        storage->write("value", value);
    }
    static void readValue(Serialize::SerializeStorage* storage, T& value) requires SerializerDetail::StorageItem<T>
    {
        const char* name = nullptr;
        storage->read(name, value);
        Z_CHECK_ITEM_NAME(name, "value", "GenericValue");
    }
};

// Two components "x", "y" through the component's overload.
template <typename E> class DatatypeSerializer<Math::Vec2<E>>
{
public:
    static void writeValue(Serialize::SerializeStorage* storage, const Math::Vec2<E>& value)
    {
        storage->write("x", value.mX);
        storage->write("y", value.mY);
    }
    static void readValue(Serialize::SerializeStorage* storage, Math::Vec2<E>& value)
    {
        const char* name = nullptr;
        storage->read(name, value.mX);
        Z_CHECK_ITEM_NAME(name, "x", "Vec2fValue");
        storage->read(name, value.mY);
        Z_CHECK_ITEM_NAME(name, "y", "Vec2fValue");
    }
};

// "x", "y", "z"; the fourth stored component is neither written nor read.
template <typename E> class DatatypeSerializer<Math::Vec3<E>>
{
public:
    static void writeValue(Serialize::SerializeStorage* storage, const Math::Vec3<E>& value)
    {
        storage->write("x", value.mX);
        storage->write("y", value.mY);
        storage->write("z", value.mZ);
    }
    static void readValue(Serialize::SerializeStorage* storage, Math::Vec3<E>& value)
    {
        const char* name = nullptr;
        storage->read(name, value.mX);
        Z_CHECK_ITEM_NAME(name, "x", "Vec2fValue");
        storage->read(name, value.mY);
        Z_CHECK_ITEM_NAME(name, "y", "Vec2fValue");
        storage->read(name, value.mZ);
        Z_CHECK_ITEM_NAME(name, "z", "Vec2fValue");
    }
};

// "count" (uint32), then each element's items in index order. Reading resizes once and reads
// the elements in place.
template <typename E> class DatatypeSerializer<Container::Vector<E>>
{
public:
    static void writeValue(Serialize::SerializeStorage* storage, const Container::Vector<E>& value)
    {
        storage->write("count", static_cast<unsigned int>(value.size()));
        for (const E& element : value)
            DatatypeSerializer<E>::writeValue(storage, element);
    }
    static void readValue(Serialize::SerializeStorage* storage, Container::Vector<E>& value)
    {
        const char* name = nullptr;
        unsigned int count = 0;
        storage->read(name, count);
        Z_CHECK_ITEM_NAME(name, "count", "Vector");
        value.resize(SerializerDetail::checkedCount(storage, count));
        for (E& element : value)
            DatatypeSerializer<E>::readValue(storage, element);
    }
};

// The packed-bit vector hands its elements over through a bool of their own.
template <> class ZELM_COMMON_API DatatypeSerializer<Container::Vector<bool>>
{
public:
    static void writeValue(Serialize::SerializeStorage* storage, const Container::Vector<bool>& value);
    static void readValue(Serialize::SerializeStorage* storage, Container::Vector<bool>& value);
};

// Whether T has a serialiser: one of the built-in groups, or a host's own specialisation.
template <typename T>
concept HasDatatypeSerializer = requires(Serialize::SerializeStorage* storage, T& value, const T& constValue)
{
    DatatypeSerializer<T>::readValue(storage, value);
    DatatypeSerializer<T>::writeValue(storage, constValue);
};

// The library holds the serialisers of its 42 built-in value types (bool and its vector apart), so every module shares
// them.
#define Z_BUILTIN_SERIALIZER_TYPES(X)                                                                                  \
    X(char)                                                                                                            \
    X(short)                                                                                                           \
    X(int)                                                                                                             \
    X(long long)                                                                                                       \
    X(unsigned char)                                                                                                   \
    X(unsigned short)                                                                                                  \
    X(unsigned int)                                                                                                    \
    X(unsigned long long)                                                                                              \
    X(float)                                                                                                           \
    X(double)                                                                                                          \
    X(Math::Vec2<float>)                                                                                               \
    X(Math::Vec2<double>)                                                                                              \
    X(Math::Vec2<int>)                                                                                                 \
    X(Math::Vec2<unsigned int>)                                                                                        \
    X(Math::Vec3<float>)                                                                                               \
    X(Math::Vec3<double>)                                                                                              \
    X(Math::Vec3<int>)                                                                                                 \
    X(Math::Vec3<unsigned int>)                                                                                        \
    X(BasicString<char>)                                                                                               \
    X(BasicString<wchar_t>)

#define Z_DECLARE_BUILTIN_SERIALIZER(T)                                                                                \
    extern template class ZELM_COMMON_API DatatypeSerializer<T>;                                                       \
    extern template class ZELM_COMMON_API DatatypeSerializer<Container::Vector<T>>;
extern template class ZELM_COMMON_API DatatypeSerializer<bool>;
Z_BUILTIN_SERIALIZER_TYPES(Z_DECLARE_BUILTIN_SERIALIZER)
#undef Z_DECLARE_BUILTIN_SERIALIZER

} // namespace ZELM::Common::Reflection::Datatype
