// Container::Vector: the library's dynamic array, bound at creation to a library allocator.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>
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
    // Only libstdc++'s vector (not its bit vector) lets the adaptor be reached in place.
#if defined(__GLIBCXX__)
    static constexpr bool kBindsInPlace = !std::is_same_v<T, bool>;
#else
    static constexpr bool kBindsInPlace = false;
#endif

public:
    using allocator_type = Memory::STLAllocator<T>;

    // The adaptor is bound in place: one reference on the allocator for the vector's life, with
    // no temporary adaptor taking and dropping another.
    explicit Vector(const SharedPtr<Memory::Allocator>& allocator) requires(kBindsInPlace)
    {
        this->_M_get_Tp_allocator().bind(allocator);
    }
    explicit Vector(const SharedPtr<Memory::Allocator>& allocator) requires(!kBindsInPlace)
        : Base(allocator_type(allocator))
    {
    }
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

    // Adds count elements at the end without writing them and returns the first, for callers
    // that fill them at once; without room the vector grows (and fills) as resize would.
    // Trivially copyable element types only.
    T* extendUninitialised(std::size_t count) requires(std::is_trivially_copyable_v<T>)
    {
        const std::size_t old = Base::size();
        if constexpr (kBindsInPlace) {
            if (count <= Base::capacity() - old) {
                this->_M_impl._M_finish += count;
                return this->_M_impl._M_start + old;
            }
        }
        Base::resize(old + count);
        return Base::data() + old;
    }

    // Makes the vector count elements whose values are to be overwritten at once by the caller,
    // and returns the first: the old values are dropped, and an array without room is replaced
    // by one of exactly count elements. Trivially copyable element types only.
    T* prepareOverwrite(std::size_t count) requires(std::is_trivially_copyable_v<T>)
    {
        if constexpr (kBindsInPlace) {
            auto& impl = this->_M_impl;
            if (count > static_cast<std::size_t>(impl._M_end_of_storage - impl._M_start)) {
                if (count > Base::max_size())
                    std::__throw_length_error("vector::reserve");
                T* fresh = this->_M_get_Tp_allocator().allocate(count);
                if (impl._M_start)
                    this->_M_get_Tp_allocator().deallocate(impl._M_start, 0);
                impl._M_start = fresh;
                impl._M_end_of_storage = fresh + count;
            }
            impl._M_finish = impl._M_start + count;
            return impl._M_start;
        } else {
            if (count > Base::capacity()) {
                Base::clear();
                Base::reserve(count);
            }
            Base::resize(count);
            return Base::data();
        }
    }

    // A new reference on the allocator the vector is bound to.
    SharedPtr<Memory::Allocator> getAllocator() const
    {
        return allocatorHandle();
    }
    // The allocator the vector is bound to, without a new reference where the standard library
    // lets the vector reach its own adaptor (bind the result to a const reference).
    decltype(auto) allocatorHandle() const
    {
        if constexpr (kBindsInPlace)
            return static_cast<const SharedPtr<Memory::Allocator>&>(this->_M_get_Tp_allocator().getAllocator());
        else
            return SharedPtr<Memory::Allocator>(Base::get_allocator().getAllocator());
    }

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
