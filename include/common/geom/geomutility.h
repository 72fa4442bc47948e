// Single-precision geometry helpers: point against 2D segment, plane frames, mesh vertex
// normals and minimum-perimeter polygon triangulation.
#pragma once

#include "common/container/vector.h"
#include "common/export.h"
#include "common/geom/indexedtriangle.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"

// The largest polygon TriangulatePolygon accepts: its tables take 16 * n * n bytes and its
// time grows with n^3 (about a quarter of a second at this limit), so larger polygons, which
// come from files, are refused.
#define Z_TRIANGULATE_MAX_VERTICES 1024u

namespace ZELM::Common::Geom::Utility {

// True when p lies within epsilon of the line through a and b and its projection falls on
// the segment lengthened by epsilon at both ends. With a equal to b: true when p lies within
// epsilon of a.
ZELM_COMMON_API bool IsPointOnLine2D(const Math::Vec2<float>& a, const Math::Vec2<float>& b, const Math::Vec2<float>& p,
                                     float epsilon);

// Distance from p to the segment from a to b (to a itself when a equals b).
ZELM_COMMON_API float DistancePointToLine2D(const Math::Vec2<float>& a, const Math::Vec2<float>& b,
                                            const Math::Vec2<float>& p);

// Stores in u and v an orthonormal pair spanning the plane with the unit normal n, such that
// u = n x v. A zero normal is reported ("maxVal > 0") and gives two zero vectors.
ZELM_COMMON_API void GetPlaneCoordSystem(Math::Vec3<float>& u, Math::Vec3<float>& v, const Math::Vec3<float>& n);

// Replaces normals by one unit normal per vertex: the normalised sum of the unit face normals
// of the triangles that use it (zero for an unused vertex). Triangles that name a vertex
// outside vertices are reported once per call and skipped.
ZELM_COMMON_API void ComputeMeshNormals(Container::Vector<Math::Vec3<float>>& normals,
                                        const Container::Vector<Math::Vec3<float>>& vertices,
                                        const Container::Vector<IndexedTriangle>& triangles);

// Appends to result the n - 2 triangles (triples of entries of polygon) of the triangulation
// of the polygon with the smallest total perimeter; among equal costs the earliest split
// vertex wins. Reports and appends nothing when the polygon has fewer than three or more than
// Z_TRIANGULATE_MAX_VERTICES entries, names a vertex outside positions, its tables cannot be
// allocated, or its positions give no finite costs (not a number, beyond the float range).
// The shape is not examined: a concave polygon may get triangles outside it.
ZELM_COMMON_API void TriangulatePolygon(Container::Vector<unsigned int>& result,
                                        const Container::Vector<unsigned int>& polygon,
                                        const Container::Vector<Math::Vec3<float>>& positions);

} // namespace ZELM::Common::Geom::Utility
