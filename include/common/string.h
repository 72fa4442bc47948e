// BasicString: the library's string, a growable character array on a library allocator that
// always keeps its terminating zero inside the array, for narrow (char) and wide (wchar_t) text.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

#include "common/container/vector.h"
#include "common/export.h"
#include "common/library.h"

namespace ZELM::Common {

// The array holds the characters followed by exactly one zero, so c_str() can always go to C
// functions; a zero inside the characters cuts the text short for comparison and search.
// Strings live on the string allocator (Library::getStringAlloc) unless a constructor is given
// another. A copy keeps the source's allocator; an assignment keeps this string's.
// Positions and counts are 32-bit; 0xFFFFFFFF (Z_MAX_UINT32) stands for "not found".
template <typename T> class ZELM_COMMON_API BasicString
{
public:
    // The empty string (only the terminating zero).
    BasicString();
    explicit BasicString(const SharedPtr<Memory::Allocator>& allocator);
    // The characters of text up to its zero; a null text gives the empty string.
    BasicString(const T* text) : BasicString(text, lengthOf(text), Measured()) {}
    BasicString(const T* text, const SharedPtr<Memory::Allocator>& allocator);
    // Wide strings from narrow text: one wide character per byte, each byte converted by itself
    // under the current locale; a byte the locale cannot convert keeps its value (0x80..0xFF).
    template <std::same_as<char> C>
    requires(!std::is_same_v<T, char>) BasicString(const C* text) : mData(Library::getStringAlloc())
    {
        assignNarrow(text);
    }
    template <std::same_as<char> C>
    requires(!std::is_same_v<T, char>) BasicString(const C* text, const SharedPtr<Memory::Allocator>& allocator)
        : mData(allocator)
    {
        assignNarrow(text);
    }
    // The one character c.
    explicit BasicString(T c);
    // The decimal text of value ("%d" / "%u").
    explicit BasicString(int value);
    explicit BasicString(unsigned int value);
    BasicString(const BasicString& other);
    BasicString(const BasicString& other, const SharedPtr<Memory::Allocator>& allocator);
    // Takes the source's array and allocator; the source is left empty.
    BasicString(BasicString&& other) noexcept : mData(std::move(other.mData)) {}
    ~BasicString() = default;

    // Copies the other's characters; this string keeps its allocator.
    BasicString& operator=(const BasicString& other);
    BasicString& operator=(BasicString&& other);

    // The number of characters (array size minus 1).
    std::uint32_t getLength() const { return mData.empty() ? 0u : static_cast<std::uint32_t>(mData.size() - 1); }
    // The zero-terminated characters; valid until the string changes.
    const T* c_str() const { return mData.empty() ? emptyText() : mData.data(); }

    // The character at index; index getLength() reads the terminating zero. An index behind
    // that is reported and reads zero. The writable form hands out a scratch zero for the
    // terminator's index and behind, so a write never breaks the terminating zero.
    const T& operator[](std::uint32_t index) const
    {
        if (index < mData.size())
            return mData[index];
        return outOfRange(index);
    }
    T& operator[](std::uint32_t index)
    {
        if (index < getLength())
            return mData[index];
        return outOfRange(index);
    }

    // A new string on this string's allocator: these characters, then right's.
    BasicString operator+(const BasicString& right) const;
    // Appends other's characters in place.
    BasicString& operator+=(const BasicString& other)
    {
        appendText(other.c_str(), other.getLength());
        return *this;
    }
    // Appends the one character c in place.
    BasicString& append(T c)
    {
        appendText(&c, 1);
        return *this;
    }
    // Appends the count characters at text in place, zeros included.
    BasicString& append(const T* text, std::uint32_t count)
    {
        appendText(text, count);
        return *this;
    }
    // Makes room for count characters and the terminating zero without changing the text.
    void reserve(std::uint32_t count) { mData.reserve(static_cast<std::size_t>(count) + 1); }
    // Replaces the content with the count characters at text (not inside this string); the
    // string keeps its allocator and, where it suffices, its array.
    void assign(const T* text, std::uint32_t count) { assignText(text, count); }

    // Equal up to and including the first zero of either. Identical arrays are equal whatever
    // zeros they hold; anything else is decided at the first zero.
    bool operator==(const BasicString& other) const
    {
        const std::uint32_t length = getLength();
        if (length == other.getLength() && std::char_traits<T>::compare(c_str(), other.c_str(), length) == 0)
            return true;
        return equalUpToZero(other.c_str());
    }
    bool operator==(const T* other) const;
    // Characters compared as unsigned values up to the first zero of either (strcmp order).
    bool operator<(const BasicString& other) const
    {
        if constexpr (std::is_same_v<T, char>)
            return std::strcmp(c_str(), other.c_str()) < 0;
        else
            return lessUpToZero(other.c_str());
    }

    // A new string on the string allocator with at most count characters from start on; empty
    // when start is at or behind the end.
    BasicString substring(std::uint32_t start, std::uint32_t count) const;
    // The index of the first character at or after start that occurs in characters; 0xFFFFFFFF
    // when none does. A start at or behind the end is reported and gives 0xFFFFFFFF.
    std::uint32_t findFirstOf(const BasicString& characters, std::uint32_t start) const;
    // The index of the first occurrence of pattern that begins at or after start; 0xFFFFFFFF
    // when pattern is empty or does not occur. A start behind the end is reported and gives
    // 0xFFFFFFFF.
    std::uint32_t find(const BasicString& pattern, std::uint32_t start) const;

    // A new reference on the allocator the string lives on.
    SharedPtr<Memory::Allocator> getAllocator() const { return mData.getAllocator(); }

private:
    struct Reserved
    {
    };
    struct Measured
    {
    };
    // The text is measured before the string is written: a text on the stack just beside this
    // string is then read before the stores to the string, not stalled behind them.
    BasicString(const T* text, std::uint32_t length, Measured) : mData(Library::getStringAlloc())
    {
        assignText(text, length);
    }
    static std::uint32_t lengthOf(const T* text)
    {
        return text ? static_cast<std::uint32_t>(std::char_traits<T>::length(text)) : 0u;
    }
    // An empty array on allocator with room for capacity characters and the zero, for the
    // operations that build a result: one allocation, no terminator written first.
    BasicString(const SharedPtr<Memory::Allocator>& allocator, std::size_t capacity, Reserved);

    static const T* emptyText();
    bool equalUpToZero(const T* other) const;
    bool lessUpToZero(const T* other) const;
    const T& outOfRange(std::uint32_t index) const;
    T& outOfRange(std::uint32_t index);
    void assignText(const T* text, std::uint32_t count);
    // Into room the array has, over the old terminator; text may lie inside the array.
    void appendText(const T* text, std::uint32_t count)
    {
        const std::size_t size = mData.size();
        if (size != 0 && count <= mData.capacity() - size) [[likely]] {
            T* end = mData.extendUninitialised(count) - 1;
            std::char_traits<T>::move(end, text, count);
            end[count] = T();
            return;
        }
        appendGrowing(text, count);
    }
    void appendGrowing(const T* text, std::uint32_t count);
    void assignNumber(const char* digits);
    void assignNarrow(const char* text);

    Container::Vector<T> mData;
};

// BasicString<T>(left) + right, on the string allocator.
template <typename T> BasicString<T> operator+(const T* left, const BasicString<T>& right)
{
    return BasicString<T>(left) + right;
}

extern template class BasicString<char>;
extern template class BasicString<wchar_t>;

// A copy on the same allocator in which every upper-case character is lower-cased.
ZELM_COMMON_API BasicString<char> toLower(const BasicString<char>& text);
// True when the lower-cased text is "1" or "true".
ZELM_COMMON_API bool isTrueString(const BasicString<char>& text);
// Writes the getLength() characters.
ZELM_COMMON_API std::ostream& operator<<(std::ostream& stream, const BasicString<char>& text);

// Assertion message pieces, written character by character (wide characters as UTF-8).
ZELM_COMMON_API void appendAssertPiece(std::string& text, const BasicString<char>& piece);
ZELM_COMMON_API void appendAssertPiece(std::string& text, const BasicString<wchar_t>& piece);

} // namespace ZELM::Common
