// The Transform node (type 33): children placed by translation, rotation, scale and centre.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API TransformNode : public SceneNode
{
public:
    TransformNode();
    TransformNode(const TransformNode& other);
    ~TransformNode() override;

    void parse(ParseInterface& in) override;
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    const char* getName() const override { return "Transform"; }

    Math::Vec3<float> mCenter;
    Rotation mRotation;
    float mQuaternion[4];
    // Owned; each has this node as its parent.
    Container::Vector<SceneNode*> mChildren;
    Math::Vec3<float> mScale;
    Rotation mScaleOrientation;
    Math::Vec3<float> mTranslation;
    Math::Vec3<float> mBBoxCenter;
    Math::Vec3<float> mBBoxSize;
};

} // namespace ZELM::Common::Parser::VRML2
