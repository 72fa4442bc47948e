/*
 * Flattens a scene tree into one list of vertices and one of indexed triangles. The walk starts at
 * the root with the identity matrix, multiplies in each transform on the way down, and converts
 * boxes and indexed face sets with the matrix that has built up. Matrices act on row vectors, with
 * the translation in elements 12 to 14. Both output lists are appended to, so each shape offsets
 * its indices by the vertex count it found.
 */
#include "common/parser/vrml2/meshgen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/debug/assert.h"
#include "common/geom/geomutility.h"
#include "common/network/message/peerreport.h"
#include "common/parser/vrml2/boxnode.h"
#include "common/parser/vrml2/coordinateprop.h"
#include "common/parser/vrml2/groupnode.h"
#include "common/parser/vrml2/indexedfacesetnode.h"
#include "common/parser/vrml2/inlinenode.h"
#include "common/parser/vrml2/shapenode.h"
#include "common/parser/vrml2/transformnode.h"

namespace ZELM::Common::Parser::VRML2 {

namespace {

using Matrix = MeshGen::Matrix;
using Vec3f = Math::Vec3<float>;

Matrix identityMatrix()
{
    return Matrix{{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
}

// m becomes T(v) * m: a point is moved by v before m acts on it.
void translateMatrix(Matrix& m, const Vec3f& v)
{
    // With m the identity and v = (1, 2, 3), elements 12 to 14 become 1, 2, 3. Only the last row
    // changes and only the first three are read, so updating in place is fine.
    for (int column = 0; column < 4; ++column)
        m.m[12 + column] += v.mX * m.m[column] + v.mY * m.m[4 + column] + v.mZ * m.m[8 + column];
}

// m becomes a * m.
void multiplyMatrix(const Matrix& a, Matrix& m)
{
    // Built apart from m because each element needs a whole column of the old m.
    Matrix product;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            product.m[row * 4 + column] = a.m[row * 4] * m.m[column] + a.m[row * 4 + 1] * m.m[4 + column] +
                                          a.m[row * 4 + 2] * m.m[8 + column] + a.m[row * 4 + 3] * m.m[12 + column];
    m = product;
}

// Counter-clockwise about the axis when it points at the viewer; a zero axis stays zero.
Matrix rotationMatrix(const Vec3f& axis, float angle)
{
    float x = axis.mX;
    float y = axis.mY;
    float z = axis.mZ;
    const float length = std::sqrt(x * x + y * y + z * z);
    // Guards the division. With a zero axis and angle 0 the result is still the identity, since c
    // is 1 and t is 0.
    if (length != 0.0f) {
        x /= length;
        y /= length;
        z /= length;
    }
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float t = 1.0f - c;
    return Matrix{{c + x * x * t, x * y * t + z * s, x * z * t - y * s, 0.0f, x * y * t - z * s, c + y * y * t,
                   y * z * t + x * s, 0.0f, x * z * t + y * s, y * z * t - x * s, c + z * z * t, 0.0f, 0.0f, 0.0f, 0.0f,
                   1.0f}};
}

// Multiplies the row vector (x, y, z, 1) by m. The fourth column is ignored, which suits the
// matrices built here: theirs is always 0, 0, 0, 1.
Vec3f transformPoint(const Matrix& m, const Vec3f& p)
{
    return Vec3f(p.mX * m.m[0] + p.mY * m.m[4] + p.mZ * m.m[8] + m.m[12],
                 p.mX * m.m[1] + p.mY * m.m[5] + p.mZ * m.m[9] + m.m[13],
                 p.mX * m.m[2] + p.mY * m.m[6] + p.mZ * m.m[10] + m.m[14]);
}

// True when the minimum-perimeter triangulation takes the polygon: within its size limit, and
// every sum of perimeters it forms stays finite. Each edge is at most the diagonal of the
// polygon's bounds, so a range's cost is at most 3 * diagonal per triangle; the factor 2 covers
// the rounding of the float sums, and squares of the coordinate differences must stay finite too.
bool fitsMinimumPerimeter(const Container::Vector<unsigned int>& polygon, const Container::Vector<Vec3f>& points)
{
    if (polygon.size() > Z_TRIANGULATE_MAX_VERTICES)
        return false;
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const unsigned int index : polygon) {
        const Vec3f& p = points[index];
        const double coordinates[3] = {p.mX, p.mY, p.mZ};
        for (int axis = 0; axis < 3; ++axis) {
            // NaN and infinity are turned away before min and max, where a NaN could slip through
            // the comparisons unnoticed.
            if (!std::isfinite(coordinates[axis]))
                return false;
            low[axis] = std::min(low[axis], coordinates[axis]);
            high[axis] = std::max(high[axis], coordinates[axis]);
        }
    }
    double squaredDiagonal = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        squaredDiagonal += (high[axis] - low[axis]) * (high[axis] - low[axis]);
    const double limit = std::numeric_limits<float>::max() / 2.0;
    // Needs at least three entries, as the unsigned subtraction would wrap below two;
    // triangulateFace() has already dropped shorter polygons.
    const double triangles = static_cast<double>(polygon.size() - 2);
    // For a unit square the squared diagonal is 2 and there are 2 triangles, so about 8.5 is
    // compared with half the float maximum.
    return squaredDiagonal < limit && 3.0 * std::sqrt(squaredDiagonal) * triangles < limit;
}

} // namespace

MeshGen::MeshGen(const SharedPtr<Memory::Allocator>& allocator)
    : mAllocator(allocator), mVertices(nullptr), mTriangles(nullptr)
{
}

// Keeps pointers to the caller's lists for the methods below. The lists are not cleared first, so
// meshes from several calls can pile up in them.
void MeshGen::createMesh(Container::Vector<Math::Vec3<float>>& vertices,
                         Container::Vector<Geom::IndexedTriangle>& triangles, const SceneNode* root)
{
    mVertices = &vertices;
    mTriangles = &triangles;
    processNode(root, identityMatrix());
}

// Walks the tree depth first. Groups and inlines pass their matrix on unchanged, a transform
// passes a new one, and a shape is where triangles come from. Null nodes, shapes without geometry
// and other node types add nothing.
void MeshGen::processNode(const SceneNode* node, const Matrix& m)
{
    if (!node)
        return;
    switch (node->mType) {
    case SCENENODE_GROUP:
        for (const SceneNode* child : static_cast<const GroupNode*>(node)->mChildren)
            processNode(child, m);
        break;
    case SCENENODE_INLINE:
        for (const SceneNode* child : static_cast<const InlineNode*>(node)->mChildren)
            processNode(child, m);
        break;
    case SCENENODE_SHAPE:
        if (const GeometryNode* geometry = static_cast<const ShapeNode*>(node)->mGeometry)
            convertGeometry(geometry, m);
        break;
    case SCENENODE_TRANSFORM:
        processTransform(static_cast<const TransformNode*>(node), m);
        break;
    default:
        break;
    }
}

void MeshGen::processTransform(const TransformNode* node, const Matrix& m)
{
    // Each step is multiplied in front of the earlier ones, so a point meets them in reverse:
    // minus centre, scale orientation undone, scale, orientation restored, rotation, plus centre,
    // translation, then m. With centre (1, 0, 0), scale 2 and nothing else, the point (3, 0, 0)
    // goes to 2, 4 and finally 5.
    Matrix local = m;
    translateMatrix(local, node->mTranslation);
    translateMatrix(local, node->mCenter);
    // Only saves work: a rotation by 0 is the identity.
    if (node->mRotation.angle != 0.0f)
        multiplyMatrix(rotationMatrix(node->mRotation.axis, node->mRotation.angle), local);
    multiplyMatrix(rotationMatrix(node->mScaleOrientation.axis, node->mScaleOrientation.angle), local);
    Matrix scale = identityMatrix();
    scale.m[0] = node->mScale.mX;
    scale.m[5] = node->mScale.mY;
    scale.m[10] = node->mScale.mZ;
    multiplyMatrix(scale, local);
    // The negative angle undoes the orientation applied above, so the scale acts along the turned
    // axes without leaving the shape turned.
    multiplyMatrix(rotationMatrix(node->mScaleOrientation.axis, -node->mScaleOrientation.angle), local);
    translateMatrix(local, Vec3f(-node->mCenter.mX, -node->mCenter.mY, -node->mCenter.mZ));
    // The children get their own matrix by reference; m is unchanged for the siblings of this
    // node.
    for (const SceneNode* child : node->mChildren)
        processNode(child, local);
}

void MeshGen::convertGeometry(const GeometryNode* geometry, const Matrix& m)
{
    switch (geometry->mType) {
    case GEOMETRYNODE_BOX:
        convertBox(static_cast<const BoxNode*>(geometry), m);
        break;
    case GEOMETRYNODE_INDEXEDFACESET:
        convertIndexedFaceSet(static_cast<const IndexedFaceSetNode*>(geometry), m);
        break;
    default:
        // Other geometry is reported and skipped, and the rest of the tree is still converted.
        Z_REPORT("no conversion routine for geometry of type: ", static_cast<unsigned int>(geometry->mType));
        break;
    }
}

void MeshGen::convertBox(const BoxNode* box, const Matrix& m)
{
    // Must be read before the corners are appended, since it is the index that the first of them
    // will get.
    const std::uint32_t base = static_cast<std::uint32_t>(mVertices->size());
    const float hx = 0.5f * box->mSize.mX;
    const float hy = 0.5f * box->mSize.mY;
    const float hz = 0.5f * box->mSize.mZ;
    // Corners 0 to 3 go round the bottom and 4 to 7 lie above them in the same order, so corner i
    // + 4 is straight over corner i. The face table depends on this order.
    const Vec3f corners[8] = {Vec3f(-hx, -hy, hz), Vec3f(hx, -hy, hz), Vec3f(hx, -hy, -hz), Vec3f(-hx, -hy, -hz),
                              Vec3f(-hx, hy, hz),  Vec3f(hx, hy, hz),  Vec3f(hx, hy, -hz),  Vec3f(-hx, hy, -hz)};
    for (const Vec3f& corner : corners)
        mVertices->push_back(transformPoint(m, corner));
    // Two triangles per face (+z, -x, -z, +x, +y, -y), counter-clockwise seen from outside.
    static const std::uint32_t faces[12][3] = {{0, 1, 5}, {0, 5, 4}, {3, 0, 4}, {3, 4, 7}, {2, 3, 7}, {2, 7, 6},
                                               {1, 2, 6}, {1, 6, 5}, {4, 5, 6}, {4, 6, 7}, {3, 2, 1}, {3, 1, 0}};
    // In a list that already held 8 vertices, the face 0, 1, 5 becomes 8, 9, 13.
    for (const auto& face : faces)
        mTriangles->push_back(Geom::IndexedTriangle{{face[0] + base, face[1] + base, face[2] + base}});
}

void MeshGen::convertIndexedFaceSet(const IndexedFaceSetNode* node, const Matrix& m)
{
    // Without points there is nothing the indices could name. The tree comes from a file: its
    // faults are logged, never reported to the assert callback.
    if (!node->mCoord) {
        if (!node->mCoordIndex.empty())
            Z_PEER_ERROR("VRML2::MeshGen: " + std::string(node->getName()) +
                         " without coordinates: need coordinate set in indexed face set for import");
        return;
    }
    if (node->mCoordIndex.empty())
        return;
    // The cast relies on IndexedFaceSetNode::parse() having refused a coord of any other type.
    const Container::Vector<Vec3f>& points = static_cast<const CoordinateProp*>(node->mCoord)->mPoint;
    const std::uint32_t base = static_cast<std::uint32_t>(mVertices->size());
    // All points are appended, even those no polygon names, so that point i is always vertex base
    // + i and indices need only the offset.
    mVertices->reserve(mVertices->size() + points.size());
    for (const Vec3f& point : points)
        mVertices->push_back(transformPoint(m, point));

    Container::Vector<unsigned int> polygon(mAllocator);
    Container::Vector<unsigned int> result(mAllocator);
    std::size_t polygonNumber = 0;
    for (const int entry : node->mCoordIndex) {
        if (entry != -1) {
            // An entry below -1 becomes a very large unsigned number here, which the range check
            // in triangulateFace() then catches.
            polygon.push_back(static_cast<unsigned int>(entry));
            continue;
        }
        // The number counts skipped polygons too, so that messages name the position in the file.
        // A skipped polygon leaves result empty and the loop below adds nothing.
        triangulateFace(node, polygonNumber++, polygon, points, result);
        for (std::size_t i = 0; i + 2 < result.size(); i += 3) {
            // Clockwise faces are turned round so that the output has one winding: 0, 1, 2 is
            // stored as 2, 1, 0.
            if (node->mCcw)
                mTriangles->push_back(
                    Geom::IndexedTriangle{{result[i] + base, result[i + 1] + base, result[i + 2] + base}});
            else
                mTriangles->push_back(
                    Geom::IndexedTriangle{{result[i + 2] + base, result[i + 1] + base, result[i] + base}});
        }
        // Both lists are reused for the next polygon; triangulateFace() appends, so old triangles
        // would otherwise be emitted again.
        polygon.clear();
        result.clear();
    }
}

// Appends the triangles of one polygon to result as triples of point indices, without the vertex
// offset. A polygon that is too short or names an unknown point is logged and skipped whole, so
// the other polygons of the set still come through.
void MeshGen::triangulateFace(const IndexedFaceSetNode* node, std::size_t polygonNumber,
                              const Container::Vector<unsigned int>& polygon,
                              const Container::Vector<Math::Vec3<float>>& points,
                              Container::Vector<unsigned int>& result)
{
    if (polygon.size() < 3) {
        Z_PEER_ERROR("VRML2::MeshGen: polygon " + std::to_string(polygonNumber) + " of " + node->getName() + " has " +
                     std::to_string(polygon.size()) + " entries: polygon needs at least three vertices for "
                     "triangulation; skipped");
        return;
    }
    for (std::size_t entry = 0; entry < polygon.size(); ++entry) {
        if (polygon[entry] >= points.size()) {
            // Cast back to int so that the message shows the entry as the file had it, -2 rather
            // than 4294967294.
            Z_PEER_ERROR("VRML2::MeshGen: polygon " + std::to_string(polygonNumber) + " of " + node->getName() +
                         " names point " + std::to_string(static_cast<int>(polygon[entry])) + " of " +
                         std::to_string(points.size()) + "; skipped");
            return;
        }
    }
    // The decision and the triangulation both use the points as read, before the matrix, so
    // transforms above the shape do not influence how a polygon is split.
    if (fitsMinimumPerimeter(polygon, points)) {
        // Only a failed allocation of its tables is left to report; that is logged like the rest.
        Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
        Geom::Utility::TriangulatePolygon(result, polygon, points);
        return;
    }
    // Linear in time and memory, where the minimum-perimeter tables would grow with n^2 and its
    // time with n^3, or its sums would leave the float range.
    result.reserve(result.size() + 3 * (polygon.size() - 2));
    // A fan around the first entry: five entries 0 to 4 give 0, 1, 2, then 0, 2, 3, then 0, 3, 4.
    // That is always two triangles fewer than entries, as reserved above, and the polygon's
    // winding is kept.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
        result.push_back(polygon[0]);
        result.push_back(polygon[i]);
        result.push_back(polygon[i + 1]);
    }
}

} // namespace ZELM::Common::Parser::VRML2
