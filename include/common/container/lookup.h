// Container::LookUp, the library's ordered map bound at creation to a library allocator, and
// Container::StringLookUp, its variant keyed by narrow strings in byte order.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "common/memory/stlallocator.h"
#include "common/string.h"

namespace ZELM::Common::Container {

// A std::map whose nodes and head come from the allocator given at construction. A copy is
// bound to the source's allocator, an assignment keeps the target's. insert never overwrites.
template <typename K, typename V, typename Compare = std::less<K>>
class LookUp : public std::map<K, V, Compare, Memory::STLAllocator<std::pair<const K, V>>>
{
    using Base = std::map<K, V, Compare, Memory::STLAllocator<std::pair<const K, V>>>;

public:
    using allocator_type = Memory::STLAllocator<std::pair<const K, V>>;
    using Base::find;
    using typename Base::const_iterator;
    using typename Base::iterator;
    using typename Base::value_type;

    explicit LookUp(const SharedPtr<Memory::Allocator>& allocator) : Base(Compare(), allocator_type(allocator)) {}
    LookUp(const LookUp&) = default;
    LookUp(LookUp&&) = default;
    LookUp& operator=(const LookUp&) = default;
    LookUp& operator=(LookUp&&) = default;

    // When key is present, copies its value into value and returns true; otherwise returns
    // false and leaves value untouched.
    bool find(const K& key, V& value) const
    {
        const_iterator found = Base::find(key);
        if (found == Base::end())
            return false;
        value = found->second;
        return true;
    }

    bool exists(const K& key) const { return Base::find(key) != Base::end(); }

    // Enters a copy of key and value; an existing key keeps its old value.
    // (The standard range form is not offered: two C strings would be taken for a range.)
    void insert(const K& key, const V& value) { Base::emplace(key, value); }
    std::pair<iterator, bool> insert(const value_type& entry) { return Base::insert(entry); }

    // The value stored for key. An absent key is first entered with a value built on this map's
    // allocator (V(getAllocator())), or value-initialised when V takes no allocator.
    V& getOrInsert(const K& key)
    {
        iterator at = Base::lower_bound(key);
        if (at == Base::end() || Base::key_comp()(key, at->first)) {
            if constexpr (std::constructible_from<V, const SharedPtr<Memory::Allocator>&>)
                at = Base::emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key),
                                        std::forward_as_tuple(getAllocator()));
            else
                at = Base::emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
        }
        return at->second;
    }

    // A new reference on the allocator the map is bound to.
    SharedPtr<Memory::Allocator> getAllocator() const { return Base::get_allocator().getAllocator(); }
};

// A LookUp keyed by BasicString<char>, ordered by its bytes as unsigned values (strcmp order).
template <typename V> class StringLookUp : public LookUp<BasicString<char>, V, std::less<BasicString<char>>>
{
    using Base = LookUp<BasicString<char>, V, std::less<BasicString<char>>>;

public:
    explicit StringLookUp(const SharedPtr<Memory::Allocator>& allocator) : Base(allocator) {}
    StringLookUp(const StringLookUp&) = default;
    StringLookUp(StringLookUp&&) = default;
    StringLookUp& operator=(const StringLookUp&) = default;
    StringLookUp& operator=(StringLookUp&&) = default;
    virtual ~StringLookUp() = default;
};

} // namespace ZELM::Common::Container
