// Two-component vector value type over float, double, int and unsigned int.
#pragma once

#include <type_traits>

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
};

static_assert(sizeof(Vec2<float>) == 8 && sizeof(Vec2<double>) == 16 && sizeof(Vec2<int>) == 8 &&
              sizeof(Vec2<unsigned int>) == 8);
static_assert(std::is_trivially_copyable_v<Vec2<float>> && std::is_standard_layout_v<Vec2<float>>);

} // namespace ZELM::Common::Math
