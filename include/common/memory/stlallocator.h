// Adaptors through which strings and containers allocate from a library allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/debug/assert.h"
#include "common/memory/allocator.h"

namespace ZELM::Common::Memory {

namespace STLDetail {
// Reports a request of count elements of elementSize bytes that does not fit the allocator's
// 32-bit size, then throws the out-of-memory exception.
[[noreturn]] ZELM_COMMON_API void refuseOversizedRequest(std::size_t count, std::size_t elementSize);
} // namespace STLDetail

// Allocates n elements as one alloc(n * sizeof(T)); a size beyond 32 bits is refused, never
// truncated, and a null from the allocator becomes the out-of-memory exception, as standard
// containers expect. A copy of the container takes the source's allocator; assignment keeps
// the destination's. Swap exchanges the allocators with the contents: swapping only the
// contents would later free each block through the wrong allocator. Swapping two adaptors
// exchanges their handles without touching the allocators' counts.
template <typename T> class STLAllocator
{
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    STLAllocator() = default;
    explicit STLAllocator(const SharedPtr<Allocator>& allocator) : mAllocator(allocator) {}
    template <typename U> STLAllocator(const STLAllocator<U>& other) : mAllocator(other.getAllocator()) {}
    // No move: a moved-from container must keep its allocator to stay usable.
    STLAllocator(const STLAllocator&) = default;
    STLAllocator& operator=(const STLAllocator&) = default;

    // The largest request that fits one 32-bit allocation; containers turn a larger count into
    // a length error before anything is allocated.
    std::size_t max_size() const noexcept { return Z_MAX_UINT32 / sizeof(T); }

    T* allocate(std::size_t n) { return allocateFrom(mAllocator, n); }
    // The same for containers that hold their allocator themselves, without an adaptor (and
    // the reference a temporary one would take and drop).
    static T* allocateFrom(const SharedPtr<Allocator>& allocator, std::size_t n)
    {
        if (n > Z_MAX_UINT32 / sizeof(T))
            STLDetail::refuseOversizedRequest(n, sizeof(T));
        if (!allocator) {
            // A container built before the library was initialised has no allocator to use.
            Z_REPORT("no allocator bound to the container");
            throwOutOfMemory();
        }
        void* p = allocator->alloc(static_cast<std::uint32_t>(n * sizeof(T)));
        if (!p)
            throwOutOfMemory();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t)
    {
        if (p)
            mAllocator->free(p);
    }

    const SharedPtr<Allocator>& getAllocator() const { return mAllocator; }
    // Binds an adaptor built without an allocator: containers build their adaptor in place
    // this way, taking the one reference they hold for their life.
    void bind(const SharedPtr<Allocator>& allocator) { mAllocator = allocator; }

    friend void swap(STLAllocator& a, STLAllocator& b) noexcept { a.mAllocator.swap(b.mAllocator); }

    template <typename U> bool operator==(const STLAllocator<U>& other) const
    {
        return mAllocator.get() == other.getAllocator().get();
    }

private:
    SharedPtr<Allocator> mAllocator;
};

// Holds nothing: allocates through the allocator that Getter returns at the moment of the call.
template <typename T, const SharedPtr<Allocator>& (*Getter)()> class StaticSTLAllocator
{
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    template <typename U> struct rebind
    {
        using other = StaticSTLAllocator<U, Getter>;
    };

    StaticSTLAllocator() = default;
    template <typename U> StaticSTLAllocator(const StaticSTLAllocator<U, Getter>&) {}

    T* allocate(std::size_t n)
    {
        if (n > Z_MAX_UINT32 / sizeof(T))
            STLDetail::refuseOversizedRequest(n, sizeof(T));
        const SharedPtr<Allocator>& allocator = Getter();
        if (!allocator) {
            // Before initialisation or after the last close there is no library allocator.
            Z_REPORT("no allocator bound to the container");
            throwOutOfMemory();
        }
        void* p = allocator->alloc(static_cast<std::uint32_t>(n * sizeof(T)));
        if (!p)
            throwOutOfMemory();
        return static_cast<T*>(p);
    }
    // A block outliving the allocator it came from is reported and left alone.
    void deallocate(T* p, std::size_t)
    {
        if (!p)
            return;
        const SharedPtr<Allocator>& allocator = Getter();
        if (!allocator) {
            Z_REPORT("no allocator to return the block to");
            return;
        }
        allocator->free(p);
    }

    template <typename U> bool operator==(const StaticSTLAllocator<U, Getter>&) const { return true; }
};

} // namespace ZELM::Common::Memory
