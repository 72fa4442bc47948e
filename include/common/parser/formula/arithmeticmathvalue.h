// The typed arithmetic nodes over unsigned int, int, long long and float: addition,
// subtraction, multiplication and division.
#pragma once

#include <limits>
#include <type_traits>

#include "common/debug/assert.h"
#include "common/parser/formula/operatormathvalue.h"

namespace ZELM::Common::Parser::Formula {

namespace ArithmeticDetail {

// Integer results wrap modulo 2^n: signed values are computed in their unsigned type, so a
// wrap-around is defined behaviour.
template <typename T, bool = std::is_integral_v<T>> struct WrappingType
{
    using type = T;
};
template <typename T> struct WrappingType<T, true>
{
    using type = std::make_unsigned_t<T>;
};
template <typename T> using Wrapping = typename WrappingType<T>::type;

template <typename T> struct Addition
{
    static constexpr Expression::Operation operation = Expression::OPERATION_ADDITION;
    static constexpr bool commutative = false;
    static T apply(T left, T right) { return T(Wrapping<T>(left) + Wrapping<T>(right)); }
};

template <typename T> struct Substraction
{
    static constexpr Expression::Operation operation = Expression::OPERATION_SUBSTRACTION;
    static constexpr bool commutative = false;
    static T apply(T left, T right) { return T(Wrapping<T>(left) - Wrapping<T>(right)); }
};

template <typename T> struct Multiplication
{
    static constexpr Expression::Operation operation = Expression::OPERATION_MULTIPLICATION;
    static constexpr bool commutative = false;
    static T apply(T left, T right)
    {
        if constexpr (std::is_integral_v<T>) {
            // unsigned int * unsigned int stays unsigned int (no promotion to int here).
            return T(Wrapping<T>(left) * Wrapping<T>(right));
        } else {
            return left * right;
        }
    }
};

template <typename T> struct Division
{
    static constexpr Expression::Operation operation = Expression::OPERATION_DIVISION;
    static constexpr bool commutative = false;
    // Floats divide by IEEE rules. An integer divisor of 0 gives 0 and the smallest signed
    // value divided by -1 gives itself (the two's complement wrap), both reported: the
    // machine would trap on either.
    static T apply(T left, T right)
    {
        if constexpr (std::is_integral_v<T>) {
            if (right == 0) {
                Z_REPORT("integer division by zero");
                return 0;
            }
            if constexpr (std::is_signed_v<T>) {
                if (right == -1) {
                    if (left == std::numeric_limits<T>::min())
                        Z_REPORT("integer division overflow: smallest value divided by -1");
                    return T(Wrapping<T>(0) - Wrapping<T>(left));
                }
            }
        }
        return left / right;
    }
};

} // namespace ArithmeticDetail

template <typename T, typename U>
class AdditionMathValue final : public BinaryMathValue<T, T, U, ArithmeticDetail::Addition<T>, AdditionMathValue<T, U>>
{
public:
    using BinaryMathValue<T, T, U, ArithmeticDetail::Addition<T>, AdditionMathValue<T, U>>::BinaryMathValue;
};

template <typename T, typename U>
class SubstractionMathValue final
    : public BinaryMathValue<T, T, U, ArithmeticDetail::Substraction<T>, SubstractionMathValue<T, U>>
{
public:
    using BinaryMathValue<T, T, U, ArithmeticDetail::Substraction<T>, SubstractionMathValue<T, U>>::BinaryMathValue;
};

template <typename T, typename U>
class MultiplicationMathValue final
    : public BinaryMathValue<T, T, U, ArithmeticDetail::Multiplication<T>, MultiplicationMathValue<T, U>>
{
public:
    using BinaryMathValue<T, T, U, ArithmeticDetail::Multiplication<T>, MultiplicationMathValue<T, U>>::BinaryMathValue;
};

template <typename T, typename U>
class DivisionMathValue final : public BinaryMathValue<T, T, U, ArithmeticDetail::Division<T>, DivisionMathValue<T, U>>
{
public:
    using BinaryMathValue<T, T, U, ArithmeticDetail::Division<T>, DivisionMathValue<T, U>>::BinaryMathValue;
};

} // namespace ZELM::Common::Parser::Formula
