// SegmentVector: a growable array in segments of 1024 elements that never moves its elements.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <type_traits>

#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/memory/allocator.h"
#include "common/memory/stlallocator.h"

namespace ZELM::Common::Container {

// Elements are copied into fixed segments taken from the allocator, so a pointer or reference
// to an element stays valid until clear or destruction. One thread at a time.
template <typename T> class SegmentVector
{
public:
    static constexpr std::uint32_t kSegmentSize = 1024;
    static constexpr std::uint32_t kSegmentShift = 10;
    static_assert(sizeof(T) <= Z_MAX_UINT32 / kSegmentSize, "a segment must fit one 32-bit allocation");

    explicit SegmentVector(const SharedPtr<Memory::Allocator>& allocator) : mSegments(allocator) {}
    ~SegmentVector() { clear(); }

    SegmentVector(const SegmentVector&) = delete;
    SegmentVector& operator=(const SegmentVector&) = delete;

    // Copies value behind the last element and returns its address. When a new segment cannot
    // be had, or the copy throws, the exception passes and the vector is unchanged.
    T* push_back(const T& value)
    {
        const bool addedSegment = mSize >= mCapacity;
        if (addedSegment)
            addSegment();
        T* place = mSegments.back() + (mSize & (kSegmentSize - 1));
        try {
            new (place) T(value);
        } catch (...) {
            if (addedSegment)
                dropLastSegment();
            throw;
        }
        ++mSize;
        return place;
    }

    // The last element. On an empty vector this is reported and gives the scratch value.
    T& back()
    {
        Z_ASSERT(mSize > 0, "back() on an empty vector");
        if (mSize == 0)
            return scratch();
        const std::uint32_t last = mSize - 1;
        return mSegments[last >> kSegmentShift][last & (kSegmentSize - 1)];
    }

    // Destroys every element in order and gives every segment back.
    void clear()
    {
        const std::uint32_t segments = static_cast<std::uint32_t>(mSegments.size());
        for (std::uint32_t k = 0; k < segments; ++k) {
            const std::uint32_t count = k + 1 < segments ? kSegmentSize : mSize - kSegmentSize * k;
            T* segment = mSegments[k];
            for (std::uint32_t i = 0; i < count; ++i)
                segment[i].~T();
            mSegments.getAllocator()->free(segment);
        }
        mSegments.clear();
        mSegments.shrink_to_fit();
        mSize = 0;
        mCapacity = 0;
        mScratch.reset();
    }

    // The element at index. An index at or beyond the size is reported and reaches no segment:
    // the result is then a scratch default value, which nothing else holds.
    T& operator[](std::uint32_t index)
    {
        Z_ASSERT(index < mSize, "index out of range");
        if (index >= mSize)
            return scratch();
        return mSegments[index >> kSegmentShift][index & (kSegmentSize - 1)];
    }
    const T& operator[](std::uint32_t index) const { return const_cast<SegmentVector&>(*this)[index]; }
    const T& back() const { return const_cast<SegmentVector&>(*this).back(); }

    std::uint32_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    // 1024 element places per allocated segment.
    std::uint32_t capacity() const { return mCapacity; }

private:
    void addSegment()
    {
        if (mCapacity > Z_MAX_UINT32 - kSegmentSize)
            Memory::STLDetail::refuseOversizedRequest(static_cast<std::size_t>(mCapacity) + kSegmentSize, sizeof(T));
        // Through the container adaptor: a vector without an allocator is reported, not dereferenced.
        T* memory = Memory::STLAllocator<T>(mSegments.getAllocator()).allocate(kSegmentSize);
        try {
            mSegments.push_back(memory);
        } catch (...) {
            mSegments.getAllocator()->free(memory);
            throw;
        }
        mCapacity += kSegmentSize;
    }

    void dropLastSegment()
    {
        mSegments.getAllocator()->free(mSegments.back());
        mSegments.pop_back();
        mCapacity -= kSegmentSize;
    }

    T& scratch()
    {
        if constexpr (std::is_default_constructible_v<T>) {
            mScratch.emplace();
            return *mScratch;
        } else {
            // No value can stand in for a missing element of this type.
            std::abort();
        }
    }

    std::uint32_t mSize = 0;
    std::uint32_t mCapacity = 0;
    Vector<T*> mSegments;
    mutable std::optional<T> mScratch;
};

} // namespace ZELM::Common::Container
