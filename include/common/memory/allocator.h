// The allocator interface: named, reference-counted sources of memory that record the
// allocator their own object came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "common/export.h"
#include "common/sharedptr.h"
#include "common/utility/referencecounted.h"

namespace ZELM::Common::Memory {

class ZELM_COMMON_API Allocator : public LockedReferenceCounted
{
public:
    // The name is cut to its first 14 characters; null gives the empty name. The owner
    // recorded by operator new(size, owner) is kept.
    explicit Allocator(const char* name);
    ~Allocator() override;

    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    virtual bool isValid() const;
    // Whether alloc, free and releaseUnusedMemory may run on several threads at once.
    virtual bool isThreadSafe() const;
    // Returns memory no longer in use to where it came from; the number it returns is informative.
    virtual std::uint64_t releaseUnusedMemory();
    // Null when no memory could be had (some allocators throw instead).
    virtual void* alloc(std::uint32_t size) = 0;
    virtual void free(void* p) = 0;

    const char* getName() const { return mName; }
    // The allocator this object's memory came from; empty when it lives on the default heap.
    const SharedPtr<Allocator>& getOwner() const { return mOwner; }

    static void* operator new(std::size_t size);
    // Places the object on owner and records owner in it before the constructor runs.
    // Throws the out-of-memory exception when owner gives no memory.
    static void* operator new(std::size_t size, const SharedPtr<Allocator>& owner);
    // Constructs in memory that the caller obtained from owner and records owner.
    static void* operator new(std::size_t size, void* memory, const SharedPtr<Allocator>& owner) noexcept;
    // Memory goes back through the owner (or the default heap); the owner is released after that.
    static void operator delete(Allocator* object, std::destroying_delete_t);
    static void operator delete(void* memory);
    static void operator delete(void* memory, const SharedPtr<Allocator>& owner);
    static void operator delete(void* memory, void* placed, const SharedPtr<Allocator>& owner) noexcept;

protected:
    // Used by allocators whose memory comes from elsewhere (the memory callback).
    SharedPtr<Allocator> mOwner;

private:
    char mName[16];
};

// Throws the out-of-memory exception ("No Memory available"). The one place that decides how
// an exhausted allocator is reported to a caller that cannot take a null result.
[[noreturn]] ZELM_COMMON_API void throwOutOfMemory();

// Where an exhausted allocator is answered with a null result instead (a formula node, a parsed
// value), the code that does so notes it here, per thread: a caller handed null compares the
// count from before and after the call to tell running out of memory from other refusals.
ZELM_COMMON_API void noteOutOfMemory() noexcept;
ZELM_COMMON_API std::uint32_t outOfMemoryNotes() noexcept;

} // namespace ZELM::Common::Memory
