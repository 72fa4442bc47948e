// The IndexedFaceSet node (geometry type 5): polygons over the points of a Coordinate node.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API IndexedFaceSetNode : public GeometryNode
{
public:
    IndexedFaceSetNode();
    IndexedFaceSetNode(const IndexedFaceSetNode& other);
    ~IndexedFaceSetNode() override;

    void parse(ParseInterface& in) override;
    GeometryNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "IndexedFaceSet"; }

    // Property codes the fields expect: colour 0, coordinates 1, normals 2, texture coordinates 3.
    GeometricProperty* mColor;
    GeometricProperty* mCoord;
    GeometricProperty* mNormal;
    GeometricProperty* mTexCoord;
    bool mCcw;
    Container::Vector<int> mColorIndex;
    bool mColorPerVertex;
    bool mConvex;
    // Polygons of point indices, each closed by -1; checked against the points of mCoord.
    Container::Vector<int> mCoordIndex;
    float mCreaseAngle;
    Container::Vector<int> mNormalIndex;
    bool mNormalPerVertex;
    bool mSolid;
    Container::Vector<int> mTexCoordIndex;
};

} // namespace ZELM::Common::Parser::VRML2
