// Container::Vector: the library's dynamic array, bound at creation to a library allocator.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "common/debug/assert.h"
#include "common/memory/stlallocator.h"

namespace ZELM::Common::Container {

// A std::vector whose one block comes from the allocator given at construction. There is no
// default allocator; a copy is bound to the source's allocator, an assignment keeps the
// target's. More elements than one 32-bit allocation holds is a std::length_error.
template <typename T> class Vector : public std::vector<T, Memory::STLAllocator<T>>
{
    using Base = std::vector<T, Memory::STLAllocator<T>>;

public:
    using allocator_type = Memory::STLAllocator<T>;

    explicit Vector(const SharedPtr<Memory::Allocator>& allocator) : Base(allocator_type(allocator)) {}
    // count copies of value; the reserved size is exactly count.
    Vector(std::size_t count, const T& value, const SharedPtr<Memory::Allocator>& allocator)
        : Base(count, value, allocator_type(allocator))
    {
    }
    Vector(std::initializer_list<T> values, const SharedPtr<Memory::Allocator>& allocator)
        : Base(values, allocator_type(allocator))
    {
    }
    template <typename InputIt>
    Vector(InputIt first, InputIt last, const SharedPtr<Memory::Allocator>& allocator)
        : Base(first, last, allocator_type(allocator))
    {
    }
    Vector(const Vector&) = default;
    Vector(Vector&&) noexcept = default;
    Vector& operator=(const Vector&) = default;
    Vector& operator=(Vector&&) = default;
    Vector& operator=(std::initializer_list<T> values)
    {
        Base::operator=(values);
        return *this;
    }

    // Element operations by 32-bit index, as reflection calls them. An index outside the
    // elements is reported and has no effect (getElement then gives a default element).
    void clearElements() { Base::clear(); }
    void pushBackElement(const T& value) { Base::push_back(value); }
    unsigned int getElementCount() const { return static_cast<unsigned int>(Base::size()); }
    T getElement(unsigned int index) const
    {
        if (index >= Base::size()) {
            Z_REPORT("element index ", index, " out of range for ", Base::size(), " elements");
            return makeDefaultElement();
        }
        return (*this)[index];
    }
    void setElement(unsigned int index, const T& value)
    {
        if (index >= Base::size()) {
            Z_REPORT("element index ", index, " out of range for ", Base::size(), " elements");
            return;
        }
        (*this)[index] = value;
    }
    // The later elements move down one place, keeping their order.
    void removeElement(int index)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= Base::size()) {
            Z_REPORT("element index ", index, " out of range for ", Base::size(), " elements");
            return;
        }
        Base::erase(Base::begin() + index);
    }

    // A new reference on the allocator the vector is bound to.
    SharedPtr<Memory::Allocator> getAllocator() const { return Base::get_allocator().getAllocator(); }

private:
    // Elements bound to an allocator (strings) take the vector's own.
    T makeDefaultElement() const
    {
        if constexpr (std::is_constructible_v<T, const SharedPtr<Memory::Allocator>&>)
            return T(getAllocator());
        else
            return T();
    }
};

} // namespace ZELM::Common::Container
