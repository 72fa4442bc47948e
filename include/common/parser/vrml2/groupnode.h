// The Group node (type 10): a list of children; also the root of every parsed file.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API GroupNode : public SceneNode
{
public:
    GroupNode();
    GroupNode(const GroupNode& other);
    ~GroupNode() override;

    void parse(ParseInterface& in) override;
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Group"; }

    // Owned; each has this node as its parent.
    Container::Vector<SceneNode*> mChildren;
    Math::Vec3<float> mBBoxCenter;
    Math::Vec3<float> mBBoxSize;
};

} // namespace ZELM::Common::Parser::VRML2
