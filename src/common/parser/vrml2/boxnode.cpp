/*
 * Holds the size of a box, 2 along each axis unless the input names another, and refuses negative
 * sizes after reading.
 */
#include "common/parser/vrml2/boxnode.h"

namespace ZELM::Common::Parser::VRML2 {

BoxNode::BoxNode() : GeometryNode(GEOMETRYNODE_BOX), mSize(2.0f, 2.0f, 2.0f) {}

BoxNode::BoxNode(const BoxNode& other) = default;

BoxNode::~BoxNode() = default;

void BoxNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "size", &mSize, FIELDTYPE_SFVEC3F);
    in.readFields(fields);
    // Only a component below zero is refused: (2, 0, 2) passes, (2, -1, 2) raises the parse error.
    if (mSize.mX < 0.0f || mSize.mY < 0.0f || mSize.mZ < 0.0f)
        in.throwParseError("all components of the boxsize must have positive values");
}

GeometryNode* BoxNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) BoxNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
