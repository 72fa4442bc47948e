/*
 * Resolves what a condition says about a variable: one function turns a datatype name into its ID,
 * another turns a variable name into the address held by the ObjectInstance behind the accessor.
 * The untyped math value stores just the variable's name and datatype ID and answers several of
 * the formula's questions with fixed results. It does not call the address lookup itself.
 */
#include "common/debugger/referenceddebuggermathvalue.h"

#include <typeinfo>

#include "common/debugger/debuggervariableaccessor.h"
#include "common/debugger/objectinstance.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Debugger {

using Parser::Formula::DatatypeID;

DatatypeID referencedDatatypeID(const char* name)
{
    const SharedPtr<Reflection::Datatype::DatatypeManager>& manager =
        Reflection::ReflectionInterface::getDatatypeManager();
    // Without a manager the caller gets INVALID_DATATYPE_ID, the result to test for before using
    // the ID.
    if (!manager)
        return Reflection::Datatype::INVALID_DATATYPE_ID;
    return manager->getDatatypeID(BasicString<char>(name));
}

// The null test has to stay in front of typeid, which throws std::bad_typeid for a dereferenced
// null pointer.
void* referencedVariableAddress(Parser::Formula::VariableAccessor* accessor, const BasicString<char>& name)
{
    // Only the accessor of an instance knows where the variable lives; with any other there is
    // no address to read.
    // The class is final: its exact type answers what a dynamic_cast would, without the walk
    // through the class tree at every read of a condition.
    auto* debuggerAccessor = accessor && typeid(*accessor) == typeid(DebuggerVariableAccessor)
                                 ? static_cast<DebuggerVariableAccessor*>(accessor)
                                 : nullptr;
    // Three cases end here with a report and null: no accessor, an accessor of another type, and a
    // debugger accessor that has no instance.
    if (!debuggerAccessor || !debuggerAccessor->getObjectInstance()) {
        Z_REPORT("Tried to read variable (", name,
                 ") of a condition without the variable accessor of an ObjectInstance");
        return nullptr;
    }
    return debuggerAccessor->getObjectInstance()->getVariableValuePointer(name);
}

// Both values are stored unchecked, so an INVALID_DATATYPE_ID passed in comes back unchanged from
// getDatatypeID.
UntypedReferencedDebuggerMathValue::UntypedReferencedDebuggerMathValue(const BasicString<char>& variableName,
                                                                       const DatatypeID& datatypeID)
    : mVariableName(variableName), mDatatypeID(datatypeID)
{
}

UntypedReferencedDebuggerMathValue::~UntypedReferencedDebuggerMathValue() = default;

DatatypeID UntypedReferencedDebuggerMathValue::getDatatypeID() const
{
    return mDatatypeID;
}

bool UntypedReferencedDebuggerMathValue::isConstant() const
{
    return false;
}

void UntypedReferencedDebuggerMathValue::getContainingVariables(Container::Vector<unsigned int>&) const
{
    Z_REPORT("not implemented - not needed");
}

Parser::Formula::MathValue* UntypedReferencedDebuggerMathValue::merge()
{
    return nullptr;
}

bool UntypedReferencedDebuggerMathValue::isReferenceValue() const
{
    return false;
}

// Nothing to replace: the variable is held by name, not by an access ID.
void UntypedReferencedDebuggerMathValue::replaceVariableAccessID(unsigned int, unsigned int) {}

void UntypedReferencedDebuggerMathValue::getValue(void*, Parser::Formula::VariableAccessor*)
{
    Z_REPORT("ToDo: implement");
}

void* UntypedReferencedDebuggerMathValue::getValueReference(Parser::Formula::VariableAccessor*)
{
    return nullptr;
}

Parser::Formula::MathValue* UntypedReferencedDebuggerMathValue::clone() const
{
    Z_REPORT("not needed");
    return nullptr;
}

bool UntypedReferencedDebuggerMathValue::isEqual(const Parser::Formula::MathValue*) const
{
    Z_REPORT("not needed");
    return false;
}

// The ID is derived from this class, so a subclass that does not override the method reports the
// same one.
unsigned int UntypedReferencedDebuggerMathValue::getMathValueTypeID() const
{
    return Parser::Formula::mathValueTypeIDOf<UntypedReferencedDebuggerMathValue>();
}

// The same number for every object, so it cannot tell two variables apart; mVariableName does
// that.
unsigned int UntypedReferencedDebuggerMathValue::getVariableID()
{
    return 0xFFFFFFFFu;
}

} // namespace ZELM::Common::Debugger
