// Separating-axis overlap test of a triangle and an axis-aligned cube.
#pragma once

#include "common/export.h"
#include "common/math/vec3.h"

namespace ZELM::Common::Geom::Intersect {

// True when the triangle a, b, c and the axis-aligned cube of the edge length around centre
// overlap (touching counts).
ZELM_COMMON_API bool TriangleCube(const Math::Vec3<float>& a, const Math::Vec3<float>& b, const Math::Vec3<float>& c,
                                  const Math::Vec3<float>& centre, float edgeLength);
ZELM_COMMON_API bool TriangleCube(const Math::Vec3<double>& a, const Math::Vec3<double>& b, const Math::Vec3<double>& c,
                                  const Math::Vec3<double>& centre, double edgeLength);

} // namespace ZELM::Common::Geom::Intersect
