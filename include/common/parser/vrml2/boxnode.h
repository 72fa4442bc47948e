// The Box node (geometry type 0): an axis-aligned box centred on the origin.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API BoxNode : public GeometryNode
{
public:
    BoxNode();
    BoxNode(const BoxNode& other);
    ~BoxNode() override;

    void parse(ParseInterface& in) override;
    GeometryNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Box"; }

    // Edge lengths; no component may be negative.
    Math::Vec3<float> mSize;
};

} // namespace ZELM::Common::Parser::VRML2
