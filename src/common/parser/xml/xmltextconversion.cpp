/*
 * Converts between zero-terminated text and numbers, booleans and small vectors without consulting
 * the host's locale. Integer reading is layered: one digit scanner yields a sign, a magnitude and
 * an overflow flag, and thin readers above it apply the signed or unsigned rule. Those readers
 * return the position after the number, which lets the vector forms continue at the separator,
 * while the scalar forms drop it and keep a preset zero on failure. Writing goes through
 * std::to_chars, with one shared step that terminates the text or empties it.
 */
#include "common/parser/xml/xmltextconversion.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/utility/floattext.h"

namespace ZELM::Common::Parser::XML::TextConversion {

namespace {

// isspace in the "C" locale.
bool isCSpace(char c)
{
    // Spelled out rather than calling isspace, which follows the current locale and is undefined
    // for negative char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

const char* skipSpace(const char* p)
{
    while (isCSpace(*p))
        ++p;
    return p;
}

// Sign and digits at p; magnitude saturates at UINT64_MAX. Returns the position after the
// digits, or null when there is no digit.
const char* readMagnitude(const char* p, bool& negative, std::uint64_t& magnitude, bool& overflow)
{
    // The outputs magnitude and overflow are set only once a digit is found, so callers must test
    // the returned pointer before using them. A lone sign such as "-" gives null.
    negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isDigit(*p))
        return nullptr;
    magnitude = 0;
    overflow = false;
    for (; isDigit(*p); ++p) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, so the product cannot wrap. After 1844674407370955161, a next
        // digit 5 passes and gives exactly UINT64_MAX, while a 6 lowers the bound to
        // 1844674407370955160 and overflows. Later digits are still consumed, so the returned
        // position lies behind the whole number.
        if (magnitude > (UINT64_MAX - digit) / 10) {
            overflow = true;
            magnitude = UINT64_MAX;
        } else if (!overflow) {
            magnitude = magnitude * 10 + digit;
        }
    }
    return p;
}

// A signed decimal saturated to [minimum, maximum]; null when there is no number.
const char* readSigned(const char* p, long long minimum, long long maximum, long long& value)
{
    bool negative;
    std::uint64_t magnitude;
    bool overflow;
    p = readMagnitude(skipSpace(p), negative, magnitude, overflow);
    if (!p)
        return nullptr;
    if (negative) {
        // Negating minimum directly would overflow for LLONG_MIN, hence the detour by one: for
        // INT_MIN it is 2147483647 + 1 = 2147483648. Using >= below also keeps that magnitude out
        // of the signed cast.
        const std::uint64_t limit = static_cast<std::uint64_t>(-(minimum + 1)) + 1;
        value = magnitude >= limit ? minimum : -static_cast<long long>(magnitude);
    } else {
        value = magnitude > static_cast<std::uint64_t>(maximum) ? maximum : static_cast<long long>(magnitude);
    }
    return p;
}

// strtoull's rule: a minus sign negates modulo 2^64, overflow gives the largest value.
const char* readUnsigned(const char* p, std::uint64_t& value)
{
    bool negative;
    std::uint64_t magnitude;
    bool overflow;
    p = readMagnitude(skipSpace(p), negative, magnitude, overflow);
    if (!p)
        return nullptr;
    // "-1" becomes 18446744073709551615. Overflow is tested first, so a too large number gives the
    // maximum even with a minus sign.
    value = overflow ? UINT64_MAX : (negative ? 0 - magnitude : magnitude);
    return p;
}

// atof's rule; null when there is no number.
const char* readDouble(const char* p, double& value)
{
    return Utility::scanFloatText(p, p + std::strlen(p), value);
}

// "%f" reads a float directly.
const char* readComponent(const char* p, float& value)
{
    return Utility::scanFloatText(p, p + std::strlen(p), value);
}

// Saturates at 64 bits and then keeps the low 32, unlike toInt32, which saturates at the int
// range: "4294967297" gives 1 here but 2147483647 there.
const char* readComponent(const char* p, int& value)
{
    long long read;
    p = readSigned(p, LLONG_MIN, LLONG_MAX, read);
    if (p)
        value = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(read)));
    return p;
}

const char* readComponent(const char* p, unsigned int& value)
{
    std::uint64_t read;
    p = readUnsigned(p, read);
    if (p)
        value = static_cast<unsigned int>(read);
    return p;
}

// Reads count components separated by '/' into the components; stops at the first failure.
template <typename T> void readComponents(const char* text, T* const* components, int count)
{
    const char* p = text ? text : "";
    for (int index = 0; index < count; ++index) {
        if (index > 0) {
            // The separator must follow the number at once. For integers "1/ 2" reads both
            // components, because white space is skipped before digits, but "1 /2" stops after the
            // first.
            if (*p != '/')
                return;
            ++p;
        }
        p = readComponent(p, *components[index]);
        if (!p)
            return;
    }
}

} // namespace

int toInt32(const char* text)
{
    long long value = 0;
    readSigned(text ? text : "", INT_MIN, INT_MAX, value);
    return static_cast<int>(value);
}

