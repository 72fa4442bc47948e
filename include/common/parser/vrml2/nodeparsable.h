// The node interface of the VRML 2.0 reader and its three families: scene nodes, geometry nodes
// and geometric properties.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"

namespace ZELM::Common::Parser::VRML2 {

class ParseInterface;

// Type codes of the built-in nodes (mType); a host's node types choose codes of their own.
enum SceneNodeType : std::uint16_t
{
    SCENENODE_APPEARANCE = 1,
    SCENENODE_GROUP = 10,
    SCENENODE_INLINE = 12,
    SCENENODE_SHAPE = 25,
    SCENENODE_SWITCH = 29,
    SCENENODE_TRANSFORM = 33
};

enum GeometryNodeType : std::uint8_t
{
    GEOMETRYNODE_BOX = 0,
    GEOMETRYNODE_INDEXEDFACESET = 5
};

// Only the coordinate property is built in; the others are the codes IndexedFaceSet expects.
enum GeometricPropertyType : std::uint8_t
{
    GEOMETRICPROPERTY_COLOR = 0,
    GEOMETRICPROPERTY_COORDINATE = 1,
    GEOMETRICPROPERTY_NORMAL = 2,
    GEOMETRICPROPERTY_TEXCOORD = 3
};

// Nodes are made with the allocator-taking new of MemoryManaged and keep their allocator; a node
// owns every node it holds and deletes them with itself.
template <typename T> class ZELM_COMMON_API NodeParsable : public Memory::MemoryManaged
{
public:
    ~NodeParsable() override = default;

    // Reads the node's body, from "{" to "}", and runs the node's checks; errors are thrown.
    virtual void parse(ParseInterface& in) = 0;
    // A deep copy on allocator. Nodes the copy holds in lists have the copy as their parent; the
    // copy itself keeps the source's parent.
    virtual T* clone(const SharedPtr<Memory::Allocator>& allocator) const = 0;
    // The type name as a file writes it, with static lifetime.
    virtual const char* getName() const = 0;

protected:
    NodeParsable() = default;
    NodeParsable(const NodeParsable&) = default;
    NodeParsable& operator=(const NodeParsable&) = delete;
};

class ZELM_COMMON_API SceneNode : public NodeParsable<SceneNode>
{
public:
    ~SceneNode() override;

    std::uint16_t mType;
    // The grouping node that holds this one; null for none.
    SceneNode* mParent;

protected:
    explicit SceneNode(std::uint16_t type) : mType(type), mParent(nullptr) {}
    SceneNode(const SceneNode&) = default;
};

class ZELM_COMMON_API GeometryNode : public NodeParsable<GeometryNode>
{
public:
    ~GeometryNode() override;

    std::uint8_t mType;

protected:
    explicit GeometryNode(std::uint8_t type) : mType(type) {}
    GeometryNode(const GeometryNode&) = default;
};

class ZELM_COMMON_API GeometricProperty : public NodeParsable<GeometricProperty>
{
public:
    ~GeometricProperty() override;

    std::uint8_t mType;

protected:
    explicit GeometricProperty(std::uint8_t type) : mType(type) {}
    GeometricProperty(const GeometricProperty&) = default;
};

// The allocator a node's lists and held nodes live on: its own, or the library's global
// allocator for a node that was not placed on one.
ZELM_COMMON_API const SharedPtr<Memory::Allocator>& nodeAllocatorOf(const Memory::MemoryManaged& node);

} // namespace ZELM::Common::Parser::VRML2
