/*
 * Holds one appearance and one geometry node, both owned: the destructor deletes them and a copy
 * clones them. parse only binds field names to the members, and readFields does the reading.
 */
#include "common/parser/vrml2/shapenode.h"

#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

ShapeNode::ShapeNode() : SceneNode(SCENENODE_SHAPE), mAppearance(nullptr), mGeometry(nullptr) {}

ShapeNode::ShapeNode(const ShapeNode& other) : SceneNode(other), mAppearance(nullptr), mGeometry(nullptr)
{
    const SharedPtr<Memory::Allocator>& allocator = nodeAllocatorOf(*this);
    mAppearance = NodeUtility::cloneNode(other.mAppearance, allocator);
    // If the second clone throws, the destructor does not run for this half-built node, so the
    // first clone must be deleted here.
    try {
        mGeometry = NodeUtility::cloneNode(other.mGeometry, allocator);
    } catch (...) {
        delete mAppearance;
        throw;
    }
}

ShapeNode::~ShapeNode()
{
    delete mAppearance;
    delete mGeometry;
}

void ShapeNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "appearance", &mAppearance, FIELDTYPE_SFSCENENODE);
    addField(fields, "geometry", &mGeometry, FIELDTYPE_SFGEOMETRYNODE);
    in.readFields(fields);
}

SceneNode* ShapeNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) ShapeNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
