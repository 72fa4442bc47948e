// The nodes that call a member function of a datatype on the value of another expression, the
// receiver, through the receiver datatype's own registrar.
#pragma once

#include "common/export.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/formula/mathvalue.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/function/functionargumentlist.h"

namespace ZELM::Common::Parser::Formula {

// The part both member-call nodes share: the FunctionID in the receiver datatype's registrar,
// the owned receiver and argument nodes, the argument list laid out once for the declared
// argument types, and the receiver value. A receiver that is a reference value (asked once,
// when the call is built) is called in place at the address it hands out at each evaluation;
// any other receiver is evaluated into a value of its datatype that the call owns.
class ZELM_COMMON_API MemberFunctionCall
{
public:
    // Takes ownership of receiver and the first Z_FORMULA_MAX_CALL_ARGUMENTS arguments. Throws
    // an ArgumentException for a receiver whose datatype is not registered, and the out-of-memory
    // exception when the receiver value cannot be had; receiver and arguments stay the caller's then.
    MemberFunctionCall(Reflection::Function::FunctionID function, MathValue* receiver,
                       const Container::Vector<DatatypeID>& argumentSignature,
                       const Container::Vector<MathValue*>& arguments, const SharedPtr<Memory::Allocator>& allocator);
    ~MemberFunctionCall();
    MemberFunctionCall(const MemberFunctionCall&) = delete;
    MemberFunctionCall& operator=(const MemberFunctionCall&) = delete;

    // Gives copy (made with the clone constructor) clones of the receiver and the arguments, and
    // a receiver value of its own; false when something cannot be had (copy owns what it got).
    bool cloneInto(MemberFunctionCall& copy) const;
    // Evaluates the arguments, then the receiver, and calls the member function on the receiver
    // value: with out, the result is assigned to the constructed value there; with a null out the
    // function runs for its effect only. A reference receiver that hands out no address calls
    // nothing (out keeps its value): the receiver answers for why it has none.
    void evaluate(void* out, VariableAccessor* accessor)
    {
        // A refused list (reported when it was laid out) has no storage to write.
        if (!mArgumentList.isValid())
            return;
        const unsigned int count = mArgumentCount < mArgumentList.size() ? mArgumentCount : mArgumentList.size();
        for (unsigned int i = 0; i < count; ++i)
            mArguments[i]->getValue(mArgumentList.getValuePtrUnchecked(i), accessor);
        if (mReferenceReceiver) {
            // Refreshed every time: the variable may live elsewhere at the next evaluation.
            mReceiverValue = mReceiver->getValueReference(accessor);
            if (!mReceiverValue)
                return;
        } else {
            mReceiver->getValue(mReceiverValue, accessor);
        }
        // Straight to the registrar the datatype would pass the call to.
        if (mReceiverRegistrar) {
            if (out)
                mReceiverRegistrar->callFunction(out, mFunction, mReceiverValue, mArgumentList);
            else
                mReceiverRegistrar->callFunction(mFunction, mReceiverValue, mArgumentList);
        } else if (out) {
            mReceiverDatatype->callFunction(out, mFunction, mReceiverValue, mArgumentList);
        } else {
            mReceiverDatatype->callFunction(mFunction, mReceiverValue, mArgumentList);
        }
    }
    // Same function and argument count, arguments equal by position; receivers are not compared.
    bool isEqual(const MemberFunctionCall& other) const;
    void getArgumentVariables(Container::Vector<unsigned int>& variables) const;
    void getReceiverVariables(Container::Vector<unsigned int>& variables) const;
    // Passed to the arguments only.
    void replaceVariableAccessID(unsigned int from, unsigned int to);

    Reflection::Function::FunctionID getFunctionID() const { return mFunction; }
    MathValue* getReceiver() const { return mReceiver; }
    const Reflection::Datatype::DatatypeBase* getReceiverDatatype() const { return mReceiverDatatype; }
    unsigned int getArgumentCount() const { return mArgumentCount; }
    const Reflection::Function::FunctionArgumentList& getArgumentList() const { return mArgumentList; }
    // The argument node at index (below getArgumentCount()); null behind the last.
    MathValue* getArgument(unsigned int index) const { return index < mArgumentCount ? mArguments[index] : nullptr; }
    // The address the last evaluation called the function on (a reference receiver's variable,
    // or the call's own receiver value).
    const void* getReceiverValue() const { return mReceiverValue; }

private:
    struct CloneTag
    {
    };
    // For clone: the same function, datatype and argument types; receiver and arguments to come.
    MemberFunctionCall(const MemberFunctionCall& source, CloneTag);

