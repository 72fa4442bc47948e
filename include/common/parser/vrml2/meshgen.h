// Turns a VRML 2.0 scene into one triangle mesh: vertex positions and index triples.
#pragma once

#include "common/container/vector.h"
#include "common/export.h"
#include "common/geom/indexedtriangle.h"
#include "common/math/vec3.h"
#include "common/memory/allocator.h"
#include "common/parser/vrml2/parseinterface.h"

namespace ZELM::Common::Parser::VRML2 {

class SceneNode;
class TransformNode;
class GeometryNode;
class BoxNode;
class IndexedFaceSetNode;

// Holds no scene and changes none; several createMesh calls may append to the same lists.
class ZELM_COMMON_API MeshGen
{
public:
    // The allocator of the working lists.
    explicit MeshGen(const SharedPtr<Memory::Allocator>& allocator);

    // Appends the mesh of the scene under root: Box and IndexedFaceSet geometry of every Shape,
    // placed by the enclosing Transforms; Switch choices are left out. New triangles index the
    // vertices appended by this call. The faults a file can hold (a face set without points, a
    // polygon of fewer than three entries or naming a missing point) are logged as rate-limited
    // Errors of "Common" and add nothing; the walk goes on. A polygon the minimum-perimeter
    // triangulation cannot take (more than Z_TRIANGULATE_MAX_VERTICES entries, or coordinates
    // whose perimeter sums leave the float range) becomes a fan from its first entry.
    void createMesh(Container::Vector<Math::Vec3<float>>& vertices, Container::Vector<Geom::IndexedTriangle>& triangles,
                    const SceneNode* root);

    // Rows of four; points are row vectors on the left (p' = p * M), without the division.
    struct Matrix
    {
        float m[16];
    };

private:
    void processNode(const SceneNode* node, const Matrix& m);
    void processTransform(const TransformNode* node, const Matrix& m);
    void convertGeometry(const GeometryNode* geometry, const Matrix& m);
    void convertBox(const BoxNode* box, const Matrix& m);
    void convertIndexedFaceSet(const IndexedFaceSetNode* node, const Matrix& m);
    // Appends the triangles of one polygon of node to result: the minimum-perimeter ones where
    // that triangulation takes the polygon, else a fan from its first entry. A polygon of fewer
    // than three entries or naming a missing point adds nothing and is logged as an Error.
    void triangulateFace(const IndexedFaceSetNode* node, std::size_t polygonNumber,
                         const Container::Vector<unsigned int>& polygon,
                         const Container::Vector<Math::Vec3<float>>& points, Container::Vector<unsigned int>& result);

    SharedPtr<Memory::Allocator> mAllocator;
    Container::Vector<Math::Vec3<float>>* mVertices;
    Container::Vector<Geom::IndexedTriangle>* mTriangles;
};

} // namespace ZELM::Common::Parser::VRML2
