// The geometry part of the host-memory workload: a polygon triangulated, its normals, and
// intersections.
#include "common/geom/geomutility.h"
#include "common/geom/intersect/aabbcircleintersect.h"
#include "common/geom/intersect/lineintersect.h"
#include "common/library.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

// The polygon is a regular hexagon on the unit circle, with corners 60 degrees (1.0471976 radians)
// apart. Six corners give 6 - 2 = 4 triangles, hence 12 indices, and one normal for each of the 6
// positions.
void workGeometry(Outcome& outcome)
{
    using Vec2f = Math::Vec2<float>;
    using Vec3f = Math::Vec3<float>;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Container::Vector<Vec3f> positions(temp);
    Container::Vector<unsigned int> polygon(temp);
    for (unsigned int i = 0; i < 6; ++i) {
        const float angle = static_cast<float>(i) * 1.0471976f;
        positions.push_back(Vec3f(__builtin_cosf(angle), __builtin_sinf(angle), 0.0f));
        polygon.push_back(i);
    }
    Container::Vector<unsigned int> triangles(temp);
    Geom::Utility::TriangulatePolygon(triangles, polygon, positions);
    Container::Vector<Geom::IndexedTriangle> mesh(temp);
    // Written as i + 2 < size, because size() - 2 would wrap round for an empty result.
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        mesh.push_back({{triangles[i], triangles[i + 1], triangles[i + 2]}});
    Container::Vector<Vec3f> normals(temp);
    Geom::Utility::ComputeMeshNormals(normals, positions, mesh);
    Geom::AABB2D<float> box{Vec2f(0, 0), Vec2f(1, 1)};
    // Both must hit: the box point nearest to the circle's centre is (1, 0.5), 0.5 away with
    // radius 1, and the two diagonals cross at (0.5, 0.5).
    const bool hits = Geom::Intersect::AABBCircleIntersect(box, Vec2f(1.5f, 0.5f), 1.0f) &&
                      Geom::Intersect::LineLine(Vec2f(0, 0), Vec2f(1, 1), Vec2f(0, 1), Vec2f(1, 0));
    outcome.geometry = triangles.size() == 12 && normals.size() == 6 && hits;
}

} // namespace ZelmTest::HostMemory
