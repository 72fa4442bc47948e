// The Inline node (type 12): the scenes of other files, read while the node is read.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API InlineNode : public SceneNode
{
public:
    InlineNode();
    InlineNode(const InlineNode& other);
    ~InlineNode() override;

    void parse(ParseInterface& in) override;
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Inline"; }

    // The root Groups of the files its urls name, in url order; owned, with this node as parent.
    Container::Vector<SceneNode*> mChildren;
    Math::Vec3<float> mBBoxCenter;
    Math::Vec3<float> mBBoxSize;
};

} // namespace ZELM::Common::Parser::VRML2
