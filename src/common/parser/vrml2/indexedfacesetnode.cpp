/*
 * Holds the data of a face set: four optional property nodes, which it owns, plus index lists and
 * flags. parse() first lets the field table fill the members, then checks that each property is of
 * the right type and that the coordinate indices fit the points. Fields absent from the input keep
 * the constructor's defaults.
 */
#include "common/parser/vrml2/indexedfacesetnode.h"

#include "common/parser/vrml2/coordinateprop.h"
#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

IndexedFaceSetNode::IndexedFaceSetNode()
    : GeometryNode(GEOMETRYNODE_INDEXEDFACESET), mColor(nullptr), mCoord(nullptr), mNormal(nullptr), mTexCoord(nullptr),
      mCcw(true), mColorIndex(nodeAllocatorOf(*this)), mColorPerVertex(true), mConvex(true),
      mCoordIndex(nodeAllocatorOf(*this)), mCreaseAngle(0.0f), mNormalIndex(nodeAllocatorOf(*this)),
      mNormalPerVertex(true), mSolid(true), mTexCoordIndex(nodeAllocatorOf(*this))
{
}

// The index lists are copied as ranges so that they live on this node's allocator. The property
// pointers start as null and are cloned in the body, where a failure can be caught and cleaned up.
IndexedFaceSetNode::IndexedFaceSetNode(const IndexedFaceSetNode& other)
    : GeometryNode(other), mColor(nullptr), mCoord(nullptr), mNormal(nullptr), mTexCoord(nullptr), mCcw(other.mCcw),
      mColorIndex(other.mColorIndex.begin(), other.mColorIndex.end(), nodeAllocatorOf(*this)),
      mColorPerVertex(other.mColorPerVertex), mConvex(other.mConvex),
      mCoordIndex(other.mCoordIndex.begin(), other.mCoordIndex.end(), nodeAllocatorOf(*this)),
      mCreaseAngle(other.mCreaseAngle),
      mNormalIndex(other.mNormalIndex.begin(), other.mNormalIndex.end(), nodeAllocatorOf(*this)),
      mNormalPerVertex(other.mNormalPerVertex), mSolid(other.mSolid),
      mTexCoordIndex(other.mTexCoordIndex.begin(), other.mTexCoordIndex.end(), nodeAllocatorOf(*this))
{
    const SharedPtr<Memory::Allocator>& allocator = nodeAllocatorOf(*this);
    try {
        mColor = NodeUtility::cloneNode(other.mColor, allocator);
        mCoord = NodeUtility::cloneNode(other.mCoord, allocator);
        mNormal = NodeUtility::cloneNode(other.mNormal, allocator);
        mTexCoord = NodeUtility::cloneNode(other.mTexCoord, allocator);
    } catch (...) {
        // No destructor call follows a throw from here, so the finished clones are deleted by
        // hand; those not reached are null. mTexCoord is missing because it is cloned last and is
        // null whenever something threw.
        delete mColor;
        delete mCoord;
        delete mNormal;
        throw;
    }
}

IndexedFaceSetNode::~IndexedFaceSetNode()
{
    delete mColor;
    delete mCoord;
    delete mNormal;
    delete mTexCoord;
}

void IndexedFaceSetNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "color", &mColor, FIELDTYPE_SFGEOMETRICPROPERTY);
    addField(fields, "coord", &mCoord, FIELDTYPE_SFGEOMETRICPROPERTY);
    addField(fields, "normal", &mNormal, FIELDTYPE_SFGEOMETRICPROPERTY);
    addField(fields, "texCoord", &mTexCoord, FIELDTYPE_SFGEOMETRICPROPERTY);
    addField(fields, "ccw", &mCcw, FIELDTYPE_SFBOOL);
    addField(fields, "colorIndex", &mColorIndex, FIELDTYPE_MFINT32);
    addField(fields, "colorPerVertex", &mColorPerVertex, FIELDTYPE_SFBOOL);
    addField(fields, "convex", &mConvex, FIELDTYPE_SFBOOL);
    addField(fields, "coordIndex", &mCoordIndex, FIELDTYPE_MFINT32);
    addField(fields, "creaseAngle", &mCreaseAngle, FIELDTYPE_SFFLOAT);
    addField(fields, "normalIndex", &mNormalIndex, FIELDTYPE_MFINT32);
    addField(fields, "normalPerVertex", &mNormalPerVertex, FIELDTYPE_SFBOOL);
    addField(fields, "solid", &mSolid, FIELDTYPE_SFBOOL);
    addField(fields, "texCoordIndex", &mTexCoordIndex, FIELDTYPE_MFINT32);
    in.readFields(fields);

    // The field table is told only that a geometric property is expected, not which one, so a
    // normal given as color would get this far. A property that was not given is null and passes.
    if (mColor && mColor->mType != GEOMETRICPROPERTY_COLOR)
        in.throwParseError("color is not a ColorProperty");
    if (mCoord && mCoord->mType != GEOMETRICPROPERTY_COORDINATE)
        in.throwParseError("coord is not a CoordProperty");
    if (mNormal && mNormal->mType != GEOMETRICPROPERTY_NORMAL)
        in.throwParseError("normal is not a NormalProperty");
    if (mTexCoord && mTexCoord->mType != GEOMETRICPROPERTY_TEXCOORD)
        in.throwParseError("texcoord is not a TexCoordProperty");
    // With either part absent there is nothing to compare, and the node is accepted.
    if (mCoord && !mCoordIndex.empty()) {
        // The cast is valid only because the type check above has already thrown for any other
        // property.
        const auto* coord = static_cast<const CoordinateProp*>(mCoord);
        // Signed and wider than int, so that -1 stays -1 in the comparison. Against the unsigned
        // size it would turn into a huge number and each closing entry would be refused.
        const long long points = static_cast<long long>(coord->mPoint.size());
        // -1 closes a polygon; anything below it indexes no point either.
        for (const int entry : mCoordIndex) {
            // With 8 points the entries 0 to 7 and -1 pass, while 8 and -2 raise the error.
            if (entry < -1 || entry >= points)
                in.throwParseError(BasicString<char>("index '") + BasicString<char>(entry) +
                                   "' in the coordIndex field are to big for the coord field");
        }
    }
}

GeometryNode* IndexedFaceSetNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) IndexedFaceSetNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
