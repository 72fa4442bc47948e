/*
 * Defines the out-of-line destructors of the three node classes and finds the allocator for a node
 * through Memory::ownOrGlobal.
 */
#include "common/parser/vrml2/nodeparsable.h"

#include "common/memory/ownallocator.h"

namespace ZELM::Common::Parser::VRML2 {

SceneNode::~SceneNode() = default;
GeometryNode::~GeometryNode() = default;
GeometricProperty::~GeometricProperty() = default;

const SharedPtr<Memory::Allocator>& nodeAllocatorOf(const Memory::MemoryManaged& node)
{
    return Memory::ownOrGlobal(node.getMemoryAllocator());
}

} // namespace ZELM::Common::Parser::VRML2
