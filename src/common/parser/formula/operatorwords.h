// What the refusals name an operator by, "datatype: "<name>" does not support <word>": the
// parser's refusals and the debugger's check of a condition's untyped nodes name them alike.
#pragma once

#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Parser::Formula {

// The word of an untyped binary operator node ("addition", "SmallerEqual"), or null for any
// other node.
const char* untypedOperatorWord(const MathValue* node);

} // namespace ZELM::Common::Parser::Formula
