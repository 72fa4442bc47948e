// Container::List: the library's doubly linked list, bound at creation to a library allocator.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <list>

#include "common/memory/stlallocator.h"

namespace ZELM::Common::Container {

// A std::list whose nodes and head come from the allocator given at construction. A copy is
// bound to the source's allocator, an assignment keeps the target's.
template <typename T> class List : public std::list<T, Memory::STLAllocator<T>>
{
    using Base = std::list<T, Memory::STLAllocator<T>>;
    // libstdc++'s list lets the adaptor be reached in place.
#if defined(__GLIBCXX__)
    static constexpr bool kBindsInPlace = true;
#else
    static constexpr bool kBindsInPlace = false;
#endif

public:
    using allocator_type = Memory::STLAllocator<T>;
    using typename Base::const_iterator;
    using typename Base::iterator;

    // The adaptor is bound in place: one reference on the allocator for the list's life, with
    // no temporary adaptors taking and dropping others.
    explicit List(const SharedPtr<Memory::Allocator>& allocator) requires(kBindsInPlace)
    {
        this->_M_get_Node_allocator().bind(allocator);
    }
    explicit List(const SharedPtr<Memory::Allocator>& allocator) requires(!kBindsInPlace)
        : Base(allocator_type(allocator))
    {
    }
    List(std::initializer_list<T> values, const SharedPtr<Memory::Allocator>& allocator)
        : Base(values, allocator_type(allocator))
    {
    }
    template <typename InputIt>
    List(InputIt first, InputIt last, const SharedPtr<Memory::Allocator>& allocator)
        : Base(first, last, allocator_type(allocator))
    {
    }
    List(const List&) = default;
    List(List&&) = default;
    List& operator=(const List&) = default;
    List& operator=(List&&) = default;

    // The position of the first element equal to value, in list order; end() when none is.
    iterator find(const T& value) { return std::find(Base::begin(), Base::end(), value); }
    const_iterator find(const T& value) const { return std::find(Base::begin(), Base::end(), value); }

    // A new reference on the allocator the list is bound to.
    SharedPtr<Memory::Allocator> getAllocator() const { return Base::get_allocator().getAllocator(); }
};

} // namespace ZELM::Common::Container
