// The untyped nodes, which work on values of any registered datatype through its datatype
// object: constants, arithmetic and comparisons, and the logical negation.
#pragma once

#include "common/export.h"
#include "common/parser/formula/directmathvalue.h"
#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Reflection::Datatype {
class DatatypeBase;
}

namespace ZELM::Common::Parser::Formula {

// A constant of any registered datatype. The value lives on the node's allocator.
class ZELM_COMMON_API UntypedAtomicMathValue final : public MathValue
{
public:
    // Takes ownership of value, a value of datatype id in a block of the allocator this node
    // is created on. An unregistered id or a null value throws an ArgumentException (which
    // createMathValue turns into null); value then stays the caller's.
    UntypedAtomicMathValue(void* value, DatatypeID id);
    ~UntypedAtomicMathValue() override;

    DatatypeID getDatatypeID() const override { return mDatatypeID; }
    // Assigns the value to out, a constructed value of the datatype.
    void getValue(void* out, VariableAccessor* accessor) override;
    MathValue* clone() const override;
    // Equal when the other is a constant of the same datatype and the datatype's equality
    // holds; never for a datatype without one.
    bool isEqual(const MathValue* other) const override;
    unsigned int getMathValueTypeID() const override;

    const void* getConstantValue() const { return mValue; }

private:
    const Reflection::Datatype::DatatypeBase* mDatatype;
    DatatypeID mDatatypeID;
    void* mValue;
};

// The state shared by the untyped arithmetic and comparison nodes: the operand datatype, the
// two owned operands and two scratch values of the operand datatype that evaluation writes.
class ZELM_COMMON_API UntypedOperands
{
public:
    // Throws an ArgumentException for an unregistered datatype, the out-of-memory exception
    // when a scratch value cannot be had; the operands stay the caller's then.
    UntypedOperands(DatatypeID operandType, MathValue* left, MathValue* right);
    ~UntypedOperands();
    UntypedOperands(const UntypedOperands&) = delete;
    UntypedOperands& operator=(const UntypedOperands&) = delete;

    const Reflection::Datatype::DatatypeBase* getOperandDatatype() const { return mDatatype; }
    MathValue* getLeftOperand() const { return mLeftOperand; }
    MathValue* getRightOperand() const { return mRightOperand; }

protected:
    bool operandsConstant() const { return mLeftOperand->isConstant() && mRightOperand->isConstant(); }
    void evaluateOperands(VariableAccessor* accessor);
    bool sameOperands(const UntypedOperands& other) const;
    bool swappedOperands(const UntypedOperands& other) const;

    const Reflection::Datatype::DatatypeBase* mDatatype;
    MathValue* mLeftOperand;
    MathValue* mRightOperand;
    void* mLeftValue = nullptr;
    void* mRightValue = nullptr;
};

// Arithmetic whose result has the operand datatype. Operation type 100 (none).
class ZELM_COMMON_API UntypedOperatorMathValue : public MathValue, public UntypedOperands
{
public:
    UntypedOperatorMathValue(DatatypeID operandType, MathValue* left, MathValue* right);
    ~UntypedOperatorMathValue() override;

    DatatypeID getDatatypeID() const override;
    bool isConstant() const override { return operandsConstant(); }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override;
    // Both operands constant: a new UntypedAtomicMathValue holding the result; otherwise null
    // (the operands are not merged).
    MathValue* merge() override;
    void replaceVariableAccessID(unsigned int from, unsigned int to) override;
    DatatypeID getLeftDatatypeID() const override;
    DatatypeID getRightDatatypeID() const override;
    // out holds a constructed value of the operand datatype; an operator the datatype refuses
    // leaves it as it was.
    void getValue(void* out, VariableAccessor* accessor) override;

protected:
    virtual void apply(void* out) const = 0;
    template <typename Node> MathValue* cloneAs() const;
};

// Comparison of operands of any datatype, with a bool result.
class ZELM_COMMON_API UntypedComparisionMathValue : public TypedMathValue<bool>, public UntypedOperands
{
public:
    UntypedComparisionMathValue(DatatypeID operandType, MathValue* left, MathValue* right);
    ~UntypedComparisionMathValue() override;

