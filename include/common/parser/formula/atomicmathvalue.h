// AtomicMathValue<T>: the constant leaf of a formula tree, for bool, unsigned int, int,
// long long, float and BasicString<char>.
#pragma once

#include "common/debug/assert.h"
#include "common/parser/formula/mathvalue.h"
#include "common/string.h"

namespace ZELM::Common::Parser::Formula {

template <typename T> class AtomicMathValue final : public TypedMathValue<T>
{
public:
    explicit AtomicMathValue(const T& value) : mValue(value) {}
    // Holds the value of node, evaluated once without an accessor. A node that is not
    // constant is reported and the constant holds T's zero value.
    explicit AtomicMathValue(TypedMathValue<T>* node) : mValue(fromNode(node)) {}

    DatatypeID getDatatypeID() const override { return formulaDatatypeID<T>(); }
    MathValue* merge() override { return nullptr; }

    void getValue(void* out, VariableAccessor*) override { *static_cast<T*>(out) = mValue; }
    void getValue(T& out, VariableAccessor*) override { out = mValue; }

    MathValue* clone() const override { return createMathValue<AtomicMathValue>(this->mAllocator, mValue); }
    // Values compare by the kind's own equality: float by IEEE (NaN equals nothing, +0 equals
    // -0), strings by their characters.
    bool isEqual(const MathValue* other) const override
    {
        if (other->getMathValueTypeID() != getMathValueTypeID())
            return false;
        return static_cast<const AtomicMathValue*>(other)->mValue == mValue;
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<AtomicMathValue>(); }

    const T& getConstantValue() const { return mValue; }

private:
    static T fromNode(TypedMathValue<T>* node)
    {
        T value{};
        if (!node || !node->isConstant()) {
            Z_REPORT("cannot init atomic value with non static value");
            return value;
        }
        node->getValue(value, nullptr);
        return value;
    }

    T mValue;
};

} // namespace ZELM::Common::Parser::Formula
