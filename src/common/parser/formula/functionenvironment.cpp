// The function environment and the call nodes of host functions.
#include "common/parser/formula/functionenvironment.h"

#include "common/debug/assert.h"
#include "common/parser/formula/nodeguard.h"
#include "common/parser/xml/xmlnode.h"
#include "common/parser/xml/xmltreereader.h"

#include <type_traits>

namespace ZELM::Common::Parser::Formula {

using Reflection::Function::FunctionArgumentList;
using Reflection::Function::FunctionDeclarationManager;
using Reflection::Function::FunctionID;
using Reflection::Function::FunctionRegistrar;
using XML::XMLNodeElements;

// --- FunctionEnvironment

FunctionEnvironment::FunctionEnvironment(const SharedPtr<FunctionDeclarationManager>& declarations,
                                         FunctionRegistrar* registrar, const SharedPtr<Memory::Allocator>& allocator)
    : mAllocator(allocator), mDeclarations(declarations), mRegistrar(registrar)
{
}

// The constructor takes the registrar as a plain pointer, and getMathValue tests it for null
// before use. Copies therefore refer to the same registrar.
FunctionEnvironment::FunctionEnvironment(const FunctionEnvironment& other) = default;
FunctionEnvironment& FunctionEnvironment::operator=(const FunctionEnvironment& other) = default;
FunctionEnvironment::~FunctionEnvironment() = default;

// Appends one parsed node per "argument" element, in document order, and returns true even when
// there are none. Entries that the caller already had in the list stay outside the guard, because
// it starts at the size on entry. On false, the guard still holds whatever this call appended.
bool FunctionEnvironment::parseFunctionArgumentList(Container::Vector<MathValue*>& arguments,
                                                    XMLNodeElements* argumentList, VariableResolver* resolver,
                                                    FunctionEnvironment* environment, Expression::ErrorMsg& errorMsg)
{
    NodeListGuard appended(arguments, arguments.size());
    const std::size_t first = arguments.size();
    XMLNodeElements* child = nullptr;
    while (XML::XMLTreeReader::ReadNodeElementsOpt(child, argumentList, "argument")) {
        // Tested before parsing, so exactly the maximum is accepted and the next element fails.
        // Counting from first leaves earlier entries out: with 2 already present and 3 appended,
        // the count is 3, not 5. FunctionCall has only that many slots and would not take a node
        // beyond them.
        if (arguments.size() - first >= Z_FORMULA_MAX_CALL_ARGUMENTS) {
            errorMsg.mErrorText = BasicString<char>("a call takes at most ") +
                                  BasicString<char>(static_cast<unsigned int>(Z_FORMULA_MAX_CALL_ARGUMENTS)) +
                                  " arguments";
            return false;
        }
        NodeGuard argument(Expression::parse(child, resolver, environment, mAllocator, errorMsg, false));
        if (!argument.get())
            return false;
        // The node goes into the list before its own guard lets go, so it has an owner even if
        // growing the list throws.
        arguments.push_back(argument.get());
        argument.release();
    }
    // Reached only when every argument parsed; from here the caller owns the appended nodes and
    // needs a guard of its own.
    appended.release();
    return true;
}

// Turns a call element into a node. The arguments are parsed first because their datatypes,
// together with the name, select the function; the function's return type then selects the node
// class. Null means failure, and callers must test for it: a missing name, for instance, is
// reported through the reader and puts no text in errorMsg.
MathValue* FunctionEnvironment::getMathValue(XMLNodeElements* node, VariableResolver* resolver,
                                             Expression::ErrorMsg& errorMsg)
{
    const char* name = nullptr;
    if (!node->getNextText(name, "functionname")) {
        XML::XMLTreeReader::PrintTagNameError(node, "functionname");
        return nullptr;
    }
    XMLNodeElements* argumentList = nullptr;
    if (!XML::XMLTreeReader::ReadNodeElementsReq(argumentList, node, "argumentlist"))
        return nullptr;

    Container::Vector<MathValue*> arguments(mAllocator);
    if (!parseFunctionArgumentList(arguments, argumentList, resolver, this, errorMsg))
        return nullptr;
    // Owned here until a call node takes them, whatever fails before.
    NodeListGuard owned(arguments);
    // A true result from the argument parser doesn't rule out an error text, so the message is
    // tested as well before the arguments are used.
    if (errorMsg.existsError())
        return nullptr;
    // One type per argument in the same order, since the lookup matches the signature by position.
    Container::Vector<DatatypeID> argumentTypes(mAllocator);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        argumentTypes.push_back(arguments[i]->getDatatypeID());

    const BasicString<char> functionName(name);
    const FunctionID function = mDeclarations->getFunctionID(functionName, argumentTypes);
    // A default-constructed identifier is the lookup's answer for no match. An unknown name and a
    // known name with other argument types both end here, hence the wording of the message.
    if (function == FunctionID()) {
        errorMsg.mErrorText = BasicString<char>("unknown function or wrong signature: \"") + functionName + "\"";
        return nullptr;
    }
    // Done only for a resolved function. Without a registrar the formula still parses, but nothing
    // is recorded as required.
    if (mRegistrar)
        mRegistrar->addRequiredFunction(function);

    const DatatypeID returnValueType = mDeclarations->getReturnValueType(function);
    Z_ASSERT_AS(returnValueType != DatatypeID() && returnValueType != GET_DATATYPE_ID(void),
                "returnValueType != DatatypeID() && returnValueType != GET_DATATYPE_ID(void)",
                "cannot use functions inside a function without returnvalue or unknown returnvaluetype");

    // The null pointer passed as type only carries the node class into the lambda and is never
    // dereferenced. The extra values land between the argument types and the arguments, where the
    // untyped node's constructor expects its return type.
    auto build = [&](auto* type, auto&&... extra) -> MathValue* {
        using Node = std::remove_pointer_t<decltype(type)>;
        return createCallNode<Node>(owned, nullptr, mAllocator, function, argumentTypes, extra..., arguments);
    };
    if (returnValueType == formulaDatatypeID<bool>())
        return build(static_cast<FunctionMathValue<bool>*>(nullptr));
    if (returnValueType == formulaDatatypeID<int>())
        return build(static_cast<FunctionMathValue<int>*>(nullptr));
    if (returnValueType == formulaDatatypeID<long long>())
        return build(static_cast<FunctionMathValue<long long>*>(nullptr));
    if (returnValueType == formulaDatatypeID<unsigned int>())
        return build(static_cast<FunctionMathValue<unsigned int>*>(nullptr));
    if (returnValueType == formulaDatatypeID<float>())
        return build(static_cast<FunctionMathValue<float>*>(nullptr));
    if (returnValueType == formulaDatatypeID<BasicString<char>>())
        return build(static_cast<FunctionMathValue<BasicString<char>>*>(nullptr));
    // Any other return type falls through to here. The class doesn't name the type in this case,
    // so it is passed along and kept in the node.
    return build(static_cast<UntypedFunctionMathValue*>(nullptr), returnValueType);
}

// --- FunctionCall

FunctionCall::FunctionCall(FunctionID function, const Container::Vector<DatatypeID>& argumentTypes,
                           const Container::Vector<MathValue*>& arguments,
                           const SharedPtr<Memory::Allocator>& allocator)
    : mFunction(function), mArgumentList(argumentTypes, allocator)
{
    for (std::size_t i = 0; i < arguments.size() && i < Z_FORMULA_MAX_CALL_ARGUMENTS; ++i)
        mArguments[i] = arguments[i];
}

// Takes over the function and signature but no arguments; cloneInto fills those in afterwards,
// because cloning can fail and a constructor has no result to report it.
FunctionCall::FunctionCall(FunctionID function, const FunctionArgumentList& list)
    : mFunction(function), mArgumentList(list)
{
}

FunctionCall::~FunctionCall()
{
    // The call owns its arguments. Unused slots must be null, for which delete does nothing.
    for (MathValue* argument : mArguments)
        delete argument;
}

bool FunctionCall::cloneInto(FunctionCall& copy) const
{
    // The copy's own list may have been refused for lack of memory: it could call nothing.
    if (!copy.mArgumentList.isValid())
        return false;
    for (unsigned int i = 0; i < Z_FORMULA_MAX_CALL_ARGUMENTS; ++i) {
        if (!mArguments[i])
            continue;
        // Each clone is stored in the copy at once, so after a failure halfway, deleting the copy
        // also frees the clones already made.
        copy.mArguments[i] = mArguments[i]->clone();
        if (!copy.mArguments[i])
            return false;
    }
    return true;
}

void FunctionCall::reportNoRegistrar()
{
    Z_ASSERT_AS(false, "registrar", "a formula call needs a variable accessor with a function registrar");
}

bool FunctionCall::isEqual(const FunctionCall& other) const
{
    if (mFunction != other.mFunction || mArgumentList.size() != other.mArgumentList.size())
        return false;
    for (unsigned int i = 0; i < Z_FORMULA_MAX_CALL_ARGUMENTS; ++i) {
        if (!mArguments[i] || !other.mArguments[i]) {
            // With at least one side empty, the pointers differ unless both are null, so an empty
            // slot equals only another empty slot.
            if (mArguments[i] != other.mArguments[i])
                return false;
            continue;
        }
        // Compared slot by slot: f(a, b) and f(b, a) count as different, even if the function
        // itself ignores order.
        if (!mArguments[i]->isEqual(other.mArguments[i]))
            return false;
    }
    return true;
}

void FunctionCall::getContainingVariables(Container::Vector<unsigned int>& variables) const
{
    for (MathValue* argument : mArguments)
        if (argument)
            argument->getContainingVariables(variables);
}

void FunctionCall::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    for (MathValue* argument : mArguments)
        if (argument)
            argument->replaceVariableAccessID(from, to);
}