    DatatypeID getDatatypeID() const override;
    bool isConstant() const override { return operandsConstant(); }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override;
    // Both operands constant: a new AtomicMathValue<bool>; otherwise null.
    MathValue* merge() override;
    void replaceVariableAccessID(unsigned int from, unsigned int to) override;
    DatatypeID getLeftDatatypeID() const override;
    DatatypeID getRightDatatypeID() const override;
    // out is false when the datatype refuses the comparison.
    void getValue(void* out, VariableAccessor* accessor) override;
    void getValue(bool& out, VariableAccessor* accessor) override;
    // Same class, same operand datatype object, operands equal by position.
    bool isEqual(const MathValue* other) const override;

protected:
    virtual void apply(bool& out) const = 0;
    template <typename Node> MathValue* cloneAs() const;
};

#define Z_FORMULA_UNTYPED_ARITHMETIC(CLASS)                                                                            \
    class ZELM_COMMON_API CLASS final : public UntypedOperatorMathValue                                                \
    {                                                                                                                  \
    public:                                                                                                            \
        using UntypedOperatorMathValue::UntypedOperatorMathValue;                                                      \
        MathValue* clone() const override;                                                                             \
        bool isEqual(const MathValue* other) const override;                                                           \
        unsigned int getMathValueTypeID() const override;                                                              \
                                                                                                                       \
    protected:                                                                                                         \
        void apply(void* out) const override;                                                                          \
    };

// a + b equals b + a, and a * b equals b * a; subtraction and division compare by position.
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedAdditionMathValue)
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedSubstractionMathValue)
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedMultiplicationMathValue)
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedDivisionMathValue)

#undef Z_FORMULA_UNTYPED_ARITHMETIC

#define Z_FORMULA_UNTYPED_COMPARISON(CLASS)                                                                            \
    class ZELM_COMMON_API CLASS final : public UntypedComparisionMathValue                                             \
    {                                                                                                                  \
    public:                                                                                                            \
        using UntypedComparisionMathValue::UntypedComparisionMathValue;                                                \
        Expression::Operation getOperationType() const override;                                                       \
        MathValue* clone() const override;                                                                             \
        unsigned int getMathValueTypeID() const override;                                                              \
                                                                                                                       \
    protected:                                                                                                         \
        void apply(bool& out) const override;                                                                          \
    };

Z_FORMULA_UNTYPED_COMPARISON(UntypedSmallerMathValue)
Z_FORMULA_UNTYPED_COMPARISON(UntypedSmallerEqualMathValue)
Z_FORMULA_UNTYPED_COMPARISON(UntypedEqualMathValue)
Z_FORMULA_UNTYPED_COMPARISON(UntypedGreaterEqualMathValue)
Z_FORMULA_UNTYPED_COMPARISON(UntypedGreaterMathValue)
Z_FORMULA_UNTYPED_COMPARISON(UntypedUnequalMathValue)

#undef Z_FORMULA_UNTYPED_COMPARISON

// The logical not of a Boolean node. Never folded, not even over a constant child.
class ZELM_COMMON_API NegatedMathValue final : public DirectMathValue<bool>
{
public:
    // Takes ownership of child.
    explicit NegatedMathValue(TypedMathValue<bool>* child) : DirectMathValue<bool>(&choose), mChild(child) {}
    ~NegatedMathValue() override;

    DatatypeID getDatatypeID() const override;
    bool isConstant() const override { return mChild->isConstant(); }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override;
    MathValue* merge() override { return nullptr; }
    // Passed on to the child, as every node with operands does.
    void replaceVariableAccessID(unsigned int from, unsigned int to) override;
    void getValue(void* out, VariableAccessor* accessor) override { *static_cast<bool*>(out) = evaluate(accessor); }
    void getValue(bool& out, VariableAccessor* accessor) override { out = evaluate(accessor); }
    MathValue* clone() const override;
    bool isEqual(const MathValue* other) const override;
    unsigned int getMathValueTypeID() const override;

    TypedMathValue<bool>* getChild() const { return mChild; }

private:
    static bool choose(DirectMathValue<bool>* node, VariableAccessor* accessor);
    template <DirectDetail::OperandKind Kind> static bool run(DirectMathValue<bool>* node, VariableAccessor* accessor);

    TypedMathValue<bool>* mChild;
};

} // namespace ZELM::Common::Parser::Formula
