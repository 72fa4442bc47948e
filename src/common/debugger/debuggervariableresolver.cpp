/*
 * Turns the variable references of a debugger expression into math value nodes. getVariable reads
 * the name from the XML element, looks up its type in the object type and hands the type's
 * datatype ID to createNode. That function picks the node class by comparing the ID with the
 * element and container datatypes of a fixed list of C++ types. Nodes are built from the
 * variable's name, so resolving needs an object type but no object instance.
 */
#include "common/debugger/debuggervariableresolver.h"

#include "common/debug/assert.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/referenceddebuggermathvalue.h"
#include "common/debugger/variabletype.h"
#include "common/parser/xml/xmlnode.h"
#include "common/parser/xml/xmltreereader.h"

namespace ZELM::Common::Debugger {

namespace {

using Parser::Formula::DatatypeID;
using Parser::Formula::MathValue;

// Carries a list of types as a value, so that createNode can deduce T... from its first argument.
template <typename... T> struct ElementTypes
{
};

using ReferencedElementTypes =
    ElementTypes<bool, char, short, int, long long, unsigned char, unsigned short, unsigned int, unsigned long long,
                 float, double, Math::Vec2<float>, Math::Vec2<double>, Math::Vec2<int>, Math::Vec2<unsigned int>,
                 Math::Vec3<float>, Math::Vec3<double>, Math::Vec3<int>, Math::Vec3<unsigned int>, BasicString<char>,
                 BasicString<wchar_t>>;

// The node of the built-in datatype datatypeID over the element type T, if it is T's element or
// container datatype.
template <typename T>
bool createTyped(MathValue*& node, DatatypeID datatypeID, const SharedPtr<Memory::Allocator>& allocator,
                 const BasicString<char>& name)
{
    if (datatypeID == referencedDatatypeID(ReferencedDatatypeNames<T>::element)) {
        node = Parser::Formula::createMathValue<ReferencedDebuggerMathValue<T>>(allocator, name);
        return true;
    }
    if (datatypeID == referencedDatatypeID(ReferencedDatatypeNames<T>::container)) {
        node = Parser::Formula::createMathValue<ReferencedDebuggerMathValueVector<T>>(allocator, name);
        return true;
    }
    return false;
}

// The fold tries the types in list order and stops at the first match. The ID of int's element
// datatype gives ReferencedDebuggerMathValue<int>, and that of int's container datatype gives
// ReferencedDebuggerMathValueVector<int>.
template <typename... T>
MathValue* createNode(ElementTypes<T...>, DatatypeID datatypeID, const SharedPtr<Memory::Allocator>& allocator,
                      const BasicString<char>& name)
{
    MathValue* node = nullptr;
    // Without a datatype manager every name answers the invalid identifier, which must not
    // pass for a built-in datatype.
    if (datatypeID != Reflection::Datatype::INVALID_DATATYPE_ID &&
        (createTyped<T>(node, datatypeID, allocator, name) || ...))
        return node;
    // A datatype outside the list isn't an error: the untyped node takes the ID along with the
    // name.
    return Parser::Formula::createMathValue<UntypedReferencedDebuggerMathValue>(allocator, name, datatypeID);
}

} // namespace

DebuggerVariableResolver::DebuggerVariableResolver(const SharedPtr<Memory::Allocator>& allocator,
                                                   ObjectType* objectType)
    : mAllocator(allocator), mObjectType(objectType)
{
}

DebuggerVariableResolver::~DebuggerVariableResolver() = default;

Parser::Formula::MathValue* DebuggerVariableResolver::getVariable(Parser::XML::XMLNodeElements* element,
                                                                  Parser::Formula::Expression::ErrorMsg& errorMsg)
{
    const char* text = nullptr;
    if (!element->getNextText(text, "name")) {
        Parser::XML::XMLTreeReader::PrintTagNameError(element, "name");
        return nullptr;
    }
    // A null text becomes an empty name and goes through the same lookup as any other.
    const BasicString<char> name(text ? text : "");
    VariableType* variableType = nullptr;
    // The order matters, as the object type is tested before it is used. A lookup that succeeds
    // but leaves variableType null also counts as unknown, so all three cases give the same error
    // text.
    if (!mObjectType || !mObjectType->getVariableType(variableType, name) || !variableType) {
        errorMsg.mErrorText = BasicString<char>("unknown variable: ") + name;
        return nullptr;
    }
    return createNode(ReferencedElementTypes{}, variableType->getDatatypeID(), mAllocator, name);
}

Parser::Formula::MathValue* DebuggerVariableResolver::getConstant(Parser::XML::XMLNodeElements*,
                                                                  Parser::Formula::Expression::ErrorMsg&)
{
    Z_REPORT("not implement and should not be calld in debugger");
    return nullptr;
}

Parser::Formula::MathValue* DebuggerVariableResolver::getCustomMathValue(Parser::XML::XMLNodeElements*,
                                                                         Parser::Formula::FunctionEnvironment*,
                                                                         Parser::Formula::Expression::ErrorMsg&)
{
    Z_REPORT("not implement and should not be calld in debugger");
    return nullptr;
}

bool DebuggerVariableResolver::isReadOnly() const
{
    return true;
}

} // namespace ZELM::Common::Debugger
