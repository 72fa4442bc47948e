// The untyped nodes: values move as blocks that the datatype object creates, combines and
// destroys.
#include "common/parser/formula/untypedmathvalue.h"

#include "common/debug/exceptions.h"
#include "common/parser/formula/atomicmathvalue.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Parser::Formula {

using Reflection::Datatype::DatatypeBase;

namespace {

// Null when there is no datatype manager at all as well as when the manager answers null for the
// id, so callers check one result for both cases.
const DatatypeBase* lookUpDatatype(DatatypeID id)
{
    const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
    return manager ? manager->getDatatype(id) : nullptr;
}

// Throws instead of answering null. The constructors below call it in their initialiser lists, so
// a node that exists has a non-null mDatatype and its methods use it unchecked.
const DatatypeBase* requireDatatype(DatatypeID id)
{
    const DatatypeBase* datatype = lookUpDatatype(id);
    if (!datatype)
        Exceptions::throwException<Exceptions::ArgumentException>(
            BasicString<char>("formula node of an unregistered datatype: ") + BasicString<char>(id.getValue()),
            BasicString<char>("id"));
    return datatype;
}

} // namespace

// --- UntypedAtomicMathValue

UntypedAtomicMathValue::UntypedAtomicMathValue(void* value, DatatypeID id)
    : mDatatype(requireDatatype(id)), mDatatypeID(id), mValue(value)
{
    // Takes over the value once construction succeeds. When either check throws, the destructor
    // does not run, so the value is not destroyed here and remains the caller's to free.
    if (!value)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            BasicString<char>("formula constant without a value"), BasicString<char>("value"));
}

UntypedAtomicMathValue::~UntypedAtomicMathValue()
{
    // The value lives on this node's allocator, whoever made it.
    mDatatype->destroyValue(mValue, mAllocator);
}

// Copies the constant into the caller's block: assignValue takes the source first and the
// destination second. The accessor goes unnamed because a constant reads no variable, which is why
// merge() can evaluate constants with a null one.
void UntypedAtomicMathValue::getValue(void* out, VariableAccessor*)
{
    mDatatype->assignValue(mValue, out);
}

MathValue* UntypedAtomicMathValue::clone() const
{
    // Looks the datatype up again by its id rather than going through mDatatype, so a datatype
    // that is no longer registered gives a null clone instead of a call on its object.
    const DatatypeBase* datatype = lookUpDatatype(mDatatypeID);
    if (!datatype)
        return nullptr;
    // The copy must come from mAllocator, the same one the new node is created on, because that
    // node's destructor returns the value to its own allocator.
    void* copy = datatype->createValue(mValue, mAllocator);
    if (!copy)
        return nullptr;
    MathValue* node = createMathValue<UntypedAtomicMathValue>(mAllocator, copy, mDatatypeID);
    // No node means no owner for the copied value, so it is destroyed here. Once the node exists,
    // its destructor does this.
    if (!node)
        datatype->destroyValue(copy, mAllocator);
    return node;
}

bool UntypedAtomicMathValue::isEqual(const MathValue* other) const
{
    // The matching type identifier makes the cast below valid, and the matching datatype
    // identifier guarantees that both blocks hold the same kind of value before they are compared.
    if (other->getMathValueTypeID() != getMathValueTypeID() || other->getDatatypeID() != mDatatypeID)
        return false;
    // Without an equality operation nothing can be proved equal: such a constant answers false
    // even when it is compared with itself.
    if (!mDatatype->hasEqual())
        return false;
    // A datatype whose equality writes nothing (the basic ones) leaves it false.
    bool equal = false;
    mDatatype->callEqual(&equal, mValue, static_cast<const UntypedAtomicMathValue*>(other)->mValue);
    return equal;
}

unsigned int UntypedAtomicMathValue::getMathValueTypeID() const
{
    return mathValueTypeIDOf<UntypedAtomicMathValue>();
}

// --- UntypedOperands

