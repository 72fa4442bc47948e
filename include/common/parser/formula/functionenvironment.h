// The function environment, which tells the formula parser which host functions exist, and the
// nodes that call them.
#pragma once

#include "common/export.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/mathvalue.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/function/functiondeclarationmanager.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Parser::Formula {

// The most arguments one formula call takes; longer argument lists are refused at parse time.
#define Z_FORMULA_MAX_CALL_ARGUMENTS 10

// Serves the parse only: the declarations find a function's FunctionID by name and argument
// types, and the optional registrar (not owned) records it as required. The registrar that runs
// a call at evaluation comes from the VariableAccessor.
class ZELM_COMMON_API FunctionEnvironment
{
public:
    FunctionEnvironment(const SharedPtr<Reflection::Function::FunctionDeclarationManager>& declarations,
                        Reflection::Function::FunctionRegistrar* registrar,
                        const SharedPtr<Memory::Allocator>& allocator);
    FunctionEnvironment(const FunctionEnvironment& other);
    FunctionEnvironment& operator=(const FunctionEnvironment& other);
    ~FunctionEnvironment();

    const SharedPtr<Reflection::Function::FunctionDeclarationManager>& getFunctionDeclarations() const
    {
        return mDeclarations;
    }
    const SharedPtr<Memory::Allocator>& getAllocator() const { return mAllocator; }
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const { return mRegistrar; }

    // The call node for a "function" element, owned by the caller, or null: a missing child is
    // reported through the assert callback, every other failure sets errorMsg.
    MathValue* getMathValue(XML::XMLNodeElements* node, VariableResolver* resolver, Expression::ErrorMsg& errorMsg);

    // Appends one node per "argument" child of argumentList. False (the appended nodes deleted)
    // when an argument fails or there are more than Z_FORMULA_MAX_CALL_ARGUMENTS.
    bool parseFunctionArgumentList(Container::Vector<MathValue*>& arguments, XML::XMLNodeElements* argumentList,
                                   VariableResolver* resolver, FunctionEnvironment* environment,
                                   Expression::ErrorMsg& errorMsg);

private:
    SharedPtr<Memory::Allocator> mAllocator;
    SharedPtr<Reflection::Function::FunctionDeclarationManager> mDeclarations;
    Reflection::Function::FunctionRegistrar* mRegistrar;
};

// The part every call node shares: the FunctionID, the argument list laid out once for the
// argument types, and up to ten owned argument nodes.
class ZELM_COMMON_API FunctionCall
{
public:
    FunctionCall(Reflection::Function::FunctionID function, const Container::Vector<DatatypeID>& argumentTypes,
                 const Container::Vector<MathValue*>& arguments, const SharedPtr<Memory::Allocator>& allocator);
    ~FunctionCall();
    FunctionCall(const FunctionCall&) = delete;
    FunctionCall& operator=(const FunctionCall&) = delete;

    // A copy with cloned arguments, or false when a clone fails (the copy then owns what it got).
    bool cloneInto(FunctionCall& copy) const;
    // Evaluates every argument and calls the function without an object. A null accessor or
    // one without a registrar is reported and nothing is called: out keeps its value.
    void evaluate(void* out, VariableAccessor* accessor)
    {
        Reflection::Function::FunctionRegistrar* registrar = accessor ? accessor->getFunctionRegistrar() : nullptr;
        if (!registrar) {
            reportNoRegistrar();
            return;
        }
        if (!mArgumentList.isValid())
            return;
        // A valid list holds at most Z_FORMULA_MAX_CALL_ARGUMENTS values.
        const unsigned int count = mArgumentList.size();
        for (unsigned int i = 0; i < count; ++i)
            if (MathValue* argument = mArguments[i])
                argument->getValue(mArgumentList.getValuePtrUnchecked(i), accessor);
        registrar->callFunction(out, mFunction, nullptr, mArgumentList);
    }
    bool isEqual(const FunctionCall& other) const;
    void getContainingVariables(Container::Vector<unsigned int>& variables) const;
    void replaceVariableAccessID(unsigned int from, unsigned int to);

