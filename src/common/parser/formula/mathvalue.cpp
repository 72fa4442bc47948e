// The defaults of the node interface and the node type identifiers.
#include "common/parser/formula/mathvalue.h"

#include "common/container/lookup.h"
#include "common/debug/exceptions.h"
#include "common/library.h"
#include "common/memory/outofmemory.h"
#include "common/parser/formula/mathvaluetypeids.h"
#include "common/parser/xml/xmlnode.h"
#include "common/reflection/datatype/datatypes.h"

#include <cstring>
#include <mutex>
#include <new>

namespace ZELM::Common::Parser::Formula {

MathValue::~MathValue() = default;

bool MathValue::isConstant() const
{
    return true;
}

Expression::Operation MathValue::getOperationType() const
{
    return Expression::OPERATION_NONE;
}

FunctionType MathValue::getFunctionType() const
{
    return FUNCTIONTYPE_NONE;
}

void MathValue::getContainingVariables(Container::Vector<unsigned int>&) const {}

MathValue* MathValue::merge()
{
    return nullptr;
}

bool MathValue::isReferenceValue() const
{
    return false;
}

void MathValue::replaceVariableAccessID(unsigned int, unsigned int) {}

DatatypeID MathValue::getLeftDatatypeID() const
{
    return DatatypeID();
}

DatatypeID MathValue::getRightDatatypeID() const
{
    return DatatypeID();
}

void* MathValue::getValueReference(VariableAccessor*)
{
    return nullptr;
}

DatatypeID libraryDatatypeID(const bool*)
{
    return GET_DATATYPE_ID(bool);
}
DatatypeID libraryDatatypeID(const unsigned int*)
{
    return GET_DATATYPE_ID(unsigned int);
}
DatatypeID libraryDatatypeID(const int*)
{
    return GET_DATATYPE_ID(int);
}
DatatypeID libraryDatatypeID(const long long*)
{
    return GET_DATATYPE_ID(long long);
}
DatatypeID libraryDatatypeID(const float*)
{
    return GET_DATATYPE_ID(float);
}
DatatypeID libraryDatatypeID(const BasicString<char>*)
{
    return GET_DATATYPE_ID(BasicString<char>);
}

VariableResolver::~VariableResolver() = default;

bool VariableResolver::isReadOnly() const
{
    return false;
}

VariableAccessor::~VariableAccessor() = default;

namespace {

std::atomic<unsigned int> gNextTypeID{0};
// Starts at 1: a module's cache of 0 has never been filled.
std::atomic<unsigned int> gGeneration{1};

// Classes are keyed by their run-time type name, which every module spells the same, so a
// node built in the host and one built in the library agree on their class's identifier. The
// table and its copies of the names live on the library's string allocator while the library
// is open; closing the library drops them.
struct ClassIDs
{
    explicit ClassIDs(const SharedPtr<Memory::Allocator>& allocator) : mAllocator(allocator), mIDs(allocator) {}
    ~ClassIDs()
    {
        for (const auto& entry : mIDs)
            mAllocator->free(const_cast<char*>(entry.first));
    }
    SharedPtr<Memory::Allocator> mAllocator;
    Container::LookUp<const char*, unsigned int, XML::CStringLess> mIDs;
};

std::mutex gClassIDsMutex;
ClassIDs* gClassIDs = nullptr;

// The table, made on first use; null when there is no library allocator or no memory for it.
ClassIDs* classIDs()
{
    if (gClassIDs)
        return gClassIDs;
    const SharedPtr<Memory::Allocator>& allocator = Library::getStringAlloc();
    if (!allocator)
        return nullptr;
    void* memory = allocator->alloc(static_cast<std::uint32_t>(sizeof(ClassIDs)));
    if (!memory)
        return nullptr;
    gClassIDs = new (memory) ClassIDs(allocator);
    return gClassIDs;
}

bool remember(ClassIDs& table, const char* typeName, unsigned int id)
{
    const std::size_t length = std::strlen(typeName);
    if (length >= Z_MAX_UINT32)
        return false;
    char* name = static_cast<char*>(table.mAllocator->alloc(static_cast<std::uint32_t>(length + 1)));
    if (!name)
        return false;
    std::memcpy(name, typeName, length + 1);
    if (!Memory::absorbOutOfMemory([&] { table.mIDs.emplace(name, id); })) {
        table.mAllocator->free(name);
        return false;
    }
    return true;
}

} // namespace

unsigned int MathValueTypeIDHolder::getNewID()
{
    return gNextTypeID.fetch_add(1, std::memory_order_relaxed);
}

unsigned int MathValueTypeIDHolder::getGeneration()
{
    return gGeneration.load(std::memory_order_acquire);
}

unsigned int MathValueTypeIDHolder::getClassID(const char* typeName)
{
    std::lock_guard<std::mutex> hold(gClassIDsMutex);
    ClassIDs* table = classIDs();
    if (table) {
        auto found = table->mIDs.find(typeName);
        if (found != table->mIDs.end())
            return found->second;
    }
    // Without a table entry (no library, no memory) the class still gets an identifier of its
    // own; only a second module asking for the same class would then get another.
    const unsigned int id = getNewID();
    if (table)
        remember(*table, typeName, id);
    return id;
}

void releaseMathValueClassIDs()
{
    std::lock_guard<std::mutex> hold(gClassIDsMutex);
    if (gClassIDs) {
        const SharedPtr<Memory::Allocator> allocator = gClassIDs->mAllocator;
        gClassIDs->~ClassIDs();
        allocator->free(gClassIDs);
        gClassIDs = nullptr;
    }
    // Every module's cached identifiers came from the table just dropped: they ask again.
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace ZELM::Common::Parser::Formula
