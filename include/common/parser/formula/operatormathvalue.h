// OperatorMathValue<R, A, B>: the typed node with two owned operands (arithmetic, comparison
// and logical nodes), with the constant folding they share, and BinaryMathValue, which adds
// an operator's evaluation, copy and comparison.
#pragma once

#include <type_traits>

#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Parser::Formula {

// Operands are held as MathValue: each writes a value of A (left) or B (right) through the
// untyped getValue, or, where the parser pairs Integer32 with UnsignedInteger32, the 32 bits
// of the other integer kind, which this node then reads as its own.
template <typename R, typename A, typename B> class OperatorMathValue : public TypedMathValue<R>
{
public:
    // Takes ownership of both operands.
    OperatorMathValue(MathValue* left, MathValue* right) : mLeftOperand(left), mRightOperand(right) {}
    ~OperatorMathValue() override
    {
        delete mLeftOperand;
        delete mRightOperand;
    }

    DatatypeID getDatatypeID() const override { return formulaDatatypeID<R>(); }
    bool isConstant() const override { return mLeftOperand->isConstant() && mRightOperand->isConstant(); }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override
    {
        mLeftOperand->getContainingVariables(variables);
        mRightOperand->getContainingVariables(variables);
    }
    // A constant node folds whole into an AtomicMathValue<R>; otherwise each operand is merged
    // and replaced by what it gives.
    MathValue* merge() override
    {
        if (mLeftOperand->isConstant() && mRightOperand->isConstant())
            return createMathValue<AtomicMathValue<R>>(this->mAllocator, static_cast<TypedMathValue<R>*>(this));
        MathValue* left = mLeftOperand->merge();
        MathValue* right = mRightOperand->merge();
        if (left) {
            delete mLeftOperand;
            mLeftOperand = left;
        }
        if (right) {
            delete mRightOperand;
            mRightOperand = right;
        }
        return nullptr;
    }
    void replaceVariableAccessID(unsigned int from, unsigned int to) override
    {
        mLeftOperand->replaceVariableAccessID(from, to);
        mRightOperand->replaceVariableAccessID(from, to);
    }
    DatatypeID getLeftDatatypeID() const override { return formulaDatatypeID<A>(); }
    DatatypeID getRightDatatypeID() const override { return formulaDatatypeID<B>(); }

    MathValue* getLeftOperand() const { return mLeftOperand; }
    MathValue* getRightOperand() const { return mRightOperand; }
    // Hands both operands over to the caller; the node then holds none and may only be deleted.
    void releaseOperands()
    {
        mLeftOperand = nullptr;
        mRightOperand = nullptr;
    }
    void setLeftOperand(MathValue* left) { mLeftOperand = left; }
    void setRightOperand(MathValue* right) { mRightOperand = right; }

protected:
    MathValue* mLeftOperand;
    MathValue* mRightOperand;
};

// An operator node of class Self applying Op: Op::apply(left, right) gives the result,
// Op::operation the operation type, and Op::commutative whether isEqual also accepts the
// operands swapped.
template <typename R, typename A, typename B, typename Op, typename Self>
class BinaryMathValue : public OperatorMathValue<R, A, B>
{
public:
    using OperatorMathValue<R, A, B>::OperatorMathValue;

    Expression::Operation getOperationType() const override { return Op::operation; }

    // Both operands are evaluated, the left one first.
    void getValue(void* out, VariableAccessor* accessor) override { evaluate(*static_cast<R*>(out), accessor); }
    void getValue(R& out, VariableAccessor* accessor) override { evaluate(out, accessor); }

    // Over clones of the operands (the right one first); null when any allocation fails.
    MathValue* clone() const override
    {
        MathValue* right = this->mRightOperand->clone();
        MathValue* left = right ? this->mLeftOperand->clone() : nullptr;
        Self* copy = nullptr;
        if (left) {
            // A clone is of its original's class, so a typed operand's clone is typed too.
            if constexpr (std::is_constructible_v<Self, MathValue*, MathValue*>)
                copy = createMathValue<Self>(this->mAllocator, left, right);
            else
                copy = createMathValue<Self>(this->mAllocator, static_cast<TypedMathValue<A>*>(left),
                                             static_cast<TypedMathValue<B>*>(right));
        }
        if (!copy) {
            delete left;
            delete right;
        }
        return copy;
    }
    bool isEqual(const MathValue* other) const override
    {
        if (other->getMathValueTypeID() != getMathValueTypeID())
            return false;
        const auto* node = static_cast<const BinaryMathValue*>(other);
        if (this->mLeftOperand->isEqual(node->mLeftOperand) && this->mRightOperand->isEqual(node->mRightOperand))
            return true;
        if constexpr (Op::commutative)
            return this->mLeftOperand->isEqual(node->mRightOperand) && this->mRightOperand->isEqual(node->mLeftOperand);
        return false;
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<Self>(); }

private:
    void evaluate(R& out, VariableAccessor* accessor)
    {
        A left{};
        B right{};
        this->mLeftOperand->getValue(static_cast<void*>(&left), accessor);
        this->mRightOperand->getValue(static_cast<void*>(&right), accessor);
        out = Op::apply(left, right);
    }
};

} // namespace ZELM::Common::Parser::Formula
