// The texts the debugger builds while it serves requests (result texts, log records, reports of
// a peer's faults): standard strings on the library's string allocator, so that a host memory
// callback sees every byte of them.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/library.h"
#include "common/memory/stlallocator.h"
#include "common/network/message/peerreport.h"
#include "common/string.h"

namespace ZELM::Common::Debugger::DebuggerText {

// The adaptor of the string allocator that a text default-constructs with.
template <typename T> class TextAllocator : public Memory::STLAllocator<T>
{
public:
    using value_type = T;
    template <typename U> struct rebind
    {
        using other = TextAllocator<U>;
    };

    TextAllocator() : Memory::STLAllocator<T>(Library::getStringAlloc()) {}
    template <typename U> TextAllocator(const TextAllocator<U>& other) : Memory::STLAllocator<T>(other.getAllocator())
    {
    }
};

using Text = std::basic_string<char, std::char_traits<char>, TextAllocator<char>>;

// The decimal text of an integer ("%d" / "%u" for the 32-bit ones).
template <typename Integer> Text toText(Integer value)
{
    static_assert(std::is_integral_v<Integer>);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return Text(digits, end);
}

inline Text str(const BasicString<char>& value)
{
    return Text(value.c_str());
}

// A name that came from the peer, escaped before it reaches a log record.
inline Text peerText(std::string_view value)
{
    Text text;
    Network::Message::PeerReport::appendEscaped(text, value);
    return text;
}
inline Text peerText(const BasicString<char>& value)
{
    return peerText(std::string_view(value.c_str(), value.getLength()));
}

inline BasicString<char> toString(const Text& text)
{
    return BasicString<char>(text.c_str());
}

} // namespace ZELM::Common::Debugger::DebuggerText
