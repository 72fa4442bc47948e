// The argument values of one reflected call.
#include "common/reflection/function/functionargumentlist.h"

#include <cstring>
#include <utility>

#include "common/debug/assert.h"
#include "common/memory/allocator.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Reflection::Function {

namespace {

const Datatype::DatatypeBase* datatypeOf(DatatypeID id)
{
    const SharedPtr<Datatype::DatatypeManager>& manager = ReflectionInterface::getDatatypeManager();
    return manager ? manager->getDatatype(id) : nullptr;
}

// The datatypes report sizes only: a value is aligned as its size allows, up to 16 bytes,
// which covers every scalar, pointer and vector member a value type can hold.
unsigned int alignmentFor(unsigned int size)
{
    unsigned int alignment = 1;
    while (alignment < 16 && size % (alignment * 2) == 0)
        alignment *= 2;
    return alignment;
}

unsigned int alignUp(unsigned int position, unsigned int alignment)
{
    return (position + alignment - 1) & ~(alignment - 1);
}

constexpr unsigned int HEAP_ALIGNMENT = 16;

// The sizes of values that setValue copies itself where their datatype assigns by copy, tested
// in this order (the most common first): a jump table would cost one more indirect jump.
using CopiedSizes = std::integer_sequence<unsigned int, 4, 8, 1, 16, 2, 12, 32>;

template <unsigned int... Sizes> bool isCopiedSize(unsigned int size, std::integer_sequence<unsigned int, Sizes...>)
{
    return ((size == Sizes) || ...);
}

// The same address is a valid source, as it is for an assignment.
template <unsigned int... Sizes>
bool copyOfSize(unsigned int size, void* target, const void* source, std::integer_sequence<unsigned int, Sizes...>)
{
    return ((size == Sizes && (std::memmove(target, source, Sizes), true)) || ...);
}

} // namespace

FunctionArgumentList::FunctionArgumentList(const Container::Vector<DatatypeID>& argumentSignature,
                                           const SharedPtr<Memory::Allocator>& allocator)
    : mAllocator(allocator)
{
    const std::size_t count = argumentSignature.size();
    if (count > Z_FUNCTION_MAX_ARGUMENTS) {
        Z_ASSERT_AS(false, "argumentSignature.size() <= Z_FUNCTION_MAX_ARGUMENTS", "argument list with ", count,
                    " arguments, more than ", Z_FUNCTION_MAX_ARGUMENTS);
        // Reported as at least one more than any function takes, so no invoker accepts it.
        mCount = count > Z_MAX_UINT32 ? Z_MAX_UINT32 : static_cast<unsigned int>(count);
        return;
    }
    layOut(argumentSignature.data(), static_cast<unsigned int>(count));
}

FunctionArgumentList::FunctionArgumentList(const FunctionArgumentList& other) : mAllocator(other.mAllocator)
{
    if (!other.mValid) {
        mCount = other.mCount;
        return;
    }
    layOut(other.mSignature, other.mCount);
}

FunctionArgumentList& FunctionArgumentList::operator=(const FunctionArgumentList& other)
{
    // Laying out again destroys the values and signature it would read.
    if (this == &other)
        return *this;
    destroyValues();
    if (!other.mValid) {
        mCount = other.mCount;
        return *this;
    }
    layOut(other.mSignature, other.mCount);
    return *this;
}

FunctionArgumentList::~FunctionArgumentList()
{
    destroyValues();
}

