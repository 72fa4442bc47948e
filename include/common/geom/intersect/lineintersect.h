// Crossing tests of 2D segments and rays, with the parameters of the crossing point.
#pragma once

#include "common/export.h"
#include "common/math/vec2.h"

namespace ZELM::Common::Geom::Intersect {

// True when the segments p1-p2 and q1-q2 cross (ends included). Parallel and nearly parallel
// segments (|cross product of the directions| below 0.0001), collinear overlaps included,
// answer false.
ZELM_COMMON_API bool LineLine(const Math::Vec2<float>& p1, const Math::Vec2<float>& p2, const Math::Vec2<float>& q1,
                              const Math::Vec2<float>& q2);

// As above; also stores the crossing's parameters along p1 -> p2 (ta) and q1 -> q2 (tb), even
// when they fall outside [0, 1]. Leaves both unchanged for parallel segments.
ZELM_COMMON_API bool LineLine(float& ta, float& tb, const Math::Vec2<float>& p1, const Math::Vec2<float>& p2,
                              const Math::Vec2<float>& q1, const Math::Vec2<float>& q2);

// True when the ray origin + t * dir (t >= 0) meets the segment q1-q2, lengthened by 0.0001 of
// its length at both ends; stores t in multiples of dir unless the ray is parallel to the
// segment. A zero direction is reported and answers false.
ZELM_COMMON_API bool LineRay(float& t, const Math::Vec2<float>& origin, const Math::Vec2<float>& dir,
                             const Math::Vec2<float>& q1, const Math::Vec2<float>& q2);
ZELM_COMMON_API bool LineRay(double& t, const Math::Vec2<double>& origin, const Math::Vec2<double>& dir,
                             const Math::Vec2<double>& q1, const Math::Vec2<double>& q2);

} // namespace ZELM::Common::Geom::Intersect
