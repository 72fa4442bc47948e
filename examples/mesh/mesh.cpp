// Reads a VRML 2.0 scene and turns it into one triangle mesh: the vertices placed by their
// Transforms and triangles that index them.
#include <cstdio>

#include "common/container/vector.h"
#include "common/geom/indexedtriangle.h"
#include "common/interface.h"
#include "common/io/filesystem.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parser.h"
#include "common/parser/vrml2/vrml2parserexception.h"

using namespace ZELM::Common;

namespace {

int meshScene(const char* path)
{
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    IO::FileSystem fileSystem;
    Parser::VRML2::Parser parser;
    Parser::VRML2::SceneNode* scene = nullptr;
    try {
        scene = parser.parse(path, &fileSystem);
    } catch (Parser::VRML2::VRML2ParserException* error) {
        // Line and column tell where reading stopped.
        std::printf("%s:%u:%u: %s\n", path, error->getLine(), error->getColumn(), error->getMessage().c_str());
        delete error;
        return 1;
    } catch (Exceptions::Exception* error) {
        // A file that cannot be opened, or an Inline file that fails.
        std::printf("%s: %s\n", path, error->getMessage().c_str());
        delete error;
        return 1;
    }

    Container::Vector<Math::Vec3<float>> vertices(allocator);
    Container::Vector<Geom::IndexedTriangle> triangles(allocator);
    Parser::VRML2::MeshGen(allocator).createMesh(vertices, triangles, scene);
    delete scene;

    std::printf("%zu vertices, %zu triangles\n", static_cast<std::size_t>(vertices.size()),
                static_cast<std::size_t>(triangles.size()));
    for (std::size_t i = 0; i < vertices.size(); ++i)
        std::printf("v %g %g %g\n", vertices[i].mX, vertices[i].mY, vertices[i].mZ);
    for (std::size_t i = 0; i < triangles.size(); ++i)
        std::printf("f %u %u %u\n", triangles[i].mIndices[0], triangles[i].mIndices[1], triangles[i].mIndices[2]);
    // A unit Box gives 8 corners and 12 triangles; the four-cornered face gives 2 more.
    return vertices.size() == 12 && triangles.size() == 14 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::puts("usage: mesh scene.wrl");
        return 2;
    }
    Interface::initLibrary();
    const int result = meshScene(argv[1]);
    Interface::closeLibrary();
    if (result == 0)
        std::puts("mesh example ok");
    return result;
}