UntypedOperands::UntypedOperands(DatatypeID operandType, MathValue* left, MathValue* right)
    : mDatatype(requireDatatype(operandType)), mLeftOperand(left), mRightOperand(right)
{
    // One block per operand, reused by each evaluation. They come from createValue() without an
    // allocator, so they are destroyed without one too, unlike the value of a constant.
    mLeftValue = mDatatype->createValue();
    mRightValue = mLeftValue ? mDatatype->createValue() : nullptr;
    // The right block is only tried when the left one succeeded, so this single test covers both
    // failures. Throwing here skips the destructor: the left block has to be freed by hand, and
    // the two operand nodes are not deleted.
    if (!mRightValue) {
        mDatatype->destroyValue(mLeftValue);
        Memory::throwOutOfMemory();
    }
}

// Owns both the two value blocks and the two operand nodes. The blocks go first, through the
// datatype that made them; then each operand deletes its own subtree.
UntypedOperands::~UntypedOperands()
{
    mDatatype->destroyValue(mLeftValue);
    mDatatype->destroyValue(mRightValue);
    delete mLeftOperand;
    delete mRightOperand;
}

// Fills the two blocks that apply() reads. Each operand writes straight into a block of mDatatype,
// so both must yield values of that datatype. The blocks belong to the node and are overwritten by
// each evaluation, so two evaluations of one node must not overlap.
void UntypedOperands::evaluateOperands(VariableAccessor* accessor)
{
    mLeftOperand->getValue(mLeftValue, accessor);
    mRightOperand->getValue(mRightValue, accessor);
}

// Compares position by position: a, b matches a, b but not b, a. The comparison goes down both
// subtrees through the virtual isEqual.
bool UntypedOperands::sameOperands(const UntypedOperands& other) const
{
    return mLeftOperand->isEqual(other.mLeftOperand) && mRightOperand->isEqual(other.mRightOperand);
}

// Compares crosswise, so a, b matches b, a. It only means equality for operators whose operands
// may change places, which the caller has to decide.
bool UntypedOperands::swappedOperands(const UntypedOperands& other) const
{
    return mLeftOperand->isEqual(other.mRightOperand) && mRightOperand->isEqual(other.mLeftOperand);
}

// Clones of both operands, the right one first; false (nothing left behind) when one fails.
static bool cloneOperands(const UntypedOperands& node, MathValue*& left, MathValue*& right)
{
    right = node.getRightOperand()->clone();
    left = right ? node.getLeftOperand()->clone() : nullptr;
    if (left)
        return true;
    // Reached with right null when the right clone failed, where delete does nothing, or with a
    // right clone whose left partner failed. Both outputs are null on leaving.
    delete right;
    right = nullptr;
    return false;
}

// --- UntypedOperatorMathValue

UntypedOperatorMathValue::UntypedOperatorMathValue(DatatypeID operandType, MathValue* left, MathValue* right)
    : UntypedOperands(operandType, left, right)
{
}

UntypedOperatorMathValue::~UntypedOperatorMathValue() = default;

// Arithmetic stays within the operand datatype: the result block has the same datatype as the two
// operand blocks.
DatatypeID UntypedOperatorMathValue::getDatatypeID() const
{
    return mDatatype->getDatatypeID();
}

void UntypedOperatorMathValue::getContainingVariables(Container::Vector<unsigned int>& variables) const
{
    mLeftOperand->getContainingVariables(variables);
    mRightOperand->getContainingVariables(variables);
}

// Folds a node with constant operands into one constant, so 2 + 3 becomes a constant holding 5.
// Null means that the operands are not constant or that memory could not be had. The node itself
// and its operands are left alive in each case; replacing the node is up to the caller.
MathValue* UntypedOperatorMathValue::merge()
{
    if (!operandsConstant())
        return nullptr;
    // The result lives on this node's allocator, as the constant that takes it frees it there.
    void* result = mDatatype->createValue(mAllocator);
    if (!result)
        return nullptr;
    try {
        // Passing no accessor relies on the check above: an operand that reads a variable would
        // need one.
        getValue(result, nullptr);
    } catch (...) {
        // A value's own memory may run out while it is computed.
        mDatatype->destroyValue(result, mAllocator);
        throw;
    }
    MathValue* constant = createMathValue<UntypedAtomicMathValue>(mAllocator, result, mDatatype->getDatatypeID());
    // The constant would have taken the result over; without it the block is still owned here.
    if (!constant)
        mDatatype->destroyValue(result, mAllocator);
    return constant;
}

