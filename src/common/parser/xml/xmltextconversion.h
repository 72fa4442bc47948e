// Text to value and value to text for the XML nodes and the tree builder, by the C runtime's
// rules in the "C" locale whatever locale the host has set.
#pragma once

#include <cstddef>

#include "common/math/vec2.h"
#include "common/math/vec3.h"

namespace ZELM::Common::Parser::XML::TextConversion {

// atoi: optional white space and sign, decimal digits up to the first other character; no
// digits give 0, values beyond the type saturate.
int toInt32(const char* text);
// The signed 64-bit rule of toInt32.
long long toInt64(const char* text);
// toInt64 truncated to its low 32 bits ("-1" gives 4294967295).
unsigned int toUInt32(const char* text);
// Unsigned 64-bit decimal as scanf reads it: a minus sign negates modulo 2^64, overflow gives
// the largest value, no digits give 0.
unsigned long long toUInt64(const char* text);
// atof: decimal or hexadecimal with optional fraction and exponent, also inf and nan; no number
// gives 0.
double toDouble(const char* text);
// toDouble rounded to 32 bits; values beyond the float range become infinities.
float toFloat32(const char* text);

// "%f/%f/%f", "%d/%d/%d", "%u/%u/%u" and their two-component forms: components are read in
// order until one is missing or malformed; the components not read keep their value.
void toVec3(const char* text, Math::Vec3<float>& value);
void toVec3(const char* text, Math::Vec3<int>& value);
void toVec3(const char* text, Math::Vec3<unsigned int>& value);
void toVec2(const char* text, Math::Vec2<float>& value);
void toVec2(const char* text, Math::Vec2<int>& value);
void toVec2(const char* text, Math::Vec2<unsigned int>& value);

// The text rules of getBool and getAttributeBool (the latter answers false when the text is
// neither a true nor a false spelling).
bool textToBool(const char* text);
bool attributeToBool(const char* text, bool& value);

// Writers into buffer (size bytes, zero-terminated, always fits 128 bytes for these values).
// Each returns the number of characters written before the terminator.
std::size_t formatInt64(char* buffer, std::size_t size, long long value);
std::size_t formatUInt64(char* buffer, std::size_t size, unsigned long long value);
// "%g": six significant digits.
std::size_t formatGeneral(char* buffer, std::size_t size, double value);
// "%f": six decimals.
std::size_t formatFixed(char* buffer, std::size_t size, double value);

} // namespace ZELM::Common::Parser::XML::TextConversion
