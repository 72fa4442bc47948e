// The callable record of one registered function: the function pointer's bytes, optional
// extra bytes, and the two invokers that turn a call by identifier into a typed call.
#pragma once

#include "common/export.h"
#include "common/reflection/function/functiondeclarationmanager.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Reflection::Function {

struct CFunction;

// Calls the function that record holds on object with arguments; the invoker with result
// assigns the result to the constructed value at result. False, with nothing called and
// nothing written, when the arguments do not fit the function.
using FunctionInvoker = bool (*)(void* result, CFunction* function, void* object,
                                 const FunctionArgumentList& arguments);

// A plain record. Its two blocks come from reflection's memory allocator as it was when the
// record was made; the record keeps a counted reference to that allocator and frees through it,
// so it may outlive ReflectionInterface::close or a replaced datatype manager.
struct ZELM_COMMON_API CFunction
{
    // Takes over both blocks (which must come from reflection's memory allocator).
    CFunction(void* invoker, void* invokerWithResult, void* functionBytes, unsigned int functionSize, FunctionID id,
              void* extraData, unsigned int extraSize, const SharedPtr<FunctionDeclarationManager>& declarations);
    CFunction(void* invoker, void* invokerWithResult, void* functionBytes, unsigned int functionSize, FunctionID id,
              const SharedPtr<FunctionDeclarationManager>& declarations);
    // Copies both blocks into new blocks of the source's allocator. A block that cannot be had
    // stays null (the record then holds no function bytes and its size is 0).
    CFunction(const CFunction& other);
    CFunction& operator=(const CFunction& other);
    ~CFunction();

    // The declared return type (0xFFFFFFFE for none).
    DatatypeID getReturnValueType() const;

    SharedPtr<FunctionDeclarationManager> mFunctionDeclarations;
    void* mExtraData;
    void* mFunctionBytes;
    FunctionInvoker mInvoker;
    FunctionInvoker mInvokerWithResult;
    unsigned int mFunctionSize;
    unsigned int mExtraSize;
    FunctionID mFunctionID;
    // The allocator both blocks came from and go back to.
    SharedPtr<Memory::Allocator> mBlockAllocator;
    // Whether the function may change the object it is called on (FunctionRegistrar::changesObject).
    bool mChangesObject = true;

private:
    void copyBlocks(const CFunction& other);
    void freeBlocks();
};

} // namespace ZELM::Common::Reflection::Function
