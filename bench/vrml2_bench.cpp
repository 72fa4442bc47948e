// The VRML 2.0 reader on a generated scene of 16 MiB (nested Transforms over IndexedFaceSets of
// more than 100,000 faces): parsing, and parsing with the mesh, beside a plain strtof scan of
// the same numbers (the floor) and, when it is installed, another VRML reader on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/interface.h"
#include "common/io/filesystem.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/parser.h"

#ifdef ZELM_HAVE_COIN
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#endif

using namespace ZELM::Common;
using VRML2Parser = ZELM::Common::Parser::VRML2::Parser;

namespace {

// A threshold, not the exact size: generation stops after the face set that crosses it, and the
// closing brackets are added on top.
constexpr std::size_t kSceneBytes = 16u << 20;
// Gives 40 * 40 = 1,600 points and 39 * 39 = 1,521 quads per face set.
constexpr int kGrid = 40; // points per side of each face set

// What the benchmarks need to know about the generated file: bytes is its exact length, used for
// throughput and for the scan's buffer, and faces counts quads, from which the expected number of
// triangles follows.
struct Scene
{
    std::string path;
    std::size_t bytes = 0;
    std::size_t faces = 0;
    std::size_t numbers = 0;
};

// Groups of 16 Transforms, each holding a Transform with one 40 x 40 grid of quads.
void writeFaceSet(std::ostringstream& out, int index)
{
    out << "      Shape { geometry IndexedFaceSet { creaseAngle 0.5\n        coord Coordinate { point [\n";
    char number[96];
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            // The third coordinate cycles through 97 steps from 0 to 0.9888, which makes the
            // surface uneven. For index 0, the point x = 1, y = 1 gives 20 * 0.0103 and the line
            // "0.2500 -0.1250 0.2060,".
            std::snprintf(number, sizeof number, "          %.4f %.4f %.4f,\n", x * 0.25 + index, y * -0.125,
                          ((x * 7 + y * 13 + index) % 97) * 0.0103);
            out << number;
        }
    out << "        ] }\n        coordIndex [\n";
    for (int y = 0; y + 1 < kGrid; ++y) {
        for (int x = 0; x + 1 < kGrid; ++x) {
            // Points are numbered row by row, so the neighbour in the next row is kGrid further
            // on. The first quad is "0 1 41 40 -1", where -1 ends the face. Both loops stop one
            // short of the edge, which keeps the largest index at 1558 + 41 = 1599, the last
            // point.
            const int corner = y * kGrid + x;
            out << ' ' << corner << ' ' << corner + 1 << ' ' << corner + kGrid + 1 << ' ' << corner + kGrid << " -1";
        }
        out << '\n';
    }
    out << "        ] } }\n";
}

const Scene& scene()
{
    // Built by the first call and shared by the later ones. The benchmarks call scene() before
    // their timed loops, so generating the text is not measured.
    static const Scene generated = [] {
        Scene s;
        std::ostringstream out;
        // A VRML 2.0 file has to begin with this header line. The outer Transform opened here is
        // closed after the loop.
        out << "#VRML V2.0 utf8\n# generated benchmark scene\nTransform { translation 1 2 3 children [\n";
        int index = 0;
        while (static_cast<std::size_t>(out.tellp()) < kSceneBytes) {
            out << "  Transform { rotation 0 1 0 " << 0.01 * index << " scale 1 1 1 children [\n";
            // The size is tested here as well, so the last group may hold fewer than 16
            // Transforms. index runs on across groups, which gives each face set its own
            // translation and its own points.
            for (int i = 0; i < 16 && static_cast<std::size_t>(out.tellp()) < kSceneBytes; ++i, ++index) {
                out << "    Transform { translation 0 0 " << index << " center 1 1 1 children [\n";
                writeFaceSet(out, index);
                out << "    ] }\n";
                s.faces += (kGrid - 1) * (kGrid - 1);
            }
            out << "  ] }\n";
        }
        out << "] }\n";
        const std::string text = out.str();
        s.bytes = text.size();
        // The process id in the name keeps benchmark programs running at the same time from
        // writing to one file.
        s.path = (std::filesystem::temp_directory_path() / ("zelm-vrml2-bench-" + std::to_string(::getpid()) + ".wrl"))
                     .string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a benchmark opens it.
        std::ofstream(s.path, std::ios::binary) << text;
        std::atexit([] { std::filesystem::remove(scene().path); });
        return s;
    }();
    return generated;
}

