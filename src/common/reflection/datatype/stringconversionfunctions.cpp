// The parse functions of the built-in datatypes. Numbers are read by our own scanners over a
// bounded range of the text, so the process locale never changes a result and no scan runs
// past the piece it was given.
#include "common/reflection/datatype/stringconversionfunctions.h"

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/utility/floattext.h"

namespace ZELM::Common::Reflection::Datatype {

namespace {

// Turns text into new values on the caller's allocator. readInt32, readInt64, readUInt32 and
// readUInt64 work on their own copy of the position and give 0 without a digit, while the scan
// functions move the caller's position, and only on success, so that a tuple can be read component
// by component. The container parsers cut the text between the braces into pieces and convert each
// one. Values are built in a block from the allocator, and the result is null when memory runs
// out.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// May stop at end, so callers compare with end again before they look at a character.
void skipSpace(const char*& p, const char* end)
{
    while (p != end && isSpace(*p))
        ++p;
}

// A signed decimal integer as atoi reads it, saturated to [minimum, maximum]. False when no
// digit was read (p is then left where it was).
bool readDecimal(const char*& p, const char* end, long long minimum, long long maximum, long long& value)
{
    // Works on a copy, so that a failure after blanks or a sign leaves the caller's position
    // untouched.
    const char* at = p;
    skipSpace(at, end);
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-'))
        negative = *at++ == '-';
    // A sign with no digit behind it is a failure too, as is a range of blanks.
    if (at == end || !isDigit(*at))
        return false;
    // The magnitude saturates one past the largest that fits, which covers the negative limit.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(-(minimum + 1)) + 1 : static_cast<unsigned long long>(maximum);
    unsigned long long magnitude = 0;
    for (; at != end && isDigit(*at); ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        // Tests before multiplying, so the product cannot overflow. With the limit 2147483647 and
        // 214748364 read so far, a digit 7 still fits, while an 8 saturates. Once at the limit the
        // magnitude stays there, and the remaining digits are still consumed.
        if (magnitude > (limit - digit) / 10)
            magnitude = limit;
        else
            magnitude = magnitude * 10 + digit;
    }
    p = at;
    // Negates as unsigned, because the magnitude 2^63 of the lowest long long has no positive
    // signed counterpart.
    value = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    return true;
}

int readInt32(const char* p, const char* end)
{
    long long value = 0;
    // The result is ignored on purpose: without a digit value keeps its 0. Whatever follows the
    // number is ignored as well, so "12abc" gives 12.
    readDecimal(p, end, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
    return static_cast<int>(value);
}

long long readInt64(const char* p, const char* end)
{
    long long value = 0;
    readDecimal(p, end, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), value);
    return value;
}

// The low 32 bits of the 64-bit number: the whole unsigned range reads, and -1 is 4294967295.
unsigned int readUInt32(const char* p, const char* end)
{
    // Wraps rather than saturates within the 64-bit range: "5000000000" gives 705032704. Beyond
    // that range readInt64 has saturated first, so a huge positive number gives 4294967295.
    return static_cast<unsigned int>(static_cast<unsigned long long>(readInt64(p, end)));
}

// strtoull's rule: blanks, a sign, decimal digits; a minus sign negates modulo 2^64, and a number
// beyond the range gives the largest value.
unsigned long long readUInt64(const char* p, const char* end)
{
    skipSpace(p, end);
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    constexpr unsigned long long largest = std::numeric_limits<unsigned long long>::max();
    unsigned long long magnitude = 0;
    for (; p != end && isDigit(*p); ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Returns at once, whatever the sign was. The remaining digits need no skipping, since p
        // is this function's own copy.
        if (magnitude > (largest - digit) / 10)
            return largest;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? 0ull - magnitude : magnitude;
}

// The digits of an unsigned number in base (8, 10 or 16), saturated at maximum.
bool readDigits(const char*& p, const char* end, unsigned base, unsigned long long maximum,
                unsigned long long& magnitude)
{
    const char* at = p;
    // Cleared before anything is read, so a second attempt in another base starts afresh.
    magnitude = 0;
    for (; at != end; ++at) {
        unsigned digit;
        const char c = *at;
        if (isDigit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // A digit too large for the base ends the number instead of failing it: "089" in base 8
        // reads the 0 and stops at the 8.
        if (digit >= base)
            break;
        // The test comes before the multiplication and holds the value at maximum once it is
        // reached, while the loop goes on to the end of the digits.
        magnitude = magnitude > (maximum - digit) / base ? maximum : magnitude * base + digit;
    }
    if (at == p)
        return false;
    p = at;
    return true;
}

// "%i": a signed integer whose prefix picks the base (0x hexadecimal, 0 octal), saturated to int.
bool scanInteger(const char*& p, const char* end, int& value)
{
    const char* at = p;
    skipSpace(at, end);
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-'))
        negative = *at++ == '-';
    // The negative side reaches one further: -2147483648 has the magnitude 0x80000000.
    const unsigned long long limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    unsigned long long magnitude = 0;
    // A 0x counts as a prefix only when a hexadecimal digit follows. Otherwise the octal reading
    // starts again at the 0 itself, so "0x1F" is 31, "010" is 8, a lone "0" is 0, and "0x" gives 0
    // with the position left at the x.
    if (at != end && *at == '0') {
        const char* digits = at + 1;
        if (digits != end && (*digits == 'x' || *digits == 'X') && readDigits(++digits, end, 16, limit, magnitude))
            at = digits;
        else if (!readDigits(at, end, 8, limit, magnitude))
            return false;
    } else if (!readDigits(at, end, 10, limit, magnitude)) {
        return false;
    }
    p = at;
    // The negation is done in 64 bits, where 2147483648 can still be negated before it is narrowed
    // to int.
    value = static_cast<int>(negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude));
    return true;
}

// "%u": decimal digits with an optional sign; a negative number wraps as strtoul's does.
bool scanUnsigned(const char*& p, const char* end, unsigned int& value)
{
    const char* at = p;
    skipSpace(at, end);
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-'))
        negative = *at++ == '-';
    // Saturates one past the largest, so an out-of-range number is told from the largest one.
    unsigned long long magnitude = 0;
    if (!readDigits(at, end, 10, 0x100000000ull, magnitude))
        return false;
    p = at;
    const auto bits = static_cast<unsigned int>(magnitude);
    // An out-of-range number gives 4294967295 with either sign. Within the range a minus sign
    // wraps: "-4294967295" becomes 1. readUInt32 differs here, since it keeps the low 32 bits.
    if (magnitude > 0xFFFFFFFFull)
        value = 0xFFFFFFFFu;
    else
        value = negative ? 0u - bits : bits;
    return true;
}

// atof's rule, and "%f"'s for float components.
template <typename F> bool scanFloat(const char*& p, const char* end, F& value)
{
    const char* after = Utility::scanFloatText(p, end, value);
    if (!after)
        return false;
    p = after;
    return true;
}

double readFloat64(const char* p, const char* end)
{
    double value = 0;
    scanFloat(p, end, value);
    return value;
}

// One step of a scanf-like format over the text: a blank matches any run of blanks, a
// conversion reads one component, any other character must be the next one of the text.
template <typename E> bool scanComponent(const char*& p, const char* end, E& component)
{
    // The element type picks the number rule, so only int components know the base prefixes:
    // "0x10" is 16 for an int, but for an unsigned component it reads 0 and stops at the x.
    if constexpr (std::is_same_v<E, float> || std::is_same_v<E, double>)
        return scanFloat(p, end, component);
    else if constexpr (std::is_same_v<E, int>)
        return scanInteger(p, end, component);
    else
        return scanUnsigned(p, end, component);
}

// Reads count components with the components separated by separator (' ' for blanks, else in
// parentheses); each component is stored the moment it is read. Returns how many were read.
template <typename E> int scanTuple(const char* p, const char* end, E* const* components, int count, char separator)
{
    // The opening parenthesis has to be the very first character, as no blanks are skipped before
    // it.
    if (separator != ' ') {
        if (p == end || *p != '(')
            return 0;
        ++p;
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // The blank form accepts an empty run of blanks as well, so "1-2" reads as the ints 1
            // and -2.
            if (separator == ' ') {
                skipSpace(p, end);
            } else {
                // The separator must follow the component directly: "(1 ,2)" stops after one
                // component. Blanks behind the separator do no harm to integers, whose scanners
                // skip them.
                if (p == end || *p != separator)
                    return i;
                ++p;
            }
        }
        if (!scanComponent(p, end, *components[i]))
            return i;
    }
    return count;
}

// The tuple rule: "a b", then "(a,b)", then "(a/b)"; what no attempt read stays 0.
template <typename E> void readTuple(const char* p, const char* end, E* const* components, int count)
{
    // Zeroed once and not between the attempts, so a component stored by a failed attempt survives
    // unless a later one overwrites it. For three components "1 2" gives 1, 2, 0: the blank form
    // reads two, and the other forms find no parenthesis.
    for (int i = 0; i < count; ++i)
        *components[i] = E(0);
    // Each attempt starts again at the front of the text, since scanTuple takes p by value.
    // "(1/2)" fails the blank form at once, reads only the 1 in the comma form and completes in
    // the slash form.
    for (char separator : {' ', ',', '/'})
        if (scanTuple(p, end, components, count, separator) == count)
            return;
}

template <typename E> void readVec(const char* p, const char* end, Math::Vec2<E>& value)
{
    // Pointers to the members let one tuple reader serve vectors of two and of three components.
    E* const components[] = {&value.mX, &value.mY};
    readTuple(p, end, components, 2);
}

template <typename E> void readVec(const char* p, const char* end, Math::Vec3<E>& value)
{
    E* const components[] = {&value.mX, &value.mY, &value.mZ};
    readTuple(p, end, components, 3);
    // The fourth component is not part of the text, so it is set here instead of being left to
    // whoever built the value.
    value.mW = E(0);
}

// The memory of a new value; a refusal is noted, so a caller handed null can tell it from a
// datatype that cannot parse.
void* valueBlock(const SharedPtr<Memory::Allocator>& allocator, std::uint32_t size)
{
    void* block = allocator->alloc(size);
    if (!block)
        Memory::noteOutOfMemory();
    return block;
}

// A new T on allocator built by make(block); null when the allocator gives no memory, also when
// the value's own storage on it runs out part way.
template <typename T, typename Make> T* placeValue(const SharedPtr<Memory::Allocator>& allocator, Make make)
{
    // Only the raw block is taken here; make constructs the value in it and has to destroy what it
    // built before it lets an exception out.
    void* block = valueBlock(allocator, sizeof(T));
    if (!block)
        return nullptr;
    try {
        return make(block);
    } catch (Exceptions::Exception* exception) {
        // Library exceptions arrive as pointers, so the handler owns the object and deletes it. It
        // then goes on to the release below and counts as lack of memory.
        delete exception;
    } catch (const std::bad_array_new_length&) {
        // std::bad_array_new_length derives from std::bad_alloc, so its handler has to stand first
        // to keep it from being taken for a lack of memory.
        throw;
    } catch (const std::bad_alloc&) {
    }
    // No destructor runs here, because the value was either never completed or already destroyed
    // by make.
    allocator->free(block);
    Memory::noteOutOfMemory();
    return nullptr;
}

template <typename T> T* placeScalar(const SharedPtr<Memory::Allocator>& allocator, T value)
{
    // A scalar owns no further storage, so the block is the one allocation that can fail and no
    // handler is needed.
    void* block = valueBlock(allocator, sizeof(T));
    return block ? new (block) T(value) : nullptr;
}

const char* textEnd(const BasicString<char>& text)
{
    return text.c_str() + text.getLength();
}

// The inner text of "{...}" for the container rules; reports a text without the braces. The
// empty text has no inner text and no report.
bool containerBody(const BasicString<char>& text, const char*& begin, const char*& end)
{
    const std::uint32_t length = text.getLength();
    // Both ends start equal, so a text with nothing between its braces yields an empty range
    // without a case of its own.
    begin = end = text.c_str();
    if (length == 0)
        return false;
    Z_ASSERT_AS(text[0] == '{' && text[length - 1] == '}', "string[0] == '{' && string[string.getLength()-1] == '}'",
                "default value of a vector has to have to form ", "\"{a;b;c;d}\"");
    // For "{}" the range stays empty and the result is still true. At length 1 the cut would put
    // the end before the beginning.
    if (length >= 3) {
        begin = text.c_str() + 1;
        end = text.c_str() + length - 1;
    }
    return true;
}

// The container rule: one element per non-empty piece between ';', converted by read(piece).
template <typename X, typename Read>
Container::Vector<X>* parseContainer(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator,
                                     Read read)
{
    using Result = Container::Vector<X>;
    // An empty text and "{}" both give an empty container rather than null, so null is left to
    // mean that memory ran out.
    return placeValue<Result>(allocator, [&](void* block) {
        Result* result = new (block) Result(allocator);
        try {
            const char* p;
            const char* end;
            if (containerBody(text, p, end)) {
                while (p != end) {
                    // Runs of separators collapse and a trailing one adds nothing: "{1;;2;}" gives
                    // 1 and 2.
                    while (p != end && *p == ';')
                        ++p;
                    const char* piece = p;
                    while (p != end && *p != ';')
                        ++p;
                    // A piece of blanks is not empty and is converted: as ints, "{1; ;3}" gives 1,
                    // 0, 3.
                    if (piece != p)
                        result->push_back(read(piece, p));
                }
            }
        } catch (...) {
            // Destroys the elements pushed so far; placeValue then frees the block under them.
            result->~Result();
            throw;
        }
        return result;
    });
}

// Gives parseContainer a reader for vector elements. Each piece goes through the whole tuple rule
// by itself, so forms can be mixed: for ints "{1 2;(3,4)}" gives (1,2) and (3,4).
template <typename V> auto vecReader()
{
    return [](const char* p, const char* end) {
        V value;
        readVec(p, end, value);
        return value;
    };
}

template <typename V> V* parseVec(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    void* block = valueBlock(allocator, sizeof(V));
    if (!block)
        return nullptr;
    // The vector is constructed first because readVec writes through pointers to its members.
    V* value = new (block) V();
    readVec(text.c_str(), textEnd(text), *value);
    return value;
}

} // namespace

bool* stringToBool(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    // stringToVectorBool asks isTrueString about each piece too, so a single value and a container
    // element follow the same rule.
    return placeScalar(allocator, isTrueString(text));
}

char* stringToInt08(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    // Saturates to int first and then keeps the low 8 bits, so "300" gives 44 and not the largest
    // char.
    return placeScalar(allocator, static_cast<char>(readInt32(text.c_str(), textEnd(text))));
}

short* stringToInt16(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    // The same narrowing to 16 bits: "70000" gives 4464.
    return placeScalar(allocator, static_cast<short>(readInt32(text.c_str(), textEnd(text))));
}

int* stringToInt32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeScalar(allocator, readInt32(text.c_str(), textEnd(text)));
}

