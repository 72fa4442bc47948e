#include "common/string.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string_view>

#include "common/debug/assert.h"

namespace ZELM::Common {

namespace {

constexpr std::uint32_t NOT_FOUND = Z_MAX_UINT32;

template <typename T> std::uint32_t textLength(const T* text)
{
    return text ? static_cast<std::uint32_t>(std::char_traits<T>::length(text)) : 0u;
}

// One wide character for one byte. A restartable conversion with its own state keeps threads
// apart; a byte that is no character by itself in the locale keeps its value.
wchar_t widenByte(char byte)
{
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t result = std::mbrtowc(&wide, &byte, 1, &state);
    if (result == static_cast<std::size_t>(-1) || result == static_cast<std::size_t>(-2))
        return static_cast<wchar_t>(static_cast<unsigned char>(byte));
    return wide;
}

template <typename T> int compareTexts(const T* left, const T* right)
{
    if constexpr (std::is_same_v<T, char>) {
        return std::strcmp(left, right);
    } else {
        using Unit = std::make_unsigned_t<T>;
        while (*left != 0 && *left == *right) {
            ++left;
            ++right;
        }
        const Unit a = static_cast<Unit>(*left);
        const Unit b = static_cast<Unit>(*right);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
}

} // namespace

template <typename T> const T* BasicString<T>::emptyText()
{
    static const T empty[1] = {T()};
    return empty;
}

template <typename T> const T& BasicString<T>::outOfRange(std::uint32_t index) const
{
    Z_ASSERT(index <= getLength(), "index out of range");
    return emptyText()[0];
}

template <typename T> T& BasicString<T>::outOfRange(std::uint32_t index)
{
    Z_ASSERT(index <= getLength(), "index out of range");
    static thread_local T scratch;
    scratch = T();
    return scratch;
}

// text[count] must be the terminating zero (every caller passes a zero-terminated array): the
// characters and the zero go over in one exact allocation and one copy.
template <typename T> void BasicString<T>::assignText(const T* text, std::uint32_t count)
{
    if (!text) {
        *mData.prepareOverwrite(1) = T();
        return;
    }
    // text need not be terminated at count (readers hand over raw buffers), and it may lie
    // inside this string's own array, which then already holds count + 1 elements, so only an
    // outside text can need a new array (taken at exactly its size). Nothing is written twice.
    T* data = mData.prepareOverwrite(static_cast<std::size_t>(count) + 1);
    std::char_traits<T>::move(data, text, count);
    data[count] = T();
}

template <typename T> void BasicString<T>::appendGrowing(const T* text, std::uint32_t count)
{
    if (mData.empty())
        mData.push_back(T());
    if (count == 0)
        return;
    // text may lie inside this string's own array, which growing can move.
    const T* begin = mData.data();
    const bool inside = !std::less<const T*>()(text, begin) && std::less<const T*>()(text, begin + mData.size());
    const std::size_t offset = inside ? static_cast<std::size_t>(text - begin) : 0;
    // One block copy over the old terminator.
    T* end = mData.extendUninitialised(count) - 1;
    std::char_traits<T>::move(end, inside ? mData.data() + offset : text, count);
    end[count] = T();
}

template <typename T> void BasicString<T>::assignNumber(const char* digits)
{
    const std::uint32_t count = textLength(digits);
    mData.reserve(static_cast<std::size_t>(count) + 1);
    for (std::uint32_t i = 0; i < count; ++i)
        mData.push_back(static_cast<T>(digits[i]));
    mData.push_back(T());
}

template <typename T> BasicString<T>::BasicString() : mData(Library::getStringAlloc())
{
    mData.push_back(T());
}

template <typename T>
BasicString<T>::BasicString(const SharedPtr<Memory::Allocator>& allocator, std::size_t capacity, Reserved)
    : mData(allocator)
{
    mData.reserve(capacity + 1);
}

template <typename T> BasicString<T>::BasicString(const SharedPtr<Memory::Allocator>& allocator) : mData(allocator)
{
    mData.push_back(T());
}

template <typename T>
BasicString<T>::BasicString(const T* text, const SharedPtr<Memory::Allocator>& allocator) : mData(allocator)
{
    assignText(text, textLength(text));
}

template <typename T> void BasicString<T>::assignNarrow(const char* text)
{
    const std::uint32_t count = textLength(text);
    mData.reserve(static_cast<std::size_t>(count) + 1);
    for (std::uint32_t i = 0; i < count; ++i)
        mData.push_back(static_cast<T>(widenByte(text[i])));
    mData.push_back(T());
}

template <typename T> BasicString<T>::BasicString(T c) : mData(Library::getStringAlloc())
{
    mData.reserve(2);
    mData.push_back(c);
    mData.push_back(T());
}

template <typename T> BasicString<T>::BasicString(int value) : mData(Library::getStringAlloc())
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    assignNumber(buffer);
}

template <typename T> BasicString<T>::BasicString(unsigned int value) : mData(Library::getStringAlloc())
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    assignNumber(buffer);
}

