/*
 * Keeps the fields of a transform as they were read, together with the child nodes it owns.
 * Nothing is combined into a matrix here, and rotation and quaternion are stored side by side
 * without converting one into the other.
 */
#include "common/parser/vrml2/transformnode.h"

#include <cstring>

#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

// The defaults leave children unchanged: no translation, scale 1 and angle 0 about the z axis. In
// VRML a bboxSize of -1 -1 -1 means that no box was given.
TransformNode::TransformNode()
    : SceneNode(SCENENODE_TRANSFORM),
      mCenter(0.0f, 0.0f, 0.0f), mRotation{Math::Vec3<float>(0.0f, 0.0f, 1.0f), 0.0f}, mQuaternion{1.0f, 0.0f, 0.0f,
                                                                                                   0.0f},
      mChildren(nodeAllocatorOf(*this)),
      mScale(1.0f, 1.0f, 1.0f), mScaleOrientation{Math::Vec3<float>(0.0f, 0.0f, 1.0f), 0.0f},
      mTranslation(0.0f, 0.0f, 0.0f), mBBoxCenter(0.0f, 0.0f, 0.0f), mBBoxSize(-1.0f, -1.0f, -1.0f)
{
}

TransformNode::TransformNode(const TransformNode& other)
    : SceneNode(other), mCenter(other.mCenter), mRotation(other.mRotation), mQuaternion{},
      mChildren(nodeAllocatorOf(*this)), mScale(other.mScale), mScaleOrientation(other.mScaleOrientation),
      mTranslation(other.mTranslation), mBBoxCenter(other.mBBoxCenter), mBBoxSize(other.mBBoxSize)
{
    // An array cannot be copied in the initializer list like the other members, so it starts
    // zeroed and is filled here.
    std::memcpy(mQuaternion, other.mQuaternion, sizeof mQuaternion);
    // Clones already in the list would leak if a later one threw, as this node's destructor would
    // not run.
    try {
        NodeUtility::cloneNodes(mChildren, other.mChildren, nodeAllocatorOf(*this));
    } catch (...) {
        NodeUtility::deleteNodes(mChildren);
        throw;
    }
    NodeUtility::setParents(mChildren, this);
}

TransformNode::~TransformNode()
{
    NodeUtility::deleteNodes(mChildren);
}

void TransformNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "center", &mCenter, FIELDTYPE_SFVEC3F);
    addField(fields, "rotation", &mRotation, FIELDTYPE_SFROTATION);
    // An array already passes as the address of its first element, hence no '&'.
    addField(fields, "quaternion", mQuaternion, FIELDTYPE_QUATERNION);
    addField(fields, "children", &mChildren, FIELDTYPE_MFSCENENODE);
    addField(fields, "scale", &mScale, FIELDTYPE_SFVEC3F);
    addField(fields, "scaleOrientation", &mScaleOrientation, FIELDTYPE_SFROTATION);
    addField(fields, "translation", &mTranslation, FIELDTYPE_SFVEC3F);
    addField(fields, "bboxCenter", &mBBoxCenter, FIELDTYPE_SFVEC3F);
    addField(fields, "bboxSize", &mBBoxSize, FIELDTYPE_SFVEC3F);
    in.readFields(fields);
    NodeUtility::setParents(mChildren, this);
}

SceneNode* TransformNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) TransformNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
