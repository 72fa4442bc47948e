#include "common/parser/vrml2/nodeparsable.h"

#include "common/interface.h"

namespace ZELM::Common::Parser::VRML2 {

SceneNode::~SceneNode() = default;
GeometryNode::~GeometryNode() = default;
GeometricProperty::~GeometricProperty() = default;

const SharedPtr<Memory::Allocator>& nodeAllocatorOf(const Memory::MemoryManaged& node)
{
    const SharedPtr<Memory::Allocator>& own = node.getMemoryAllocator();
    return own ? own : Interface::getGlobalAllocator();
}

} // namespace ZELM::Common::Parser::VRML2
