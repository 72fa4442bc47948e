// The datatype interface: the untyped operations on values of one registered value type, and
// the per-module slot that ties a value type to its datatype object.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "common/container/idvector.h"
#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/reflection/function/functionid.h"
#include "common/string.h"

namespace ZELM::Common::Serialize {
class SerializeStorage;
}

#define Z_DATATYPE_ID_INVALID 0xFFFFFFFFu
#define Z_DATATYPE_ID_VOID 0xFFFFFFFEu

// What a module keeps for itself: its slot per value type and every function that reads or
// writes a slot. Hidden symbols are never bound across shared objects, so each module (the
// library, the host executable, a plug-in) has its own slot, also when it is built with default
// visibility. The datatype templates themselves carry no visibility of their own: a class-level
// one would override the slot's (and make it one process-wide unique symbol).
#define ZELM_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace ZELM::Common::Reflection::Datatype {

class DatatypeManager;
template <typename T> class Datatype;

// An index into a manager's datatype list. 0xFFFFFFFF (the default) is a name that is not
// registered, 0xFFFFFFFE is "void".
using DatatypeID = IDWrapper<unsigned int, DatatypeManager, 0>;

inline constexpr DatatypeID INVALID_DATATYPE_ID{Z_DATATYPE_ID_INVALID};
inline constexpr DatatypeID VOID_DATATYPE_ID{Z_DATATYPE_ID_VOID};

// The readable C++ name of a type ("Math::Vec2<float>" style, demangled), the same in every
// module for the same type. Serves as the type-name key of the registry and in reports.
ZELM_COMMON_API std::string getRunTimeTypeName(const std::type_info& type);
// The same into name, on name's allocator; the library's own paths use this form, which takes
// nothing from the default heap.
ZELM_COMMON_API void getRunTimeTypeName(const std::type_info& type, BasicString<char>& name);

// Values are passed as untyped pointers to a constructed value of the datatype's type. Every
// operation is const: a datatype changes only while it is registered.
class ZELM_COMMON_API DatatypeBase : public Memory::MemoryManaged
{
public:
    ~DatatypeBase() override;

    // Constructs at target a copy of the value at source; a null target does nothing.
    virtual void constructCopy(const void* source, void* target) const = 0;
    // constructCopy from the default value.
    virtual void constructDefault(void* target) const = 0;
    // Assigns the value at source to the constructed value at target.
    virtual void assignValue(const void* source, void* target) const = 0;
    // Constructs the default value at target without going through constructCopy.
    virtual void constructDefaultValue(void* target) const = 0;
    virtual DatatypeID getDatatypeID() const = 0;
    // A copy of the registered name.
    virtual BasicString<char> getName() const = 0;
    // The byte size of one value.
    virtual std::uint32_t getSize() const = 0;
    // Runs the value's destructor in place; a null value does nothing.
    virtual void destructValue(void* value) const = 0;
    // Destructs the value and frees its block through the datatype's own allocator.
    virtual void deleteValue(void* value) const = 0;
    // A new value read from text, placed on allocator and owned by the caller (free it with
    // destroyValue(value, allocator)); null when the allocator gives no memory or the type has
    // no parse function (reported).
    virtual void* parseValue(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator) const = 0;
    // A new copy of the value at source in a block of allocator (a string's characters or a
    // container's elements stay on the source's allocator); null when either gives no memory.
    virtual void* createValue(const void* source, const SharedPtr<Memory::Allocator>& allocator) const = 0;
    // A new default value in a block of allocator; null when it gives no memory.
    virtual void* createValue(const SharedPtr<Memory::Allocator>& allocator) const = 0;
    // The two forms above on the datatype's own allocator.
    virtual void* createValue(const void* source) const = 0;
    virtual void* createValue() const = 0;
    // Destructs the value and frees its block through allocator; a null value does nothing.
    virtual void destroyValue(void* value, const SharedPtr<Memory::Allocator>& allocator) const = 0;
    virtual void destroyValue(void* value) const = 0;

