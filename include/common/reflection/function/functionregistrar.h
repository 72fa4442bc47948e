// Attaches compiled functions to declarations and calls them by identifier with typed
// argument lists.
#pragma once

#include "common/container/vector.h"
#include "common/export.h"
#include "common/reflection/function/cfunction.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/function/functiondeclarationmanager.h"
#include "common/reflection/function/memberfunctioninvoker.h"
#include "common/sharedptr.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common::Reflection::Function {

// One callable record per identifier registered here, over a declaration manager of its own or
// shared with other registrars. Registration and the required list take the registrar's lock
// (then, if at all, the manager's); calls take none, so registering must be finished before
// calls on the same registrar begin. Keeps a counted reference to its allocator, on which its
// records (and a manager of its own) are placed.
class ZELM_COMMON_API FunctionRegistrar
{
public:
    // With a manager of its own named "default".
    explicit FunctionRegistrar(const SharedPtr<Memory::Allocator>& allocator);
    FunctionRegistrar(const SharedPtr<FunctionDeclarationManager>& declarations,
                      const SharedPtr<Memory::Allocator>& allocator);
    // Shares the source's manager and allocator, and holds copies of its records.
    FunctionRegistrar(const FunctionRegistrar& other);
    // Shares the source's manager and holds copies of its records on its own allocator.
    FunctionRegistrar& operator=(const FunctionRegistrar& other);
    ~FunctionRegistrar();

    // Registers the member function under name with the full signature of its types, keeping
    // the identifier of an existing declaration with that name and signature and replacing its
    // record. Every type must be registered as a datatype first; otherwise (reported) nothing
    // is registered and the result is invalid.
    // The record remembers whether the function can change its object (see changesObject).
    template <typename C, typename R, typename... A>
    FunctionID registerFunction(const BasicString<char>& name, R (C::*member)(A...))
    {
        return registerTyped<MemberFunctionInvoker<R (C::*)(A...)>, R, A...>(name, member, true);
    }
    template <typename C, typename R, typename... A>
    FunctionID registerFunction(const BasicString<char>& name, R (C::*member)(A...) const)
    {
        return registerTyped<MemberFunctionInvoker<R (C::*)(A...) const>, R, A...>(name, member, false);
    }
    // A free function (called with a null object, which it never sees).
    template <typename R, typename... A> FunctionID registerFunction(const BasicString<char>& name, R (*function)(A...))
    {
        return registerTyped<MemberFunctionInvoker<R (*)(A...)>, R, A...>(name, function, false);
    }

    // Calls the function, dropping its result. An identifier outside the table or without a
    // record is reported; arguments that do not fit the function call nothing, unreported.
    void callFunction(FunctionID id, void* object, const FunctionArgumentList& arguments) const
    {
        CFunction* record = recordOf(id);
        if (record && record->mInvoker)
            record->mInvoker(nullptr, record, object, arguments);
        else
            reportNotCallable(id);
    }
    // The same, assigning the result to the constructed value of the return type at result.
    void callFunction(void* result, FunctionID id, void* object, const FunctionArgumentList& arguments) const
    {
        // The invoker checked is the one called.
        CFunction* record = recordOf(id);
        if (record && record->mInvokerWithResult)
            record->mInvokerWithResult(result, record, object, arguments);
        else
            reportNotCallable(id);
    }

    FunctionID getFunctionID(const BasicString<char>& name,
                             const Container::Vector<DatatypeID>& argumentSignature) const;
    const Container::Vector<FunctionID>* getFunctionIDs(const BasicString<char>& name) const;
    FunctionID getFunctionIDWithFullSignature(const BasicString<char>& name,
                                              const Container::Vector<DatatypeID>& fullSignature) const;
    DatatypeID getReturnValueType(FunctionID id) const;
    void getArgumentSignature(Container::Vector<DatatypeID>& out, FunctionID id) const;
    void getFullSignature(Container::Vector<DatatypeID>& out, FunctionID id) const;
    BasicString<char> getFunctionName(FunctionID id) const;
    // Whether the function registered under id may change the object it is called on: false
    // for a const member function and a free function of the typed registration, true for a
    // non-const member, a record of internalRegister (which cannot tell) and an identifier
    // without a record.
    bool changesObject(FunctionID id) const;

