// Overlap test of an axis-aligned 2D box and a disc.
#pragma once

#include "common/export.h"
#include "common/geom/aabb2d.h"

namespace ZELM::Common::Geom::Intersect {

// True when the disc of the radius around centre and the box share a point (touching counts).
ZELM_COMMON_API bool AABBCircleIntersect(const AABB2D<float>& box, const Math::Vec2<float>& centre, float radius);

} // namespace ZELM::Common::Geom::Intersect
