// A VRML 2.0 parse with its mesh while the host's memory callback refuses every allocation from
// the Nth on: each N ends with the mesh or with the library's out-of-memory exception (as the
// cause of an Inline failure too), and nothing is left allocated.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/debug/exceptions.h"
#include "common/interface.h"
#include "common/io/filesystem.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/parser.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"
#include "support/tempdir.h"

using namespace ZELM::Common;

namespace {

// True when the exception, or one of its causes, is the library's out-of-memory exception.
bool isOutOfMemory(const Exceptions::Exception* exception)
{
    for (; exception; exception = exception->getInnerException())
        if (dynamic_cast<const Memory::OutOfMemoryException*>(exception))
            return true;
    return false;
}

// Parses path and meshes it on the library's global allocator; the triangle count, or -1 when
// memory ran out.
long parseAndMesh(const std::string& path)
{
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    IO::FileSystem* fileSystem = nullptr;
    Parser::VRML2::Parser* parser = nullptr;
    Parser::VRML2::SceneNode* root = nullptr;
    long triangles = -1;
    try {
        fileSystem = new (allocator) IO::FileSystem();
        parser = new (allocator) Parser::VRML2::Parser();
        root = parser->parse(BasicString<char>(path.c_str()), fileSystem);
        Container::Vector<Math::Vec3<float>> vertices(allocator);
        Container::Vector<Geom::IndexedTriangle> mesh(allocator);
        Parser::VRML2::MeshGen(allocator).createMesh(vertices, mesh, root);
        triangles = static_cast<long>(mesh.size());
    } catch (Exceptions::Exception* exception) {
        EXPECT_TRUE(isOutOfMemory(exception)) << exception->getMessage().c_str();
        delete exception;
    }
    delete root;
    delete parser;
    delete fileSystem;
    return triangles;
}

TEST(VRML2Sweep, ParseWithMeshUnderFailingHostMemory)
{
    ZelmTest::TempDir dir;
    const std::string header = "#VRML V2.0 utf8\n";
    std::ofstream(dir.file("part.wrl"), std::ios::binary)
        << header << "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
        << "  coordIndex [ 0 1 2 3 -1 0 2 -1 ] } }\n";
    std::ofstream(dir.file("scene.wrl"), std::ios::binary)
        << header << "DEF B Shape { geometry Box { size 1 2 3 } }\n"
        << "Transform { translation 1 0 0 rotation 0 0 1 1.5 children [ USE B Inline { url \"part.wrl\" } ] }\n"
        << "Group { children [ USE B ] }\n";

    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(new ZelmTest::ChunkReportFilter));
    long successes = 0;
    for (;; ++successes) {
        SCOPED_TRACE(successes);
        auto* host = new ZelmTest::RecordingMemoryCallback;
        const SharedPtr<Callback::MemoryCallback> callback(host);
        Interface::initLibrary(callback);
        host->failAfter(successes);
        const long triangles = parseAndMesh(dir.file("scene.wrl"));
        host->failAfter(-1);
        Interface::closeLibrary();
        EXPECT_EQ(host->liveBlocks(), 0u);
        if (triangles >= 0) {
            // Three boxes and the quad's two triangles; the two-entry polygon adds none.
            EXPECT_EQ(triangles, 3 * 12 + 2);
            break;
        }
        ASSERT_LT(successes, 100000) << "the parse never completed";
    }
    EXPECT_GT(successes, 0);
}

} // namespace
