// The library's reference-counted pointer. Where the count lives is chosen by the count
// policy; the object policy says how an object dies when its count reaches zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/export.h"
#include "common/platform/singlethreaded.h"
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

namespace SharedPtrDetail {
struct CountAccess
{
    template <typename Base> static auto& of(Base* object) { return object->mRefCount; }
};
// Whether a member policy's parameters name the count (and the lock) that Base has.
template <typename Base, typename Counter, std::size_t Position>
concept NamesCount = std::is_same_v<Counter, typename Base::CounterType> && Position == Base::COUNT_POSITION;
template <typename Base, typename Lock, std::size_t Position>
concept NamesLock = std::is_same_v<Lock, typename Base::LockType> && Position == Base::LOCK_POSITION;
} // namespace SharedPtrDetail

// The count of a ReferenceCounted base, without a lock. Base is the counted base, Counter its
// count type and CountPosition where the count sits in it, in the interface's 32-bit layout
// (Base::COUNT_POSITION, 4: behind the virtual table pointer). The position only names the
// field the base has; any other position or count type is refused at compile time.
template <typename Base = ReferenceCounted, typename Counter = ReferenceCounter,
          std::size_t CountPosition = Base::COUNT_POSITION>
requires SharedPtrDetail::NamesCount<Base, Counter, CountPosition>
struct MemberReferenceCount
{
    static bool start(void*&, Base* object)
    {
        SharedPtrDetail::CountAccess::of(object) = 1;
        return true;
    }
    static void acquire(void*, Base* object) { ++SharedPtrDetail::CountAccess::of(object); }
    static bool release(void*, Base* object) { return --SharedPtrDetail::CountAccess::of(object) == 0; }
    static Counter count(void*, Base* object) { return SharedPtrDetail::CountAccess::of(object); }
};

// The count of a LockedReferenceCounted base, safe to change on any thread. Each change is one
// atomic read-modify-write (a plain update while the process has a single thread), which does
// what taking Lock around the change did: the holders seen stay exact and the release that
// takes the count to zero, and only that one, destroys the object. The positions name the base's count and lock as
// LockedReferenceCounted states them (4 and 8 in the interface's 32-bit layout); others are refused at compile time.
template <typename Base = LockedReferenceCounted, typename Counter = ReferenceCounter,
          typename Lock = Threading::SpinLock, std::size_t CountPosition = Base::COUNT_POSITION,
          std::size_t LockPosition = Base::LOCK_POSITION>
requires SharedPtrDetail::NamesCount<Base, Counter, CountPosition> &&
    SharedPtrDetail::NamesLock<Base, Lock, LockPosition>
struct LockedMemberReferenceCount
{
    static bool start(void*&, Base* object)
    {
        SharedPtrDetail::CountAccess::of(object).store(1, std::memory_order_relaxed);
        return true;
    }
    // A new holder comes from an existing one, which keeps the object alive: no ordering needed.
    // While the process has one thread, a plain update does (as the standard shared pointer's).
    static void acquire(void*, Base* object)
    {
        auto& value = SharedPtrDetail::CountAccess::of(object);
        if (Platform::isSingleThreaded())
            value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            value.fetch_add(1, std::memory_order_relaxed);
    }
    // Release publishes this holder's writes; the last one acquires all of them before the
    // object is destroyed.
    static bool release(void*, Base* object)
    {
        auto& value = SharedPtrDetail::CountAccess::of(object);
        if (Platform::isSingleThreaded()) {
            const Counter left = value.load(std::memory_order_relaxed) - 1;
            value.store(left, std::memory_order_relaxed);
            return left == 0;
        }
        return value.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }
    static Counter count(void*, Base* object)
    {
        return SharedPtrDetail::CountAccess::of(object).load(std::memory_order_acquire);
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
        std::is_base_of_v<LockedReferenceCounted, T>, LockedMemberReferenceCount<>,
        std::conditional_t<std::is_base_of_v<ReferenceCounted, T>, MemberReferenceCount<>, SimpleReferenceCount>>;
};
// Whether U and T keep their count in the same place; asked only once U is complete.
template <typename U, typename UPolicy, typename T, typename TPolicy>
inline constexpr bool keepsCountAlike =
    std::is_same_v<typename Resolve<U, UPolicy>::type, typename Resolve<T, TPolicy>::type>;
template <typename U, typename UPolicy, typename T, typename TPolicy>
inline constexpr bool isOtherPointerType = !std::is_same_v<U, T> || !std::is_same_v<UPolicy, TPolicy>;
// A SharedPtr<U, UPolicy> that a SharedPtr<T, TPolicy> may be made from (other than its own type).
template <typename U, typename UPolicy, typename T, typename TPolicy>
concept SharesCount = std::is_convertible_v<U*, T*> && isOtherPointerType<U, UPolicy, T, TPolicy> &&
    keepsCountAlike<U, UPolicy, T, TPolicy>;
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

    // From a pointer to the same or a derived class, sharing its count. The count policy may be
    // spelled differently (the automatic choice, or the member policies with their parameters)
    // as long as both keep the count in the same place; a derived class that adds a counted
    // base cannot become its plain base.
    template <typename U, typename UPolicy>
    requires SharedPtrDetail::SharesCount<U, UPolicy, T, CountPolicy>
    SharedPtr(const SharedPtr<U, UPolicy, ObjectPolicy>& other) : mCount(other.mCount), mPtr(other.mPtr)
    {
        if (mPtr)
            Policy<T>::acquire(mCount, mPtr);
    }
    // clang-format off
    template <typename U, typename UPolicy>
    requires SharedPtrDetail::SharesCount<U, UPolicy, T, CountPolicy>
    SharedPtr(SharedPtr<U, UPolicy, ObjectPolicy>&& other) noexcept
        : mCount(std::exchange(other.mCount, nullptr)), mPtr(std::exchange(other.mPtr, nullptr))
    {
    }
    // clang-format on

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
