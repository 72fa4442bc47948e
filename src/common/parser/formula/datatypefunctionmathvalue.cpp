// The member-function call nodes: the receiver value and the arguments are written in place,
// then the receiver datatype runs the call.
#include "common/parser/formula/datatypefunctionmathvalue.h"

#include "common/debug/exceptions.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Parser::Formula {

using Reflection::Datatype::DatatypeBase;
using Reflection::Function::FunctionID;

namespace {

// Runs from the constructor's initializer list, before the call owns anything, so a throw leaves
// the receiver and the arguments with the caller. A null receiver is looked up under a default
// DatatypeID instead of being dereferenced, and a missing manager ends in the same exception as an
// unregistered type.
const DatatypeBase* requireReceiverDatatype(const MathValue* receiver)
{
    const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
    const DatatypeID id = receiver ? receiver->getDatatypeID() : DatatypeID();
    const DatatypeBase* datatype = manager ? manager->getDatatype(id) : nullptr;
    if (!datatype)
        Exceptions::throwException<Exceptions::ArgumentException>(
            BasicString<char>("member function call on a receiver of an unregistered datatype: ") +
                BasicString<char>(id.getValue()),
            BasicString<char>("receiver"));
    return datatype;
}

} // namespace

// --- MemberFunctionCall

MemberFunctionCall::MemberFunctionCall(FunctionID function, MathValue* receiver,
                                       const Container::Vector<DatatypeID>& argumentSignature,
                                       const Container::Vector<MathValue*>& arguments,
                                       const SharedPtr<Memory::Allocator>& allocator)
    : mFunction(function), mReceiver(nullptr), mReceiverDatatype(requireReceiverDatatype(receiver)),
      mReceiverRegistrar(mReceiverDatatype->getMemberFunctionRegistrar()), mArgumentList(argumentSignature, allocator)
{
    // A reference receiver gets no value storage of its own; any other receiver needs one, created
    // by its datatype. The destructor tests the same flag to decide whether there is a value to
    // destroy.
    mReferenceReceiver = receiver->isReferenceValue();
    if (!mReferenceReceiver) {
        mReceiverValue = mReceiverDatatype->createValue();
        if (!mReceiverValue)
            Memory::throwOutOfMemory();
    }
    // Nothing can fail from here on: ownership passes only now.
    mReceiver = receiver;
    for (std::size_t i = 0; i < arguments.size() && i < Z_FORMULA_MAX_CALL_ARGUMENTS; ++i)
        mArguments[mArgumentCount++] = arguments[i];
}

// Takes over only the parts shared by both calls. The receiver, its value and the arguments stay
// unset because cloning them can fail, and cloneInto can report that with false where a
// constructor could not.
MemberFunctionCall::MemberFunctionCall(const MemberFunctionCall& source, CloneTag)
    : mFunction(source.mFunction), mReceiver(nullptr), mReceiverDatatype(source.mReceiverDatatype),
      mReceiverRegistrar(source.mReceiverRegistrar), mArgumentList(source.mArgumentList)
{
}

MemberFunctionCall::~MemberFunctionCall()
{
    for (unsigned int i = 0; i < mArgumentCount; ++i)
        delete mArguments[i];
    // The value has to go back to the datatype that created it, and only when this call made one.
    if (!mReferenceReceiver)
        mReceiverDatatype->destroyValue(mReceiverValue);
    delete mReceiver;
}

// Fills a call made by the CloneTag constructor. It stops at the first failure and leaves the copy
// partly filled, so the caller must delete that copy; its destructor then frees what was attached
// so far.
bool MemberFunctionCall::cloneInto(MemberFunctionCall& copy) const
{
    // The copy's own list may have been refused for lack of memory: it could call nothing.
    if (!copy.mArgumentList.isValid())
        return false;
    copy.mReceiver = mReceiver->clone();
    if (!copy.mReceiver)
        return false;
    // Asked of the cloned receiver and not copied from this call, since the flag has to match the
    // node that the copy holds.
    copy.mReferenceReceiver = copy.mReceiver->isReferenceValue();
    if (!copy.mReferenceReceiver) {
        // A reference receiver's address is no value of this call's to copy.
        copy.mReceiverValue =
            mReferenceReceiver ? mReceiverDatatype->createValue() : mReceiverDatatype->createValue(mReceiverValue);
        if (!copy.mReceiverValue)
            return false;
    }
    for (unsigned int i = 0; i < mArgumentCount; ++i) {
        MathValue* argument = mArguments[i]->clone();
        if (!argument)
            return false;
        // The count grows with each stored clone. If the third of three clones fails, the count
        // stands at 2 and the destructor deletes exactly those two.
        copy.mArguments[copy.mArgumentCount++] = argument;
    }
    return true;
}