// Not the vector's copy: that takes a second reference through a temporary adaptor.
template <typename T> BasicString<T>::BasicString(const BasicString& other) : mData(other.mData.allocatorHandle())
{
    assignText(other.c_str(), other.getLength());
}

template <typename T>
BasicString<T>::BasicString(const BasicString& other, const SharedPtr<Memory::Allocator>& allocator) : mData(allocator)
{
    assignText(other.c_str(), other.getLength());
}

template <typename T> BasicString<T>& BasicString<T>::operator=(const BasicString& other)
{
    if (this != &other) {
        mData = other.mData;
        if (mData.empty())
            mData.push_back(T());
    }
    return *this;
}

template <typename T> BasicString<T>& BasicString<T>::operator=(BasicString&& other)
{
    if (this != &other) {
        // On one allocator the arrays trade places and no count moves; the source is left
        // empty (its spare array is reused or freed with it). Across allocators the
        // characters are copied, since this string keeps its allocator.
        if (mData.allocatorHandle().get() == other.mData.allocatorHandle().get()) {
            mData.swap(other.mData);
            other.mData.clear();
        } else {
            mData = std::move(other.mData);
        }
        if (mData.empty())
            mData.push_back(T());
    }
    return *this;
}

template <typename T> BasicString<T> BasicString<T>::operator+(const BasicString& right) const
{
    BasicString result(mData.allocatorHandle(), static_cast<std::size_t>(getLength()) + right.getLength(), Reserved());
    result.appendText(c_str(), getLength());
    result.appendText(right.c_str(), right.getLength());
    return result;
}

template <typename T> bool BasicString<T>::equalUpToZero(const T* other) const
{
    return compareTexts(c_str(), other) == 0;
}

template <typename T> bool BasicString<T>::lessUpToZero(const T* other) const
{
    return compareTexts(c_str(), other) < 0;
}

template <typename T> bool BasicString<T>::operator==(const T* other) const
{
    return compareTexts(c_str(), other ? other : emptyText()) == 0;
}

template <typename T> BasicString<T> BasicString<T>::substring(std::uint32_t start, std::uint32_t count) const
{
    const std::uint32_t length = getLength();
    const std::uint32_t taken = start < length ? std::min(count, length - start) : 0;
    BasicString result(Library::getStringAlloc(), taken, Reserved());
    result.appendText(c_str() + (taken ? start : 0), taken);
    return result;
}

template <typename T>
std::uint32_t BasicString<T>::findFirstOf(const BasicString& characters, std::uint32_t start) const
{
    if (start >= getLength()) {
        Z_ASSERT(start < getLength(), "start index out of range");
        return NOT_FOUND;
    }
    const std::basic_string_view<T> text(c_str() + start);
    const std::size_t at = text.find_first_of(std::basic_string_view<T>(characters.c_str()));
    return at == std::basic_string_view<T>::npos ? NOT_FOUND : start + static_cast<std::uint32_t>(at);
}

template <typename T> std::uint32_t BasicString<T>::find(const BasicString& pattern, std::uint32_t start) const
{
    // A pattern that starts with a zero is empty for the search.
    if (pattern.c_str()[0] == T())
        return NOT_FOUND;
    // Reading from behind the terminator would leave the array.
    if (start > getLength()) {
        Z_ASSERT(start <= getLength(), "start index out of range");
        return NOT_FOUND;
    }
    const std::basic_string_view<T> text(c_str() + start);
    const std::size_t at = text.find(std::basic_string_view<T>(pattern.c_str()));
    return at == std::basic_string_view<T>::npos ? NOT_FOUND : start + static_cast<std::uint32_t>(at);
}

template class BasicString<char>;
template class BasicString<wchar_t>;

BasicString<char> toLower(const BasicString<char>& text)
{
    BasicString<char> result(text);
    const std::uint32_t length = result.getLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        // Through unsigned char: the classification functions take no negative bytes.
        const int c = static_cast<unsigned char>(result[i]);
        if (std::isupper(c))
            result[i] = static_cast<char>(std::tolower(c));
    }
    return result;
}

bool isTrueString(const BasicString<char>& text)
{
    const BasicString<char> lower = toLower(text);
    return lower == "1" || lower == "true";
}

std::ostream& operator<<(std::ostream& stream, const BasicString<char>& text)
{
    return stream.write(text.c_str(), text.getLength());
}

void appendAssertPiece(std::string& text, const BasicString<char>& piece)
{
    text.append(piece.c_str(), piece.getLength());
}

void appendAssertPiece(std::string& text, const BasicString<wchar_t>& piece)
{
    const wchar_t* chars = piece.c_str();
    const std::uint32_t length = piece.getLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(chars[i]);
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += '?';
        }
    }
}

} // namespace ZELM::Common