long long toInt64(const char* text)
{
    long long value = 0;
    readSigned(text ? text : "", LLONG_MIN, LLONG_MAX, value);
    return value;
}

unsigned int toUInt32(const char* text)
{
    // Saturation is signed and comes before the truncation: "4294967296" gives 0, but
    // "9223372036854775808" is first held at LLONG_MAX and gives 4294967295.
    return static_cast<unsigned int>(static_cast<unsigned long long>(toInt64(text)));
}

unsigned long long toUInt64(const char* text)
{
    std::uint64_t value = 0;
    readUnsigned(text ? text : "", value);
    return value;
}

double toDouble(const char* text)
{
    double value = 0;
    readDouble(text ? text : "", value);
    return value;
}

float toFloat32(const char* text)
{
    return Utility::narrowToFloat(toDouble(text));
}

void toVec3(const char* text, Math::Vec3<float>& value)
{
    float* components[] = {&value.mX, &value.mY, &value.mZ};
    readComponents(text, components, 3);
}

void toVec3(const char* text, Math::Vec3<int>& value)
{
    int* components[] = {&value.mX, &value.mY, &value.mZ};
    readComponents(text, components, 3);
}

void toVec3(const char* text, Math::Vec3<unsigned int>& value)
{
    unsigned int* components[] = {&value.mX, &value.mY, &value.mZ};
    readComponents(text, components, 3);
}

void toVec2(const char* text, Math::Vec2<float>& value)
{
    float* components[] = {&value.mX, &value.mY};
    readComponents(text, components, 2);
}

void toVec2(const char* text, Math::Vec2<int>& value)
{
    int* components[] = {&value.mX, &value.mY};
    readComponents(text, components, 2);
}

void toVec2(const char* text, Math::Vec2<unsigned int>& value)
{
    unsigned int* components[] = {&value.mX, &value.mY};
    readComponents(text, components, 2);
}

namespace {

char lowerC(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the first length characters of text, lower-cased, spell word (text may be shorter).
bool startsLower(const char* text, const char* word, std::size_t length)
{
    for (std::size_t index = 0; index < length; ++index) {
        // A text shorter than word fails here at its terminator, so nothing behind its end is
        // read. A length one greater than the word's also compares the terminator and so demands
        // an exact match.
        if (lowerC(text[index]) != word[index])
            return false;
        if (!text[index])
            return word[index] == 0;
    }
    return true;
}

} // namespace

bool textToBool(const char* text)
{
    if (!text)
        return false;
    if (text[0] == '1' && !text[1])
        return true;
    if (text[0] == '0' && !text[1])
        return false;
    // Length 4 leaves the terminator out, so any text beginning with "true" counts, such as
    // "TRUEish".
    return startsLower(text, "true", 4);
}

// The text must not be null, unlike in textToBool. When the result is false, value is left
// untouched.
bool attributeToBool(const char* text, bool& value)
{
    if (text[0] == '1' && !text[1]) {
        value = true;
        return true;
    }
    if (text[0] == '0' && !text[1]) {
        value = false;
        return true;
    }
    // The first five characters, lower-cased, must be exactly "true" or "false".
    if (startsLower(text, "true", 5)) {
        value = true;
        return true;
    }
    // Five characters cover the word but not its terminator, so "falsehood" is accepted as false,
    // whereas "trueish" is refused above.
    if (startsLower(text, "false", 5)) {
        value = false;
        return true;
    }
    return false;
}

namespace {

std::size_t finish(char* buffer, std::size_t size, std::to_chars_result result)
{
    // Callers offer to_chars one byte less than size, which reserves room for the terminator; size
    // must therefore be at least 1. A value that does not fit leaves an empty string and length 0,
    // not a cut-off number.
    if (result.ec != std::errc() || result.ptr >= buffer + size) {
        buffer[0] = 0;
        return 0;
    }
    *result.ptr = 0;
    return static_cast<std::size_t>(result.ptr - buffer);
}

} // namespace

std::size_t formatInt64(char* buffer, std::size_t size, long long value)
{
    return finish(buffer, size, std::to_chars(buffer, buffer + size - 1, value));
}

std::size_t formatUInt64(char* buffer, std::size_t size, unsigned long long value)
{
    return finish(buffer, size, std::to_chars(buffer, buffer + size - 1, value));
}

std::size_t formatGeneral(char* buffer, std::size_t size, double value)
{
    // Trailing zeros are dropped and large values switch to an exponent: 0.5 gives "0.5" and
    // 1234567 gives "1.23457e+06".
    return finish(buffer, size, std::to_chars(buffer, buffer + size - 1, value, std::chars_format::general, 6));
}

std::size_t formatFixed(char* buffer, std::size_t size, double value)
{
    // The length grows with the value. A finite float needs at most 47 characters, but a double of
    // 1e200 needs 208 and comes out empty from a 128-byte buffer.
    return finish(buffer, size, std::to_chars(buffer, buffer + size - 1, value, std::chars_format::fixed, 6));
}

} // namespace ZELM::Common::Parser::XML::TextConversion
