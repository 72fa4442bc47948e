// The one-byte type codes that tag values in messages, their names, and the code of each value type.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/container/vector.h"
#include "common/export.h"
#include "common/math/vec3.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/string.h"

namespace ZELM::Common::Network::Message {

// 32 bits in memory; on the wire always one byte, the low 8 bits. Arrays are the element code
// with 0x80 added.
enum StreamIDs : std::uint32_t
{
    STREAM_TYPE_BOOL = 0,
    STREAM_TYPE_INT08 = 1,
    STREAM_TYPE_INT16 = 2,
    STREAM_TYPE_INT32 = 3,
    STREAM_TYPE_INT64 = 4,
    STREAM_TYPE_UINT08 = 5,
    STREAM_TYPE_UINT16 = 6,
    STREAM_TYPE_UINT32 = 7,
    STREAM_TYPE_UINT64 = 8,
    STREAM_TYPE_FLOAT32 = 9,
    STREAM_TYPE_FLOAT64 = 10,
    STREAM_TYPE_BSTRING = 11,
    STREAM_TYPE_WSTRING = 12,
    STREAM_TYPE_VEC_2_FLOAT32 = 16,
    STREAM_TYPE_VEC_2_FLOAT64 = 17,
    STREAM_TYPE_VEC_2_INT32 = 18,
    STREAM_TYPE_VEC_2_UINT32 = 19,
    STREAM_TYPE_VEC_3_FLOAT32 = 20,
    STREAM_TYPE_VEC_3_FLOAT64 = 21,
    STREAM_TYPE_VEC_3_INT32 = 22,
    STREAM_TYPE_VEC_3_UINT32 = 23,
    STREAM_TYPE_ARRAY_BOOL = 128,
    STREAM_TYPE_ARRAY_INT08 = 129,
    STREAM_TYPE_ARRAY_INT16 = 130,
    STREAM_TYPE_ARRAY_INT32 = 131,
    STREAM_TYPE_ARRAY_INT64 = 132,
    STREAM_TYPE_ARRAY_UINT08 = 133,
    STREAM_TYPE_ARRAY_UINT16 = 134,
    STREAM_TYPE_ARRAY_UINT32 = 135,
    STREAM_TYPE_ARRAY_UINT64 = 136,
    STREAM_TYPE_ARRAY_FLOAT32 = 137,
    STREAM_TYPE_ARRAY_FLOAT64 = 138,
    STREAM_TYPE_ARRAY_BSTRING = 139,
    STREAM_TYPE_ARRAY_WSTRING = 140,
    STREAM_TYPE_ARRAY_VEC_2_FLOAT32 = 144,
    STREAM_TYPE_ARRAY_VEC_2_FLOAT64 = 145,
    STREAM_TYPE_ARRAY_VEC_2_INT32 = 146,
    STREAM_TYPE_ARRAY_VEC_2_UINT32 = 147,
    STREAM_TYPE_ARRAY_VEC_3_FLOAT32 = 148,
    STREAM_TYPE_ARRAY_VEC_3_FLOAT64 = 149,
    STREAM_TYPE_ARRAY_VEC_3_INT32 = 150,
    STREAM_TYPE_ARRAY_VEC_3_UINT32 = 151
};

// The code's name ("STREAM_TYPE_VEC_3_FLOAT64"), or "UNKNOWN Type " and the value in decimal.
ZELM_COMMON_API BasicString<char> streamIDToString(const StreamIDs& id);

// The code of a built-in datatype of the installed datatype manager: true with out set for the
// 42 built-ins; any other identifier (a later datatype, "void", one outside the list) is
// reported with its name and gives false, out unchanged.
ZELM_COMMON_API bool getStreamIDFromDatatypeID(StreamIDs& out, Reflection::Datatype::DatatypeID id);

// The code of a value type; exists for the 21 element types.
template <typename T> constexpr StreamIDs getStreamID() = delete;

template <> constexpr StreamIDs getStreamID<bool>()
{
    return STREAM_TYPE_BOOL;
}
template <> constexpr StreamIDs getStreamID<char>()
{
    return STREAM_TYPE_INT08;
}
template <> constexpr StreamIDs getStreamID<short>()
{
    return STREAM_TYPE_INT16;
}
template <> constexpr StreamIDs getStreamID<int>()
{
    return STREAM_TYPE_INT32;
}
template <> constexpr StreamIDs getStreamID<long long>()
{
    return STREAM_TYPE_INT64;
}
template <> constexpr StreamIDs getStreamID<unsigned char>()
{
    return STREAM_TYPE_UINT08;
}
template <> constexpr StreamIDs getStreamID<unsigned short>()
{
    return STREAM_TYPE_UINT16;
}
template <> constexpr StreamIDs getStreamID<unsigned int>()
{
    return STREAM_TYPE_UINT32;
}
template <> constexpr StreamIDs getStreamID<unsigned long long>()
{
    return STREAM_TYPE_UINT64;
}
template <> constexpr StreamIDs getStreamID<float>()
{
    return STREAM_TYPE_FLOAT32;
}
template <> constexpr StreamIDs getStreamID<double>()
{
    return STREAM_TYPE_FLOAT64;
}
template <> constexpr StreamIDs getStreamID<BasicString<char>>()
{
    return STREAM_TYPE_BSTRING;
}
template <> constexpr StreamIDs getStreamID<BasicString<wchar_t>>()
{
    return STREAM_TYPE_WSTRING;
}
template <> constexpr StreamIDs getStreamID<Math::Vec2<float>>()
{
    return STREAM_TYPE_VEC_2_FLOAT32;
}
template <> constexpr StreamIDs getStreamID<Math::Vec2<double>>()
{
    return STREAM_TYPE_VEC_2_FLOAT64;
}
template <> constexpr StreamIDs getStreamID<Math::Vec2<int>>()
{
    return STREAM_TYPE_VEC_2_INT32;
}
template <> constexpr StreamIDs getStreamID<Math::Vec2<unsigned int>>()
{
    return STREAM_TYPE_VEC_2_UINT32;
}
template <> constexpr StreamIDs getStreamID<Math::Vec3<float>>()
{
    return STREAM_TYPE_VEC_3_FLOAT32;
}
template <> constexpr StreamIDs getStreamID<Math::Vec3<double>>()
{
    return STREAM_TYPE_VEC_3_FLOAT64;
}
template <> constexpr StreamIDs getStreamID<Math::Vec3<int>>()
{
    return STREAM_TYPE_VEC_3_INT32;
}
template <> constexpr StreamIDs getStreamID<Math::Vec3<unsigned int>>()
{
    return STREAM_TYPE_VEC_3_UINT32;
}

// The array code of an element type: its code with 0x80 added.
template <typename T> constexpr StreamIDs getArrayStreamID()
{
    return static_cast<StreamIDs>(getStreamID<T>() | 0x80u);
}

namespace StreamIDDetail {

// The fewest payload bytes one value of the type takes on the wire: a bound on how many
// elements the rest of a message can hold.
template <typename T> constexpr std::uint32_t minPayloadSize()
{
    if constexpr (std::is_same_v<T, BasicString<char>> || std::is_same_v<T, BasicString<wchar_t>>)
        return 4;
    else if constexpr (std::is_same_v<T, Math::Vec3<float>> || std::is_same_v<T, Math::Vec3<double>> ||
                       std::is_same_v<T, Math::Vec3<int>> || std::is_same_v<T, Math::Vec3<unsigned int>>)
        return 3 * sizeof(T::mX);
    else if constexpr (std::is_same_v<T, Math::Vec2<float>> || std::is_same_v<T, Math::Vec2<double>> ||
                       std::is_same_v<T, Math::Vec2<int>> || std::is_same_v<T, Math::Vec2<unsigned int>>)
        return 2 * sizeof(T::mX);
    else
        return sizeof(T);
}

// Element types whose payload has one fixed size: arrays of them move through a buffer in whole
// pieces, with the same bytes as element by element.
template <typename T> constexpr bool isFixedSize()
{
    return !std::is_same_v<T, BasicString<char>> && !std::is_same_v<T, BasicString<wchar_t>>;
}

// An unsigned number with its bytes in the other order.
template <typename U> inline U swapBytes(U value)
{
    if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(value);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(value);
    else if constexpr (sizeof(U) == 8)
        return __builtin_bswap64(value);
    else
        return value;
}

// A number as its bytes, most significant first, in one store.
template <typename N> inline void putBigEndian(std::uint8_t* out, N number)
{
    using U = std::make_unsigned_t<N>;
    U value = static_cast<U>(number);
    if constexpr (std::endian::native == std::endian::little)
        value = swapBytes(value);
    std::memcpy(out, &value, sizeof value);
}

// A number from its bytes, most significant first, in one load.
template <typename N> inline N getBigEndian(const std::uint8_t* in)
{
    using U = std::make_unsigned_t<N>;
    U value;
    std::memcpy(&value, in, sizeof value);
    if constexpr (std::endian::native == std::endian::little)
        value = swapBytes(value);
    return static_cast<N>(value);
}

template <typename C>
using RawOf = std::conditional_t<sizeof(C) == 1, std::uint8_t,
                                 std::conditional_t<sizeof(C) == 2, std::uint16_t,
                                                    std::conditional_t<sizeof(C) == 4, std::uint32_t, std::uint64_t>>>;

template <typename C> inline void encodeComponent(const C& value, std::uint8_t* out)
{
    if constexpr (std::is_same_v<C, bool>)
        out[0] = value ? 1 : 0;
    else
        putBigEndian(out, std::bit_cast<RawOf<C>>(value));
}

template <typename C> inline void decodeComponent(const std::uint8_t* in, C& value)
{
    if constexpr (std::is_same_v<C, bool>)
        value = in[0] != 0;
    else
        value = std::bit_cast<C>(getBigEndian<RawOf<C>>(in));
}

// The payload of one fixed-size element (minPayloadSize<T>() bytes).
template <typename T> inline void encodeElement(const T& value, std::uint8_t* out)
{
    if constexpr (std::is_arithmetic_v<T>) {
        encodeComponent(value, out);
    } else {
        constexpr std::size_t size = sizeof(value.mX);
        encodeComponent(value.mX, out);
        encodeComponent(value.mY, out + size);
        if constexpr (minPayloadSize<T>() == 3 * size)
            encodeComponent(value.mZ, out + 2 * size);
    }
}

// Decodes into value; a Vec3's fourth component stays as it was.
template <typename T> inline void decodeElement(const std::uint8_t* in, T& value)
{
    if constexpr (std::is_arithmetic_v<T>) {
        decodeComponent(in, value);
    } else {
        constexpr std::size_t size = sizeof(value.mX);
        decodeComponent(in, value.mX);
        decodeComponent(in + size, value.mY);
        if constexpr (minPayloadSize<T>() == 3 * size)
            decodeComponent(in + 2 * size, value.mZ);
    }
}

// Bytes of the buffer arrays move through.
inline constexpr std::uint32_t ARRAY_PIECE = 4096;

} // namespace StreamIDDetail
} // namespace ZELM::Common::Network::Message
