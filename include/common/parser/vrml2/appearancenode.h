// The Appearance node (type 1): three scene-node fields that the mesh ignores.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API AppearanceNode : public SceneNode
{
public:
    AppearanceNode();
    AppearanceNode(const AppearanceNode& other);
    ~AppearanceNode() override;

    void parse(ParseInterface& in) override;
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Appearance"; }

    // The node types for these fields are the host's: no built-in scene node fits them.
    SceneNode* mMaterial;
    SceneNode* mTexture;
    SceneNode* mTextureTransform;
};

} // namespace ZELM::Common::Parser::VRML2