long long* stringToInt64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeScalar(allocator, readInt64(text.c_str(), textEnd(text)));
}

float* stringToFloat32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    // Read as a double and then narrowed, unlike the float components of the vectors, which are
    // scanned as float directly.
    return placeScalar(allocator, Utility::narrowToFloat(readFloat64(text.c_str(), textEnd(text))));
}

unsigned int* stringToUInt32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeScalar(allocator, readUInt32(text.c_str(), textEnd(text)));
}

unsigned long long* stringToUInt64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeScalar(allocator, readUInt64(text.c_str(), textEnd(text)));
}

double* stringToFloat64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeScalar(allocator, readFloat64(text.c_str(), textEnd(text)));
}

Math::Vec2<float>* stringToVec2f(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec2<float>>(text, allocator);
}

Math::Vec2<double>* stringToVec2d(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec2<double>>(text, allocator);
}

Math::Vec2<int>* stringToVec2i32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec2<int>>(text, allocator);
}

Math::Vec2<unsigned int>* stringToVec2u32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec2<unsigned int>>(text, allocator);
}

Math::Vec3<float>* stringToVec3f(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec3<float>>(text, allocator);
}

Math::Vec3<double>* stringToVec3d(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec3<double>>(text, allocator);
}

Math::Vec3<int>* stringToVec3i32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec3<int>>(text, allocator);
}

