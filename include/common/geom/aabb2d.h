// Axis-aligned 2D box: the minimum corner, then the maximum corner.
#pragma once

#include "common/math/vec2.h"

namespace ZELM::Common::Geom {

template <typename T> struct AABB2D
{
    Math::Vec2<T> mMin;
    Math::Vec2<T> mMax;
};

static_assert(sizeof(AABB2D<float>) == 4 * sizeof(float));

} // namespace ZELM::Common::Geom
