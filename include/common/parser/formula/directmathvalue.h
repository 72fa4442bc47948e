// DirectMathValue<T>: the typed nodes of this library, which evaluate one another by plain calls
// that return the value, and the kinds of operand such a node tells apart.
#pragma once

#include <atomic>

#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Parser::Formula {

// A typed node whose parent, when it is a node of this library, takes its value as a return
// value instead of through getValue's pointer: no virtual call, no round trip through memory.
// How the node evaluates depends on what its operands are; it works that out on its first
// evaluation and again on the first one after an operand changes. The choice depends on the
// operands alone, so threads evaluating one tree at once (where its nodes allow that) agree.
template <typename T> class DirectMathValue : public TypedMathValue<T>
{
public:
    using Evaluation = T (*)(DirectMathValue* node, VariableAccessor* accessor);

    // Only for a node that evaluatesDirectly().
    T evaluate(VariableAccessor* accessor) { return currentEvaluation()(this, accessor); }
    // False for a node that has getValue only (a host's class derived from a node class).
    bool evaluatesDirectly() const { return mChoose != nullptr; }

protected:
    // choose works out the node's evaluation, keeps it with chosen() and runs it.
    explicit DirectMathValue(Evaluation choose = nullptr) : mEvaluation(choose), mChoose(choose) {}
    Evaluation currentEvaluation() const { return mEvaluation.load(std::memory_order_relaxed); }
    void chosen(Evaluation evaluation) { mEvaluation.store(evaluation, std::memory_order_relaxed); }
    // An operand was replaced: the next evaluation chooses again.
    void operandsChanged() { mEvaluation.store(mChoose, std::memory_order_relaxed); }

private:
    std::atomic<Evaluation> mEvaluation;
    const Evaluation mChoose;
};

namespace DirectDetail {

// CONSTANT: a constant of T, read in place. DIRECT: a node of this library that evaluates to T.
// OTHER: everything else (host variables, calls, untyped nodes, an operand of the other 32-bit
// integer kind), evaluated through its untyped getValue into a zero T, as every operand was.
enum OperandKind
{
    CONSTANT,
    DIRECT,
    OTHER
};

template <typename T> OperandKind kindOf(const MathValue* operand)
{
    if (dynamic_cast<const AtomicMathValue<T>*>(operand))
        return CONSTANT;
    const auto* direct = dynamic_cast<const DirectMathValue<T>*>(operand);
    return direct && direct->evaluatesDirectly() ? DIRECT : OTHER;
}

template <typename T, OperandKind Kind> T valueOf(MathValue* operand, VariableAccessor* accessor)
{
    if constexpr (Kind == CONSTANT) {
        return static_cast<const AtomicMathValue<T>*>(operand)->getConstantValue();
    } else if constexpr (Kind == DIRECT) {
        return static_cast<DirectMathValue<T>*>(operand)->evaluate(accessor);
    } else {
        T value{};
        operand->getValue(static_cast<void*>(&value), accessor);
        return value;
    }
}

} // namespace DirectDetail

} // namespace ZELM::Common::Parser::Formula
