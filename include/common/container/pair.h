// Container::Pair: two values, the first and the second, held by value.
#pragma once

#include <utility>

namespace ZELM::Common::Container {

// A std::pair under the library's name; construction copies the first value before the second.
template <typename K, typename V> struct Pair : public std::pair<K, V>
{
    using std::pair<K, V>::pair;
    Pair(const K& firstValue, const V& secondValue) : std::pair<K, V>(firstValue, secondValue) {}
};

} // namespace ZELM::Common::Container
