// Container::OrderedSet: the library's ordered set, bound at creation to a library allocator.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>

#include "common/memory/stlallocator.h"

namespace ZELM::Common::Container {

// A std::set whose nodes and head come from the allocator given at construction. A copy is
// bound to the source's allocator, an assignment keeps the target's.
template <typename T, typename Compare = std::less<T>>
class OrderedSet : public std::set<T, Compare, Memory::STLAllocator<T>>
{
    using Base = std::set<T, Compare, Memory::STLAllocator<T>>;

public:
    using allocator_type = Memory::STLAllocator<T>;

    explicit OrderedSet(const SharedPtr<Memory::Allocator>& allocator) : Base(Compare(), allocator_type(allocator)) {}
    OrderedSet(std::initializer_list<T> values, const SharedPtr<Memory::Allocator>& allocator)
        : Base(values, Compare(), allocator_type(allocator))
    {
    }
    OrderedSet(const OrderedSet&) = default;
    OrderedSet(OrderedSet&&) = default;
    OrderedSet& operator=(const OrderedSet&) = default;
    OrderedSet& operator=(OrderedSet&&) = default;

    // A new reference on the allocator the set is bound to.
    SharedPtr<Memory::Allocator> getAllocator() const { return Base::get_allocator().getAllocator(); }
};

} // namespace ZELM::Common::Container
