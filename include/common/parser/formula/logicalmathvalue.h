// AndMathValue and OrMathValue: the logical operators. Both operands are always evaluated
// (no short circuit), and (a and b) equals (b and a).
#pragma once

#include "common/parser/formula/operatormathvalue.h"

namespace ZELM::Common::Parser::Formula {

namespace LogicalDetail {

struct And
{
    static constexpr Expression::Operation operation = Expression::OPERATION_AND;
    static constexpr bool commutative = true;
    static bool apply(bool left, bool right) { return left && right; }
};

struct Or
{
    static constexpr Expression::Operation operation = Expression::OPERATION_OR;
    static constexpr bool commutative = true;
    static bool apply(bool left, bool right) { return left || right; }
};

} // namespace LogicalDetail

// Operands are Boolean nodes. Either may be null only while the disjunction tools take a
// node apart; the destructor skips null.
class AndMathValue final : public BinaryMathValue<bool, bool, bool, LogicalDetail::And, AndMathValue>
{
public:
    // Takes ownership of both operands.
    AndMathValue(TypedMathValue<bool>* left, TypedMathValue<bool>* right)
        : BinaryMathValue<bool, bool, bool, LogicalDetail::And, AndMathValue>(left, right)
    {
    }
};

class OrMathValue final : public BinaryMathValue<bool, bool, bool, LogicalDetail::Or, OrMathValue>
{
public:
    // Takes ownership of both operands.
    OrMathValue(TypedMathValue<bool>* left, TypedMathValue<bool>* right)
        : BinaryMathValue<bool, bool, bool, LogicalDetail::Or, OrMathValue>(left, right)
    {
    }
};

} // namespace ZELM::Common::Parser::Formula
