// Byte order of multi-byte numbers and the byte swaps that the stored formats use.
#pragma once

#include <cstdint>

#include "common/export.h"

namespace ZELM::Common::Platform {

class ZELM_COMMON_API Endian
{
public:
    // ENDIAN_LITTLE is the platform's order; stored formats treat any other value as reversed.
    enum Endiness
    {
        ENDIAN_LITTLE = 1,
        ENDIAN_BIG = 2
    };

    // Always ENDIAN_LITTLE.
    static Endiness getSystemEncoding();

    static constexpr std::uint16_t swapBytes16(std::uint16_t value)
    {
        return static_cast<std::uint16_t>((value >> 8) | (value << 8));
    }
    static constexpr std::uint32_t swapBytes32(std::uint32_t value)
    {
        return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
    }
    // The value with its eight bytes in reverse order.
    static constexpr std::uint64_t swapBytes64(std::uint64_t value)
    {
        return (static_cast<std::uint64_t>(swapBytes32(static_cast<std::uint32_t>(value))) << 32) |
               swapBytes32(static_cast<std::uint32_t>(value >> 32));
    }
};

} // namespace ZELM::Common::Platform
