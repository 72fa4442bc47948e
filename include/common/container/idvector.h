// Slot arrays whose identifiers are slot indices, and typed identifiers.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/debug/assert.h"
#include "common/memory/allocator.h"
#include "common/memory/stlallocator.h"

namespace ZELM::Common {

// A typed identifier: one distinct type per owner class (and per N), so identifiers of
// different owners cannot be mixed up. A default-constructed one holds 0xFFFFFFFF, the invalid
// identifier.
template <typename T, typename Owner, int N = 0> class IDWrapper
{
public:
    constexpr IDWrapper() : mValue(static_cast<T>(0xFFFFFFFFu)) {}
    constexpr explicit IDWrapper(T value) : mValue(value) {}

    constexpr bool operator==(const IDWrapper&) const = default;
    constexpr auto operator<=>(const IDWrapper&) const = default;

    constexpr T getValue() const { return mValue; }

private:
    T mValue;
};

template <typename T, typename Owner, int N> constexpr T GetIDWrapperValue(const IDWrapper<T, Owner, N>& id)
{
    return id.getValue();
}

namespace Container {

// Stores pointers under small identifiers that stay stable while other elements come and go.
// An identifier is the index of its slot; free slots are chained through the slot array itself
// and the most recently freed identifier is handed out first. There is no generation count:
// once an identifier is freed, the next add may give the same number to a new element.
// The vector does not own what its elements point to. One thread at a time.
template <typename T> class IDVector
{
    static_assert(std::is_pointer_v<T>, "IDVector stores pointers: free slots are told apart by their address");

public:
    template <typename Vector, typename Element> class BasicIterator
    {
    public:
        BasicIterator(Vector* vector, std::uint32_t index) : mVector(vector), mIndex(index) {}

        Element& operator*() const { return mVector->mSlots[mIndex]; }
        Element* operator->() const { return &mVector->mSlots[mIndex]; }
        // Moves to the next slot that holds an element, or to end.
        BasicIterator& operator++()
        {
            mIndex = mVector->nextUsed(mIndex + 1);
            return *this;
        }
        bool operator==(const BasicIterator& other) const { return mIndex == other.mIndex; }
        // The identifier of the element the iterator is at.
        std::uint32_t getID() const { return mIndex; }

    private:
        Vector* mVector;
        std::uint32_t mIndex;
    };
    using Iterator = BasicIterator<IDVector, T>;
    using ConstIterator = BasicIterator<const IDVector, const T>;

    explicit IDVector(const SharedPtr<Memory::Allocator>& allocator) : mAllocator(allocator) {}
    ~IDVector() { clear(); }

    IDVector(const IDVector&) = delete;
    IDVector& operator=(const IDVector&) = delete;

    // Returns the identifier of the stored element: the most recently freed one, or a new slot.
    // Growth throws the out-of-memory exception when the allocator gives no memory.
    std::uint32_t add(const T& element)
    {
        const std::uint32_t id = mFirstFree;
        if (id == mUntouched) [[likely]] {
            // No slot is free once the untouched tail is used up.
            if (id == mCapacity)
                grow();
            // A slot of the untouched tail links to the next one: no need to read it.
            mFirstFree = mUntouched = id + 1;
        } else {
            mFirstFree = indexOf(mSlots[id]);
        }
        mSlots[id] = element;
        ++mCount;
        if (id < mBegin)
            mBegin = id;
        return id;
    }

    // Frees the slot of id; reports and changes nothing when id is not valid.
    void remove(std::uint32_t id)
    {
        if (!isValidID(id)) [[unlikely]] {
            reportInvalidRemove(id);
            return;
        }
        mSlots[id] = linkTo(mFirstFree);
        mFirstFree = id;
        --mCount;
        if (id == mBegin)
            mBegin = nextUsed(id + 1);
    }

    // True when id is below the capacity and its slot holds an element.
    bool isValidID(std::uint32_t id) const { return id < mCapacity && !isFree(mSlots[id]); }

    // The element of a valid identifier. An invalid identifier is the caller's error: it is
    // not reported, and it reaches no slot: the result is a null pointer that is not stored.
    T& operator[](std::uint32_t id)
    {
        if (!isValidID(id)) {
            mInvalid = nullptr;
            return mInvalid;
        }
        return mSlots[id];
    }
    const T& operator[](std::uint32_t id) const { return const_cast<IDVector&>(*this)[id]; }

    // The number of elements stored.
    std::uint32_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }
    // The number of slots; identifiers lie below it.
    std::uint32_t capacity() const { return mCapacity; }

