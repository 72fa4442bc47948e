/*
 * Replaces a list of urls by the nodes loaded from them, which it then owns like a group owns its
 * children. The urls exist only during parse(), so a copy clones the loaded nodes and loads
 * nothing again.
 */
#include "common/parser/vrml2/inlinenode.h"

#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

InlineNode::InlineNode()
    : SceneNode(SCENENODE_INLINE), mChildren(nodeAllocatorOf(*this)), mBBoxCenter(0.0f, 0.0f, 0.0f),
      mBBoxSize(-1.0f, -1.0f, -1.0f)
{
}

InlineNode::InlineNode(const InlineNode& other)
    : SceneNode(other), mChildren(nodeAllocatorOf(*this)), mBBoxCenter(other.mBBoxCenter), mBBoxSize(other.mBBoxSize)
{
    try {
        NodeUtility::cloneNodes(mChildren, other.mChildren, nodeAllocatorOf(*this));
    } catch (...) {
        // Frees the clones made before the failure, since the destructor is not called for a
        // half-built node.
        NodeUtility::deleteNodes(mChildren);
        throw;
    }
    NodeUtility::setParents(mChildren, this);
}

InlineNode::~InlineNode()
{
    NodeUtility::deleteNodes(mChildren);
}

void InlineNode::parse(ParseInterface& in)
{
    const SharedPtr<Memory::Allocator>& allocator = nodeAllocatorOf(*this);
    Container::Vector<BasicString<char>> urls(allocator);
    FieldTable fields(allocator);
    addField(fields, "url", &urls, FIELDTYPE_MFSTRING);
    addField(fields, "bboxCenter", &mBBoxCenter, FIELDTYPE_SFVEC3F);
    addField(fields, "bboxSize", &mBBoxSize, FIELDTYPE_SFVEC3F);
    in.readFields(fields);
    // Loading waits until readFields() has returned, as the field table only then has filled urls.
    // No url means no children.
    for (const BasicString<char>& url : urls)
        in.loadInline(mChildren, url);
    // Comes after the last load so that the loaded nodes get their parent too.
    NodeUtility::setParents(mChildren, this);
}

SceneNode* InlineNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) InlineNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
