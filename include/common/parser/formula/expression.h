// Expression: builds formula trees from XML expression elements, and the tools that take a
// Boolean formula apart along its "and" nodes and join terms again.
#pragma once

#include "common/container/vector.h"
#include "common/export.h"
#include "common/sharedptr.h"
#include "common/string.h"

// The deepest nesting of expression elements that parse accepts, the element given to the
// outermost call counting as 1. Deeper documents are refused with an error text, so no tree
// that parse builds is deeper, and destruction, clone, merge and evaluation recurse at most
// this far.
#define Z_FORMULA_MAX_DEPTH 256

namespace ZELM::Common::Memory {
class Allocator;
}
namespace ZELM::Common::Parser::XML {
class XMLNodeElements;
}

namespace ZELM::Common::Parser::Formula {

class MathValue;
template <typename T> class TypedMathValue;
class VariableResolver;
class FunctionEnvironment;

// The class of a call node for containsFunctionInDisjunction. The nodes of this library all
// answer FUNCTIONTYPE_NONE; other values belong to the host's node classes.
enum FunctionType : unsigned int
{
    FUNCTIONTYPE_NONE = 0
};

// Only static functions.
class ZELM_COMMON_API Expression
{
public:
    // The operator a node applies (MathValue::getOperationType); the values are stored ones.
    enum Operation : unsigned int
    {
        OPERATION_DIVISION = 5,
        OPERATION_MULTIPLICATION = 6,
        OPERATION_SUBSTRACTION = 10,
        OPERATION_ADDITION = 11,
        OPERATION_SMALLER = 20,
        OPERATION_SMALLEREQUAL = 21,
        OPERATION_EQUAL = 22,
        OPERATION_GREATEREQUAL = 23,
        OPERATION_GREATER = 24,
        OPERATION_UNEQUAL = 25,
        OPERATION_AND = 30,
        OPERATION_OR = 31,
        OPERATION_NONE = 100
    };

    // Why a parse failed: a text, or that memory ran out (no text can be had for that).
    struct ZELM_COMMON_API ErrorMsg
    {
        ErrorMsg() = default;
        bool existsError() const { return mErrorText.getLength() != 0 || mOutOfMemory; }

        BasicString<char> mErrorText;
        // Set when the parse ended in null for want of memory; the text may then be empty.
        bool mOutOfMemory = false;
    };

    // Builds the tree of one expression element; the caller owns the root. Null on failure,
    // with the reason in errorMsg (mOutOfMemory when memory ran out), except where only the
    // assert callback hears of it (missing attributes and children, expression types that
    // neither the parser nor the resolver knows). Every node that parse creates, and
    // every value it parses, comes from allocator. The resolver builds variables, constants and
    // custom expression types; the function environment (may be null) serves calls. The tree
    // keeps no reference to the XML elements; their search cursors are moved past what was
    // read. topLevel has no effect on parsing.
    static MathValue* parse(XML::XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                            const SharedPtr<Memory::Allocator>& allocator, ErrorMsg& errorMsg, bool topLevel);
    // The same with an error message of its own; a failure is reported through the assert
    // callback with its text.
    static MathValue* parse(XML::XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                            const SharedPtr<Memory::Allocator>& allocator);

    // The call node of a "memberfunction" element: its "value" child is the receiver, its
    // "functionname" and "argumentlist" children name the member function of the receiver's
    // datatype and its arguments. The caller owns the node; null on failure, as parse. Arguments
    // are parsed through the environment; without one only calls without arguments are built.
    // A resolver that answers isReadOnly gets no call of a member that changes its receiver
    // on a receiver that refers to a variable.
    static MathValue* parseMemberFunction(XML::XMLNodeElements* element, VariableResolver* resolver,
                                          FunctionEnvironment* environment,
                                          const SharedPtr<Memory::Allocator>& allocator, ErrorMsg& errorMsg);

    // Whether a term of the "and" chain of mathValue (a Boolean formula) answers type from
    // getFunctionType. A null formula is reported and answers false.
    static bool containsFunctionInDisjunction(FunctionType type, MathValue* mathValue);
    // Appends the terms of the "and" chain of originalValue, left to right, to terms, which
    // then owns them; the "and" nodes are deleted. A null formula is reported and adds nothing.
    // When terms cannot grow, the out-of-memory exception leaves both as they were.
    static void splitDisjunction(Container::Vector<TypedMathValue<bool>*>& terms, TypedMathValue<bool>* originalValue);
    // ((t0 and t1) and t2) ... over the terms, new nodes from allocator; the chain owns the
    // terms. One term is returned as it is. An empty vector is reported and gives null; when
    // the allocator gives no memory, every term is deleted and null returned.
    static TypedMathValue<bool>* joinTests(Container::Vector<TypedMathValue<bool>*>& terms,
                                           const SharedPtr<Memory::Allocator>& allocator);
    // Moves the terms of value's "and" chain that predicate selects into extracted and returns
    // the rest of the formula (null when nothing is left, or for a null formula). When extracted
    // cannot grow, the out-of-memory exception leaves both as they were.
    static MathValue* extractFromDisjunction(Container::Vector<MathValue*>& extracted, MathValue* value,
                                             bool (*predicate)(MathValue*));
};

} // namespace ZELM::Common::Parser::Formula
