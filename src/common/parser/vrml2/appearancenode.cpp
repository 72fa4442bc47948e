/*
 * Holds three optional child nodes of an appearance and owns them. parse() registers the address
 * of each pointer under its field name, and readFields() fills in those the input names; the
 * others stay null. Copies are deep.
 */
#include "common/parser/vrml2/appearancenode.h"

#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

AppearanceNode::AppearanceNode()
    : SceneNode(SCENENODE_APPEARANCE), mMaterial(nullptr), mTexture(nullptr), mTextureTransform(nullptr)
{
}

AppearanceNode::AppearanceNode(const AppearanceNode& other)
    : SceneNode(other), mMaterial(nullptr), mTexture(nullptr), mTextureTransform(nullptr)
{
    const SharedPtr<Memory::Allocator>& allocator = nodeAllocatorOf(*this);
    try {
        mMaterial = NodeUtility::cloneNode(other.mMaterial, allocator);
        mTexture = NodeUtility::cloneNode(other.mTexture, allocator);
        mTextureTransform = NodeUtility::cloneNode(other.mTextureTransform, allocator);
    } catch (...) {
        // A throwing constructor gets no destructor call, so the clones made so far are freed
        // here. mTextureTransform is cloned last: if anything threw, it is still null.
        delete mMaterial;
        delete mTexture;
        throw;
    }
}

AppearanceNode::~AppearanceNode()
{
    delete mMaterial;
    delete mTexture;
    delete mTextureTransform;
}

void AppearanceNode::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "material", &mMaterial, FIELDTYPE_SFSCENENODE);
    addField(fields, "texture", &mTexture, FIELDTYPE_SFSCENENODE);
    addField(fields, "textureTransform", &mTextureTransform, FIELDTYPE_SFSCENENODE);
    in.readFields(fields);
}

SceneNode* AppearanceNode::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) AppearanceNode(*this);
}

} // namespace ZELM::Common::Parser::VRML2