    Reflection::Function::FunctionID mFunction;
    MathValue* mReceiver;
    const Reflection::Datatype::DatatypeBase* mReceiverDatatype;
    // The receiver datatype's own registrar, when it has one.
    const Reflection::Function::FunctionRegistrar* mReceiverRegistrar;
    Reflection::Function::FunctionArgumentList mArgumentList;
    MathValue* mArguments[Z_FORMULA_MAX_CALL_ARGUMENTS] = {};
    unsigned int mArgumentCount = 0;
    bool mReferenceReceiver = false;
    void* mReceiverValue = nullptr;

    friend class UntypedDatatypeFunctionMathValue;
    template <typename T> friend class DatatypeFunctionMathValue;
};

// A member-function call returning bool, unsigned int, int, long long or float. Never constant
// and never folded. Its variables are those of its arguments (not of its receiver).
template <typename T> class DatatypeFunctionMathValue final : public VariableMathValue<T>
{
public:
    DatatypeFunctionMathValue(Reflection::Function::FunctionID function, MathValue* receiver,
                              const Container::Vector<DatatypeID>& argumentSignature,
                              const Container::Vector<MathValue*>& arguments)
        : mCall(function, receiver, argumentSignature, arguments, this->mAllocator)
    {
    }

    DatatypeID getDatatypeID() const override { return formulaDatatypeID<T>(); }
    bool isConstant() const override { return false; }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override
    {
        mCall.getArgumentVariables(variables);
    }
    MathValue* merge() override { return nullptr; }
    void replaceVariableAccessID(unsigned int from, unsigned int to) override
    {
        mCall.replaceVariableAccessID(from, to);
    }
    // out may be null: the member function then runs for its effect only.
    void getValue(void* out, VariableAccessor* accessor) override { mCall.evaluate(out, accessor); }
    void getValue(T& out, VariableAccessor* accessor) override { mCall.evaluate(&out, accessor); }
    MathValue* clone() const override
    {
        DatatypeFunctionMathValue* copy = createMathValue<DatatypeFunctionMathValue>(this->mAllocator, mCall);
        if (copy && !mCall.cloneInto(copy->mCall)) {
            delete copy;
            return nullptr;
        }
        return copy;
    }
    bool isEqual(const MathValue* other) const override
    {
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               mCall.isEqual(static_cast<const DatatypeFunctionMathValue*>(other)->mCall);
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<DatatypeFunctionMathValue>(); }

    const MemberFunctionCall& getCall() const { return mCall; }

private:
    template <typename Node, typename... Args>
    friend Node* createMathValue(const SharedPtr<Memory::Allocator>& allocator, Args&&... args) noexcept;
    explicit DatatypeFunctionMathValue(const MemberFunctionCall& source) : mCall(source, MemberFunctionCall::CloneTag{})
    {
    }

    MemberFunctionCall mCall;
};

// A member-function call of any other return type: String, void, Double, vectors and the rest.
// Its variables are the receiver's, then the arguments'.
class ZELM_COMMON_API UntypedDatatypeFunctionMathValue final : public MathValue
{
public:
    UntypedDatatypeFunctionMathValue(Reflection::Function::FunctionID function, MathValue* receiver,
                                     const Container::Vector<DatatypeID>& argumentSignature, DatatypeID returnType,
                                     const Container::Vector<MathValue*>& arguments);

    // The declared return type; 0xFFFFFFFE for a member function without a result.
    DatatypeID getDatatypeID() const override { return mReturnType; }
    bool isConstant() const override { return false; }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override;
    MathValue* merge() override { return nullptr; }
    void replaceVariableAccessID(unsigned int from, unsigned int to) override;
    // out holds a constructed value of the return type, or is null (always for void).
    void getValue(void* out, VariableAccessor* accessor) override;
    MathValue* clone() const override;
    // Also compares return types.
    bool isEqual(const MathValue* other) const override;
    unsigned int getMathValueTypeID() const override;

    const MemberFunctionCall& getCall() const { return mCall; }

private:
    template <typename Node, typename... Args>
    friend Node* createMathValue(const SharedPtr<Memory::Allocator>& allocator, Args&&... args) noexcept;
    UntypedDatatypeFunctionMathValue(const MemberFunctionCall& source, DatatypeID returnType);

    DatatypeID mReturnType;
    MemberFunctionCall mCall;
};

} // namespace ZELM::Common::Parser::Formula
