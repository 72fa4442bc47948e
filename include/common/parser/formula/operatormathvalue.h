// OperatorMathValue<R, A, B>: the typed node with two owned operands (arithmetic, comparison
// and logical nodes), with the constant folding they share, and BinaryMathValue, which adds
// an operator's evaluation, copy and comparison.
#pragma once

#include <type_traits>

#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/directmathvalue.h"
#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Parser::Formula {

// Operands are held as MathValue: each writes a value of A (left) or B (right) through the
// untyped getValue, or, where the parser pairs Integer32 with UnsignedInteger32, the 32 bits
// of the other integer kind, which this node then reads as its own.
template <typename R, typename A, typename B> class OperatorMathValue : public DirectMathValue<R>
{
public:
    // Takes ownership of both operands. choose: see DirectMathValue (none for a class that has
    // getValue only).
    OperatorMathValue(MathValue* left, MathValue* right, typename DirectMathValue<R>::Evaluation choose = nullptr)
        : DirectMathValue<R>(choose), mLeftOperand(left), mRightOperand(right)
    {
    }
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
        // The left result is in place before the right operand merges: should that throw, the
        // node holds it instead of losing it.
        if (MathValue* left = mLeftOperand->merge()) {
            delete mLeftOperand;
            mLeftOperand = left;
            this->operandsChanged();
        }
        if (MathValue* right = mRightOperand->merge()) {
            delete mRightOperand;
            mRightOperand = right;
            this->operandsChanged();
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
        this->operandsChanged();
    }
    void setLeftOperand(MathValue* left)
    {
        mLeftOperand = left;
        this->operandsChanged();
    }
    void setRightOperand(MathValue* right)
    {
        mRightOperand = right;
        this->operandsChanged();
    }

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
    // Takes ownership of both operands.
    BinaryMathValue(MathValue* left, MathValue* right) : OperatorMathValue<R, A, B>(left, right, &choose) {}

    Expression::Operation getOperationType() const override { return Op::operation; }

    // Both operands are evaluated, the left one first.
    void getValue(void* out, VariableAccessor* accessor) override { *static_cast<R*>(out) = evaluateHere(accessor); }
    void getValue(R& out, VariableAccessor* accessor) override { out = evaluateHere(accessor); }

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
    using Evaluation = typename DirectMathValue<R>::Evaluation;

    template <DirectDetail::OperandKind Left, DirectDetail::OperandKind Right>
    static R run(DirectMathValue<R>* node, VariableAccessor* accessor)
    {
        auto* self = static_cast<BinaryMathValue*>(node);
        const A left = DirectDetail::valueOf<A, Left>(self->mLeftOperand, accessor);
        const B right = DirectDetail::valueOf<B, Right>(self->mRightOperand, accessor);
        return Op::apply(left, right);
    }

    template <DirectDetail::OperandKind Left> static Evaluation runFor(DirectDetail::OperandKind right)
    {
        if (right == DirectDetail::CONSTANT)
            return &run<Left, DirectDetail::CONSTANT>;
        return right == DirectDetail::DIRECT ? &run<Left, DirectDetail::DIRECT> : &run<Left, DirectDetail::OTHER>;
    }

    // getValue is how the root of a tree is evaluated (a node below a typed node of this library
    // is called through its chosen evaluation): the operand kinds a root mostly has are run in
    // place, without that call.
    R evaluateHere(VariableAccessor* accessor)
    {
        using DirectDetail::CONSTANT;
        using DirectDetail::DIRECT;
        using DirectDetail::OTHER;
        const Evaluation evaluation = this->currentEvaluation();
        if (evaluation == &run<DIRECT, DIRECT>)
            return run<DIRECT, DIRECT>(this, accessor);
        if (evaluation == &run<OTHER, CONSTANT>)
            return run<OTHER, CONSTANT>(this, accessor);
        if (evaluation == &run<DIRECT, CONSTANT>)
            return run<DIRECT, CONSTANT>(this, accessor);
        if (evaluation == &run<OTHER, OTHER>)
            return run<OTHER, OTHER>(this, accessor);
        return evaluation(this, accessor);
    }

    static R choose(DirectMathValue<R>* node, VariableAccessor* accessor)
    {
        auto* self = static_cast<BinaryMathValue*>(node);
        const DirectDetail::OperandKind left = DirectDetail::kindOf<A>(self->mLeftOperand);
        const DirectDetail::OperandKind right = DirectDetail::kindOf<B>(self->mRightOperand);
        const Evaluation evaluation = left == DirectDetail::CONSTANT ? runFor<DirectDetail::CONSTANT>(right)
                                      : left == DirectDetail::DIRECT ? runFor<DirectDetail::DIRECT>(right)
                                                                     : runFor<DirectDetail::OTHER>(right);
        self->chosen(evaluation);
        return evaluation(node, accessor);
    }
};

} // namespace ZELM::Common::Parser::Formula