void BM_VRML2_Parse(benchmark::State& state)
{
    const Scene& s = scene();
    // One file system serves all iterations, while the parser and the node tree are new each time.
    // Freeing the tree is therefore part of the measured time.
    std::unique_ptr<IO::FileSystem> files(new (Interface::getGlobalAllocator()) IO::FileSystem());
    for (auto _ : state) {
        std::unique_ptr<VRML2Parser> parser(new (Interface::getGlobalAllocator()) VRML2Parser());
        std::unique_ptr<Parser::VRML2::SceneNode> root(parser->parse(BasicString<char>(s.path.c_str()), files.get()));
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_VRML2_Parse)->Unit(benchmark::kMillisecond);

void BM_VRML2_ParseAndMesh(benchmark::State& state)
{
    const Scene& s = scene();
    std::unique_ptr<IO::FileSystem> files(new (Interface::getGlobalAllocator()) IO::FileSystem());
    // Declared outside the loop so that the count from the last iteration is still there for the
    // check and the counters.
    std::size_t triangles = 0;
    for (auto _ : state) {
        std::unique_ptr<VRML2Parser> parser(new (Interface::getGlobalAllocator()) VRML2Parser());
        std::unique_ptr<Parser::VRML2::SceneNode> root(parser->parse(BasicString<char>(s.path.c_str()), files.get()));
        Container::Vector<Math::Vec3<float>> vertices(Interface::getGlobalAllocator());
        Container::Vector<Geom::IndexedTriangle> mesh(Interface::getGlobalAllocator());
        Parser::VRML2::MeshGen(Interface::getGlobalAllocator()).createMesh(vertices, mesh, root.get());
        triangles = mesh.size();
    }
    // Each quad has to become two triangles, so one face set contributes 3,042. Checking after the
    // loop keeps the test out of the timing.
    if (triangles != 2 * s.faces)
        state.SkipWithError("unexpected triangle count");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    // The total over all iterations; kIsRate divides it by the elapsed time.
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["faces"] = static_cast<double>(s.faces);
}
BENCHMARK(BM_VRML2_ParseAndMesh)->Unit(benchmark::kMillisecond);

// The floor: the file read into a buffer kept between iterations, then every number converted
// with strtof into a kept vector. No structure, no nodes.
void BM_Strtof_Floor(benchmark::State& state)
{
    const Scene& s = scene();
    // One byte more than the file, for the zero that ends the scan and keeps strtof from running
    // past the text.
    std::vector<char> buffer(s.bytes + 1);
    std::vector<float> values;
    for (auto _ : state) {
        FILE* file = std::fopen(s.path.c_str(), "rb");
        const std::size_t got = std::fread(buffer.data(), 1, s.bytes, file);
        std::fclose(file);
        buffer[got] = 0;
        // Keeps the capacity, so later passes store their numbers without allocating.
        values.clear();
        // There is no step in the loop header: each branch below moves p forward itself.
        for (const char* p = buffer.data(); *p;) {
            const char c = *p;
            if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
                char* end;
                const float value = std::strtof(p, &end);
                // A lone '-' or '.' starts like a number but converts to nothing. Stepping over it
                // keeps the loop from standing still.
                if (end == p) {
                    ++p;
                } else {
                    values.push_back(value);
                    p = end;
                }
            } else if (c == '#') {
                while (*p && *p != '\n')
                    ++p;
            } else {
                ++p;
            }
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["numbers"] = static_cast<double>(values.size());
}
BENCHMARK(BM_Strtof_Floor)->Unit(benchmark::kMillisecond);

#ifdef ZELM_HAVE_COIN
// The signature is fixed by the callback type. The first argument is the pointer given at
// registration, here the counter; the vertices are not needed.
void countTriangle(void* count, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*,
                   const SoPrimitiveVertex*)
{
    ++*static_cast<std::size_t*>(count);
}

void BM_Coin_ReadAndTriangulate(benchmark::State& state)
{
    const Scene& s = scene();
    // Has to come before any other use of the library's classes.
    SoDB::init();
    std::size_t triangles = 0;
    for (auto _ : state) {
        SoInput input;
        if (!input.openFile(s.path.c_str())) {
            state.SkipWithError("cannot open the scene");
            return;
        }
        SoSeparator* root = SoDB::readAll(&input);
        if (!root) {
            state.SkipWithError("the scene was not read");
            return;
        }
        // The root arrives with a reference count of zero. Without this reference, applying the
        // action would take the count up and back to zero and so delete the tree; the unref()
        // below frees it.
        root->ref();
        // The callback only adds, so the counter starts again each time and ends up holding the
        // triangles of one scene.
        triangles = 0;
        SoCallbackAction action;
        // Registering for the shape base class covers the shapes derived from it, face sets
        // included.
        action.addTriangleCallback(SoShape::getClassTypeId(), countTriangle, &triangles);
        action.apply(root);
        root->unref();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Coin_ReadAndTriangulate)->Unit(benchmark::kMillisecond);
#endif

} // namespace
