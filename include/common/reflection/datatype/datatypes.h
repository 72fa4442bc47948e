// The datatype classes of value types: Datatype<T> for the basic (scalar) types, whose
// operators callers compute themselves, and NFDatatype<T> for the others, which carry their
// type's operators.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "common/debug/exception.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/datatype/defaultdatatypeserializer.h"
#include "common/reflection/function/functionregistrar.h"

namespace ZELM::Common::Reflection::Datatype {

// Makes a new value of T from text on allocator; null when the allocator gives no memory.
template <typename T>
using ParseFunction = T* (*)(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator);

// The operators of an NF type, each null when T has none. An operator is a function of the left
// and the right operand, so that types whose operators are not members can carry them too.
template <typename T> struct NFOperators
{
    using Arithmetic = T (*)(const T& left, const T& right);
    using Comparison = bool (*)(const T& left, const T& right);

    Arithmetic mAddition = nullptr;
    Arithmetic mSubstraction = nullptr;
    Arithmetic mMultiplication = nullptr;
    Arithmetic mDivision = nullptr;
    Comparison mEqual = nullptr;
    Comparison mUnequal = nullptr;
    Comparison mGreater = nullptr;
    Comparison mGreaterEqual = nullptr;
    Comparison mSmaller = nullptr;
    Comparison mSmallerEqual = nullptr;
};

template <typename T> class Datatype : public TypedDatatype<T>
{
public:
    using ReadFunction = void (*)(Serialize::SerializeStorage* storage, T& value);
    using WriteFunction = void (*)(Serialize::SerializeStorage* storage, const T& value);

    // Places a new object on allocator, points this module's slot at it and gives it name, id
    // and parseFunction. Null, with the slot left null, when the allocator gives no memory.
    // Called only while this module's slot for T is null.
    ZELM_MODULE_LOCAL static Datatype* createDatatype(const BasicString<char>& name, DatatypeID id,
                                                      const T& defaultValue,
                                                      const SharedPtr<Memory::Allocator>& allocator,
                                                      ParseFunction<T> parseFunction = nullptr)
    {
        return placeDatatype<Datatype>(defaultValue, allocator, name, id, parseFunction);
    }

    // Makes this module join an object that another module created: the slot points at it and
    // a non-null parseFunction replaces the object's. Called only while this module's slot is null.
    ZELM_MODULE_LOCAL static Datatype* attachDatatype(Datatype* existing, ParseFunction<T> parseFunction = nullptr)
    {
        TypedDatatype<T>::attachStaticInstance(existing);
        if (parseFunction)
            existing->mParseFunction = parseFunction;
        return existing;
    }

    void constructCopy(const void* source, void* target) const override
    {
        if (target)
            new (target) T(*static_cast<const T*>(source));
    }
    void constructDefault(void* target) const override { this->constructCopy(&mDefaultValue, target); }
    // Final, as are the two function calls: argument lists copy trivially copyable values as bytes
    // and member calls go to the registrar directly, which only this assignment and these calls
    // make equivalent.
    void assignValue(const void* source, void* target) const final
    {
        *static_cast<T*>(target) = *static_cast<const T*>(source);
    }
    void constructDefaultValue(void* target) const override
    {
        if (target)
            new (target) T(mDefaultValue);
    }
    // Final: callers that hold the typed object (the invokers checking an argument) read it in place.
    DatatypeID getDatatypeID() const final { return mDatatypeID; }
    BasicString<char> getName() const override { return mName; }
    std::uint32_t getSize() const override { return mSize; }
    void destructValue(void* value) const override
    {
        if (value)
            static_cast<T*>(value)->~T();
    }
    void deleteValue(void* value) const override
    {
        this->destructValue(value);
        if (value)
            this->mAllocator->free(value);
    }
    void* parseValue(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator) const override
    {
        if (!mParseFunction) {
            Z_ASSERT(mParseFunction, "no parse function defined for type: ", mName);
            return nullptr;
        }
        return mParseFunction(text, allocator);
    }
    void* createValue(const void* source, const SharedPtr<Memory::Allocator>& allocator) const override
    {
        void* block = allocator->alloc(mSize);
        if (!block)
            return nullptr;
        try {
            new (block) T(*static_cast<const T*>(source));
            return block;
        } catch (Exceptions::Exception* exception) {
            // The copy's own characters or elements found no memory on their allocator.
            delete exception;
        } catch (const std::bad_array_new_length&) {
            throw;
        } catch (const std::bad_alloc&) {
        }
        allocator->free(block);
        return nullptr;
    }
    void* createValue(const SharedPtr<Memory::Allocator>& allocator) const override
    {
        return this->createValue(&mDefaultValue, allocator);
    }
    void* createValue(const void* source) const override { return this->createValue(source, this->mAllocator); }
    void* createValue() const override { return this->createValue(this->mAllocator); }
    void destroyValue(void* value, const SharedPtr<Memory::Allocator>& allocator) const override
    {
        this->destructValue(value);
        if (value)
            allocator->free(value);
    }
    void destroyValue(void* value) const override { this->destroyValue(value, this->mAllocator); }

    // Member functions, from the datatype's own registrar and its own declarations: identifiers
    // count from 0 per datatype.
    Function::FunctionID getFunctionID(const BasicString<char>& name,
                                       const Container::Vector<DatatypeID>& argumentSignature) const override
    {
        return mFunctionRegistrar.getFunctionID(name, argumentSignature);
    }
    void getArgumentSignature(Container::Vector<DatatypeID>& signature, Function::FunctionID function) const override
    {
        mFunctionRegistrar.getArgumentSignature(signature, function);
    }
    DatatypeID getReturnValueType(Function::FunctionID function) const override
    {
        return mFunctionRegistrar.getReturnValueType(function);
    }
    void callFunction(void* result, Function::FunctionID function, void* object,
                      const Function::FunctionArgumentList& arguments) const final
    {
        mFunctionRegistrar.callFunction(result, function, object, arguments);
    }
    void callFunction(Function::FunctionID function, void* object,
                      const Function::FunctionArgumentList& arguments) const final
    {
        mFunctionRegistrar.callFunction(function, object, arguments);
    }
    bool changesObject(Function::FunctionID function) const override
    {
        return mFunctionRegistrar.changesObject(function);
    }
    const Function::FunctionRegistrar* getMemberFunctionRegistrar() const override { return &mFunctionRegistrar; }

    // The registrar that holds T's member functions; register them here.
    Function::FunctionRegistrar& getFunctionRegistrar() { return mFunctionRegistrar; }
    const Function::FunctionRegistrar& getFunctionRegistrar() const { return mFunctionRegistrar; }

    // Through DatatypeSerializer<T>; a host type without a serialiser writes and reads nothing.
    void writeValue(const void* value, Serialize::SerializeStorage* storage) const override
    {
        if (mWriteFunction)
            mWriteFunction(storage, *static_cast<const T*>(value));
    }
    void readValue(void* value, Serialize::SerializeStorage* storage) const override
    {
        if (mReadFunction)
            mReadFunction(storage, *static_cast<T*>(value));
    }

    // The same as getDatatypeID().
    DatatypeID getID() const { return mDatatypeID; }
    virtual bool isBasicDatatype() const { return true; }

    ParseFunction<T> getParseFunction() const { return mParseFunction; }
    const T& getDefaultValue() const { return mDefaultValue; }

protected:
    // Incomplete until a create function names it: empty name, invalid identifier, no parse function.
    ZELM_MODULE_LOCAL explicit Datatype(const T& defaultValue)
        : mName(Library::getStringAlloc()), mDefaultValue(defaultValue), mSize(sizeof(T)),
          mFunctionRegistrar(this->mAllocator)
    {
        this->mAssignsByCopy = std::is_trivially_copyable_v<T> && std::is_trivially_copy_assignable_v<T>;
        if constexpr (HasDatatypeSerializer<T>) {
            mReadFunction = &DatatypeSerializer<T>::readValue;
            mWriteFunction = &DatatypeSerializer<T>::writeValue;
        }
    }

    // Places and constructs an object of class C on allocator and completes it; null, with no
    // object left and the slot null, when the allocator (or the object's own first allocations,
    // its name's included) gives no memory.
    template <typename C>
    ZELM_MODULE_LOCAL static C* placeDatatype(const T& defaultValue, const SharedPtr<Memory::Allocator>& allocator,
                                              const BasicString<char>& name, DatatypeID id,
                                              ParseFunction<T> parseFunction)
    {
        C* datatype = nullptr;
        try {
            datatype = new (allocator) C(defaultValue);
            if (datatype)
                datatype->complete(name, id, parseFunction);
            return datatype;
        } catch (Exceptions::Exception* exception) {
            delete exception;
        } catch (const std::bad_array_new_length&) {
            throw;
        } catch (const std::bad_alloc&) {
        }
        // Deleting it clears the slot that complete may have set.
        delete datatype;
        return nullptr;
    }

    ZELM_MODULE_LOCAL void complete(const BasicString<char>& name, DatatypeID id, ParseFunction<T> parseFunction)
    {
        mName = name;
        TypedDatatype<T>::mStaticInstance = this;
        mDatatypeID = id;
        mParseFunction = parseFunction;
    }

    BasicString<char> mName;
    T mDefaultValue;
    std::uint32_t mSize;
    DatatypeID mDatatypeID;
    ParseFunction<T> mParseFunction = nullptr;
    ReadFunction mReadFunction = nullptr;
    WriteFunction mWriteFunction = nullptr;
    // Placed on the datatype's allocator; it keeps its own counted reference to it.
    Function::FunctionRegistrar mFunctionRegistrar;
};

template <typename T> class NFDatatype : public Datatype<T>
{
public:
    // As Datatype<T>::createDatatype, storing all ten operators, null ones included.
    ZELM_MODULE_LOCAL static NFDatatype* createDatatype(const BasicString<char>& name, DatatypeID id,
                                                        const T& defaultValue,
                                                        const SharedPtr<Memory::Allocator>& allocator,
                                                        ParseFunction<T> parseFunction = nullptr,
                                                        const NFOperators<T>& operators = {})
    {
        NFDatatype* datatype =
            Datatype<T>::template placeDatatype<NFDatatype>(defaultValue, allocator, name, id, parseFunction);
        if (datatype)
            datatype->mOperators = operators;
        return datatype;
    }

    // As Datatype<T>::attachDatatype; each non-null operator replaces the object's.
    ZELM_MODULE_LOCAL static NFDatatype* attachDatatype(NFDatatype* existing, ParseFunction<T> parseFunction = nullptr,
                                                        const NFOperators<T>& operators = {})
    {
        Datatype<T>::attachDatatype(existing, parseFunction);
        NFOperators<T>& own = existing->mOperators;
        joinOperator(own.mAddition, operators.mAddition);
        joinOperator(own.mSubstraction, operators.mSubstraction);
        joinOperator(own.mMultiplication, operators.mMultiplication);
        joinOperator(own.mDivision, operators.mDivision);
        joinOperator(own.mEqual, operators.mEqual);
        joinOperator(own.mUnequal, operators.mUnequal);
        joinOperator(own.mGreater, operators.mGreater);
        joinOperator(own.mGreaterEqual, operators.mGreaterEqual);
        joinOperator(own.mSmaller, operators.mSmaller);
        joinOperator(own.mSmallerEqual, operators.mSmallerEqual);
        return existing;
    }

    bool hasAddition() const override { return mOperators.mAddition != nullptr; }
    bool hasSubstraction() const override { return mOperators.mSubstraction != nullptr; }
    bool hasMultiplication() const override { return mOperators.mMultiplication != nullptr; }
    bool hasDivision() const override { return mOperators.mDivision != nullptr; }
    bool hasEqual() const override { return mOperators.mEqual != nullptr; }
    bool hasUnequal() const override { return mOperators.mUnequal != nullptr; }
    bool hasGreater() const override { return mOperators.mGreater != nullptr; }
    bool hasGreaterEqual() const override { return mOperators.mGreaterEqual != nullptr; }
    bool hasSmaller() const override { return mOperators.mSmaller != nullptr; }
    bool hasSmallerEqual() const override { return mOperators.mSmallerEqual != nullptr; }

    // An operator the type does not have is reported and leaves result untouched.
    void callAddition(void* result, const void* left, const void* right) const override
    {
        applyArithmetic(mOperators.mAddition, "callAddition", result, left, right);
    }
    void callSubstraction(void* result, const void* left, const void* right) const override
    {
        applyArithmetic(mOperators.mSubstraction, "callSubstraction", result, left, right);
    }
    void callMultiplication(void* result, const void* left, const void* right) const override
    {
        applyArithmetic(mOperators.mMultiplication, "callMultiplication", result, left, right);
    }
    void callDivision(void* result, const void* left, const void* right) const override
    {
        applyArithmetic(mOperators.mDivision, "callDivision", result, left, right);
    }
    void callEqual(void* result, const void* left, const void* right) const override
    {
        applyComparison(mOperators.mEqual, "callEqual", result, left, right);
    }
    void callUnequal(void* result, const void* left, const void* right) const override
    {
        applyComparison(mOperators.mUnequal, "callUnequal", result, left, right);
    }
    void callGreater(void* result, const void* left, const void* right) const override
    {
        applyComparison(mOperators.mGreater, "callGreater", result, left, right);
    }
    void callGreaterEqual(void* result, const void* left, const void* right) const override
    {
        applyComparison(mOperators.mGreaterEqual, "callGreaterEqual", result, left, right);
    }
    void callSmaller(void* result, const void* left, const void* right) const override
    {
        applyComparison(mOperators.mSmaller, "callSmaller", result, left, right);
    }
    void callSmallerEqual(void* result, const void* left, const void* right) const override
    {
        applyComparison(mOperators.mSmallerEqual, "callSmallerEqual", result, left, right);
    }

    bool isBasicDatatype() const override { return false; }

    const NFOperators<T>& getOperators() const { return mOperators; }

protected:
    ZELM_MODULE_LOCAL explicit NFDatatype(const T& defaultValue) : Datatype<T>(defaultValue) {}

    template <typename F> static void joinOperator(F& own, F joining)
    {
        if (joining)
            own = joining;
    }

    void applyArithmetic(typename NFOperators<T>::Arithmetic function, const char* operation, void* result,
                         const void* left, const void* right) const
    {
        if (!function) {
            Z_REPORT(operation, " is not defined for type: ", this->mName);
            return;
        }
        // Complete before it is assigned, so result may be left or right itself.
        *static_cast<T*>(result) = function(*static_cast<const T*>(left), *static_cast<const T*>(right));
    }
    void applyComparison(typename NFOperators<T>::Comparison function, const char* operation, void* result,
                         const void* left, const void* right) const
    {
        if (!function) {
            Z_REPORT(operation, " is not defined for type: ", this->mName);
            return;
        }
        *static_cast<bool*>(result) = function(*static_cast<const T*>(left), *static_cast<const T*>(right));
    }

    NFOperators<T> mOperators;

    friend class Datatype<T>;
};

} // namespace ZELM::Common::Reflection::Datatype
