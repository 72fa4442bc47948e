// The Shape node (type 25): one geometry and its appearance.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

// Ties one geometry to one appearance by raw pointers; parse and clone are virtual, so code
// holding only a SceneNode pointer can read or duplicate a shape.
class ZELM_COMMON_API ShapeNode : public SceneNode
{
public:
    ShapeNode();
    ShapeNode(const ShapeNode& other);
    ~ShapeNode() override;

    void parse(ParseInterface& in) override;
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Shape"; }

    // Declared as a plain SceneNode, unlike mGeometry, so the type alone does not prove it is an
    // appearance.
    SceneNode* mAppearance;
    GeometryNode* mGeometry;
};

} // namespace ZELM::Common::Parser::VRML2