bool MemberFunctionCall::isEqual(const MemberFunctionCall& other) const
{
    if (mFunction != other.mFunction || mArgumentCount != other.mArgumentCount)
        return false;
    // The counts were found equal above, so every index used here is valid in both calls.
    for (unsigned int i = 0; i < mArgumentCount; ++i)
        if (!mArguments[i]->isEqual(other.mArguments[i]))
            return false;
    return true;
}

void MemberFunctionCall::getArgumentVariables(Container::Vector<unsigned int>& variables) const
{
    for (unsigned int i = 0; i < mArgumentCount; ++i)
        mArguments[i]->getContainingVariables(variables);
}

void MemberFunctionCall::getReceiverVariables(Container::Vector<unsigned int>& variables) const
{
    mReceiver->getContainingVariables(variables);
}

void MemberFunctionCall::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    for (unsigned int i = 0; i < mArgumentCount; ++i)
        mArguments[i]->replaceVariableAccessID(from, to);
}

// --- UntypedDatatypeFunctionMathValue

UntypedDatatypeFunctionMathValue::UntypedDatatypeFunctionMathValue(
    FunctionID function, MathValue* receiver, const Container::Vector<DatatypeID>& argumentSignature,
    DatatypeID returnType, const Container::Vector<MathValue*>& arguments)
    : mReturnType(returnType), mCall(function, receiver, argumentSignature, arguments, mAllocator)
{
}

// Used by clone: the node exists after this, but its call has no receiver or arguments until
// cloneInto has succeeded.
UntypedDatatypeFunctionMathValue::UntypedDatatypeFunctionMathValue(const MemberFunctionCall& source,
                                                                   DatatypeID returnType)
    : mReturnType(returnType), mCall(source, MemberFunctionCall::CloneTag{})
{
}

void UntypedDatatypeFunctionMathValue::getContainingVariables(Container::Vector<unsigned int>& variables) const
{
    // Variables of the receiver are appended before those of the arguments.
    mCall.getReceiverVariables(variables);
    mCall.getArgumentVariables(variables);
}

void UntypedDatatypeFunctionMathValue::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    mCall.replaceVariableAccessID(from, to);
}

void UntypedDatatypeFunctionMathValue::getValue(void* out, VariableAccessor* accessor)
{
    mCall.evaluate(out, accessor);
}

// Works in two steps: an empty node is created first, then its call is filled. A failure in either
// gives null, and this node stays unchanged.
MathValue* UntypedDatatypeFunctionMathValue::clone() const
{
    UntypedDatatypeFunctionMathValue* copy =
        createMathValue<UntypedDatatypeFunctionMathValue>(mAllocator, mCall, mReturnType);
    if (copy && !mCall.cloneInto(copy->mCall)) {
        // Deleting the node also frees whatever cloneInto had already attached to its call.
        delete copy;
        return nullptr;
    }
    return copy;
}

bool UntypedDatatypeFunctionMathValue::isEqual(const MathValue* other) const
{
    // Equal type IDs are what makes the static_cast below valid, so this test has to come first.
    if (other->getMathValueTypeID() != getMathValueTypeID())
        return false;
    const auto* call = static_cast<const UntypedDatatypeFunctionMathValue*>(other);
    return call->mReturnType == mReturnType && mCall.isEqual(call->mCall);
}

unsigned int UntypedDatatypeFunctionMathValue::getMathValueTypeID() const
{
    return mathValueTypeIDOf<UntypedDatatypeFunctionMathValue>();
}

} // namespace ZELM::Common::Parser::Formula
