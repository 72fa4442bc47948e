// Polygon triangulation by polygon size and shape, and vertex normals of a large mesh.
#include <benchmark/benchmark.h>

#include <cmath>

#include "common/geom/geomutility.h"
#include "common/interface.h"
#include "common/library.h"

namespace {

using namespace ZELM::Common;
using Vec3f = Math::Vec3<float>;

// Ties the library's start and close to a scope. Each benchmark declares it first and keeps its
// containers in an inner block, so their memory goes back to the library's allocator before
// closeLibrary runs.
struct LibraryScope
{
    LibraryScope() { Interface::initLibrary(); }
    ~LibraryScope() { Interface::closeLibrary(); }
};

// A regular polygon (convex), or a star whose corners alternate between two radii (concave).
void makePolygon(std::size_t n, bool concave, Container::Vector<Vec3f>& positions,
                 Container::Vector<unsigned int>& polygon)
{
    for (std::size_t i = 0; i < n; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        // With n = 8 and concave set, corners 0, 2, 4 and 6 lie at radius 1 and the others at 0.5,
        // a star with four points. An odd n would put two outer corners side by side, the last and
        // the first.
        const float radius = concave && (i % 2) ? 0.5f : 1.0f;
        positions.push_back(Vec3f(radius * std::cos(angle), radius * std::sin(angle), 0.0f));
        // The index i names the position just pushed only if positions was empty on entry.
        polygon.push_back(static_cast<unsigned int>(i));
    }
}

void triangulate(benchmark::State& state, bool concave)
{
    LibraryScope library;
    {
        const std::size_t n = static_cast<std::size_t>(state.range(0));
        Container::Vector<Vec3f> positions(Library::getTempAlloc());
        Container::Vector<unsigned int> polygon(Library::getTempAlloc());
        makePolygon(n, concave, positions, polygon);
        Container::Vector<unsigned int> result(Library::getTempAlloc());
        // A simple polygon of n corners splits into n - 2 triangles, so 3n indices are enough: for
        // n = 8, 18 are needed and 24 reserved.
        result.reserve(3 * n);
        for (auto _ : state) {
            result.clear();
            Geom::Utility::TriangulatePolygon(result, polygon, positions);
            benchmark::DoNotOptimize(result.data());
        }
        // The library multiplies this by the iterations and divides by the time. For n = 8 one
        // iteration counts as 85.3. A figure that stays level from 8 to 512 means the cost grows
        // with the cube of n.
        state.counters["n^3/6 per s"] =
            benchmark::Counter(static_cast<double>(n) * n * n / 6.0, benchmark::Counter::kIsIterationInvariantRate);
    }
}

void BM_TriangulatePolygon_Convex(benchmark::State& state)
{
    triangulate(state, false);
}
void BM_TriangulatePolygon_Concave(benchmark::State& state)
{
    triangulate(state, true);
}
BENCHMARK(BM_TriangulatePolygon_Convex)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriangulatePolygon_Concave)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// A 250 x 200 grid of quads, two triangles each: 100,000 triangles over 50,451 vertices, with
// a gentle height field so the face normals differ.
void BM_ComputeMeshNormals_100kTriangles(benchmark::State& state)
{
    LibraryScope library;
    {
        constexpr unsigned int columns = 250, rows = 200;
        Container::Vector<Vec3f> vertices(Library::getTempAlloc());
        for (unsigned int y = 0; y <= rows; ++y)
            for (unsigned int x = 0; x <= columns; ++x)
                vertices.push_back(Vec3f(float(x), float(y), std::sin(0.1f * float(x)) * std::cos(0.07f * float(y))));
        Container::Vector<Geom::IndexedTriangle> triangles(Library::getTempAlloc());
        for (unsigned int y = 0; y < rows; ++y) {
            for (unsigned int x = 0; x < columns; ++x) {
                // Vertices lie row by row, columns + 1 = 251 to a row. For x = 2, y = 1 the corner
                // is 253, its right neighbour 254, and the two in the next row 504 and 505. Both
                // triangles share the diagonal 253 to 505 and wind the same way.
                const unsigned int corner = y * (columns + 1) + x;
                triangles.push_back({{corner, corner + 1, corner + columns + 2}});
                triangles.push_back({{corner, corner + columns + 2, corner + columns + 1}});
            }
        }
        Container::Vector<Vec3f> normals(Library::getTempAlloc());
        normals.reserve(vertices.size());
        for (auto _ : state) {
            Geom::Utility::ComputeMeshNormals(normals, vertices, triangles);
            benchmark::DoNotOptimize(normals.data());
        }
        // The items are triangles, so the reported rate is triangles per second.
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * triangles.size());
    }
}
BENCHMARK(BM_ComputeMeshNormals_100kTriangles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