void UntypedOperatorMathValue::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    mLeftOperand->replaceVariableAccessID(from, to);
    mRightOperand->replaceVariableAccessID(from, to);
}

DatatypeID UntypedOperatorMathValue::getLeftDatatypeID() const
{
    return mLeftOperand->getDatatypeID();
}

DatatypeID UntypedOperatorMathValue::getRightDatatypeID() const
{
    return mRightOperand->getDatatypeID();
}

// The order matters: apply() gets no operands passed and reads only the blocks that
// evaluateOperands() has just filled. Called alone it would combine the values of an earlier
// evaluation.
void UntypedOperatorMathValue::getValue(void* out, VariableAccessor* accessor)
{
    evaluateOperands(accessor);
    apply(out);
}

// Deep copy shared by the clone() overrides, with Node as the concrete class to build. The
// datatype is handed on by id, so the constructor of the copy looks it up again and allocates
// fresh value blocks; no block is shared with the original.
template <typename Node> MathValue* UntypedOperatorMathValue::cloneAs() const
{
    MathValue* left;
    MathValue* right;
    if (!cloneOperands(*this, left, right))
        return nullptr;
    MathValue* copy = createMathValue<Node>(mAllocator, mDatatype->getDatatypeID(), left, right);
    // The clones belong to the copy only once it exists, so a failed creation leaves both to be
    // deleted here.
    if (!copy) {
        delete left;
        delete right;
    }
    return copy;
}

// Defines the overrides in which the arithmetic nodes differ. CALL is the datatype operation that
// apply() runs, and COMMUTATIVE lets isEqual also accept exchanged operands: a + b equals b + a,
// while a - b does not equal b - a. The type identifier is compared first because the cast depends
// on it.
#define Z_FORMULA_UNTYPED_ARITHMETIC(CLASS, CALL, COMMUTATIVE)                                                         \
    MathValue* CLASS::clone() const                                                                                    \
    {                                                                                                                  \
        return cloneAs<CLASS>();                                                                                       \
    }                                                                                                                  \
    bool CLASS::isEqual(const MathValue* other) const                                                                  \
    {                                                                                                                  \
        if (other->getMathValueTypeID() != getMathValueTypeID())                                                       \
            return false;                                                                                              \
        const auto& node = *static_cast<const CLASS*>(other);                                                          \
        return sameOperands(node) || (COMMUTATIVE && swappedOperands(node));                                           \
    }                                                                                                                  \
    unsigned int CLASS::getMathValueTypeID() const                                                                     \
    {                                                                                                                  \
        return mathValueTypeIDOf<CLASS>();                                                                             \
    }                                                                                                                  \
    void CLASS::apply(void* out) const                                                                                 \
    {                                                                                                                  \
        mDatatype->CALL(out, mLeftValue, mRightValue);                                                                 \
    }

Z_FORMULA_UNTYPED_ARITHMETIC(UntypedAdditionMathValue, callAddition, true)
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedSubstractionMathValue, callSubstraction, false)
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedMultiplicationMathValue, callMultiplication, true)
Z_FORMULA_UNTYPED_ARITHMETIC(UntypedDivisionMathValue, callDivision, false)

#undef Z_FORMULA_UNTYPED_ARITHMETIC

// --- UntypedComparisionMathValue

UntypedComparisionMathValue::UntypedComparisionMathValue(DatatypeID operandType, MathValue* left, MathValue* right)
    : UntypedOperands(operandType, left, right)
{
}

