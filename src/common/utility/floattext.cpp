#include "common/utility/floattext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ZELM::Common::Utility {

namespace {

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigitOf(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// "0x" counts as a prefix only with a hex digit behind it (after a point, possibly); otherwise
// the number is the 0 before the x, as atof reads it.
bool hexPrefix(const char* p, const char* end)
{
    if (end - p < 3 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X'))
        return false;
    if (isDigitOf(p[2], true))
        return true;
    return p[2] == '.' && end - p >= 4 && isDigitOf(p[3], true);
}

// Whether a number that from_chars found beyond its type's range is too large rather than too
// small: the order of its first significant digit, in digits (decimal) or bits (hex) and with
// the exponent, is above 0 exactly then.
bool beyondLargest(const char* p, const char* last, bool hex)
{
    const long long step = hex ? 4 : 1;
    long long order = 0;
    bool significant = false;
    bool fraction = false;
    for (; p != last && (*p == '.' || isDigitOf(*p, hex)); ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (!fraction) {
            if (significant)
                order += step;
            else
                significant = *p != '0';
        } else if (!significant) {
            order -= step;
            significant = *p != '0';
        }
    }
    if (p != last) {
        // The exponent, which from_chars has taken only with a digit.
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        long long exponent = 0;
        for (; p != last; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 1LL << 40);
        order += negative ? -exponent : exponent;
    }
    return order > 0;
}

template <typename F> const char* scan(const char* p, const char* end, F& value)
{
    while (p != end && isCSpace(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p++ == '-';
        // from_chars would take a second sign, which is no number.
        if (p != end && (*p == '+' || *p == '-'))
            return nullptr;
    }
    const bool hex = hexPrefix(p, end);
    const char* digits = hex ? p + 2 : p;
    F magnitude = 0;
    const std::from_chars_result result =
        std::from_chars(digits, end, magnitude, hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ptr == digits)
        return nullptr;
    if (result.ec == std::errc::result_out_of_range)
        magnitude = beyondLargest(digits, result.ptr, hex) ? std::numeric_limits<F>::infinity() : F(0);
    value = negative ? -magnitude : magnitude;
    return result.ptr;
}

} // namespace

const char* scanFloatText(const char* p, const char* end, double& value)
{
    return scan(p, end, value);
}

const char* scanFloatText(const char* p, const char* end, float& value)
{
    return scan(p, end, value);
}

float narrowToFloat(double value)
{
    if (std::isnan(value))
        return std::copysign(std::numeric_limits<float>::quiet_NaN(), static_cast<float>(std::signbit(value) ? -1 : 1));
    // Rounding of values just above the largest float still goes to that float; beyond the
    // halfway point to the next power the result is infinite, as the hardware rounds.
    constexpr double limit = 3.4028235677973366e38;
    if (value >= limit)
        return std::numeric_limits<float>::infinity();
    if (value <= -limit)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace ZELM::Common::Utility
