// Two-component vector value type over float, double, int and unsigned int.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "common/debug/assert.h"

namespace ZELM::Common::Math {

namespace VecDetail {
// Sums and differences of integer components wrap modulo 2^32 instead of overflowing.
template <typename T> constexpr T add(T left, T right)
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(left) + static_cast<std::make_unsigned_t<T>>(right));
    else
        return left + right;
}
template <typename T> constexpr T subtract(T left, T right)
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(left) - static_cast<std::make_unsigned_t<T>>(right));
    else
        return left - right;
}

// The Euclidean length from a sum of squares. Float and double sum and root in their own
// precision. Integer squares and their sum wrap modulo 2^32 (computed unsigned, so nothing
// overflows); the sum is read as the component type, and a signed sum that wrapped negative is
// read unsigned instead, so the root is always defined. The root is truncated toward zero.
template <typename T, typename... Components> T lengthOfComponents(Components... components)
{
    if constexpr (std::is_floating_point_v<T>) {
        const T sum = ((components * components) + ...);
        return std::sqrt(sum);
    } else {
        const std::uint32_t sum =
            ((static_cast<std::uint32_t>(components) * static_cast<std::uint32_t>(components)) + ...);
        if constexpr (std::is_signed_v<T>) {
            const std::int32_t signedSum = static_cast<std::int32_t>(sum);
            if (signedSum >= 0)
                return static_cast<T>(std::sqrt(static_cast<double>(signedSum)));
        }
        return static_cast<T>(std::sqrt(static_cast<double>(sum)));
    }
}
} // namespace VecDetail

template <typename T> struct Vec2
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, int> ||
                      std::is_same_v<T, unsigned int>,
                  "Vec2 holds float, double, int or unsigned int");

    T mX{};
    T mY{};

    constexpr Vec2() = default;
    constexpr Vec2(T x, T y) : mX(x), mY(y) {}

    constexpr Vec2 operator+(const Vec2& right) const
    {
        return Vec2(VecDetail::add(mX, right.mX), VecDetail::add(mY, right.mY));
    }
    constexpr Vec2 operator-(const Vec2& right) const
    {
        return Vec2(VecDetail::subtract(mX, right.mX), VecDetail::subtract(mY, right.mY));
    }
    // Exact comparison: a NaN component is equal to nothing.
    constexpr bool operator==(const Vec2& right) const { return mX == right.mX && mY == right.mY; }
    constexpr bool operator!=(const Vec2& right) const { return !(*this == right); }

    // Component 0 is x, 1 is y. Another index is reported: the getter gives 0, the setter
    // changes nothing.
    T getComponent(unsigned int index) const
    {
        if (index >= 2) {
            Z_REPORT("component index ", index, " out of range for a two-component vector");
            return T();
        }
        return index == 0 ? mX : mY;
    }
    void setComponent(unsigned int index, T value)
    {
        if (index >= 2) {
            Z_REPORT("component index ", index, " out of range for a two-component vector");
            return;
        }
        (index == 0 ? mX : mY) = value;
    }
    // The Euclidean length; integer vectors wrap and truncate (VecDetail::lengthOfComponents).
    T getLength() const { return VecDetail::lengthOfComponents<T>(mX, mY); }
    // The length of the difference; the operands' order does not change it.
    T getDistance(const Vec2& other) const
    {
        return VecDetail::lengthOfComponents<T>(VecDetail::subtract(mX, other.mX), VecDetail::subtract(mY, other.mY));
    }
};

static_assert(sizeof(Vec2<float>) == 8 && sizeof(Vec2<double>) == 16 && sizeof(Vec2<int>) == 8 &&
              sizeof(Vec2<unsigned int>) == 8);
static_assert(std::is_trivially_copyable_v<Vec2<float>> && std::is_standard_layout_v<Vec2<float>>);

} // namespace ZELM::Common::Math
