// The mesh generator: the box table, face sets through the triangulation, the composition of
// transforms, and what the walk leaves out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logreporter.h"
#include "common/geom/geomutility.h"
#include "common/library.h"
#include "common/parser/vrml2/coordinateprop.h"
#include "common/parser/vrml2/indexedfacesetnode.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/shapenode.h"
#include "support/assertrecorder.h"
#include "vrml2testing.h"

using namespace ZelmTest;
using Vec3f = Math::Vec3<float>;

namespace {

// The two output lists of createMesh, both on the global allocator, so the library must be
// initialised before a Mesh is built and still be open when it is destroyed.
struct Mesh
{
    Mesh() : vertices(Interface::getGlobalAllocator()), triangles(Interface::getGlobalAllocator()) {}
    Container::Vector<Vec3f> vertices;
    Container::Vector<Geom::IndexedTriangle> triangles;

    // Copies the triangles into plain vectors, which the tests can compare with literal index
    // lists.
    std::vector<std::vector<std::uint32_t>> indices() const
    {
        std::vector<std::vector<std::uint32_t>> result;
        for (const Geom::IndexedTriangle& t : triangles)
            result.push_back({t.mIndices[0], t.mIndices[1], t.mIndices[2]});
        return result;
    }
};

class VRML2Mesh : public VRML2Test
{
protected:
    // The scene is freed on return, while the mesh holds its own vertices and indices and stays
    // valid without it.
    Mesh meshOf(const std::string& body)
    {
        Mesh mesh;
        std::unique_ptr<SceneNode> root = parseScene(body);
        MeshGen(Interface::getGlobalAllocator()).createMesh(mesh.vertices, mesh.triangles, root.get());
        return mesh;
    }
};

// Collects the Error records of the library's log while it lives.
class ErrorJournal : public Debug::LogListener
{
public:
    // The log manager is given a plain pointer to this object, so the destructor must remove it
    // with the same log type; otherwise a later error would reach a dead listener.
    ErrorJournal() { Library::getLogReporter()->getLogManager()->addLogListener(Debug::LOGTYPE_ERROR, this); }
    ~ErrorJournal() override
    {
        Library::getLogReporter()->getLogManager()->removeLogListener(Debug::LOGTYPE_ERROR, this);
    }
    void receiveLog(const Debug::LogRecord& record) override { mMessages.push_back(record.getMessage().c_str()); }
    std::vector<std::string> mMessages;
};

// Used where a transform is involved: a quarter turn written as 1.5707963 is rounded, so exact
// equality would be too strict.
void expectNear(const Vec3f& actual, const Vec3f& expected)
{
    constexpr float tolerance = 1e-5f;
    EXPECT_NEAR(actual.mX, expected.mX, tolerance);
    EXPECT_NEAR(actual.mY, expected.mY, tolerance);
    EXPECT_NEAR(actual.mZ, expected.mZ, tolerance);
}

// Two triangles for each of the six sides, in the order +z, -x, -z, +x, +y, -y. Seen from outside,
// the corners run anticlockwise: 0, 1, 5 on the front side goes right, then up.
const std::vector<std::vector<std::uint32_t>> kBoxTriangles = {{0, 1, 5}, {0, 5, 4}, {3, 0, 4}, {3, 4, 7},
                                                               {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5},
                                                               {4, 5, 6}, {4, 6, 7}, {3, 2, 1}, {3, 1, 0}};

TEST_F(VRML2Mesh, BoxTableAndAppendingToTheLists)
{
    std::unique_ptr<SceneNode> root = parseScene("Shape { geometry Box { size 2 4 6 } }\n");
    Mesh mesh;
    MeshGen generator(Interface::getGlobalAllocator());
    generator.createMesh(mesh.vertices, mesh.triangles, root.get());
    // Corners lie at half the size on each axis, and three different sizes make swapped axes
    // visible. The first four go round the bottom, and corner i + 4 stands above corner i.
    const std::vector<Vec3f> corners = {{-1, -2, 3}, {1, -2, 3}, {1, -2, -3}, {-1, -2, -3},
                                        {-1, 2, 3},  {1, 2, 3},  {1, 2, -3},  {-1, 2, -3}};
    ASSERT_EQ(mesh.vertices.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(mesh.vertices[i], corners[i]) << i;
    EXPECT_EQ(mesh.indices(), kBoxTriangles);

    // A second call with the same lists must append. The new indices start from the eight vertices
    // already there, so triangle 12 is {8, 9, 13}, the first table row {0, 1, 5} plus 8.
    generator.createMesh(mesh.vertices, mesh.triangles, root.get());
    ASSERT_EQ(mesh.vertices.size(), 16u);
    ASSERT_EQ(mesh.triangles.size(), 24u);
    for (std::size_t i = 0; i < 12; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(mesh.triangles[12 + i].mIndices[k], kBoxTriangles[i][k] + 8);
}

TEST_F(VRML2Mesh, TransformsComposeInnerFirst)
{
    // A zero-size box puts its eight vertices on the transformed origin; a box of size 2 2 2
    // has the point (1, 1, 1) as its vertex 5.
    struct Case
    {
        std::string transforms; // "%" stands for the shape
        std::size_t vertex;
        Vec3f expected;
    };
    const std::string unit = "Shape { geometry Box { size 2 2 2 } }";
    // In the third case vertex 5 goes from (1, 1, 1) to (2, 0, 0) by the inner translation.
    // Relative to the center it is (1, 0, 0), the quarter turn makes it (0, 1, 0), and adding the
    // center back gives (1, 1, 0). With scaleOrientation the point is first turned back to (1, -1,
    // 1), scaled to (2, -1, 1) and turned again to (1, 2, 1), so the stretch acts along y. In the
    // last case the Inline without a url must add no vertices.
    const Case cases[] = {
        {"Transform { translation 1 0 0 children [ % ] }", 5, {2, 1, 1}},
        {"Transform { rotation 0 0 1 1.5707963 children [ % ] }", 5, {-1, 1, 1}},
        {"Transform { rotation 0 0 1 1.5707963 center 1 0 0 children [ "
         "Transform { translation 1 -1 -1 children [ % ] } ] }",
         5,
         {1, 1, 0}},
        {"Transform { scale 2 2 2 children [ Transform { translation 1 0 0 children "
         "[ Shape { geometry Box { size 0 0 0 } } ] } ] }",
         0,
         {2, 0, 0}},
        {"Transform { scale 1 1 -1 children [ % ] }", 5, {1, 1, -1}},
        {"Transform { scale 2 1 1 scaleOrientation 0 0 1 1.5707963 children [ % ] }", 5, {1, 2, 1}},
        {"Transform { rotation 0 0 0 1.5707963 children [ % ] }", 5, {0, 0, 0}},
        {"Transform { translation 0 0 5 children [ Inline { url [ ] } % ] }", 5, {1, 1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transforms);
        std::string body = c.transforms;
        const std::size_t at = body.find('%');
        // The case with the zero-size box brings its own shape and has no placeholder, and replace
        // would throw on npos.
        if (at != std::string::npos)
            body.replace(at, 1, unit);
        const Mesh mesh = meshOf(body + "\n");
        ASSERT_EQ(mesh.vertices.size(), 8u);
        expectNear(mesh.vertices[c.vertex], c.expected);
        // No transform changes the index order.
        EXPECT_EQ(mesh.indices(), kBoxTriangles);
    }
}

TEST_F(VRML2Mesh, FaceSetsThroughTheTriangulation)
{
    const std::string quad = "coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }";
    struct Case
    {
        std::string fields;
        // Indices count from the face set's own first point; the loop below removes the offset of
        // the preceding box.
        std::vector<std::vector<std::uint32_t>> triangles;
        std::vector<std::string> errors;
    };
    // With ccw FALSE each triangle is reversed, so {0, 1, 3} becomes {3, 1, 0}. Polygons are
    // numbered from 0 and empty ones count: in "0 1 2 -1 -1 0 1 -1" number 1 has no entries and
    // number 2 has two. Entries after the last -1 form no polygon and are dropped without a
    // message, as "0 2 3" shows.
    const Case cases[] = {
        {quad + " coordIndex [ 0 1 2 3 -1 ]", {{0, 1, 3}, {1, 2, 3}}, {}},
        {quad + " coordIndex [ 0 1 2 3 -1 ] ccw FALSE", {{3, 1, 0}, {3, 2, 1}}, {}},
        // A file's faults are logged, never reported to the assert callback.
        {quad + " coordIndex [ 0 1 2 -1 -1 0 1 -1 ]",
         {{0, 1, 2}},
         {"VRML2::MeshGen: polygon 1 of IndexedFaceSet has 0 entries: polygon needs at least three vertices for "
          "triangulation; skipped",
          "VRML2::MeshGen: polygon 2 of IndexedFaceSet has 2 entries: polygon needs at least three vertices for "
          "triangulation; skipped"}},
        {quad + " coordIndex [ 0 1 2 -1 0 2 3 ]", {{0, 1, 2}}, {}},
        {quad + " coordIndex [ ]", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // Created anew for each case and before the parse, so it holds the messages of this case
        // alone.
        ErrorJournal journal;
        // The box of size zero comes first so that the face set does not start at vertex 0, which
        // would hide a missing index offset. With an empty coordIndex the four points are not
        // placed, and just the box's eight vertices remain.
        const Mesh mesh = meshOf("Group { children [ Shape { geometry Box { size 0 0 0 } } ] }\n"
                                 "Shape { geometry IndexedFaceSet { " +
                                 c.fields + " } }\n");
        // Every point is placed, used or not, after the box's eight.
        ASSERT_EQ(mesh.vertices.size(), c.fields.find("[ ]") == std::string::npos ? 12u : 8u);
        std::vector<std::vector<std::uint32_t>> faces = mesh.indices();
        // The box accounts for the first 12 triangles. What is left is shifted back by its eight
        // vertices, so {8, 9, 11} reads {0, 1, 3}; an index below 8 would wrap to a huge value and
        // fail the comparison.
        faces.erase(faces.begin(), faces.begin() + 12);
        for (auto& triangle : faces)
            for (auto& index : triangle)
                index -= 8;
        EXPECT_EQ(faces, c.triangles);
        EXPECT_EQ(journal.mMessages, c.errors);
    }
}

TEST_F(VRML2Mesh, PolygonsBeyondTheExactTriangulationBecomeFans)
{
    // Entries above the limit, and coordinates whose perimeter sums leave the float range, would
    // reach the triangulation's reports; a fan from the first entry takes them in linear time.
    struct Case
    {
        std::string name;
        std::string points;
        int entries;
    };
    // Writes count points evenly spaced on a circle in the plane z = 0, as text for a point list.
    // The list ends with a comma, which the parser has to accept.
    auto circle = [](int count, float radius) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            const double angle = 6.283185307179586 * i / count;
            text += std::to_string(radius * std::cos(angle)) + " " + std::to_string(radius * std::sin(angle)) + " 0, ";
        }
        return text;
    };
    // The first case exceeds the entry limit by one; the others are small but numerically extreme.
    // From 3e38 to -3e38 the distance is 6e38, above the float maximum of about 3.4e38, and 1e20
    // squared is 1e40.
    const Case cases[] = {
        {"above the limit", circle(Z_TRIANGULATE_MAX_VERTICES + 1, 1.0f), Z_TRIANGULATE_MAX_VERTICES + 1},
        {"perimeters beyond float", "0 0 0, 3e38 0 0, 0 3e38 0, -3e38 0 0", 4},
        {"squares beyond float", "0 0 0, 1e20 0 0, 0 1e20 0", 3},
        {"infinite", "0 0 0, 1e50 0 0, 0 1 0", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string indices;
        for (int i = 0; i < c.entries; ++i)
            indices += std::to_string(i) + " ";
        ErrorJournal journal;
        const Mesh mesh = meshOf("Shape { geometry IndexedFaceSet { coord Coordinate { point [ " + c.points +
                                 " ] } coordIndex [ " + indices + "-1 ] } }\n");
        // A fan over n entries has n - 2 triangles, and triangle t is {0, t + 1, t + 2}: four
        // entries give {0, 1, 2} and {0, 2, 3}.
        ASSERT_EQ(mesh.triangles.size(), static_cast<std::size_t>(c.entries - 2));
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            const auto i = static_cast<std::uint32_t>(t);
            EXPECT_EQ(mesh.indices()[t], (std::vector<std::uint32_t>{0, i + 1, i + 2}));
        }
        // Falling back to a fan is a normal result and leaves no error in the log.
        EXPECT_TRUE(journal.mMessages.empty());
    }
    // At the limit the minimum-perimeter triangulation still decides: no fan from entry 0.
    const Mesh exact = meshOf("Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, "
                              "0 1 0, -5 0.5 0 ] } coordIndex [ 0 1 2 3 4 -1 ] } }\n");
    // The fan would cut the unit square along 0-2. The other diagonal, 1-3, is just as long, so a
    // result that differs from the fan shows that the exact method ran.
    ASSERT_EQ(exact.triangles.size(), 3u);
    EXPECT_NE(exact.indices(), (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
}

TEST_F(VRML2Mesh, WhatTheWalkLeavesOut)
{
    // Even the child selected by whichChoice 0 adds no vertices, so the walk does not enter a
    // Switch.
    const Mesh mesh = meshOf("Switch { whichChoice 0 choice [ Shape { geometry Box { size 1 1 1 } } ] }\n"
                             "Appearance { material Group { children [ ] } }\n"
                             "Shape { appearance Appearance { material Group { children [ ] } } }\n");
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.triangles.empty());

    // Starts after the first mesh, so the single message expected below comes from the face set
    // without coordinates.
    ErrorJournal journal;
    const Mesh noCoordinates = meshOf("Shape { geometry IndexedFaceSet { coordIndex [ 0 1 2 -1 ] } }\n");
    EXPECT_TRUE(noCoordinates.vertices.empty());
    EXPECT_TRUE(noCoordinates.triangles.empty());
    EXPECT_EQ(journal.mMessages, std::vector<std::string>{"VRML2::MeshGen: IndexedFaceSet without coordinates: need "
                                                          "coordinate set in indexed face set for import"});
}

TEST_F(VRML2Mesh, GeometryWithoutConversionIsReported)
{
    // A geometry type the generator does not know. The overrides merely make the class concrete,
    // since the node is built in code and not parsed.
    struct Cone : GeometryNode
    {
        Cone() : GeometryNode(9) {}
        void parse(ParseInterface&) override {}
        GeometryNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override
        {
            return new (allocator) Cone(*this);
        }
        const char* getName() const override { return "Cone"; }
    };
    std::unique_ptr<ShapeNode> shape(new (Interface::getGlobalAllocator()) ShapeNode());
    shape->mGeometry = new (Interface::getGlobalAllocator()) Cone();
    // A tree built in code may hold indices no parser would accept: they reach no point.
    auto* faces = new (Interface::getGlobalAllocator()) IndexedFaceSetNode();
    std::unique_ptr<ShapeNode> faceShape(new (Interface::getGlobalAllocator()) ShapeNode());
    faceShape->mGeometry = faces;
    faces->mCoord = new (Interface::getGlobalAllocator()) CoordinateProp();
    static_cast<CoordinateProp*>(faces->mCoord)->mPoint.assign(3, Vec3f(0, 0, 0));
    // -1 ends a polygon, while -5 is taken as an index that names no point, so polygon 0 is
    // skipped as a whole. Its three points are placed all the same.
    faces->mCoordIndex = {0, 1, -5, -1};

    // The expectation has to be in place before createMesh raises the report. An unknown geometry
    // type goes to the assert callback, whereas bad indices are just logged.
    AssertRecorder::instance().expect(reportText("no conversion routine for geometry of type: 9"),
                                      "common/parser/vrml2/meshgen");
    Mesh mesh;
    MeshGen generator(Interface::getGlobalAllocator());
    generator.createMesh(mesh.vertices, mesh.triangles, shape.get());
    EXPECT_TRUE(mesh.vertices.empty());

    ErrorJournal journal;
    generator.createMesh(mesh.vertices, mesh.triangles, faceShape.get());
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(journal.mMessages,
              std::vector<std::string>{"VRML2::MeshGen: polygon 0 of IndexedFaceSet names point -5 of 3; skipped"});
}

TEST_F(VRML2Mesh, InlineScenesUnderTheEnclosingTransform)
{
    // The file must be written before the scene is parsed, as the Inline names it by url. Vertex 5
    // of the box, (1, 1, 1), is then moved by 10 along x.
    write("part.wrl", kHeader + "Shape { geometry Box { size 2 2 2 } }\n");
    const Mesh mesh = meshOf("Transform { translation 10 0 0 children [ Inline { url \"part.wrl\" } ] }\n");
    ASSERT_EQ(mesh.vertices.size(), 8u);
    expectNear(mesh.vertices[5], Vec3f(11, 1, 1));
}

} // namespace