UntypedComparisionMathValue::~UntypedComparisionMathValue() = default;

// The result is a bool whatever is compared; the datatype of the operands has to be asked for
// through getLeftDatatypeID() and getRightDatatypeID().
DatatypeID UntypedComparisionMathValue::getDatatypeID() const
{
    return GET_DATATYPE_ID(bool);
}

void UntypedComparisionMathValue::getContainingVariables(Container::Vector<unsigned int>& variables) const
{
    mLeftOperand->getContainingVariables(variables);
    mRightOperand->getContainingVariables(variables);
}

// Folds a comparison of constants into a bool constant, so 2 < 3 becomes true. The bool is a plain
// local, so unlike the arithmetic merge() there is no block to free when creation fails. A
// comparison the datatype refuses folds to false.
MathValue* UntypedComparisionMathValue::merge()
{
    if (!operandsConstant())
        return nullptr;
    bool result = false;
    getValue(result, nullptr);
    return createMathValue<AtomicMathValue<bool>>(mAllocator, result);
}

void UntypedComparisionMathValue::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    mLeftOperand->replaceVariableAccessID(from, to);
    mRightOperand->replaceVariableAccessID(from, to);
}

DatatypeID UntypedComparisionMathValue::getLeftDatatypeID() const
{
    return mLeftOperand->getDatatypeID();
}

DatatypeID UntypedComparisionMathValue::getRightDatatypeID() const
{
    return mRightOperand->getDatatypeID();
}

// The untyped entry point: out must point to a bool, not to a block of the operand datatype.
void UntypedComparisionMathValue::getValue(void* out, VariableAccessor* accessor)
{
    getValue(*static_cast<bool*>(out), accessor);
}

void UntypedComparisionMathValue::getValue(bool& out, VariableAccessor* accessor)
{
    evaluateOperands(accessor);
    // A datatype that refuses the comparison writes nothing: the answer is then false.
    bool result = false;
    apply(result);
    // Written last, so an exception thrown while the operands are evaluated leaves the caller's
    // variable unchanged.
    out = result;
}

// Each comparison class has its own type identifier, so a match means the same operator and the
// cast to the common base is enough. Operands are compared in order only: a == b and b == a count
// as different nodes, as do a < b and b > a.
bool UntypedComparisionMathValue::isEqual(const MathValue* other) const
{
    if (other->getMathValueTypeID() != getMathValueTypeID())
        return false;
    const auto& node = *static_cast<const UntypedComparisionMathValue*>(other);
    return node.mDatatype == mDatatype && sameOperands(node);
}

template <typename Node> MathValue* UntypedComparisionMathValue::cloneAs() const
{
    MathValue* left;
    MathValue* right;
    if (!cloneOperands(*this, left, right))
        return nullptr;
    MathValue* copy = createMathValue<Node>(mAllocator, mDatatype->getDatatypeID(), left, right);
    if (!copy) {
        delete left;
        delete right;
    }
    return copy;
}

// Defines the overrides in which the comparison nodes differ. apply() passes the address of the
// bool that getValue() preset to false, so CALL has to treat its output as a bool whatever
// datatype it compares.
#define Z_FORMULA_UNTYPED_COMPARISON(CLASS, CALL, OPERATION)                                                           \
    Expression::Operation CLASS::getOperationType() const                                                              \
    {                                                                                                                  \
        return Expression::OPERATION;                                                                                  \
    }                                                                                                                  \
    MathValue* CLASS::clone() const                                                                                    \
    {                                                                                                                  \
        return cloneAs<CLASS>();                                                                                       \
    }                                                                                                                  \
    unsigned int CLASS::getMathValueTypeID() const                                                                     \
    {                                                                                                                  \
        return mathValueTypeIDOf<CLASS>();                                                                             \
    }                                                                                                                  \
    void CLASS::apply(bool& out) const                                                                                 \
    {                                                                                                                  \
        mDatatype->CALL(&out, mLeftValue, mRightValue);                                                                \
    }

