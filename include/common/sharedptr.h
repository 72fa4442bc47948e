// The library's reference-counted pointer. Where the count lives is chosen by the count
// policy; the object policy says how an object dies when its count reaches zero.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/export.h"
#include "common/utility/referencecounted.h"

namespace ZELM::Common {

namespace SharedPtrDetail {
struct CounterBlock;
// A counter block with count 1 from the temporary allocator (the default heap before the
// library is initialised). Null, after an assertion, when no memory could be had.
ZELM_COMMON_API CounterBlock* createCounterBlock();
// Frees the block through the allocator it came from.
ZELM_COMMON_API void destroyCounterBlock(CounterBlock* block);
ZELM_COMMON_API std::uint32_t& counterOf(CounterBlock* block);
ZELM_COMMON_API void reportResetToHeldPointer(const char* file, unsigned int line);
} // namespace SharedPtrDetail

// Objects die through their virtual deleting destructor, so memory goes back wherever the
// object's class returns it.
struct StandartObjectPolicy
{
    template <typename T> static void destroy(T* object) { delete object; }
};

// A separate counter block per object, without a lock.
struct SimpleReferenceCount
{
    static bool start(void*& state, void*)
    {
        state = SharedPtrDetail::createCounterBlock();
        return state != nullptr;
    }
    static void acquire(void* state, void*)
    {
        ++SharedPtrDetail::counterOf(static_cast<SharedPtrDetail::CounterBlock*>(state));
    }
    // True when the last reference went; the block is already freed then.
    static bool release(void* state, void*)
    {
        auto* block = static_cast<SharedPtrDetail::CounterBlock*>(state);
        if (--SharedPtrDetail::counterOf(block) != 0)
            return false;
        SharedPtrDetail::destroyCounterBlock(block);
        return true;
    }
    static std::uint32_t count(void* state, void*)
    {
        return state ? SharedPtrDetail::counterOf(static_cast<SharedPtrDetail::CounterBlock*>(state)) : 0;
    }
};

// The count of a ReferenceCounted base, without a lock.
struct MemberReferenceCount
{
    static bool start(void*&, ReferenceCounted* object)
    {
        object->mRefCount = 1;
        return true;
    }
    static void acquire(void*, ReferenceCounted* object) { ++object->mRefCount; }
    static bool release(void*, ReferenceCounted* object) { return --object->mRefCount == 0; }
    static std::uint32_t count(void*, ReferenceCounted* object) { return object->mRefCount; }
};

// The count of a LockedReferenceCounted base, changed under the object's own SpinLock.
struct LockedMemberReferenceCount
{
    static bool start(void*&, LockedReferenceCounted* object)
    {
        object->mRefLock.lock();
        object->mRefCount = 1;
        object->mRefLock.unlock();
        return true;
    }
    static void acquire(void*, LockedReferenceCounted* object)
    {
        object->mRefLock.lock();
        ++object->mRefCount;
        object->mRefLock.unlock();
    }
    // Decided on the value seen under the lock, so two last releases destroy the object once.
    static bool release(void*, LockedReferenceCounted* object)
    {
        object->mRefLock.lock();
        const bool last = --object->mRefCount == 0;
        object->mRefLock.unlock();
        return last;
    }
    static std::uint32_t count(void*, LockedReferenceCounted* object)
    {
        object->mRefLock.lock();
        const std::uint32_t value = object->mRefCount;
        object->mRefLock.unlock();
        return value;
    }
};

// Picks the count policy from T's bases when T is complete: the locked member count for
// LockedReferenceCounted, the member count for ReferenceCounted, otherwise a counter block.
// Resolving late lets SharedPtr<T> name a type that is only declared.
struct AutomaticReferenceCount
{
};

namespace SharedPtrDetail {
template <typename T, typename Policy> struct Resolve
{
    using type = Policy;
};
template <typename T> struct Resolve<T, AutomaticReferenceCount>
{
    using type = std::conditional_t<
        std::is_base_of_v<LockedReferenceCounted, T>, LockedMemberReferenceCount,
        std::conditional_t<std::is_base_of_v<ReferenceCounted, T>, MemberReferenceCount, SimpleReferenceCount>>;
};
// Whether U and T keep their count in the same place; asked only once U is complete.
template <typename U, typename T, typename Policy>
inline constexpr bool keepsCountAlike =
    std::is_same_v<typename Resolve<U, Policy>::type, typename Resolve<T, Policy>::type>;
} // namespace SharedPtrDetail

template <typename T, typename CountPolicy = AutomaticReferenceCount, typename ObjectPolicy = StandartObjectPolicy>
class SharedPtr
{
public:
    using element_type = T;

    SharedPtr() noexcept = default;