    // Visits the elements in increasing identifier order.
    Iterator begin() { return Iterator(this, mBegin); }
    Iterator end() { return Iterator(this, mCapacity); }
    ConstIterator begin() const { return ConstIterator(this, mBegin); }
    ConstIterator end() const { return ConstIterator(this, mCapacity); }

    // Gives the slot array back; the next add returns 0. The elements' objects are untouched.
    void clear()
    {
        if (mSlots)
            mAllocator->free(mSlots);
        mSlots = nullptr;
        mCapacity = 0;
        mCount = 0;
        mFirstFree = 0;
        mUntouched = 0;
        mBegin = 0;
    }

    const SharedPtr<Memory::Allocator>& getAllocator() const { return mAllocator; }

private:
    // A free slot holds the address of the next free slot; the last one of the chain holds the
    // address of the word behind the last slot. Any other word is an element.
    bool isFree(T word) const
    {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(word);
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(mSlots);
        // Unsigned wrap-around folds both bounds into one comparison; with no slots the range is
        // empty (a null array never holds elements either).
        return address - first <= static_cast<std::uintptr_t>(mCapacity) * sizeof(T) && mSlots;
    }
    std::uint32_t indexOf(T link) const
    {
        return static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(link) -
                                          reinterpret_cast<const std::uint8_t*>(mSlots)) /
               sizeof(T);
    }
    T linkTo(std::uint32_t index) const { return reinterpret_cast<T>(mSlots + index); }

    [[gnu::cold, gnu::noinline]] static void reportInvalidRemove(std::uint32_t id)
    {
        Z_ASSERT_AS(false, "isValidID(id)", "Element with id '", id, "' cannot be removed since it is invalid");
    }

    std::uint32_t nextUsed(std::uint32_t index) const
    {
        while (index < mCapacity && isFree(mSlots[index]))
            ++index;
        return index;
    }

    void grow()
    {
        const std::uint64_t wanted = 1 + static_cast<std::uint64_t>(mCapacity) + mCapacity / 2;
        // One word more than the capacity, for the chain's end, and the whole array in 32 bits.
        if (wanted + 1 > Z_MAX_UINT32 / sizeof(T))
            Memory::STLDetail::refuseOversizedRequest(static_cast<std::size_t>(wanted + 1), sizeof(T));
        const std::uint32_t newCapacity = static_cast<std::uint32_t>(wanted);
        // As the container adaptor allocates: a vector without an allocator is reported, not dereferenced.
        T* newSlots = Memory::STLAllocator<T>::allocateFrom(mAllocator, static_cast<std::size_t>(wanted + 1));
        // Growth happens only when no slot is free, so every old slot holds an element and is
        // copied as it is; the chain's end, which pointed behind the old last slot, now starts at
        // the first new slot.
        if (mSlots) {
            std::memcpy(static_cast<void*>(newSlots), mSlots, static_cast<std::size_t>(mCapacity) * sizeof(T));
            mAllocator->free(mSlots);
        }
        for (T *slot = newSlots + mCapacity, *last = newSlots + newCapacity; slot != last; ++slot)
            *slot = reinterpret_cast<T>(slot + 1);
        newSlots[newCapacity] = reinterpret_cast<T>(newSlots + newCapacity);
        mSlots = newSlots;
        if (mBegin == mCapacity)
            mBegin = newCapacity;
        mCapacity = newCapacity;
    }

    // Empty while the capacity is 0: an empty vector holds no memory.
    T* mSlots = nullptr;
    std::uint32_t mCapacity = 0;
    SharedPtr<Memory::Allocator> mAllocator;
    std::uint32_t mCount = 0;
    std::uint32_t mFirstFree = 0;
    std::uint32_t mBegin = 0;
    // Slots from here to the capacity have never held an element since they were added: free,
    // each linked to the next in order. Growth happens only once this reached the capacity.
    // (Not beside mFirstFree: the compiler would join the two stores of a fill into one that
    // the next add's loads cannot be forwarded from.)
    std::uint32_t mUntouched = 0;
    mutable T mInvalid = nullptr;
};

} // namespace Container
} // namespace ZELM::Common
