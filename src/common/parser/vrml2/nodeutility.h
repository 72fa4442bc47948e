// Ownership helpers the node sources share: deep copies, deletion and parents of held nodes.
#pragma once

#include "common/container/vector.h"
#include "common/parser/vrml2/nodeparsable.h"

namespace ZELM::Common::Parser::VRML2::NodeUtility {

template <typename T> T* cloneNode(const T* node, const SharedPtr<Memory::Allocator>& allocator)
{
    return node ? node->clone(allocator) : nullptr;
}

// Appends clones of the source's nodes; the room is made first, so no clone is left unowned.
template <typename T>
void cloneNodes(Container::Vector<T*>& target, const Container::Vector<T*>& source,
                const SharedPtr<Memory::Allocator>& allocator)
{
    target.reserve(target.size() + source.size());
    for (const T* node : source)
        target.push_back(node->clone(allocator));
}

template <typename T> void deleteNodes(Container::Vector<T*>& nodes)
{
    for (T* node : nodes)
        delete node;
    nodes.clear();
}

// Appends node, deleting it when the list cannot grow.
template <typename T> void appendOwned(Container::Vector<T*>& nodes, T* node)
{
    try {
        nodes.push_back(node);
    } catch (...) {
        delete node;
        throw;
    }
}

inline void setParents(Container::Vector<SceneNode*>& nodes, SceneNode* parent)
{
    for (SceneNode* node : nodes)
        node->mParent = parent;
}

} // namespace ZELM::Common::Parser::VRML2::NodeUtility
