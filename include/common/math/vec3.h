// Three-component vector value type, stored as four components (x, y, z and a fourth that
// copies carry but comparisons, lengths and serialisation ignore).
#pragma once

#include "common/math/vec2.h"

namespace ZELM::Common::Math {

template <typename T> struct Vec3
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, int> ||
                      std::is_same_v<T, unsigned int>,
                  "Vec3 holds float, double, int or unsigned int");

    T mX{};
    T mY{};
    T mZ{};
    // Padding component: copied and assigned with the rest, never compared or measured.
    T mW{};

    constexpr Vec3() = default;
    constexpr Vec3(T x, T y, T z) : mX(x), mY(y), mZ(z) {}

    // The sum and difference have the fourth component zero, whatever the operands hold.
    constexpr Vec3 operator+(const Vec3& right) const
    {
        return Vec3(VecDetail::add(mX, right.mX), VecDetail::add(mY, right.mY), VecDetail::add(mZ, right.mZ));
    }
    constexpr Vec3 operator-(const Vec3& right) const
    {
        return Vec3(VecDetail::subtract(mX, right.mX), VecDetail::subtract(mY, right.mY),
                    VecDetail::subtract(mZ, right.mZ));
    }
    // Compares x, y and z exactly; the fourth component is ignored.
    constexpr bool operator==(const Vec3& right) const { return mX == right.mX && mY == right.mY && mZ == right.mZ; }
    constexpr bool operator!=(const Vec3& right) const { return !(*this == right); }

    // Components 0 to 2 are x, y, z; the fourth is not reachable. Another index is reported: the
    // getter gives 0, the setter changes nothing.
    T getComponent(unsigned int index) const
    {
        if (index >= 3) {
            Z_REPORT("component index ", index, " out of range for a three-component vector");
            return T();
        }
        return index == 0 ? mX : (index == 1 ? mY : mZ);
    }
    void setComponent(unsigned int index, T value)
    {
        if (index >= 3) {
            Z_REPORT("component index ", index, " out of range for a three-component vector");
            return;
        }
        (index == 0 ? mX : (index == 1 ? mY : mZ)) = value;
    }
    // The Euclidean length of x, y, z; integer vectors wrap and truncate.
    T getLength() const { return VecDetail::lengthOfComponents<T>(mX, mY, mZ); }
    // The length of the difference; the operands' order does not change it.
    T getDistance(const Vec3& other) const
    {
        return VecDetail::lengthOfComponents<T>(VecDetail::subtract(mX, other.mX), VecDetail::subtract(mY, other.mY),
                                                VecDetail::subtract(mZ, other.mZ));
    }
};

static_assert(sizeof(Vec3<float>) == 16 && sizeof(Vec3<double>) == 32 && sizeof(Vec3<int>) == 16 &&
              sizeof(Vec3<unsigned int>) == 16);
static_assert(std::is_trivially_copyable_v<Vec3<float>> && std::is_standard_layout_v<Vec3<float>>);

} // namespace ZELM::Common::Math