Z_FORMULA_UNTYPED_COMPARISON(UntypedSmallerMathValue, callSmaller, OPERATION_SMALLER)
Z_FORMULA_UNTYPED_COMPARISON(UntypedSmallerEqualMathValue, callSmallerEqual, OPERATION_SMALLEREQUAL)
Z_FORMULA_UNTYPED_COMPARISON(UntypedEqualMathValue, callEqual, OPERATION_EQUAL)
Z_FORMULA_UNTYPED_COMPARISON(UntypedGreaterEqualMathValue, callGreaterEqual, OPERATION_GREATEREQUAL)
Z_FORMULA_UNTYPED_COMPARISON(UntypedGreaterMathValue, callGreater, OPERATION_GREATER)
Z_FORMULA_UNTYPED_COMPARISON(UntypedUnequalMathValue, callUnequal, OPERATION_UNEQUAL)

#undef Z_FORMULA_UNTYPED_COMPARISON

// --- NegatedMathValue

NegatedMathValue::~NegatedMathValue()
{
    // The child is owned, so deleting the negation deletes the whole subtree below it.
    delete mChild;
}

DatatypeID NegatedMathValue::getDatatypeID() const
{
    return GET_DATATYPE_ID(bool);
}

void NegatedMathValue::getContainingVariables(Container::Vector<unsigned int>& variables) const
{
    mChild->getContainingVariables(variables);
}

void NegatedMathValue::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    mChild->replaceVariableAccessID(from, to);
}

// The evaluation for one kind of child, fixed at compile time so that the kind is not tested on
// each call. Kind must be what kindOf() answered for this child, since valueOf() relies on it.
template <DirectDetail::OperandKind Kind>
bool NegatedMathValue::run(DirectMathValue<bool>* node, VariableAccessor* accessor)
{
    TypedMathValue<bool>* child = static_cast<NegatedMathValue*>(node)->mChild;
    if constexpr (Kind == DirectDetail::OTHER) {
        // Through the child's typed getValue, into a false.
        bool value = false;
        child->getValue(value, accessor);
        return !value;
    } else {
        return !DirectDetail::valueOf<bool, Kind>(child, accessor);
    }
}

// Picks the run() variant that fits the child, passes it to chosen() and then calls it at once, so
// the call that makes the choice also returns a proper result. The choice holds only while mChild
// remains of the same kind.
bool NegatedMathValue::choose(DirectMathValue<bool>* node, VariableAccessor* accessor)
{
    auto* self = static_cast<NegatedMathValue*>(node);
    const DirectDetail::OperandKind kind = DirectDetail::kindOf<bool>(self->mChild);
    const Evaluation evaluation = kind == DirectDetail::CONSTANT ? &run<DirectDetail::CONSTANT>
                                  : kind == DirectDetail::DIRECT ? &run<DirectDetail::DIRECT>
                                                                 : &run<DirectDetail::OTHER>;
    self->chosen(evaluation);
    return evaluation(node, accessor);
}

MathValue* NegatedMathValue::clone() const
{
    // clone() answers a plain MathValue, and the cast relies on the clone of a bool node being a
    // bool node again.
    auto* child = static_cast<TypedMathValue<bool>*>(mChild->clone());
    if (!child)
        return nullptr;
    MathValue* copy = createMathValue<NegatedMathValue>(mAllocator, child);
    if (!copy)
        delete child;
    return copy;
}

// Purely structural: two negations are equal when their children are. A negated a < b is not
// recognised as a >= b, because the type identifiers differ.
bool NegatedMathValue::isEqual(const MathValue* other) const
{
    if (other->getMathValueTypeID() != getMathValueTypeID())
        return false;
    return mChild->isEqual(static_cast<const NegatedMathValue*>(other)->mChild);
}

unsigned int NegatedMathValue::getMathValueTypeID() const
{
    return mathValueTypeIDOf<NegatedMathValue>();
}

} // namespace ZELM::Common::Parser::Formula