void FunctionArgumentList::layOut(const DatatypeID* signature, unsigned int count)
{
    mCount = count;
    mValid = false;
    const Datatype::DatatypeBase* datatypes[Z_FUNCTION_MAX_ARGUMENTS] = {};
    unsigned int position = 0;
    for (unsigned int i = 0; i < count; ++i) {
        datatypes[i] = datatypeOf(signature[i]);
        if (!datatypes[i]) {
            Z_ASSERT_AS(false, "ReflectionInterface::getDatatypeManager()->getDatatype(argumentSignature[i])",
                        "argument ", i, " has no registered datatype: ", signature[i].getValue());
            return;
        }
        const unsigned int size = datatypes[i]->getSize();
        position = alignUp(position, alignmentFor(size));
        // No value straddles the end of the inline buffer.
        if (position < INLINE_BYTES && position + size > INLINE_BYTES)
            position = INLINE_BYTES;
        mOffsets[i] = position;
        position += size;
    }
    std::memset(mInlineBuffer, 0xFF, INLINE_BYTES);
    if (position > INLINE_BYTES) {
        const unsigned int heapSize = position - INLINE_BYTES;
        // Offsets past the buffer are aligned relative to it; the block start is aligned to match.
        mHeapBlock = mAllocator ? mAllocator->alloc(heapSize + HEAP_ALIGNMENT - 1) : nullptr;
        if (!mHeapBlock) {
            if (mAllocator)
                Memory::noteOutOfMemory();
            Z_ASSERT(mHeapBlock, "no memory for the argument values past the inline buffer");
            return;
        }
        const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(mHeapBlock);
        mHeapValues =
            reinterpret_cast<unsigned char*>((raw + HEAP_ALIGNMENT - 1) & ~std::uintptr_t(HEAP_ALIGNMENT - 1));
        mHeapSize = heapSize;
        std::memset(mHeapValues, 0xFF, heapSize);
    }
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int offset = mOffsets[i];
        mValues[i] = offset < INLINE_BYTES ? mInlineBuffer + offset : mHeapValues + (offset - INLINE_BYTES);
    }
    // An entry of the signature is set only once its value stands, so that a value that cannot
    // be built leaves destroyValues exactly the ones before it, and the block, to give back.
    try {
        for (unsigned int i = 0; i < count; ++i) {
            datatypes[i]->constructDefault(getValuePtrUnchecked(i));
            mSignature[i] = signature[i];
        }
    } catch (...) {
        destroyValues();
        throw;
    }
    for (unsigned int i = 0; i < count; ++i) {
        mDatatypes[i] = datatypes[i];
        const unsigned int size = datatypes[i]->getSize();
        const bool copied = datatypes[i]->assignsByCopy() && isCopiedSize(size, CopiedSizes());
        mCopySizes[i] = copied ? static_cast<unsigned char>(size) : 0;
    }
    // The manager the datatypes came from (none is needed for an empty list).
    const SharedPtr<Datatype::DatatypeManager>& manager = ReflectionInterface::getDatatypeManager();
    mTableSerial = manager ? manager->getTableSerial() : 0;
    mValid = true;
}

void FunctionArgumentList::destroyValues()
{
    mTableSerial = 0;
    for (unsigned int i = 0; i < Z_FUNCTION_MAX_ARGUMENTS && mSignature[i] != Datatype::INVALID_DATATYPE_ID; ++i) {
        if (const Datatype::DatatypeBase* datatype = datatypeOf(mSignature[i]))
            datatype->destructValue(getValuePtrUnchecked(i));
        mSignature[i] = DatatypeID();
    }
    if (mHeapBlock)
        mAllocator->free(mHeapBlock);
    mHeapBlock = nullptr;
    mHeapValues = nullptr;
    for (void*& value : mValues)
        value = nullptr;
    mHeapSize = 0;
    mCount = 0;
    mValid = false;
}

void FunctionArgumentList::reportIndex(unsigned int index) const
{
    Z_ASSERT_AS(false, "index < size()", "argument index out of range: ", index);
}

DatatypeID FunctionArgumentList::getDatatypeID(unsigned int index) const
{
    return checkIndex(index) ? mSignature[index] : DatatypeID();
}

void* FunctionArgumentList::getValuePtr(unsigned int index) const
{
    return checkIndex(index) ? getValuePtrUnchecked(index) : nullptr;
}

unsigned int FunctionArgumentList::getOffset(unsigned int index) const
{
    return checkIndex(index) ? mOffsets[index] : 0xFFFFFFFFu;
}

void FunctionArgumentList::setValue(void* value, unsigned int index)
{
    if (!checkIndex(index))
        return;
    // This runs before every reflected call: what the layout looked up is used while the
    // installed manager's table is the one it was looked up in.
    const Datatype::DatatypeManager* manager = ReflectionInterface::mDatatypeManager.get();
    if (manager && manager->getTableSerial() == mTableSerial) {
        void* target = getValuePtrUnchecked(index);
        if (!copyOfSize(mCopySizes[index], target, value, CopiedSizes()))
            mDatatypes[index]->assignValue(value, target);
        return;
    }
    if (const Datatype::DatatypeBase* datatype = manager ? manager->getDatatype(mSignature[index]) : nullptr)
        datatype->assignValue(value, getValuePtrUnchecked(index));
}

void FunctionArgumentList::setValue(void* value, DatatypeID datatypeID, unsigned int index)
{
    if (!checkIndex(index))
        return;
    if (mSignature[index] != datatypeID) {
        Z_ASSERT(mSignature[index] == datatypeID, "access argumentlist with wrong datatypeid");
        return;
    }
    setValue(value, index);
}

} // namespace ZELM::Common::Reflection::Function
