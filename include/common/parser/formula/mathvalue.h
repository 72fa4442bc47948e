// The formula node interface and the two interfaces through which a host binds its data into
// formulas: VariableResolver while a tree is built, VariableAccessor while it is evaluated.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <typeinfo>
#include <utility>

#include "common/container/vector.h"
#include "common/debug/exception.h"
#include "common/debug/exceptions.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/parser/formula/expression.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/function/functionid.h"

namespace ZELM::Common::Parser::Formula {

using Reflection::Datatype::DatatypeID;

class VariableAccessor;

// A node of a formula tree. Nodes are created with MemoryManaged's operator new on an
// allocator, freed with delete through the same one, and own the nodes below them. Whoever
// receives a root from Expression::parse, clone or merge owns it. A tree holding untyped or
// call nodes keeps scratch values in them, so one thread at a time evaluates it.
class ZELM_COMMON_API MathValue : public Memory::MemoryManaged
{
public:
    MathValue() = default;
    ~MathValue() override;
    MathValue(const MathValue&) = delete;
    MathValue& operator=(const MathValue&) = delete;

    // The datatype of the value getValue writes.
    virtual DatatypeID getDatatypeID() const = 0;
    // True when the value needs no variable and no call.
    virtual bool isConstant() const;
    virtual Expression::Operation getOperationType() const;
    virtual FunctionType getFunctionType() const;
    // Appends the access identifiers of the variables the subtree reads.
    virtual void getContainingVariables(Container::Vector<unsigned int>& variables) const;
    // One step of constant folding. Null: this node stays (its children may have been
    // replaced). Otherwise a new node from this node's allocator that takes its place: the
    // caller deletes this node and stores the result where it was. An evaluation that runs out
    // of memory lets the exception through and leaves the node whole (children replaced so far
    // stay replaced).
    virtual MathValue* merge();
    // True for a node whose value lives in a host variable (see getValueReference).
    virtual bool isReferenceValue() const;
    virtual void replaceVariableAccessID(unsigned int from, unsigned int to);
    // The operand datatypes of a binary operator node; invalid for every other node.
    virtual DatatypeID getLeftDatatypeID() const;
    virtual DatatypeID getRightDatatypeID() const;
    // Evaluates the subtree into out, a constructed value of getDatatypeID(). The accessor goes
    // unchanged to every child and may be null for a constant subtree.
    virtual void getValue(void* out, VariableAccessor* accessor) = 0;
    // The address of the host variable of a reference value; null for every other node.
    virtual void* getValueReference(VariableAccessor* accessor);
    // A deep copy from this node's allocator; null when it gives no memory.
    virtual MathValue* clone() const = 0;
    // Structural equality; nodes of different classes are never equal.
    virtual bool isEqual(const MathValue* other) const = 0;
    // The node type identifier of the node's class.
    virtual unsigned int getMathValueTypeID() const = 0;
};

// A node whose value is a T.
template <typename T> class TypedMathValue : public MathValue
{
public:
    using MathValue::getValue;
    virtual void getValue(T& out, VariableAccessor* accessor) = 0;
};

// The base of nodes whose value comes from outside the tree: calls and host variables.
template <typename T> class VariableMathValue : public TypedMathValue<T>
{
};

// Hands out the node type identifiers: 0, 1, 2, ... in the order in which classes first ask.
class ZELM_COMMON_API MathValueTypeIDHolder
{
public:
    // The next identifier; never 0xFFFFFFFF.
    static unsigned int getNewID();
    // The identifier of the class whose run-time type name is typeName, assigned on the first
    // request. Safe to call from several threads; the same name gives the same identifier in
    // every module of the process. Node classes therefore need distinct names: two classes of
    // one name in unnamed namespaces of different modules would share an identifier.
    static unsigned int getClassID(const char* typeName);
    // Changes when the library closes, which forgets the class identifiers: a module's cache of
    // an earlier generation is stale.
    static unsigned int getGeneration();
};

// The DatatypeIDs of the value kinds of the typed nodes, asked of the library's own datatype
// slots: a node compiled into a host module answers the same as one the library built,
// whether or not the host registered the type itself.
ZELM_COMMON_API DatatypeID libraryDatatypeID(const bool*);
ZELM_COMMON_API DatatypeID libraryDatatypeID(const unsigned int*);
ZELM_COMMON_API DatatypeID libraryDatatypeID(const int*);
ZELM_COMMON_API DatatypeID libraryDatatypeID(const long long*);
ZELM_COMMON_API DatatypeID libraryDatatypeID(const float*);
ZELM_COMMON_API DatatypeID libraryDatatypeID(const BasicString<char>*);

// The DatatypeID of T: the library's for the kinds above, this module's slot for others.
template <typename T> DatatypeID formulaDatatypeID()
{
    if constexpr (requires { libraryDatatypeID(static_cast<const T*>(nullptr)); })
        return libraryDatatypeID(static_cast<const T*>(nullptr));
    else
        return GET_DATATYPE_ID(T);
}

// The node type identifier of class Node, cached per module after the first request of each
// library session (the generation in the high half, the identifier in the low half).
template <typename Node> unsigned int mathValueTypeIDOf()
{
    static std::atomic<std::uint64_t> cached{0};
    const std::uint64_t generation = MathValueTypeIDHolder::getGeneration();
    std::uint64_t entry = cached.load(std::memory_order_acquire);
    if ((entry >> 32) != generation) {
        entry = (generation << 32) | MathValueTypeIDHolder::getClassID(typeid(Node).name());
        cached.store(entry, std::memory_order_release);
    }
    return static_cast<unsigned int>(entry);
}

// new (allocator) Node(args...), answering a failed allocation (or a failure of the node's
// own construction, which throws a library exception) with null; running out of memory is
// noted (Memory::noteOutOfMemory), so a parse that ends in null can say why. Arguments the node
// would have owned stay the caller's then.
template <typename Node, typename... Args>
Node* createMathValue(const SharedPtr<Memory::Allocator>& allocator, Args&&... args) noexcept
{
    if (!allocator)
        return nullptr;
    try {
        return new (allocator) Node(std::forward<Args>(args)...);
    } catch (Memory::OutOfMemoryException* exception) {
        delete exception;
        Memory::noteOutOfMemory();
    } catch (Exceptions::Exception* exception) {
        delete exception;
    } catch (const std::bad_array_new_length&) {
        // A size no array can have is the node's fault, not memory running out: it ends the
        // process, as any other exception of the node's construction does here.
        std::terminate();
    } catch (const std::bad_alloc&) {
        Memory::noteOutOfMemory();
    }
    return nullptr;
}

// Builds the nodes of the expression elements that the parser leaves to the host. Owned by
// the host; needed only while Expression::parse runs.
class ZELM_COMMON_API VariableResolver
{
public:
    virtual ~VariableResolver();
    // The node of an element whose "expressiontype" is "variable": a new node the caller owns,
    // or null with a text in errorMsg.
    virtual MathValue* getVariable(XML::XMLNodeElements* element, Expression::ErrorMsg& errorMsg) = 0;
    // The same for "constant".
    virtual MathValue* getConstant(XML::XMLNodeElements* element, Expression::ErrorMsg& errorMsg) = 0;
    // Every expression type the parser does not know, and operator types it does not know.
    // Null with an empty errorMsg means the resolver does not know it either.
    virtual MathValue* getCustomMathValue(XML::XMLNodeElements* element, FunctionEnvironment* environment,
                                          Expression::ErrorMsg& errorMsg) = 0;
    // True when formulas parsed with this resolver may only read the variables it gives: a
    // member function that changes its receiver is refused on a receiver that refers to a
    // variable. False by default.
    virtual bool isReadOnly() const;
};

// The context of one evaluation, handed unchanged to every node. Owned by the host.
class ZELM_COMMON_API VariableAccessor
{
public:
    virtual ~VariableAccessor();
    // The registrar through which call nodes make their calls.
    virtual Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const = 0;
};

} // namespace ZELM::Common::Parser::Formula
