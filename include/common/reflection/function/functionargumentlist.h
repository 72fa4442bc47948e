// The typed argument values of one reflected call, laid out once for an argument signature.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/reflection/function/functiondeclarationmanager.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Reflection::Function {

// Values live in a 32-byte inline buffer and, past it, in one heap block from the list's
// allocator; none straddles the boundary. Each value sits at an offset aligned for its size
// (the largest power of two dividing it, at most 16). Values are created, assigned and destroyed
// through their datatypes in the installed datatype manager. A signature with more than
// Z_FUNCTION_MAX_ARGUMENTS arguments, or naming a type without a datatype, is reported and
// gives a refused list: it holds no values, keeps the signature's length as size() and is
// rejected by every invoker. One thread at a time.
class ZELM_COMMON_API FunctionArgumentList
{
public:
    static constexpr unsigned int INLINE_BYTES = 32;

    FunctionArgumentList(const Container::Vector<DatatypeID>& argumentSignature,
                         const SharedPtr<Memory::Allocator>& allocator);
    // The source's argument types and allocator with default values; values are not copied.
    FunctionArgumentList(const FunctionArgumentList& other);
    // Takes the source's argument types with default values, keeping its own allocator.
    FunctionArgumentList& operator=(const FunctionArgumentList& other);
    ~FunctionArgumentList();

    unsigned int size() const { return mCount; }
    // False for a refused list.
    bool isValid() const { return mValid; }

    // An index not below size() (or any index of a refused list) is reported: these give the
    // invalid identifier, null, and assign nothing.
    DatatypeID getDatatypeID(unsigned int index) const;
    void* getValuePtr(unsigned int index) const;
    unsigned int getOffset(unsigned int index) const;
    // Bytes of the heap block (0 when the values fit inline).
    unsigned int getHeapSize() const { return mHeapSize; }
    // Assigns the value at value to argument index through its datatype.
    void setValue(void* value, unsigned int index);
    // The same after checking that datatypeID is the argument's type (reported otherwise; the
    // argument keeps its value).
    void setValue(void* value, DatatypeID datatypeID, unsigned int index);

    // For invokers: the type and the value pointer without a check, for an index below size() of
    // a valid list.
    DatatypeID getDatatypeIDUnchecked(unsigned int index) const { return mSignature[index]; }
    void* getValuePtrUnchecked(unsigned int index) const { return mValues[index]; }

private:
    void layOut(const DatatypeID* signature, unsigned int count);
    void destroyValues();
    bool checkIndex(unsigned int index) const
    {
        if (mValid && index < mCount)
            return true;
        reportIndex(index);
        return false;
    }
    [[gnu::cold]] void reportIndex(unsigned int index) const;

    unsigned int mCount = 0;
    alignas(16) unsigned char mInlineBuffer[INLINE_BYTES];
    // The block as the allocator gave it, and its first address aligned for the values.
    void* mHeapBlock = nullptr;
    unsigned char* mHeapValues = nullptr;
    DatatypeID mSignature[Z_FUNCTION_MAX_ARGUMENTS];
    unsigned int mOffsets[Z_FUNCTION_MAX_ARGUMENTS] = {};
    // Each value's address, from its offset, so that a call reads it with one load. A list is
    // never copied bitwise: its copies lay their values out anew.
    void* mValues[Z_FUNCTION_MAX_ARGUMENTS] = {};
    SharedPtr<Memory::Allocator> mAllocator;
    unsigned int mHeapSize = 0;
    bool mValid = false;
    // What setValue needs, looked up when the list was laid out, valid while the installed
    // manager's table serial is still mTableSerial: each argument's datatype, and the bytes to
    // copy for a value that its datatype assigns by copy (0: assign through the datatype).
    std::uint64_t mTableSerial = 0;
    const Datatype::DatatypeBase* mDatatypes[Z_FUNCTION_MAX_ARGUMENTS] = {};
    unsigned char mCopySizes[Z_FUNCTION_MAX_ARGUMENTS] = {};
};

} // namespace ZELM::Common::Reflection::Function
