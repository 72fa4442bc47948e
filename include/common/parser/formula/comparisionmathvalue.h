// The typed comparison nodes: the orderings over unsigned int, int, long long and float, and
// equality and inequality over those and bool. Float comparisons follow IEEE: with a NaN only
// inequality is true.
#pragma once

#include "common/parser/formula/operatormathvalue.h"

namespace ZELM::Common::Parser::Formula {

namespace ComparisionDetail {

// Both operands reach apply as the same T, so RELATION never mixes signed and unsigned: -1 < 1 is
// true for int, while the same bits as unsigned int, 4294967295 < 1, give false. OPERATION must be
// an enumerator of Expression.
#define Z_FORMULA_COMPARISON(NAME, OPERATION, RELATION)                                                                \
    template <typename T> struct NAME                                                                                  \
    {                                                                                                                  \
        static constexpr Expression::Operation operation = Expression::OPERATION;                                      \
        static constexpr bool commutative = false;                                                                     \
        static bool apply(T left, T right) { return left RELATION right; }                                             \
    };

// Nothing checks that name, enumerator and operator agree, so a mismatched row would still compile
// and label the node with one operation while apply computes another. No row may be replaced by
// negating its opposite: with a NaN operand both < and >= are false.
Z_FORMULA_COMPARISON(Smaller, OPERATION_SMALLER, <)
Z_FORMULA_COMPARISON(SmallerEqual, OPERATION_SMALLEREQUAL, <=)
Z_FORMULA_COMPARISON(Equal, OPERATION_EQUAL, ==)
Z_FORMULA_COMPARISON(GreaterEqual, OPERATION_GREATEREQUAL, >=)
Z_FORMULA_COMPARISON(Greater, OPERATION_GREATER, >)
Z_FORMULA_COMPARISON(Unequal, OPERATION_UNEQUAL, !=)

#undef Z_FORMULA_COMPARISON

} // namespace ComparisionDetail

// The result type is bool while apply still takes T, unlike the arithmetic nodes, which pass T for
// both. The class passes itself as the last base argument and inherits its constructors, so
// construction is wholly the base's.
#define Z_FORMULA_COMPARISON_CLASS(CLASS, OP)                                                                          \
    template <typename T, typename U>                                                                                  \
    class CLASS final : public BinaryMathValue<bool, T, U, ComparisionDetail::OP<T>, CLASS<T, U>>                      \
    {                                                                                                                  \
    public:                                                                                                            \
        using BinaryMathValue<bool, T, U, ComparisionDetail::OP<T>, CLASS<T, U>>::BinaryMathValue;                     \
    };

// OP is looked up in ComparisionDetail, so the operator structs must be defined before these rows.
Z_FORMULA_COMPARISON_CLASS(SmallerMathValue, Smaller)
Z_FORMULA_COMPARISON_CLASS(SmallerEqualMathValue, SmallerEqual)
Z_FORMULA_COMPARISON_CLASS(EqualMathValue, Equal)
Z_FORMULA_COMPARISON_CLASS(GreaterEqualMathValue, GreaterEqual)
Z_FORMULA_COMPARISON_CLASS(GreaterMathValue, Greater)
Z_FORMULA_COMPARISON_CLASS(UnequalMathValue, Unequal)

#undef Z_FORMULA_COMPARISON_CLASS

} // namespace ZELM::Common::Parser::Formula
