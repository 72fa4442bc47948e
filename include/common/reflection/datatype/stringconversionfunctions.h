// Values of the built-in datatypes from text: one parse function per datatype (Container[WString]
// has none), and the splitting step they share.
#pragma once

#include "common/container/vector.h"
#include "common/export.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/memory/allocator.h"
#include "common/string.h"

namespace ZELM::Common::Reflection::Datatype {

// Every function returns a new value placed on allocator, owned by the caller (free it with the
// datatype's destroyValue(value, allocator)), or null when the allocator gives no memory. None
// rejects a text: malformed numbers give 0 or the part that could be read. Numbers are read in
// the C locale whatever the process locale is.
//
// Integers read as atoi does (blanks, a sign, decimal digits); a number beyond the range of the
// conversion's width (32 bits, 64 for the 64-bit ones) saturates at the nearest limit. The 8-
// and 16-bit conversions keep the low bits of the 32-bit number. Floating point reads as atof
// does: decimal and hexadecimal numbers, "inf", "infinity" and "nan"; a number too large for
// double gives +-infinity, one too small 0; stringToFloat32 rounds the double to float.
ZELM_COMMON_API bool* stringToBool(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API char* stringToInt08(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API short* stringToInt16(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API int* stringToInt32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API long long* stringToInt64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
// UnsignedInteger08 and UnsignedInteger16 read with the signed conversion of their width and
// keep its bits; UnsignedInteger32 keeps the low 32 bits of the 64-bit number and
// UnsignedInteger64 reads as strtoull does, so that each takes its whole range.
ZELM_COMMON_API float* stringToFloat32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API double* stringToFloat64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);

// Vectors: "x y", "(x,y)" or "(x/y)" (three components for Vec3); components not read stay 0,
// the fourth component of a Vec3 is 0. Components read like the scalars (float ones as "%f",
// without the detour through double), except that Vec*i32 components read 0x as hexadecimal and a
// leading 0 as octal; Vec*u32 components take a sign as strtoul does. Out-of-range integer
// components saturate.
ZELM_COMMON_API Math::Vec2<float>* stringToVec2f(const BasicString<char>& text,
                                                 const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec2<double>* stringToVec2d(const BasicString<char>& text,
                                                  const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec2<int>* stringToVec2i32(const BasicString<char>& text,
                                                 const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec2<unsigned int>* stringToVec2u32(const BasicString<char>& text,
                                                          const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec3<float>* stringToVec3f(const BasicString<char>& text,
                                                 const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec3<double>* stringToVec3d(const BasicString<char>& text,
                                                  const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec3<int>* stringToVec3i32(const BasicString<char>& text,
                                                 const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Math::Vec3<unsigned int>* stringToVec3u32(const BasicString<char>& text,
                                                          const SharedPtr<Memory::Allocator>& allocator);

// A copy of the text, on the text's allocator.
ZELM_COMMON_API BasicString<char>* stringToString(const BasicString<char>& text,
                                                  const SharedPtr<Memory::Allocator>& allocator);
// One wide character per byte, its unsigned value (a fixed rule, not the locale's), on the
// text's allocator.
ZELM_COMMON_API BasicString<wchar_t>* stringToWString(const BasicString<char>& text,
                                                      const SharedPtr<Memory::Allocator>& allocator);

// Containers: "{a;b;c}", elements converted as their scalar or vector type; empty pieces are
// skipped and pieces are not trimmed. The empty text gives an empty container; a text without
// the braces is reported and converted all the same. The container is bound to allocator.
ZELM_COMMON_API Container::Vector<bool>* stringToVectorBool(const BasicString<char>& text,
                                                            const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<char>* stringToVectorInt08(const BasicString<char>& text,
                                                             const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<short>* stringToVectorInt16(const BasicString<char>& text,
                                                              const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<int>* stringToVectorInt32(const BasicString<char>& text,
                                                            const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<long long>* stringToVectorInt64(const BasicString<char>& text,
                                                                  const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<unsigned char>* stringToVectorUInt08(const BasicString<char>& text,
                                                                       const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<unsigned short>* stringToVectorUInt16(const BasicString<char>& text,
                                                                        const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<unsigned int>* stringToVectorUInt32(const BasicString<char>& text,
                                                                      const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<unsigned long long>*
stringToVectorUInt64(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<float>* stringToVectorFloat32(const BasicString<char>& text,
                                                                const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<double>* stringToVectorFloat64(const BasicString<char>& text,
                                                                 const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec2<float>>*
stringToVectorVec2f(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec2<double>>*
stringToVectorVec2d(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec2<int>>*
stringToVectorVec2i32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec2<unsigned int>>*
stringToVectorVec2u32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec3<float>>*
stringToVectorVec3f(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec3<double>>*
stringToVectorVec3d(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec3<int>>*
stringToVectorVec3i32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
ZELM_COMMON_API Container::Vector<Math::Vec3<unsigned int>>*
stringToVectorVec3u32(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);
// {"a";"b";"c"}: elements in double quotes separated by ";" between quotes. The elements are
// the texts between the first and the last quote of the list, cut at each ";" that stands
// between two quotes; the strings live on allocator.
ZELM_COMMON_API Container::Vector<BasicString<char>>*
stringToVectorString(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);

// The Boolean text test of stringToBool and of the formula language: the lower-case text is "1"
// or "true", nothing trimmed. One function for the whole library (common/string).
using ZELM::Common::isTrueString;

// Appends to pieces every run of characters between separators (never an empty piece; pieces
// are not trimmed). The pieces are on the text's allocator.
ZELM_COMMON_API void tokenize(const BasicString<char>& text, Container::Vector<BasicString<char>>& pieces,
                              char separator);

} // namespace ZELM::Common::Reflection::Datatype
