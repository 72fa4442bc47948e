// XMLNodeArena: the memory of one tree's nodes and of their attribute and child lists, taken
// from a source allocator in growing blocks and given back whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/container/list.h"
#include "common/memory/allocator.h"
#include "common/parser/xml/xmlnode.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Parser::XML {

// A tree is built as a burst of small blocks and freed as a burst, so single frees are not
// worth keeping: free does nothing and the blocks go back when the arena is destroyed, that
// is when the builder and every list or map built on it have let it go. A node that leaves
// its tree (and anything still pointing into it) so keeps its memory.
//
// The nodes' destructors only give back arena memory and their lists' references on the
// arena, so a whole tree whose every reference is known can go without them: the builder
// counts the references its nodes hold, and a count that matches the arena's says that
// nothing else holds one.
class XMLNodeArena final : public Memory::Allocator
{
public:
    explicit XMLNodeArena(const SharedPtr<Memory::Allocator>& source);
    ~XMLNodeArena() override;

    // Null when the source has no block to give.
    void* alloc(std::uint32_t size) override { return take(size); }
    // Only the block taken last is taken back: an entry made for a search that found its key
    // already in a map costs nothing.
    void free(void* p) override
    {
        if (p && p == mLast)
            mNext = mLast;
    }

    // alloc without the virtual call, for the builder's nodes.
    void* take(std::size_t size)
    {
        const std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
        if (static_cast<std::size_t>(mEnd - mNext) < rounded)
            return takeFromNewBlock(rounded);
        mLast = mNext;
        mNext += rounded;
        return mLast;
    }

    // An empty attribute map bound to this arena, from which new nodes move theirs: moving a
    // map copies its allocator, so it stays bound and empty. Its reference counts as a node's.
    void keepEmptyAttributes(XMLNode::AttributeMap* attributes)
    {
        mEmptyAttributes = attributes;
        ++mNodeReferences;
    }
    XMLNode::AttributeMap& emptyAttributes() { return *mEmptyAttributes; }
    // Destroys that map before a tree is released node by node; the caller still holds the arena.
    void dropEmptyAttributes();

    // Keeps arena alive as long as this one: nodes moved in from another tree live in it.
    void keepAlive(const SharedPtr<Memory::Allocator>& arena);

    // References on this arena that a node created (or destroyed) holds in its lists.
    void noteNodeReferences(std::uint32_t count) { mNodeReferences += count; }
    void forgetNodeReferences(std::uint32_t count) { mNodeReferences -= count; }
    // A node taken out of its tree by hand may outlive the tree, and one moved in by hand holds
    // references on another arena: such a tree is released node by node.
    void noteNodesMoved() { mWhole = false; }
    // When only the caller's reference and those of the tree's nodes are left, gives the
    // nodes' references back at once and answers true: the nodes are then never destroyed
    // and the caller's release frees everything. Otherwise false, changing nothing.
    bool releaseNodesWhole();

private:
    struct Block
    {
        Block* next;
    };
    // Nodes and list entries hold pointers and 32-bit values only.
    static constexpr std::size_t alignment = alignof(void*);

    void* takeFromNewBlock(std::size_t rounded);

    char* mNext = nullptr;
    char* mEnd = nullptr;
    char* mLast = nullptr;
    SharedPtr<Memory::Allocator> mSource;
    Block* mBlocks = nullptr;
    std::uint32_t mNextBlockSize;
    bool mWhole = true;
    std::uint64_t mNodeReferences = 0;
    XMLNode::AttributeMap* mEmptyAttributes = nullptr;
    Container::List<SharedPtr<Memory::Allocator>> mKept;
};

} // namespace ZELM::Common::Parser::XML
