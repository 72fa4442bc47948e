/*
 * Owns a list of child scene nodes together with a bounding box centre and size. Reading or
 * copying fills the list first and then makes this node the parent of each child; the destructor
 * deletes them.
 */
#include "common/parser/vrml2/groupnode.h"

#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

GroupNode::GroupNode()
    : SceneNode(SCENENODE_GROUP), mChildren(nodeAllocatorOf(*this)), mBBoxCenter(0.0f, 0.0f, 0.0f),
      mBBoxSize(-1.0f, -1.0f, -1.0f)
{
}

GroupNode::GroupNode(const GroupNode& other)
    : SceneNode(other), mChildren(nodeAllocatorOf(*this)), mBBoxCenter(other.mBBoxCenter), mBBoxSize(other.mBBoxSize)
{
    try {
        NodeUtility::cloneNodes(mChildren, other.mChildren, nodeAllocatorOf(*this));
    } catch (...) {
        // The destructor does not run after a throw here, so children already cloned are deleted
        // before the exception goes on.
        NodeUtility::deleteNodes(mChildren);
        throw;
    }
    // The copies belong to this node, not to the source, which may be gone before them.
    NodeUtility::setParents(mChildren, this);
}

GroupNode::~GroupNode()
{
    NodeUtility::deleteNodes(mChildren);
}

void GroupNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "children", &mChildren, FIELDTYPE_MFSCENENODE);
    addField(fields, "bboxCenter", &mBBoxCenter, FIELDTYPE_SFVEC3F);
    addField(fields, "bboxSize", &mBBoxSize, FIELDTYPE_SFVEC3F);
    in.readFields(fields);
    // Has to follow readFields(), which puts the children into the list.
    NodeUtility::setParents(mChildren, this);
}

SceneNode* GroupNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) GroupNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
