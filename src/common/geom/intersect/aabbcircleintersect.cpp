/*
 * Tells whether a circle and an axis-aligned box overlap, by measuring how far the centre lies
 * from the box's middle on each axis; touching counts as overlap.
 */
#include "common/geom/intersect/aabbcircleintersect.h"

#include <cmath>

namespace ZELM::Common::Geom::Intersect {

bool AABBCircleIntersect(const AABB2D<float>& box, const Math::Vec2<float>& centre, float radius)
{
    const float halfWidth = (box.mMax.mX - box.mMin.mX) * 0.5f;
    const float halfHeight = (box.mMax.mY - box.mMin.mY) * 0.5f;
    const float dx = std::fabs((centre.mX - box.mMin.mX) - halfWidth);
    const float dy = std::fabs((centre.mY - box.mMin.mY) - halfHeight);

    if (dx > halfWidth + radius || dy > halfHeight + radius)
        return false;
    if (dx <= halfWidth || dy <= halfHeight)
        return true;
    // Beyond a corner in both directions: the corner decides.
    const float cx = dx - halfWidth;
    const float cy = dy - halfHeight;
    // With half sizes 1 and radius 5, dx 4 and dy 5 leave 3 and 4: the distance 5 still hits.
    return std::sqrt(cx * cx + cy * cy) <= radius;
}

} // namespace ZELM::Common::Geom::Intersect