    Reflection::Function::FunctionID getFunctionID() const { return mFunction; }
    const Reflection::Function::FunctionArgumentList& getArgumentList() const { return mArgumentList; }

private:
    FunctionCall(Reflection::Function::FunctionID function, const Reflection::Function::FunctionArgumentList& list);
    [[gnu::cold]] static void reportNoRegistrar();

    Reflection::Function::FunctionID mFunction;
    Reflection::Function::FunctionArgumentList mArgumentList;
    MathValue* mArguments[Z_FORMULA_MAX_CALL_ARGUMENTS] = {};

    friend class UntypedFunctionMathValue;
    template <typename T> friend class FunctionMathValue;
};

// A call of a host function returning bool, int, long long, unsigned int, float or
// BasicString<char>. Never constant, and never folded: evaluating needs an accessor's registrar.
template <typename T> class FunctionMathValue final : public VariableMathValue<T>
{
public:
    FunctionMathValue(Reflection::Function::FunctionID function, const Container::Vector<DatatypeID>& argumentTypes,
                      const Container::Vector<MathValue*>& arguments)
        : mCall(function, argumentTypes, arguments, this->mAllocator)
    {
    }

    DatatypeID getDatatypeID() const override { return formulaDatatypeID<T>(); }
    bool isConstant() const override { return false; }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override
    {
        mCall.getContainingVariables(variables);
    }
    MathValue* merge() override { return nullptr; }
    void replaceVariableAccessID(unsigned int from, unsigned int to) override
    {
        mCall.replaceVariableAccessID(from, to);
    }
    void getValue(void* out, VariableAccessor* accessor) override { mCall.evaluate(out, accessor); }
    void getValue(T& out, VariableAccessor* accessor) override { mCall.evaluate(&out, accessor); }
    MathValue* clone() const override
    {
        FunctionMathValue* copy = createMathValue<FunctionMathValue>(this->mAllocator, mCall);
        if (copy && !mCall.cloneInto(copy->mCall)) {
            delete copy;
            return nullptr;
        }
        return copy;
    }
    bool isEqual(const MathValue* other) const override
    {
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               mCall.isEqual(static_cast<const FunctionMathValue*>(other)->mCall);
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<FunctionMathValue>(); }

    const FunctionCall& getCall() const { return mCall; }

private:
    template <typename Node, typename... Args>
    friend Node* createMathValue(const SharedPtr<Memory::Allocator>& allocator, Args&&... args) noexcept;
    // For clone: the same function and argument types, the argument nodes still to come.
    explicit FunctionMathValue(const FunctionCall& source) : mCall(source.mFunction, source.mArgumentList) {}

    FunctionCall mCall;
};

// A call of a host function of any other return type (void and unknown types included).
class ZELM_COMMON_API UntypedFunctionMathValue final : public MathValue
{
public:
    UntypedFunctionMathValue(Reflection::Function::FunctionID function,
                             const Container::Vector<DatatypeID>& argumentTypes, DatatypeID returnType,
                             const Container::Vector<MathValue*>& arguments);

    DatatypeID getDatatypeID() const override { return mReturnType; }
    bool isConstant() const override { return false; }
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override;
    MathValue* merge() override { return nullptr; }
    void replaceVariableAccessID(unsigned int from, unsigned int to) override;
    void getValue(void* out, VariableAccessor* accessor) override;
    MathValue* clone() const override;
    bool isEqual(const MathValue* other) const override;
    unsigned int getMathValueTypeID() const override;

    const FunctionCall& getCall() const { return mCall; }

private:
    template <typename Node, typename... Args>
    friend Node* createMathValue(const SharedPtr<Memory::Allocator>& allocator, Args&&... args) noexcept;
    UntypedFunctionMathValue(const FunctionCall& source, DatatypeID returnType);

    DatatypeID mReturnType;
    FunctionCall mCall;
};

} // namespace ZELM::Common::Parser::Formula