    // Adopts a new object with count 1. When no counter block can be had, the object is
    // destroyed and the pointer stays empty: an object without a count would leak or die twice.
    explicit SharedPtr(T* object) { adopt(object); }

    SharedPtr(const SharedPtr& other) : mCount(other.mCount), mPtr(other.mPtr)
    {
        if (mPtr)
            Policy<T>::acquire(mCount, mPtr);
    }
    SharedPtr(SharedPtr&& other) noexcept
        : mCount(std::exchange(other.mCount, nullptr)), mPtr(std::exchange(other.mPtr, nullptr))
    {
    }

    // From a pointer to a derived class, sharing its count; both must keep the count in the
    // same place (a derived class that adds a counted base cannot become its plain base).
    template <typename U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T> &&
             SharedPtrDetail::keepsCountAlike<U, T, CountPolicy>)
        SharedPtr(const SharedPtr<U, CountPolicy, ObjectPolicy>& other)
        : mCount(other.mCount), mPtr(other.mPtr)
    {
        if (mPtr)
            Policy<T>::acquire(mCount, mPtr);
    }

    ~SharedPtr() { release(); }

    SharedPtr& operator=(const SharedPtr& other)
    {
        if (mPtr != other.mPtr) {
            SharedPtr copy(other);
            swap(copy);
        }
        return *this;
    }
    SharedPtr& operator=(SharedPtr&& other) noexcept
    {
        if (this != &other) {
            SharedPtr moved(std::move(other));
            swap(moved);
        }
        return *this;
    }

    // Adopts object in place of the current one; reset(nullptr) empties the pointer.
    // Reports (and changes nothing) when object is the one already held.
    void reset(T* object = nullptr)
    {
        if (object != nullptr && object == mPtr) {
            SharedPtrDetail::reportResetToHeldPointer(__FILE__, __LINE__);
            return;
        }
        release();
        adopt(object);
    }

    T* get() const noexcept { return mPtr; }
    T& operator*() const noexcept { return *mPtr; }
    T* operator->() const noexcept { return mPtr; }
    explicit operator bool() const noexcept { return mPtr != nullptr; }
    bool isNull() const noexcept { return mPtr == nullptr; }

    // Number of SharedPtrs holding the object; 0 for an empty pointer.
    std::uint32_t getReferenceCount() const { return mPtr ? Policy<T>::count(mCount, mPtr) : 0; }

    void swap(SharedPtr& other) noexcept
    {
        std::swap(mCount, other.mCount);
        std::swap(mPtr, other.mPtr);
    }

    template <typename U> SharedPtr<U, CountPolicy, ObjectPolicy> staticCast() const
    {
        static_assert(std::is_same_v<Policy<U>, Policy<T>>, "the cast type keeps its count elsewhere");
        SharedPtr<U, CountPolicy, ObjectPolicy> result;
        if (mPtr) {
            result.mPtr = static_cast<U*>(mPtr);
            result.mCount = mCount;
            Policy<T>::acquire(mCount, mPtr);
        }
        return result;
    }
    template <typename U> SharedPtr<U, CountPolicy, ObjectPolicy> dynamicCast() const
    {
        static_assert(std::is_same_v<Policy<U>, Policy<T>>, "the cast type keeps its count elsewhere");
        SharedPtr<U, CountPolicy, ObjectPolicy> result;
        if (U* cast = dynamic_cast<U*>(mPtr)) {
            result.mPtr = cast;
            result.mCount = mCount;
            Policy<T>::acquire(mCount, mPtr);
        }
        return result;
    }

    friend bool operator==(const SharedPtr& a, const SharedPtr& b) noexcept { return a.mPtr == b.mPtr; }
    friend bool operator==(const SharedPtr& a, std::nullptr_t) noexcept { return a.mPtr == nullptr; }

private:
    template <typename, typename, typename> friend class SharedPtr;
    template <typename U> using Policy = typename SharedPtrDetail::Resolve<U, CountPolicy>::type;

    void adopt(T* object)
    {
        if (!object)
            return;
        void* state = nullptr;
        bool started;
        try {
            started = Policy<T>::start(state, object);
        } catch (...) {
            ObjectPolicy::destroy(object);
            throw;
        }
        if (!started) {
            ObjectPolicy::destroy(object);
            return;
        }
        mCount = state;
        mPtr = object;
    }

    void release()
    {
        T* object = std::exchange(mPtr, nullptr);
        void* state = std::exchange(mCount, nullptr);
        if (object && Policy<T>::release(state, object))
            ObjectPolicy::destroy(object);
    }

    // Counter block of SimpleReferenceCount; unused by the member policies.
    void* mCount = nullptr;
    T* mPtr = nullptr;
};

} // namespace ZELM::Common
