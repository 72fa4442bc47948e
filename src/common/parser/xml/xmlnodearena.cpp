#include "common/parser/xml/xmlnodearena.h"

namespace ZELM::Common::Parser::XML {

namespace {

// Blocks double from the first to the largest, so small trees stay small and large ones
// take few blocks.
constexpr std::uint32_t firstBlockSize = 1024;
constexpr std::uint32_t largestBlockSize = 64 * 1024;
constexpr std::uint32_t blockHeader = (sizeof(void*) + alignof(void*) - 1) & ~(alignof(void*) - 1);

} // namespace

XMLNodeArena::XMLNodeArena(const SharedPtr<Memory::Allocator>& source)
    : Allocator("XMLNodes"), mSource(source), mNextBlockSize(firstBlockSize), mKept(source)
{
}

XMLNodeArena::~XMLNodeArena()
{
    while (mBlocks) {
        Block* next = mBlocks->next;
        mSource->free(mBlocks);
        mBlocks = next;
    }
}

void* XMLNodeArena::takeFromNewBlock(std::size_t rounded)
{
    std::size_t blockSize = mNextBlockSize;
    // A request larger than a block gets a block of its own.
    if (rounded > blockSize - blockHeader) {
        if (rounded > Z_MAX_UINT32 - blockHeader)
            return nullptr;
        blockSize = rounded + blockHeader;
    }
    char* memory = static_cast<char*>(mSource->alloc(static_cast<std::uint32_t>(blockSize)));
    if (!memory)
        return nullptr;
    Block* block = reinterpret_cast<Block*>(memory);
    block->next = mBlocks;
    mBlocks = block;
    mLast = memory + blockHeader;
    mNext = mLast + rounded;
    mEnd = memory + blockSize;
    if (mNextBlockSize < largestBlockSize)
        mNextBlockSize *= 2;
    return mLast;
}

void XMLNodeArena::dropEmptyAttributes()
{
    if (!mEmptyAttributes)
        return;
    mEmptyAttributes->~LookUp();
    mEmptyAttributes = nullptr;
    --mNodeReferences;
}

bool XMLNodeArena::releaseNodesWhole()
{
    // Nodes moved in from elsewhere hold references on their own arenas.
    if (!mWhole || !mKept.empty())
        return false;
    auto& count = SharedPtrDetail::CountAccess::of(static_cast<LockedReferenceCounted*>(this));
    if (count.load(std::memory_order_acquire) != mNodeReferences + 1)
        return false;
    count.fetch_sub(static_cast<ReferenceCounter>(mNodeReferences), std::memory_order_acq_rel);
    mNodeReferences = 0;
    // Its reference went with the nodes'.
    mEmptyAttributes = nullptr;
    return true;
}

void XMLNodeArena::keepAlive(const SharedPtr<Memory::Allocator>& arena)
{
    mKept.push_back(arena);
}

} // namespace ZELM::Common::Parser::XML