    // The member function with exactly this name and these argument types; invalid when none.
    virtual Function::FunctionID getFunctionID(const BasicString<char>& name,
                                               const Container::Vector<DatatypeID>& argumentSignature) const = 0;
    // Replaces signature with the argument types of function; an unknown one is reported and
    // leaves signature as it was.
    virtual void getArgumentSignature(Container::Vector<DatatypeID>& signature,
                                      Function::FunctionID function) const = 0;
    // The result type of function (void for none); an unknown one is reported and gives invalid.
    virtual DatatypeID getReturnValueType(Function::FunctionID function) const = 0;

    // Whether the operator can be applied through the matching call below.
    virtual bool hasAddition() const = 0;
    virtual bool hasSubstraction() const = 0;
    virtual bool hasMultiplication() const = 0;
    virtual bool hasDivision() const = 0;
    virtual bool hasEqual() const = 0;
    virtual bool hasUnequal() const = 0;
    virtual bool hasGreater() const = 0;
    virtual bool hasGreaterEqual() const = 0;
    virtual bool hasSmaller() const = 0;
    virtual bool hasSmallerEqual() const = 0;

    // Applies the operator to left and right. result holds a constructed value of the type for
    // the four arithmetic operators and a bool for the comparisons; a refused call leaves it.
    virtual void callAddition(void* result, const void* left, const void* right) const = 0;
    virtual void callSubstraction(void* result, const void* left, const void* right) const = 0;
    virtual void callMultiplication(void* result, const void* left, const void* right) const = 0;
    virtual void callDivision(void* result, const void* left, const void* right) const = 0;
    virtual void callEqual(void* result, const void* left, const void* right) const = 0;
    virtual void callUnequal(void* result, const void* left, const void* right) const = 0;
    virtual void callGreater(void* result, const void* left, const void* right) const = 0;
    virtual void callGreaterEqual(void* result, const void* left, const void* right) const = 0;
    virtual void callSmaller(void* result, const void* left, const void* right) const = 0;
    virtual void callSmallerEqual(void* result, const void* left, const void* right) const = 0;

    // Calls a member function on object; its result is assigned to the constructed value at result.
    virtual void callFunction(void* result, Function::FunctionID function, void* object,
                              const Function::FunctionArgumentList& arguments) const = 0;
    // The same, dropping the result.
    virtual void callFunction(Function::FunctionID function, void* object,
                              const Function::FunctionArgumentList& arguments) const = 0;

    // Writes and reads a value through the type's serialiser.
    virtual void writeValue(const void* value, Serialize::SerializeStorage* storage) const = 0;
    virtual void readValue(void* value, Serialize::SerializeStorage* storage) const = 0;

    // Whether the member function may change the object it is called on. True unless the
    // datatype knows better: Datatype<T> answers from its registrar.
    virtual bool changesObject(Function::FunctionID function) const;
    // The registrar the two callFunction forms pass their calls to unchanged, for a caller that
    // calls the same member function again and again; null for a datatype without one (its
    // callFunction reports instead).
    virtual const Function::FunctionRegistrar* getMemberFunctionRegistrar() const;

    // Whether assignValue copies the getSize() bytes of the value and does nothing else (a
    // trivially copyable value type), so that a caller may copy them itself.
    bool assignsByCopy() const { return mAssignsByCopy; }

protected:
    DatatypeBase() = default;

    bool mAssignsByCopy = false;
};

