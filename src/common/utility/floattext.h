// Floating-point numbers from text by the rule of the C runtime's atof (and of scanf's "%f"),
// in the "C" locale whatever locale the host has set: the one reading that every text
// conversion of the library uses for Float and Double values and float components.
#pragma once

namespace ZELM::Common::Utility {

// Reads the number at the start of [p, end): white space, an optional sign, then a decimal
// number (digits with an optional point and e exponent), a hexadecimal one ("0x", hex digits
// with an optional point and p exponent), "inf", "infinity" or "nan" (in any case, "nan(...)"
// too). Beyond the type's range the value is an infinity of its sign, below it 0. Returns the
// position after the number, or null (value untouched) when the text holds none.
const char* scanFloatText(const char* p, const char* end, double& value);
const char* scanFloatText(const char* p, const char* end, float& value);

// A double rounded to float; beyond the float range an infinity of its sign.
float narrowToFloat(double value);

} // namespace ZELM::Common::Utility