    // Whether a declaration matches name and argument types and, unless declarationSuffices,
    // whether this registrar holds its record.
    bool existsFunction(const BasicString<char>& name, const Container::Vector<DatatypeID>& argumentSignature,
                        bool declarationSuffices) const;
    const SharedPtr<FunctionDeclarationManager>& getFunctionDeclarations() const { return mFunctionDeclarations; }
    const Container::Vector<FunctionID>& getRequiredFunctions() const { return mRequiredFunctions; }

    // Declares (or finds) the function and adds it to the required list once.
    FunctionID addRequiredFunction(const BasicString<char>& name, const Container::Vector<DatatypeID>& fullSignature);
    void addRequiredFunction(FunctionID id);
    // True when every required function has a record here; otherwise reports
    // "the following functions are not registered:\n" and one line per missing function.
    bool checkRegisteredFunctions() const;

    // The number of table entries (the highest identifier registered here plus one).
    unsigned int getTableSize() const { return static_cast<unsigned int>(mCFunctions.size()); }

protected:
    // Declares or finds name with fullSignature and stores a record with copies of both byte
    // blocks. Invalid (nothing declared or stored) for null function bytes, a signature the
    // manager refuses, a name already declared with these argument types and another return
    // type, or when no memory is left.
    FunctionID internalRegister(const BasicString<char>& name, FunctionInvoker invoker,
                                FunctionInvoker invokerWithResult, void* extraData, unsigned int extraSize,
                                void* functionBytes, unsigned int functionSize,
                                const Container::Vector<DatatypeID>& fullSignature);

private:
    template <typename Invoker, typename R, typename... A, typename F>
    FunctionID registerTyped(const BasicString<char>& name, F function, bool changesObject)
    {
        Container::Vector<DatatypeID> fullSignature(mAllocator);
        createFullSignature<R, A...>(fullSignature);
        // The unregistered type has been reported; a declaration with it could never be matched.
        for (const DatatypeID id : fullSignature)
            if (id == Datatype::INVALID_DATATYPE_ID)
                return FunctionID();
        F local = function;
        return registerRecord(name, &Invoker::invoke, &Invoker::invokeWithResult, nullptr, 0, &local,
                              static_cast<unsigned int>(sizeof(F)), fullSignature, changesObject);
    }

    // internalRegister, storing changesObject in the record.
    FunctionID registerRecord(const BasicString<char>& name, FunctionInvoker invoker, FunctionInvoker invokerWithResult,
                              void* extraData, unsigned int extraSize, void* functionBytes, unsigned int functionSize,
                              const Container::Vector<DatatypeID>& fullSignature, bool changesObject);

    void destroyRecords();
    void copyRecords(const FunctionRegistrar& other);
    // The record stored for id; null outside the table or where there is none.
    CFunction* recordOf(FunctionID id) const
    {
        return id.getValue() < mCFunctions.size() ? mCFunctions[id.getValue()] : nullptr;
    }
    // Why a call of id cannot be made: outside the table, or no record (or invoker) for it.
    [[gnu::cold]] void reportNotCallable(FunctionID id) const;

    SharedPtr<FunctionDeclarationManager> mFunctionDeclarations;
    Container::Vector<CFunction*> mCFunctions;
    Container::Vector<FunctionID> mRequiredFunctions;
    SharedPtr<Memory::Allocator> mAllocator;
    mutable Threading::SpinLock mLock;
};

} // namespace ZELM::Common::Reflection::Function

// registerFunction asks each parameter type's datatype object for its identifier, which needs
// the datatype classes complete; they include this header in turn, so they come after it.
#include "common/reflection/datatype/datatypes.h"
