// The Switch node (type 29): a list of alternatives of which the mesh shows none.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API SwitchNode : public SceneNode
{
public:
    SwitchNode();
    SwitchNode(const SwitchNode& other);
    ~SwitchNode() override;

    void parse(ParseInterface& in) override;
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Switch"; }

    // Owned; each has this node as its parent. The mesh takes none of them.
    Container::Vector<SceneNode*> mChoice;
    std::int32_t mWhichChoice;
};

} // namespace ZELM::Common::Parser::VRML2