// The typed root: the defaults of the operator and function calls, and the bookkeeping of the
// module slots that point at this object. Each module that compiles this template has its own
// slot mStaticInstance per T; the object records every slot that points at it and clears them
// all when it dies with its manager.
template <typename T> class TypedDatatype : public DatatypeBase
{
public:
    ~TypedDatatype() override
    {
        for (Datatype<T>** slot : mStaticInstances)
            *slot = nullptr;
    }

    bool hasAddition() const override { return true; }
    bool hasSubstraction() const override { return true; }
    bool hasMultiplication() const override { return true; }
    bool hasDivision() const override { return true; }
    bool hasEqual() const override { return true; }
    bool hasUnequal() const override { return true; }
    bool hasGreater() const override { return true; }
    bool hasGreaterEqual() const override { return true; }
    bool hasSmaller() const override { return true; }
    bool hasSmallerEqual() const override { return true; }

    void callAddition(void*, const void*, const void*) const override
    {
        Z_REPORT("callAddition only usable with non basic datatypes");
    }
    void callSubstraction(void*, const void*, const void*) const override
    {
        Z_REPORT("callSubstraction only usable with non basic datatypes");
    }
    void callMultiplication(void*, const void*, const void*) const override
    {
        Z_REPORT("callMultiplication only usable with non basic datatypes");
    }
    void callDivision(void*, const void*, const void*) const override
    {
        Z_REPORT("callDivision only usable with non basic datatypes");
    }
    void callEqual(void*, const void*, const void*) const override
    {
        Z_REPORT("callEqual only usable with non basic datatypes");
    }
    void callUnequal(void*, const void*, const void*) const override
    {
        Z_REPORT("callUnequal only usable with non basic datatypes");
    }
    void callGreater(void*, const void*, const void*) const override
    {
        Z_REPORT("callGreater only usable with non basic datatypes");
    }
    void callGreaterEqual(void*, const void*, const void*) const override
    {
        Z_REPORT("callGreaterEqual only usable with non basic datatypes");
    }
    void callSmaller(void*, const void*, const void*) const override
    {
        Z_REPORT("callSmaller only usable with non basic datatypes");
    }
    void callSmallerEqual(void*, const void*, const void*) const override
    {
        Z_REPORT("callSmallerEqual only usable with non basic datatypes");
    }

    void callFunction(Function::FunctionID, void*, const Function::FunctionArgumentList&) const override
    {
        Z_REPORT("Datatype does not have any functions");
    }
    void callFunction(void*, Function::FunctionID, void*, const Function::FunctionArgumentList&) const override
    {
        Z_REPORT("Datatype does not have any functions");
    }

    // Whether T is registered through this module.
    ZELM_MODULE_LOCAL static bool exists() { return mStaticInstance != nullptr; }

    // The identifier of T's datatype, asked of the object on every call. An unregistered T is
    // reported and gives the invalid identifier.
    ZELM_MODULE_LOCAL static DatatypeID getStaticDatatypeID()
    {
        if (!exists()) {
            BasicString<char> typeName;
            getRunTimeTypeName(typeid(T), typeName);
            Z_ASSERT_AS(false, "TypedDatatype<T_DATATYPE>::exists()", "requested DataType: \"", typeName,
                        "\" is not registered");
            return DatatypeID();
        }
        return mStaticInstance->getDatatypeID();
    }

    // This module's slot for T: null, or the object serving T here.
    ZELM_MODULE_LOCAL static Datatype<T>* getStaticInstance() { return mStaticInstance; }

    // The addresses of the module slots that point at this object, the creating module's first.
    const Container::Vector<Datatype<T>**>& getStaticInstances() const { return mStaticInstances; }

protected:
    // Runs only on memory placed by MemoryManaged's operator new, so mAllocator is set. Records
    // this module's slot; creation sets it.
    ZELM_MODULE_LOCAL TypedDatatype() : mStaticInstances(mAllocator) { mStaticInstances.push_back(&mStaticInstance); }

    // Points this module's slot at existing and records the slot there (joining).
    ZELM_MODULE_LOCAL static void attachStaticInstance(Datatype<T>* existing)
    {
        // Recorded first: a slot the object does not know of would outlive it.
        existing->mStaticInstances.push_back(&mStaticInstance);
        mStaticInstance = existing;
    }

    Container::Vector<Datatype<T>**> mStaticInstances;
    ZELM_MODULE_LOCAL static Datatype<T>* mStaticInstance;
};

template <typename T> Datatype<T>* TypedDatatype<T>::mStaticInstance = nullptr;

// "void" has no datatype object and no slot: its identifier is a constant.
template <> class TypedDatatype<void>
{
public:
    static constexpr bool exists() { return true; }
    static constexpr DatatypeID getStaticDatatypeID() { return VOID_DATATYPE_ID; }
};

} // namespace ZELM::Common::Reflection::Datatype

// The DatatypeID of the value type T through this module's slot, without a look-up; an
// unregistered T is reported and gives 0xFFFFFFFF. GET_DATATYPE_ID(void) is 0xFFFFFFFE.
#define GET_DATATYPE_ID(...) ::ZELM::Common::Reflection::Datatype::TypedDatatype<__VA_ARGS__>::getStaticDatatypeID()