Math::Vec3<unsigned int>* stringToVec3u32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return parseVec<Math::Vec3<unsigned int>>(text, allocator);
}

BasicString<char>* stringToString(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeValue<BasicString<char>>(allocator, [&](void* block) { return new (block) BasicString<char>(text); });
}

BasicString<wchar_t>* stringToWString(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    return placeValue<BasicString<wchar_t>>(allocator, [&](void* block) {
        // The characters are kept on the source text's allocator, while the string object itself
        // lies in the block from allocator.
        auto* result = new (block) BasicString<wchar_t>(text.getAllocator());
        try {
            const std::uint32_t length = text.getLength();
            result->reserve(length);
            // Each byte becomes one wide character with no decoding. The step through unsigned
            // char keeps a byte such as 0xE9 at 0x00E9 where char is signed, instead of extending
            // its sign.
            for (std::uint32_t i = 0; i < length; ++i)
                result->append(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
        } catch (...) {
            // The string is destroyed here because placeValue releases only the block.
            result->~BasicString<wchar_t>();
            throw;
        }
        return result;
    });
}

Container::Vector<bool>* stringToVectorBool(const BasicString<char>& text,
                                            const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<bool>(text, allocator, [&](const char* p, const char* end) {
        // isTrueString takes a string and not a range, so the piece is copied, with its room
        // reserved up front.
        BasicString<char> piece(text.getAllocator());
        piece.reserve(static_cast<std::uint32_t>(end - p));
        for (; p != end; ++p)
            piece.append(*p);
        return isTrueString(piece);
    });
}

Container::Vector<char>* stringToVectorInt08(const BasicString<char>& text,
                                             const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<char>(text, allocator,
                                [](const char* p, const char* end) { return static_cast<char>(readInt32(p, end)); });
}

Container::Vector<short>* stringToVectorInt16(const BasicString<char>& text,
                                              const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<short>(text, allocator,
                                 [](const char* p, const char* end) { return static_cast<short>(readInt32(p, end)); });
}

Container::Vector<int>* stringToVectorInt32(const BasicString<char>& text,
                                            const SharedPtr<Memory::Allocator>& allocator)
{
    // readInt32 already has the shape of a piece reader, so it is passed directly; the narrower
    // types wrap it in a cast.
    return parseContainer<int>(text, allocator, readInt32);
}

Container::Vector<long long>* stringToVectorInt64(const BasicString<char>& text,
                                                  const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<long long>(text, allocator, readInt64);
}

Container::Vector<unsigned char>* stringToVectorUInt08(const BasicString<char>& text,
                                                       const SharedPtr<Memory::Allocator>& allocator)
{
    // Keeps the low 8 bits of the saturated int: "{-1;300}" gives 255 and 44.
    return parseContainer<unsigned char>(
        text, allocator, [](const char* p, const char* end) { return static_cast<unsigned char>(readInt32(p, end)); });
}

Container::Vector<unsigned short>* stringToVectorUInt16(const BasicString<char>& text,
                                                        const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<unsigned short>(
        text, allocator, [](const char* p, const char* end) { return static_cast<unsigned short>(readInt32(p, end)); });
}

Container::Vector<unsigned int>* stringToVectorUInt32(const BasicString<char>& text,
                                                      const SharedPtr<Memory::Allocator>& allocator)
{
    // Shares its reader with stringToUInt32, so "{-1}" holds 4294967295 just as the single value
    // would.
    return parseContainer<unsigned int>(text, allocator, readUInt32);
}

Container::Vector<unsigned long long>* stringToVectorUInt64(const BasicString<char>& text,
                                                            const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<unsigned long long>(text, allocator, readUInt64);
}

Container::Vector<float>* stringToVectorFloat32(const BasicString<char>& text,
                                                const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<float>(
        text, allocator, [](const char* p, const char* end) { return Utility::narrowToFloat(readFloat64(p, end)); });
}

Container::Vector<double>* stringToVectorFloat64(const BasicString<char>& text,
                                                 const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<double>(text, allocator, readFloat64);
}

Container::Vector<Math::Vec2<float>>* stringToVectorVec2f(const BasicString<char>& text,
                                                          const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<Math::Vec2<float>>(text, allocator, vecReader<Math::Vec2<float>>());
}

Container::Vector<Math::Vec2<double>>* stringToVectorVec2d(const BasicString<char>& text,
                                                           const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<Math::Vec2<double>>(text, allocator, vecReader<Math::Vec2<double>>());
}

Container::Vector<Math::Vec2<int>>* stringToVectorVec2i32(const BasicString<char>& text,
                                                          const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<Math::Vec2<int>>(text, allocator, vecReader<Math::Vec2<int>>());
}

Container::Vector<Math::Vec2<unsigned int>>* stringToVectorVec2u32(const BasicString<char>& text,
                                                                   const SharedPtr<Memory::Allocator>& allocator)
{
    // Unsigned components wrap on a minus sign: "{(1,-1)}" holds the one vector (1,4294967295).
    return parseContainer<Math::Vec2<unsigned int>>(text, allocator, vecReader<Math::Vec2<unsigned int>>());
}

Container::Vector<Math::Vec3<float>>* stringToVectorVec3f(const BasicString<char>& text,
                                                          const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<Math::Vec3<float>>(text, allocator, vecReader<Math::Vec3<float>>());
}

Container::Vector<Math::Vec3<double>>* stringToVectorVec3d(const BasicString<char>& text,
                                                           const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<Math::Vec3<double>>(text, allocator, vecReader<Math::Vec3<double>>());
}

Container::Vector<Math::Vec3<int>>* stringToVectorVec3i32(const BasicString<char>& text,
                                                          const SharedPtr<Memory::Allocator>& allocator)
{
    // Base prefixes count in each component: "{0x10 010 10}" holds (16,8,10), although a plain
    // Integer32 reads "010" as 10.
    return parseContainer<Math::Vec3<int>>(text, allocator, vecReader<Math::Vec3<int>>());
}

Container::Vector<Math::Vec3<unsigned int>>* stringToVectorVec3u32(const BasicString<char>& text,
                                                                   const SharedPtr<Memory::Allocator>& allocator)
{
    return parseContainer<Math::Vec3<unsigned int>>(text, allocator, vecReader<Math::Vec3<unsigned int>>());
}

Container::Vector<BasicString<char>>* stringToVectorString(const BasicString<char>& text,
                                                           const SharedPtr<Memory::Allocator>& allocator)
{
    using Result = Container::Vector<BasicString<char>>;
    return placeValue<Result>(allocator, [&](void* block) {
        Result* result = new (block) Result(allocator);
        try {
            const char* begin;
            const char* end;
            // An empty text or "{}" gives an empty list without a report about quotes.
            if (!containerBody(text, begin, end) || begin == end)
                return result;
            // The list must open and close with a quote; a single element does both.
            if (*begin != '"' || end[-1] != '"' || end - begin < 2) {
                // A list without its outer quotes is reported and comes back empty, not null.
                Z_REPORT("first or last element in the last does not contain necessary ", "\"");
                return result;
            }
            // Cut between the outer quotes at every quote-semicolon-quote.
            const char* p = begin + 1;
            const char* last = end - 1;
            for (;;) {
                const char* piece = p;
                // Tests the distance first, so the three characters compared lie before the
                // closing quote. A semicolon or a single quote inside an element stays part of it:
                // {"a;b";"c"} gives a;b and c.
                while (p != last && !(last - p >= 3 && p[0] == '"' && p[1] == ';' && p[2] == '"'))
                    ++p;
                // Added before it is filled, so the container already owns the element if an
                // append fails. The reference stays valid because nothing else is pushed until the
                // element is complete. Empty elements are kept, unlike in parseContainer: {""}
                // gives one empty string.
                result->push_back(BasicString<char>(allocator));
                BasicString<char>& element = result->back();
                element.reserve(static_cast<std::uint32_t>(p - piece));
                for (const char* c = piece; c != p; ++c)
                    element.append(*c);
                if (p == last)
                    break;
                // Steps over the quote, semicolon and quote that ended the piece. If that reaches
                // last, the next round adds a final empty element.
                p += 3;
            }
        } catch (...) {
            result->~Result();
            throw;
        }
        return result;
    });
}

// Appends to pieces without clearing it, and leaves out empty pieces: ",a,,b," cut at commas adds
// a and b.
void tokenize(const BasicString<char>& text, Container::Vector<BasicString<char>>& pieces, char separator)
{
    const std::uint32_t length = text.getLength();
    std::uint32_t at = 0;
    while (at < length) {
        while (at < length && text[at] == separator)
            ++at;
        const std::uint32_t start = at;
        while (at < length && text[at] != separator)
            ++at;
        // Nothing is left after a trailing separator, so no empty piece is added at the end.
        if (at > start)
            pieces.push_back(text.substring(start, at - start));
    }
}

} // namespace ZELM::Common::Reflection::Datatype