// --- UntypedFunctionMathValue

UntypedFunctionMathValue::UntypedFunctionMathValue(FunctionID function,
                                                   const Container::Vector<DatatypeID>& argumentTypes,
                                                   DatatypeID returnType,
                                                   const Container::Vector<MathValue*>& arguments)
    : mReturnType(returnType), mCall(function, argumentTypes, arguments, mAllocator)
{
}

UntypedFunctionMathValue::UntypedFunctionMathValue(const FunctionCall& source, DatatypeID returnType)
    : mReturnType(returnType), mCall(source.mFunction, source.mArgumentList)
{
}

void UntypedFunctionMathValue::getContainingVariables(Container::Vector<unsigned int>& variables) const
{
    mCall.getContainingVariables(variables);
}

void UntypedFunctionMathValue::replaceVariableAccessID(unsigned int from, unsigned int to)
{
    mCall.replaceVariableAccessID(from, to);
}

// The out pointer carries no type, so the caller must supply storage that suits mReturnType.
void UntypedFunctionMathValue::getValue(void* out, VariableAccessor* accessor)
{
    mCall.evaluate(out, accessor);
}

MathValue* UntypedFunctionMathValue::clone() const
{
    UntypedFunctionMathValue* copy = createMathValue<UntypedFunctionMathValue>(mAllocator, mCall, mReturnType);
    // The new node has no arguments until this step succeeds; a partly filled one is deleted
    // rather than returned.
    if (copy && !mCall.cloneInto(copy->mCall)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

bool UntypedFunctionMathValue::isEqual(const MathValue* other) const
{
    // The identifiers must match before the cast below, which checks nothing itself.
    if (other->getMathValueTypeID() != getMathValueTypeID())
        return false;
    const auto* call = static_cast<const UntypedFunctionMathValue*>(other);
    // Every untyped call shares one class identifier whatever it returns, so the return type is
    // compared separately.
    return call->mReturnType == mReturnType && mCall.isEqual(call->mCall);
}

unsigned int UntypedFunctionMathValue::getMathValueTypeID() const
{
    return mathValueTypeIDOf<UntypedFunctionMathValue>();
}

} // namespace ZELM::Common::Parser::Formula
