/*
 * Owns a list of alternative child nodes and the index read from whichChoice. Parsing and copying
 * both fill the list first and then point each child's parent at this node.
 */
#include "common/parser/vrml2/switchnode.h"

#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

SwitchNode::SwitchNode() : SceneNode(SCENENODE_SWITCH), mChoice(nodeAllocatorOf(*this)), mWhichChoice(0) {}

SwitchNode::SwitchNode(const SwitchNode& other)
    : SceneNode(other), mChoice(nodeAllocatorOf(*this)), mWhichChoice(other.mWhichChoice)
{
    // A throwing constructor skips the destructor, so the clones made so far are deleted here.
    try {
        NodeUtility::cloneNodes(mChoice, other.mChoice, nodeAllocatorOf(*this));
    } catch (...) {
        NodeUtility::deleteNodes(mChoice);
        throw;
    }
    NodeUtility::setParents(mChoice, this);
}

SwitchNode::~SwitchNode()
{
    NodeUtility::deleteNodes(mChoice);
}

void SwitchNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "choice", &mChoice, FIELDTYPE_MFSCENENODE);
    addField(fields, "whichChoice", &mWhichChoice, FIELDTYPE_SFINT32);
    in.readFields(fields);
    // Only now is the list filled, so parents cannot be set any earlier.
    NodeUtility::setParents(mChoice, this);
}

SceneNode* SwitchNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) SwitchNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
