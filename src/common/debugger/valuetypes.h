// The host value type behind each supported stream code, for code that must touch a value
// through its real type (an all-or-nothing write of a variable).
#pragma once

#include <type_traits>

#include "common/container/vector.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Debugger::ValueTypes {

template <typename T> struct Tag
{
    using Type = T;
};

// Calls visit(Tag<T>{}) for a single-value code; false for codes without a value type.
template <typename Visit> bool visitElement(unsigned code, Visit&& visit)
{
    switch (code) {
    case 0:
        visit(Tag<bool>{});
        return true;
    case 1:
        visit(Tag<char>{});
        return true;
    case 2:
        visit(Tag<short>{});
        return true;
    case 3:
        visit(Tag<int>{});
        return true;
    case 4:
        visit(Tag<long long>{});
        return true;
    case 5:
        visit(Tag<unsigned char>{});
        return true;
    case 6:
        visit(Tag<unsigned short>{});
        return true;
    case 7:
        visit(Tag<unsigned int>{});
        return true;
    case 8:
        visit(Tag<unsigned long long>{});
        return true;
    case 9:
        visit(Tag<float>{});
        return true;
    case 10:
        visit(Tag<double>{});
        return true;
    case 11:
        visit(Tag<BasicString<char>>{});
        return true;
    case 12:
        visit(Tag<BasicString<wchar_t>>{});
        return true;
    case 16:
        visit(Tag<Math::Vec2<float>>{});
        return true;
    case 17:
        visit(Tag<Math::Vec2<double>>{});
        return true;
    case 18:
        visit(Tag<Math::Vec2<int>>{});
        return true;
    case 19:
        visit(Tag<Math::Vec2<unsigned int>>{});
        return true;
    case 20:
        visit(Tag<Math::Vec3<float>>{});
        return true;
    case 21:
        visit(Tag<Math::Vec3<double>>{});
        return true;
    case 22:
        visit(Tag<Math::Vec3<int>>{});
        return true;
    case 23:
        visit(Tag<Math::Vec3<unsigned int>>{});
        return true;
    default:
        return false;
    }
}

// Calls visit(Tag<T>{}) with the host type of any supported code (Container::Vector<E> for the
// array codes); false for the others.
template <typename Visit> bool visit(unsigned code, Visit&& visit)
{
    if (code >= 128)
        return visitElement(code - 128, [&](auto element) {
            using E = typename decltype(element)::Type;
            visit(Tag<Container::Vector<E>>{});
        });
    return visitElement(code, visit);
}

template <typename T> struct IsVector : std::false_type
{
};
template <typename E> struct IsVector<Container::Vector<E>> : std::true_type
{
};

} // namespace ZELM::Common::Debugger::ValueTypes
