// The callable record of a registered function.
#include "common/reflection/function/cfunction.h"

#include <cstring>

#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Reflection::Function {

namespace {

// The installed manager's allocator, without the report of ReflectionInterface when none is.
SharedPtr<Memory::Allocator> reflectionAllocator()
{
    const SharedPtr<Datatype::DatatypeManager>& manager = ReflectionInterface::getDatatypeManager();
    return manager ? manager->getMemoryAllocator() : SharedPtr<Memory::Allocator>();
}

} // namespace

CFunction::CFunction(void* invoker, void* invokerWithResult, void* functionBytes, unsigned int functionSize,
                     FunctionID id, void* extraData, unsigned int extraSize,
                     const SharedPtr<FunctionDeclarationManager>& declarations)
    : mFunctionDeclarations(declarations), mExtraData(extraData), mFunctionBytes(functionBytes),
      mInvoker(reinterpret_cast<FunctionInvoker>(invoker)),
      mInvokerWithResult(reinterpret_cast<FunctionInvoker>(invokerWithResult)), mFunctionSize(functionSize),
      mExtraSize(extraData ? extraSize : 0), mFunctionID(id), mBlockAllocator(reflectionAllocator())
{
}

CFunction::CFunction(void* invoker, void* invokerWithResult, void* functionBytes, unsigned int functionSize,
                     FunctionID id, const SharedPtr<FunctionDeclarationManager>& declarations)
    : CFunction(invoker, invokerWithResult, functionBytes, functionSize, id, nullptr, 0, declarations)
{
}

CFunction::CFunction(const CFunction& other)
    : mFunctionDeclarations(other.mFunctionDeclarations), mExtraData(nullptr), mFunctionBytes(nullptr),
      mInvoker(other.mInvoker), mInvokerWithResult(other.mInvokerWithResult), mFunctionSize(0), mExtraSize(0),
      mFunctionID(other.mFunctionID), mChangesObject(other.mChangesObject)
{
    // An allocator that throws at the second block ends the copy with the first one taken: no
    // destructor will free it.
    try {
        copyBlocks(other);
    } catch (...) {
        freeBlocks();
        throw;
    }
}

CFunction& CFunction::operator=(const CFunction& other)
{
    // Copying onto itself would free the very blocks it is about to copy.
    if (this == &other)
        return *this;
    freeBlocks();
    mInvoker = other.mInvoker;
    mInvokerWithResult = other.mInvokerWithResult;
    mFunctionID = other.mFunctionID;
    mChangesObject = other.mChangesObject;
    if (mFunctionDeclarations.get() != other.mFunctionDeclarations.get())
        mFunctionDeclarations = other.mFunctionDeclarations;
    copyBlocks(other);
    return *this;
}

CFunction::~CFunction()
{
    freeBlocks();
}

DatatypeID CFunction::getReturnValueType() const
{
    return mFunctionDeclarations->getReturnValueType(mFunctionID);
}

void CFunction::copyBlocks(const CFunction& other)
{
    // The copy's blocks go where the source's came from, so both records free through the
    // allocator they actually hold.
    mBlockAllocator = other.mBlockAllocator;
    if (!mBlockAllocator)
        return;
    auto copyBlock = [this](const void* source, unsigned int size, void*& target, unsigned int& targetSize) {
        target = mBlockAllocator->alloc(size);
        targetSize = target ? size : 0;
        if (target && size)
            std::memcpy(target, source, size);
    };
    if (other.mFunctionBytes)
        copyBlock(other.mFunctionBytes, other.mFunctionSize, mFunctionBytes, mFunctionSize);
    if (other.mExtraData)
        copyBlock(other.mExtraData, other.mExtraSize, mExtraData, mExtraSize);
}

void CFunction::freeBlocks()
{
    if (mBlockAllocator) {
        if (mFunctionBytes)
            mBlockAllocator->free(mFunctionBytes);
        if (mExtraData)
            mBlockAllocator->free(mExtraData);
    }
    mFunctionBytes = nullptr;
    mExtraData = nullptr;
    mFunctionSize = 0;
    mExtraSize = 0;
}

} // namespace ZELM::Common::Reflection::Function
