// The expression parser, which builds node trees from XML expression elements and checks
// types as it goes, and the tools over "and" chains.
#include "common/parser/formula/expression.h"

#include "common/debug/assert.h"
#include "common/memory/outofmemory.h"
#include "common/parser/formula/arithmeticmathvalue.h"
#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/comparisionmathvalue.h"
#include "common/parser/formula/datatypefunctionmathvalue.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/formula/logicalmathvalue.h"
#include "common/parser/formula/mathvalue.h"
#include "common/parser/formula/nodeguard.h"
#include "common/parser/formula/operatorwords.h"
#include "common/parser/formula/untypedmathvalue.h"
#include "common/parser/xml/xmlnode.h"
#include "common/parser/xml/xmlparser.h"
#include "common/parser/xml/xmltextconversion.h"
#include "common/parser/xml/xmltreereader.h"
#include "common/reflection/reflectioninterface.h"

#include <type_traits>

namespace ZELM::Common::Parser::Formula {

using Reflection::Datatype::DatatypeBase;
using Reflection::Datatype::DatatypeManager;
using Reflection::Datatype::TypedDatatype;
using XML::XMLNodeElements;
using XML::XMLTreeReader::PrintTagNameError;

namespace {

using Allocator = SharedPtr<Memory::Allocator>;

// Nesting of the parse calls running on this thread; also counts parses entered again from a
// function environment.
thread_local unsigned int tParseDepth = 0;

// Counts one nesting level for as long as it lives. The destructor takes the level back on early
// returns and when an exception passes through, so a failed parse does not use up depth for the
// next one on this thread. A copy would lower the counter twice for one increase, hence the
// deleted copy operations.
struct DepthGuard
{
    DepthGuard() { ++tParseDepth; }
    ~DepthGuard() { --tParseDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// The identifier of T's datatype in the library, invalid (and unreported) when T has none.
template <typename T> DatatypeID typedID()
{
    return TypedDatatype<T>::exists() ? GET_DATATYPE_ID(T) : DatatypeID();
}

BasicString<char> quoted(const BasicString<char>& text)
{
    return BasicString<char>("\"") + text + BasicString<char>("\"");
}

void setError(Expression::ErrorMsg& errorMsg, const BasicString<char>& text)
{
    // Replaces any earlier text, so the last message written on the way out is the one the caller
    // reads.
    errorMsg.mErrorText = text;
}

// Deletes both operands and answers null: every failure after both were built ends here.
MathValue* dropOperands(MathValue* left, MathValue* right)
{
    delete left;
    delete right;
    return nullptr;
}

// Settles ownership for the builders: either the new node owns both operands, or both are deleted
// and null is returned. In neither case may the caller touch them again.
MathValue* orDrop(MathValue* node, MathValue* left, MathValue* right)
{
    return node ? node : dropOperands(left, right);
}

// Typed classes serve UnsignedInteger32, Integer32, Integer64 and Float (and Boolean for the
// equalities); every other datatype gets the untyped class. An allocation failure deletes the
// operands and answers null.
template <template <typename, typename> class Typed, typename Untyped, bool withBool>
MathValue* buildOperator(DatatypeID type, MathValue* left, MathValue* right, const Allocator& allocator)
{
    MathValue* node = nullptr;
    // Typed<bool, bool> is instantiated only where withBool is true. The discarded branch keeps
    // the compiler from needing a Boolean form of operators such as addition.
    if constexpr (withBool) {
        if (type == typedID<bool>())
            return orDrop(createMathValue<Typed<bool, bool>>(allocator, left, right), left, right);
    }
    // The class follows the type passed in, which is that of the left operand. For the permitted
    // mix of 32-bit integers this matters: int on the left and unsigned on the right gives
    // Typed<int, int>, and the reverse order gives Typed<unsigned int, unsigned int>.
    if (type == typedID<unsigned int>())
        node = createMathValue<Typed<unsigned int, unsigned int>>(allocator, left, right);
    else if (type == typedID<int>())
        node = createMathValue<Typed<int, int>>(allocator, left, right);
    else if (type == typedID<long long>())
        node = createMathValue<Typed<long long, long long>>(allocator, left, right);
    else if (type == typedID<float>())
        node = createMathValue<Typed<float, float>>(allocator, left, right);
    else
        node = createMathValue<Untyped>(allocator, type, left, right);
    return orDrop(node, left, right);
}

// The datatype parameter is unnamed because it is present only to fit the signature of
// BinaryOperator::build. The static casts rely on binaryOperator having confirmed both operands by
// dynamic_cast before it calls this.
template <typename Logical>
MathValue* buildLogical(DatatypeID, MathValue* left, MathValue* right, const Allocator& allocator)
{
    // Both are Boolean nodes (checked before): every Boolean node of the library is typed.
    MathValue* node = createMathValue<Logical>(allocator, static_cast<TypedMathValue<bool>*>(left),
                                               static_cast<TypedMathValue<bool>*>(right));
    return node ? node : dropOperands(left, right);
}

// Also answers false for a null node, since dynamic_cast of a null pointer yields null.
template <typename Untyped> bool isUntypedNode(const MathValue* node)
{
    return dynamic_cast<const Untyped*>(node) != nullptr;
}

// One row describes one operator completely: how it is spelled in the XML, what its operand type
// must support, how its node is built and how its untyped node is recognised. The parser looks
// rows up by name, and untypedOperatorWord looks them up by node class.
struct BinaryOperator
{
    const char* name;
    // Null for "and" and "or", which need Boolean operands instead.
    bool (DatatypeBase::*capability)() const;
    // What a refusal calls the operator.
    const char* word;
    // Takes ownership of both operands whatever the outcome; when it returns null they are already
    // deleted.
    MathValue* (*build)(DatatypeID, MathValue*, MathValue*, const Allocator&);
    // Whether a node is this operator's untyped class; null for "and" and "or", which have none.
    bool (*isUntyped)(const MathValue*);
};

// Names the untyped class once for both the builder and the class test, so a row cannot build one
// class and recognise another.
template <template <typename, typename> class Typed, typename Untyped, bool withBool>
constexpr BinaryOperator valueOperator(const char* name, bool (DatatypeBase::*capability)() const, const char* word)
{
    return {name, capability, word, &buildOperator<Typed, Untyped, withBool>, &isUntypedNode<Untyped>};
}

// Searched from the top with an exact string comparison, and the first match wins, so each name
// has to be unique. Only "equal" and "unequal" pass true for withBool, as they are the value
// operators that accept Boolean operands through a typed class.
const BinaryOperator kBinaryOperators[] = {
    valueOperator<AdditionMathValue, UntypedAdditionMathValue, false>("add", &DatatypeBase::hasAddition, "addition"),
    valueOperator<SubstractionMathValue, UntypedSubstractionMathValue, false>("sub", &DatatypeBase::hasSubstraction,
                                                                              "substraction"),
    valueOperator<MultiplicationMathValue, UntypedMultiplicationMathValue, false>(
        "mul", &DatatypeBase::hasMultiplication, "multiplication"),
    valueOperator<DivisionMathValue, UntypedDivisionMathValue, false>("div", &DatatypeBase::hasDivision, "division"),
    valueOperator<SmallerMathValue, UntypedSmallerMathValue, false>("smaller", &DatatypeBase::hasSmaller, "smaller"),
    valueOperator<SmallerEqualMathValue, UntypedSmallerEqualMathValue, false>(
        "smallerequal", &DatatypeBase::hasSmallerEqual, "SmallerEqual"),
    valueOperator<EqualMathValue, UntypedEqualMathValue, true>("equal", &DatatypeBase::hasEqual, "Equal"),
    valueOperator<GreaterEqualMathValue, UntypedGreaterEqualMathValue, false>(
        "greaterequal", &DatatypeBase::hasGreaterEqual, "GreaterEqual"),
    valueOperator<GreaterMathValue, UntypedGreaterMathValue, false>("greater", &DatatypeBase::hasGreater, "Greater"),
    valueOperator<UnequalMathValue, UntypedUnequalMathValue, true>("unequal", &DatatypeBase::hasUnequal, "Unequal"),
    {"and", nullptr, "And", &buildLogical<AndMathValue>, nullptr},
    {"or", nullptr, "Or", &buildLogical<OrMathValue>, nullptr},
};

// The parser's state for one element.
struct ElementParse
{
    // The allocator, error message and manager are held by reference, so this object must not
    // outlive the parseElement call that fills it.
    XMLNodeElements* element;
    VariableResolver* resolver;
    FunctionEnvironment* environment;
    const Allocator& allocator;
    Expression::ErrorMsg& errorMsg;
    const DatatypeManager& manager;
    // The type declared by the element's datatype attribute. parseElement has already found a
    // datatype object for it, which value() relies on.
    DatatypeID datatypeID;
    const char* expressionType;

    // Goes back through the public parse and not straight to parseElement, so that running out of
    // memory below ends in a null for this child. The nested parseElement call adds its own level
    // to the depth count.
    MathValue* parseChild(XMLNodeElements* child) const
    {
        return Expression::parse(child, resolver, environment, allocator, errorMsg, false);
    }

    // Callers must test the answer before they use resolver: false means that there is none and
    // that the parse has to end in null.
    bool needResolver() const
    {
        Z_ASSERT(resolver, "Expression::parse needs a variable resolver for expressiontype: ", expressionType);
        return resolver != nullptr;
    }

    // Unknown expression types and operator types go to the resolver; a null it answers after
    // running out of memory is told as such.
    MathValue* askResolver() const
    {
        // The resolver can only answer with a node or null, so the counter tells the reasons
        // apart. If it reads 3 before the call and 4 after it, memory ran out in between, and a
        // null is then marked as such.
        const std::uint32_t notes = Memory::outOfMemoryNotes();
        MathValue* node = needResolver() ? resolver->getCustomMathValue(element, environment, errorMsg) : nullptr;
        if (!node && Memory::outOfMemoryNotes() != notes)
            errorMsg.mOutOfMemory = true;
        return node;
    }

    MathValue* custom() const
    {
        // A resolver that does not know the type is expected to leave an error behind along with
        // its null; the assertion below checks for that.
        MathValue* customMathValue = askResolver();
        Z_ASSERT_AS(customMathValue != nullptr || errorMsg.existsError(),
                    "customMathValue != NULL || errorMsg.existsError()",
                    "unknown or not implemented expressiontype: ", expressionType);
        return customMathValue;
    }

    // An operator type of kind ("unary", "binary") that the parser does not know, reported
    // before the resolver is asked. When the resolver does not know it either, the text of
    // that report is the error: the expression type itself is a valid one.
    MathValue* unknownOperator(const char* kind, const char* operatorType) const
    {
        Z_REPORT("unknown or not implemented ", kind, " operator: ", operatorType);
        MathValue* node = askResolver();
        // A text set by the resolver is kept, because it may be more exact than the general one
        // built here.
        if (!node && !errorMsg.existsError())
            setError(errorMsg, BasicString<char>("unknown or not implemented ") + kind + " operator: " + operatorType);
        return node;
    }

    MathValue* value() const
    {
        const char* text = nullptr;
        if (!element->getNextText(text, "value")) {
            PrintTagNameError(element, "value");
            return nullptr;
        }
        using namespace XML::TextConversion;
        // The five types tested here have typed atomic nodes and are converted directly. Any other
        // type is read by its own datatype further down and kept in an untyped node.
        if (datatypeID == typedID<bool>())
            return createMathValue<AtomicMathValue<bool>>(allocator, isTrueString(BasicString<char>(text)));
        if (datatypeID == typedID<unsigned int>())
            return createMathValue<AtomicMathValue<unsigned int>>(allocator, toUInt32(text));
        if (datatypeID == typedID<int>())
            return createMathValue<AtomicMathValue<int>>(allocator, toInt32(text));
        if (datatypeID == typedID<long long>())
            return createMathValue<AtomicMathValue<long long>>(allocator, toInt64(text));
        if (datatypeID == typedID<float>())
            return createMathValue<AtomicMathValue<float>>(allocator, toFloat32(text));
        // No null test is needed: parseElement refuses an element whose datatype has no object
        // before it gets here.
        const DatatypeBase* datatype = manager.getDatatype(datatypeID);
        // Taken just before parseValue, so that a null from it can be explained: an unchanged
        // count means that the text could not be read, a changed one that memory ran out. Only the
        // first case gets an error text here.
        const std::uint32_t notes = Memory::outOfMemoryNotes();
        void* parsed = datatype->parseValue(BasicString<char>(text), allocator);
        if (!parsed) {
            // No parse function (reported by the datatype), or no memory, which parse tells.
            if (Memory::outOfMemoryNotes() == notes)
                setError(errorMsg, BasicString<char>("value cannot be read for datatype: ") + datatype->getName());
            return nullptr;
        }
        // The parsed value belongs to the node once there is one. Without a node it still belongs
        // to this method, which must return it to the datatype with the same allocator it was
        // created on.
        MathValue* node = createMathValue<UntypedAtomicMathValue>(allocator, parsed, datatypeID);
        if (!node)
            datatype->destroyValue(parsed, allocator);
        return node;
    }

    MathValue* unaryOperator() const
    {
        const char* operatorType = element->getAttributeString("operatortype");
        if (!operatorType) {
            PrintTagNameError(element, "operatortype");
            return nullptr;
        }
        // "not" is the one unary operator built here; any other name is offered to the resolver.
        if (std::strcmp(operatorType, "not") != 0)
            return unknownOperator("unary", operatorType);
        XMLNodeElements* child = nullptr;
        if (!XML::XMLTreeReader::ReadNodeElementsReq(child, element, "value")) {
            setError(errorMsg, "not operator does not contain a value");
            return nullptr;
        }
        // The guard frees the operand on each early return below and if an error text cannot be
        // built. When the child fails, no new text is set, so the child's own message survives.
        NodeGuard operand(parseChild(child));
        if (!operand.get())
            return nullptr;
        // Two conditions have to hold: the declared type is Boolean, and the node really is a
        // TypedMathValue<bool>. A node supplied from outside the library could meet the first
        // without the second, and NegatedMathValue needs the typed interface.
        auto* boolOperand = operand.get()->getDatatypeID() == typedID<bool>()
                                ? dynamic_cast<TypedMathValue<bool>*>(operand.get())
                                : nullptr;
        if (!boolOperand) {
            setError(errorMsg, "cannot apply not operator on other types than bool");
            return nullptr;
        }
        // Ownership moves only after creation succeeded. If the node is null, the guard still
        // holds the operand and deletes it on return.
        MathValue* node = createMathValue<NegatedMathValue>(allocator, boolOperand);
        if (node)
            operand.release();
        return node;
    }

    MathValue* binaryOperator() const
    {
        const char* operatorType = element->getAttributeString("operatortype");
        if (!operatorType) {
            PrintTagNameError(element, "operatortype");
            return nullptr;
        }
        // Both operand elements are located before either is parsed, so a missing right side is
        // reported without building the left tree first.
        XMLNodeElements* lhs = nullptr;
        XMLNodeElements* rhs = nullptr;
        if (!XML::XMLTreeReader::ReadNodeElementsReq(lhs, element, "lhs")) {
            setError(errorMsg,
                     BasicString<char>("binary operator does not contain a left hand side operand: ") + operatorType);
            return nullptr;
        }
        if (!XML::XMLTreeReader::ReadNodeElementsReq(rhs, element, "rhs")) {
            setError(errorMsg,
                     BasicString<char>("binary operator does not contain a right hand side operand: ") + operatorType);
            return nullptr;
        }
        // Held until an operator node takes them: building an error text may fail as well.
        NodeGuard leftGuard(parseChild(lhs));
        MathValue* left = leftGuard.get();
        if (!left)
            return nullptr;
        // When the right side fails, leftGuard deletes the finished left tree on return.
        NodeGuard rightGuard(parseChild(rhs));
        MathValue* right = rightGuard.get();
        if (!right)
            return nullptr;

        const DatatypeID leftType = left->getDatatypeID();
        const DatatypeID rightType = right->getDatatypeID();
        const DatatypeID int32 = typedID<int>();
        const DatatypeID uint32 = typedID<unsigned int>();
        // Operand types must match, with one exception for the two 32-bit integers. Integer32 with
        // UnsignedInteger32 passes in either order, while Integer32 with Integer64 is refused
        // below.
        const bool mixed32 = (leftType == int32 && rightType == uint32) || (leftType == uint32 && rightType == int32);
        if (leftType != rightType && !mixed32) {
            setError(errorMsg, BasicString<char>("binary operator cannot be applied on different datatypes: ") +
                                   quoted(operatorType) +
                                   ". Datatype left: " + quoted(manager.getDatatypeName(leftType)) +
                                   ". Datatype right: " + quoted(manager.getDatatypeName(rightType)) + ".");
            return nullptr;
        }

        // The type check above applies to every operator, including names missing from the table;
        // those are offered to the resolver only after the loop has found no row.
        for (const BinaryOperator& op : kBinaryOperators) {
            if (std::strcmp(op.name, operatorType) != 0)
                continue;
            // Asking the left type alone is enough, because at this point the right one is either
            // the same or the other 32-bit integer.
            const DatatypeBase* datatype = manager.getDatatype(leftType);
            bool supported;
            if (op.capability)
                supported = datatype && (datatype->*op.capability)();
            else
                // Every Boolean node of the library is typed; a host's that is not cannot be joined.
                supported = leftType == typedID<bool>() && dynamic_cast<TypedMathValue<bool>*>(left) &&
                            dynamic_cast<TypedMathValue<bool>*>(right);
            if (!supported) {
                // The guards still own both operands here, so they are freed on this return and
                // also if building the message throws.
                setError(errorMsg, BasicString<char>("datatype: ") + quoted(manager.getDatatypeName(leftType)) +
                                       " does not support " + op.word);
                return nullptr;
            }
            // The builder owns both from here: it deletes them when no node can be had.
            return op.build(leftType, leftGuard.release(), rightGuard.release(), allocator);
        }
        // The resolver gets the element and not these nodes, so both trees are freed before it is
        // asked.
        leftGuard.reset();
        rightGuard.reset();
        return unknownOperator("binary", operatorType);
    }

    // Function calls are bound through the function environment. Without an environment
    // (breakpoint conditions) no function call is bound.
    MathValue* call() const
    {
        // The environment receives the whole element and binds the call itself, arguments
        // included; its result is passed on unchanged.
        if (environment)
            return environment->getMathValue(element, resolver, errorMsg);
        setError(errorMsg, BasicString<char>("function calls are not available for expressiontype: ") + expressionType);
        return nullptr;
    }
};

// Runs one parse step; the library's out-of-memory exception ends it with null. Every node the
// step held is owned by a guard or a node by then, so nothing is left behind. A null that comes
// of running out of memory, here or where a node or value could not be had, sets mOutOfMemory:
// no text can be built for it.
template <typename Step> MathValue* nullWhenOutOfMemory(Expression::ErrorMsg& errorMsg, Step step)
{
    // A shortage can show in two ways: as an exception, which is absorbed and then noted here, or
    // as a null from a step during which the counter moved. Comparing with this starting value
    // covers both.
    const std::uint32_t notes = Memory::outOfMemoryNotes();
    MathValue* node = nullptr;
    if (!Memory::absorbOutOfMemory([&] { node = step(); }))
        Memory::noteOutOfMemory();
    // A node that was built in spite of a noted shortage counts as success, so the flag is set
    // only together with null. In nested parses each level sees the changed counter, so the reason
    // is still known at the outermost call.
    if (!node && Memory::outOfMemoryNotes() != notes)
        errorMsg.mOutOfMemory = true;
    return node;
}

// Declared ahead because the two functions depend on each other: parseElement hands member calls
// to this one, which parses its receiver through Expression::parse and so gets back to
// parseElement.
MathValue* parseMemberCall(XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                           const Allocator& allocator, Expression::ErrorMsg& errorMsg);

// Checks everything an element needs in a fixed order, then picks the handler by expression type.
// The handlers depend on that order: they use the manager, the allocator and the datatype without
// testing them again.
MathValue* parseElement(XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                        const SharedPtr<Memory::Allocator>& allocator, Expression::ErrorMsg& errorMsg)
{
    if (!element || !allocator) {
        Z_ASSERT(element && allocator, "Expression::parse needs an expression element and an allocator");
        return nullptr;
    }
    const SharedPtr<DatatypeManager>& manager = Reflection::ReflectionInterface::getDatatypeManager();
    if (!manager) {
        Z_ASSERT(manager, "Expression::parse needs an installed datatype manager");
        return nullptr;
    }
    DepthGuard depth;
    // The current element is already counted, so a depth equal to the limit is still accepted.
    // With a limit of 3, the third nested element sees 3 and passes; the fourth sees 4 and is
    // refused, and its guard brings the count back to 3.
    if (tParseDepth > Z_FORMULA_MAX_DEPTH) {
        setError(errorMsg, BasicString<char>("expression is nested deeper than ") +
                               BasicString<char>(static_cast<unsigned int>(Z_FORMULA_MAX_DEPTH)) + " levels");
        return nullptr;
    }

    const char* datatypeName = element->getAttributeString("datatype");
    if (!datatypeName) {
        PrintTagNameError(element, "datatype");
        return nullptr;
    }
    // The attribute may contain escaped characters, so a copy is decoded in place before the
    // lookup by name. The decoded form is also what the error message shows.
    BasicString<char> decodedName(datatypeName);
    XML::XMLParser::convertSpecialCharacters(decodedName);
    const DatatypeID datatypeID = manager->getDatatypeID(decodedName);
    // "void" is a known name without a datatype object: no expression has it.
    if (!manager->getDatatype(datatypeID)) {
        setError(errorMsg, BasicString<char>("expression is of unknown datatype: ") + decodedName);
        return nullptr;
    }
    // Checked after the datatype, so an element that is wrong in both respects is reported for its
    // datatype.
    const char* expressionType = element->getAttributeString("expressiontype");
    if (!expressionType) {
        PrintTagNameError(element, "expressiontype");
        return nullptr;
    }

    const ElementParse parse{element, resolver, environment, allocator, errorMsg, *manager, datatypeID, expressionType};
    // These comparisons are exact and case-sensitive. A type that matches none of them is not an
    // error yet: it reaches custom(), where the resolver may still know it.
    if (std::strcmp(expressionType, "variable") == 0)
        return parse.needResolver() ? resolver->getVariable(element, errorMsg) : nullptr;
    if (std::strcmp(expressionType, "constant") == 0)
        return parse.needResolver() ? resolver->getConstant(element, errorMsg) : nullptr;
    if (std::strcmp(expressionType, "value") == 0)
        return parse.value();
    if (std::strcmp(expressionType, "unaryoperator") == 0)
        return parse.unaryOperator();
    if (std::strcmp(expressionType, "binaryoperator") == 0)
        return parse.binaryOperator();
    if (std::strcmp(expressionType, "function") == 0)
        return parse.call();
    if (std::strcmp(expressionType, "memberfunction") == 0)
        return parseMemberCall(element, resolver, environment, allocator, errorMsg);
    return parse.custom();
}

} // namespace

// Gives the operator's word for nodes of an untyped operator class and null for anything else,
// including typed operator nodes and a null node. The rows for "and" and "or" have no class test
// and are skipped.
const char* untypedOperatorWord(const MathValue* node)
{
    for (const BinaryOperator& op : kBinaryOperators) {
        if (op.isUntyped && op.isUntyped(node))
            return op.word;
    }
    return nullptr;
}

MathValue* Expression::parse(XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                             const SharedPtr<Memory::Allocator>& allocator, ErrorMsg& errorMsg, bool)
{
    // Each nested expression comes through here too, by way of parseChild and parseMemberCall, so
    // an out-of-memory exception is caught at the innermost level and travels up as null.
    return nullWhenOutOfMemory(errorMsg,
                               [&] { return parseElement(element, resolver, environment, allocator, errorMsg); });
}

MathValue* Expression::parse(XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                             const SharedPtr<Memory::Allocator>& allocator)
{
    // This overload has no way to hand an error back, so the message is kept locally and shown
    // through the assertion; the caller gets only the node or null.
    ErrorMsg errorMsg;
    MathValue* mathValue = parse(element, resolver, environment, allocator, errorMsg, true);
    // Running out of memory leaves no text, so fixed words are used for it, but only when the
    // message is empty.
    Z_ASSERT_AS(mathValue != nullptr, "mathValue != NULL", errorMsg.mErrorText,
                errorMsg.mOutOfMemory && !errorMsg.mErrorText.getLength() ? "out of memory" : "");
    return mathValue;
}

// --- member-function calls

namespace {

MathValue* parseMemberCall(XMLNodeElements* element, VariableResolver* resolver, FunctionEnvironment* environment,
                           const Allocator& allocator, Expression::ErrorMsg& errorMsg)
{
    // Tested again because parseMemberFunction comes here directly, without the checks made in
    // parseElement.
    if (!element || !allocator) {
        Z_ASSERT(element && allocator, "Expression::parseMemberFunction needs an expression element and an allocator");
        return nullptr;
    }
    const SharedPtr<DatatypeManager>& manager = Reflection::ReflectionInterface::getDatatypeManager();
    if (!manager) {
        Z_ASSERT(manager, "Expression::parseMemberFunction needs an installed datatype manager");
        return nullptr;
    }
    XMLNodeElements* valueElement = nullptr;
    if (!XML::XMLTreeReader::ReadNodeElementsReq(valueElement, element, "value"))
        return nullptr;
    // The receiver is parsed first and guarded, so each refusal below can simply return. A null
    // receiver has already left its error in errorMsg.
    NodeGuard receiverGuard(Expression::parse(valueElement, resolver, environment, allocator, errorMsg, false));
    MathValue* receiver = receiverGuard.get();
    if (!receiver)
        return nullptr;
    const char* name = nullptr;
    if (!element->getNextText(name, "functionname")) {
        PrintTagNameError(element, "functionname");
        return nullptr;
    }
    const BasicString<char> functionName(name);
    XMLNodeElements* argumentList = nullptr;
    if (!XML::XMLTreeReader::ReadNodeElementsReq(argumentList, element, "argumentlist"))
        return nullptr;

    // Holds plain pointers and deletes nothing by itself; the NodeListGuard set up after the
    // parsing takes care of the nodes.
    Container::Vector<MathValue*> arguments(allocator);
    if (environment) {
        if (!environment->parseFunctionArgumentList(arguments, argumentList, resolver, environment, errorMsg))
            return nullptr;
    } else {
        // Arguments are parsed on the environment's allocator; a call without any needs none.
        XMLNodeElements* argument = nullptr;
        // Without an environment only a call with an empty argument list can go on. One argument
        // element is enough to refuse it, so just the first is looked for.
        if (XML::XMLTreeReader::ReadNodeElementsOpt(argument, argumentList, "argument")) {
            setError(errorMsg, BasicString<char>("memberfunction arguments are not available without a function "
                                                 "environment: ") +
                                   quoted(functionName));
            return nullptr;
        }
    }
    // Owned here until a call node takes them, whatever fails before.
    NodeListGuard owned(arguments);

    // A resolver's node may name a type that was never registered: there is nothing to call.
    const DatatypeBase* datatype = manager->getDatatype(receiver->getDatatypeID());
    if (!datatype) {
        setError(errorMsg, BasicString<char>("memberfunction receiver is of unknown datatype: ") +
                               quoted(manager->getDatatypeName(receiver->getDatatypeID())) +
                               ", memberfunction: " + quoted(functionName));
        return nullptr;
    }
    // Functions are looked up by name together with the types of the parsed arguments, so the
    // arguments have to be parsed before the function can be chosen.
    Container::Vector<DatatypeID> argumentTypes(allocator);
    for (MathValue* argument : arguments)
        argumentTypes.push_back(argument->getDatatypeID());
    const Reflection::Function::FunctionID function = datatype->getFunctionID(functionName, argumentTypes);
    // A default-constructed FunctionID is the answer for "no such function", whether the name or
    // the argument types did not fit.
    if (function == Reflection::Function::FunctionID()) {
        setError(errorMsg, quoted(datatype->getName()) +
                               " does not provide an memberfunction: " + quoted(functionName) + " with this signature");
        return nullptr;
    }
    // A read-only formula may read the variables it is given, never change them.
    if (resolver && resolver->isReadOnly() && receiver->isReferenceValue() && datatype->changesObject(function)) {
        // Reached only when all the conditions hold together. A changing function is still allowed
        // on a receiver that is not a reference value, such as a computed result, because the call
        // then works on its own storage and no variable is touched.
        setError(errorMsg, BasicString<char>("memberfunction changes its receiver, which a read-only formula may "
                                             "not do: ") +
                               quoted(functionName) + " on " + quoted(datatype->getName()));
        return nullptr;
    }

    // Read back from the chosen function, so the node gets the types the function declares and not
    // the list gathered for the lookup.
    Container::Vector<DatatypeID> signature(allocator);
    datatype->getArgumentSignature(signature, function);
    const DatatypeID returnType = datatype->getReturnValueType(function);
    // The pointer argument is always null and serves only to name the node class. Anything in
    // extra is placed between the signature and the arguments, which is where the untyped node's
    // constructor expects the return type.
    auto build = [&](auto* type, auto&&... extra) -> MathValue* {
        using Node = std::remove_pointer_t<decltype(type)>;
        // Both guards are passed along because the receiver and the arguments change owner
        // together with the creation of the node. Until then they must stay guarded, since the
        // call's constructor can throw.
        return createCallNode<Node>(owned, &receiverGuard, allocator, function, receiver, signature, extra...,
                                    arguments);
    };
    // Return types with a typed node are tried first, so that the result can take part where a
    // TypedMathValue is required; a Boolean call, for example, can then be an operand of "and" or
    // "not".
    if (returnType == typedID<bool>())
        return build(static_cast<DatatypeFunctionMathValue<bool>*>(nullptr));
    if (returnType == typedID<unsigned int>())
        return build(static_cast<DatatypeFunctionMathValue<unsigned int>*>(nullptr));
    if (returnType == typedID<int>())
        return build(static_cast<DatatypeFunctionMathValue<int>*>(nullptr));
    if (returnType == typedID<long long>())
        return build(static_cast<DatatypeFunctionMathValue<long long>*>(nullptr));
    if (returnType == typedID<float>())
        return build(static_cast<DatatypeFunctionMathValue<float>*>(nullptr));
    // Every other return type shares one node class, which therefore has to carry the type as a
    // value.
    return build(static_cast<UntypedDatatypeFunctionMathValue*>(nullptr), returnType);
}

} // namespace

MathValue* Expression::parseMemberFunction(XMLNodeElements* element, VariableResolver* resolver,
                                           FunctionEnvironment* environment,
                                           const SharedPtr<Memory::Allocator>& allocator, ErrorMsg& errorMsg)
{
    // Starts at the member call itself: the datatype and expressiontype attributes of this element
    // are not read, while its receiver still goes through the full checks of parse.
    return nullWhenOutOfMemory(errorMsg,
                               [&] { return parseMemberCall(element, resolver, environment, allocator, errorMsg); });
}

// --- the tools over "and" chains

namespace {

// Null for a null value and for any other kind of node. The operation type is compared first, so
// the dynamic_cast runs only for nodes that claim to be an "and".
AndMathValue* asAnd(MathValue* value)
{
    return value && value->getOperationType() == Expression::OPERATION_AND ? dynamic_cast<AndMathValue*>(value)
                                                                           : nullptr;
}

// The terms of value's "and" chain: as many as splitInto appends, and at least as many as
// extractInto moves out.
std::size_t countTerms(MathValue* value)
{
    if (!value)
        return 0;
    // The "and" nodes themselves are not counted. For ((a and b) and c) the left side gives 2 and
    // the right side 1, so the result is 3.
    if (const AndMathValue* node = asAnd(value))
        return countTerms(node->getLeftOperand()) + countTerms(node->getRightOperand());
    return 1;
}

// Appends without growing: the room is made before any node is taken apart.
void splitInto(Container::Vector<TypedMathValue<bool>*>& terms, TypedMathValue<bool>* value)
{
    // Visits left before right, so the terms keep their written order: (a and (b and c)) appends
    // a, b, c. A missing operand adds nothing, in agreement with countTerms, which counts it as 0.
    if (AndMathValue* node = asAnd(value)) {
        auto* left = static_cast<TypedMathValue<bool>*>(node->getLeftOperand());
        auto* right = static_cast<TypedMathValue<bool>*>(node->getRightOperand());
        if (left)
            splitInto(terms, left);
        if (right)
            splitInto(terms, right);
        // The operands now belong to the list. They have to be detached first, or deleting the
        // node would delete them too.
        node->releaseOperands();
        delete node;
        return;
    }
    terms.push_back(value);
}

// Tests the terms of the chain, not the "and" nodes that join them. Any other node, an "or" for
// instance, is one term: its own function type is compared and its operands are not searched.
bool containsIn(FunctionType type, MathValue* value)
{
    if (!value)
        return false;
    if (AndMathValue* node = asAnd(value))
        return containsIn(type, node->getLeftOperand()) || containsIn(type, node->getRightOperand());
    return value->getFunctionType() == type;
}

} // namespace

bool Expression::containsFunctionInDisjunction(FunctionType type, MathValue* mathValue)
{
    Z_ASSERT_AS(mathValue && mathValue->getDatatypeID() == GET_DATATYPE_ID(bool),
                "(mathValue && mathValue->getDatatypeID() == GET_DATATYPE_ID(bool))",
                "mathValue has to be a bool function");
    // The chain searched is one of "and" nodes. A null value gives false, and the search stops at
    // the first matching term.
    return containsIn(type, mathValue);
}

// Appends to terms without clearing it and hands each term over to the list. The "and" nodes are
// deleted on the way, so originalValue must not be used afterwards; a value that is no "and" is
// appended itself as the single term.
void Expression::splitDisjunction(Container::Vector<TypedMathValue<bool>*>& terms, TypedMathValue<bool>* originalValue)
{
    if (!originalValue) {
        Z_ASSERT(originalValue, "splitDisjunction: get nullptr as argument");
        return;
    }
    // A list that cannot grow throws here, with the formula still whole and the caller's.
    terms.reserve(terms.size() + countTerms(originalValue));
    // The reserved room covers exactly the terms counted, so no push_back in here has to allocate
    // while the tree is half taken apart.
    splitInto(terms, originalValue);
}

// Builds the chain from the left: a, b, c becomes ((a and b) and c), and a single term is returned
// as it is. The terms pass to the result, but the list is not cleared, so the caller must not
// delete through it afterwards. When a node cannot be created, all terms are deleted and null is
// returned.
TypedMathValue<bool>* Expression::joinTests(Container::Vector<TypedMathValue<bool>*>& terms,
                                            const SharedPtr<Memory::Allocator>& allocator)
{
    if (terms.empty()) {
        Z_REPORT("joinTests needs at least one term");
        return nullptr;
    }
    TypedMathValue<bool>* result = terms[0];
    Z_ASSERT(result, "joinTests: get nullptr as term");
    for (std::size_t i = 1; i < terms.size(); ++i) {
        if (!terms[i]) {
            Z_REPORT("joinTests: get nullptr as term");
            continue;
        }
        // With no chain yet, the term itself starts one, and no "and" node is needed for it.
        TypedMathValue<bool>* joined = result ? createMathValue<AndMathValue>(allocator, result, terms[i]) : terms[i];
        if (!joined) {
            // The chain so far and the terms not yet joined would be lost otherwise.
            delete result;
            // Starts at i because the failed node did not take that term. With four terms and a
            // failure at i = 2, result holds terms 0 and 1 and is deleted above, and this loop
            // deletes terms 2 and 3.
            for (std::size_t rest = i; rest < terms.size(); ++rest)
                delete terms[rest];
            return nullptr;
        }
        result = joined;
    }
    return result;
}

namespace {

// Moves without growing: the room is made before any node is taken apart.
MathValue* extractInto(Container::Vector<MathValue*>& extracted, MathValue* value, bool (*predicate)(MathValue*))
{
    // Returns what is left of value after the chosen terms were moved to extracted, or null when
    // nothing is left. The caller has to put that result in place of value, which may have been
    // deleted.
    if (!value)
        return nullptr;
    AndMathValue* node = asAnd(value);
    if (!node) {
        if (predicate(value)) {
            extracted.push_back(value);
            return nullptr;
        }
        return value;
    }
    MathValue* left = node->getLeftOperand();
    MathValue* right = node->getRightOperand();
    // The predicate sees each operand as a whole before any descent, so an operand that is itself
    // an "and" chain can be moved in one piece. That adds one entry where countTerms counted
    // several, so the reserved room still suffices.
    const bool leftSelected = predicate(left);
    const bool rightSelected = predicate(right);
    if (leftSelected || rightSelected) {
        // Stays null when both operands are selected, which tells the caller that nothing of this
        // node remains.
        MathValue* rest = nullptr;
        if (leftSelected)
            extracted.push_back(left);
        else
            rest = left;
        if (rightSelected)
            extracted.push_back(right);
        else
            rest = right;
        // Each operand is now either in extracted or in rest, so the node must let go of both
        // before it is deleted.
        node->releaseOperands();
        delete node;
        return rest;
    }
    // Neither operand was chosen as a whole, so both sides are searched in turn, left before
    // right.
    MathValue* leftRest = extractInto(extracted, left, predicate);
    MathValue* rightRest = extractInto(extracted, right, predicate);
    // Both are Boolean: the rest of a Boolean formula is a part of it.
    node->setLeftOperand(leftRest);
    // The old operands may have been deleted or moved during the recursion, so both pointers are
    // replaced, even by null, before the node is used again.
    node->setRightOperand(rightRest);
    // The node is still needed only if both sides have something left. Taking b out of ((a and b)
    // and c) leaves a on the left and c on the right, so this node stays as (a and c).
    if (leftRest && rightRest)
        return node;
    // An "and" with one operand is dissolved and the remaining side takes its place. The operands
    // are released first because that side is returned and must survive the deletion.
    node->releaseOperands();
    delete node;
    // Null if neither side has anything left.
    return leftRest ? leftRest : rightRest;
}

} // namespace

// Moves the terms that the predicate accepts into extracted, which then owns them, and returns the
// remaining formula. The caller must go on with the returned pointer in place of value; null means
// that value was null or that all of it was moved.
MathValue* Expression::extractFromDisjunction(Container::Vector<MathValue*>& extracted, MathValue* value,
                                              bool (*predicate)(MathValue*))
{
    if (!value)
        return nullptr;
    // A list that cannot grow throws here, with the formula still whole and the caller's.
    extracted.reserve(extracted.size() + countTerms(value));
    return extractInto(extracted, value, predicate);
}

} // namespace ZELM::Common::Parser::Formula
