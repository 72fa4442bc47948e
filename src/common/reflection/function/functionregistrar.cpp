// Registered functions by identifier, and calls through their invokers.
#include "common/reflection/function/functionregistrar.h"

#include <cstring>
#include <new>

#include "common/debug/assert.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Reflection::Function {

namespace {

// Keeps callable records for functions in a vector indexed by the value of their identifier, and
// answers questions about names and signatures through a declaration manager. Registration
// resolves a name and full signature to an identifier there, copies the function bytes and extra
// data into blocks from the datatype manager's allocator, and puts the finished record into its
// slot. An empty slot means that the function may be declared but cannot be called through this
// registrar. Registrars on the same declaration manager agree on identifiers, yet each holds its
// own records. A spin lock guards storing a record, growing the required list and the checks that
// look for records.
BasicString<char> datatypeName(DatatypeID id)
{
    const SharedPtr<Datatype::DatatypeManager>& manager = ReflectionInterface::getDatatypeManager();
    // Void needs no manager, so a report can still name it when none is installed; another type
    // then yields an empty string.
    if (id == Datatype::VOID_DATATYPE_ID || !manager)
        return BasicString<char>(id == Datatype::VOID_DATATYPE_ID ? "void" : "");
    return manager->getDatatypeName(id);
}

} // namespace

// Creates a declaration manager of its own, so its identifiers are meaningful only to registrars
// that share this manager, such as copies of this one.
FunctionRegistrar::FunctionRegistrar(const SharedPtr<Memory::Allocator>& allocator)
    : mFunctionDeclarations(new (allocator) FunctionDeclarationManager(BasicString<char>("default"))),
      mCFunctions(allocator), mRequiredFunctions(allocator), mAllocator(allocator)
{
    // Without a count block the pointer comes back empty, the manager already gone.
    if (!mFunctionDeclarations)
        Memory::throwOutOfMemory();
}

// Joins an existing manager and starts without records. The manager must not be null, because the
// lookups go through it unchecked.
FunctionRegistrar::FunctionRegistrar(const SharedPtr<FunctionDeclarationManager>& declarations,
                                     const SharedPtr<Memory::Allocator>& allocator)
    : mFunctionDeclarations(declarations), mCFunctions(allocator), mRequiredFunctions(allocator), mAllocator(allocator)
{
}

// The copy shares the declaration manager, so the same identifiers index both registrars, but its
// records are built anew from the same allocator.
FunctionRegistrar::FunctionRegistrar(const FunctionRegistrar& other)
    : mFunctionDeclarations(other.mFunctionDeclarations), mCFunctions(other.mAllocator),
      mRequiredFunctions(other.mRequiredFunctions), mAllocator(other.mAllocator)
{
    // An allocator that throws ends the copy with records made already: no destructor will
    // free them.
    try {
        copyRecords(other);
    } catch (...) {
        destroyRecords();
        throw;
    }
}

FunctionRegistrar& FunctionRegistrar::operator=(const FunctionRegistrar& other)
{
    // Destroying the records first would leave nothing to copy.
    if (this == &other)
        return *this;
    // The required list goes over before the manager does: a copy that runs out of memory then
    // leaves the identifiers with the manager they belong to. Records that cannot be copied
    // stay missing.
    mRequiredFunctions = other.mRequiredFunctions;
    if (mFunctionDeclarations.get() != other.mFunctionDeclarations.get())
        mFunctionDeclarations = other.mFunctionDeclarations;
    destroyRecords();
    // This registrar keeps its own allocator and takes the new records from it. If copying throws
    // here, the records made so far stay in their slots for the destructor to free.
    copyRecords(other);
    return *this;
}

FunctionRegistrar::~FunctionRegistrar()
{
    destroyRecords();
}

// Records are constructed in memory taken from mAllocator, so each needs an explicit destructor
// call before its memory goes back. The vector ends up empty, which makes a second run harmless.
void FunctionRegistrar::destroyRecords()
{
    for (CFunction*& record : mCFunctions) {
        if (record) {
            record->~CFunction();
            mAllocator->free(record);
            record = nullptr;
        }
    }
    mCFunctions.clear();
}

// Expects that this registrar holds no records: assign overwrites the slots without destroying
// what they point to.
void FunctionRegistrar::copyRecords(const FunctionRegistrar& other)
{
    // All slots exist before the first copy so that positions match the identifiers. If the other
    // registrar fills slots 0 and 2, slot 1 stays null here too.
    mCFunctions.assign(other.mCFunctions.size(), nullptr);
    for (std::size_t i = 0; i < other.mCFunctions.size(); ++i) {
        if (!other.mCFunctions[i])
            continue;
        void* memory = mAllocator->alloc(sizeof(CFunction));
        // A record that finds no memory stays missing: a call to it is reported, never made.
        if (!memory)
            continue;
        try {
            mCFunctions[i] = new (memory) CFunction(*other.mCFunctions[i]);
        } catch (...) {
            // The slot is set only after construction succeeds, so destroyRecords would not find
            // this memory.
            mAllocator->free(memory);
            throw;
        }
    }
}

FunctionID FunctionRegistrar::internalRegister(const BasicString<char>& name, FunctionInvoker invoker,
                                               FunctionInvoker invokerWithResult, void* extraData,
                                               unsigned int extraSize, void* functionBytes, unsigned int functionSize,
                                               const Container::Vector<DatatypeID>& fullSignature)
{
    // Raw bytes do not tell whether the function leaves its object alone.
    return registerRecord(name, invoker, invokerWithResult, extraData, extraSize, functionBytes, functionSize,
                          fullSignature, true);
}

// Finds or declares the identifier, takes all memory, and only then locks to exchange the slot.
// Registering the same name and full signature again keeps the identifier and replaces the record.
FunctionID FunctionRegistrar::registerRecord(const BasicString<char>& name, FunctionInvoker invoker,
                                             FunctionInvoker invokerWithResult, void* extraData, unsigned int extraSize,
                                             void* functionBytes, unsigned int functionSize,
                                             const Container::Vector<DatatypeID>& fullSignature, bool changesObject)
{
    if (!functionBytes) {
        Z_REPORT("functionpointer is a zero pointer");
        return FunctionID();
    }
    FunctionID id = mFunctionDeclarations->getFunctionIDWithFullSignature(name, fullSignature);
    if (id == INVALID_FUNCTION_ID) {
        // A caller finds functions by argument types only, so a second return type could never
        // be reached.
        if (fullSignature.size() >= 1) {
            // The return type stands first in a full signature: from {int, float, bool} the
            // arguments are {float, bool}. An empty signature has no return type to compare and
            // skips this check.
            Container::Vector<DatatypeID> arguments(fullSignature.begin() + 1, fullSignature.end(),
                                                    fullSignature.getAllocator());
            const FunctionID other = mFunctionDeclarations->getFunctionID(name, arguments);
            // Asked again: another registrar on the same manager may have declared it meanwhile.
            if (other != INVALID_FUNCTION_ID)
                id = mFunctionDeclarations->getFunctionIDWithFullSignature(name, fullSignature);
            // If the second lookup found the full signature after all, the return types agree and
            // registration goes on with that identifier.
            if (other != INVALID_FUNCTION_ID && id == INVALID_FUNCTION_ID) {
                Z_REPORT("function: \"", name,
                         "\" is already registered with identical signature and different "
                         "returnvaluetype: \"",
                         datatypeName(mFunctionDeclarations->getReturnValueType(other)), "\"");
                return FunctionID();
            }
        }
        if (id == INVALID_FUNCTION_ID)
            id = mFunctionDeclarations->createFunctionDeclaration(name, fullSignature);
        if (id == INVALID_FUNCTION_ID)
            return id;
    }

    const SharedPtr<Datatype::DatatypeManager>& datatypes = ReflectionInterface::getDatatypeManager();
    if (!datatypes) {
        Z_ASSERT(datatypes, "function: \"", name, "\" cannot be registered without an installed datatype manager");
        return FunctionID();
    }
    // Held by value and later handed to the record, so the allocator that supplied the blocks
    // stays known even if another datatype manager is installed.
    const SharedPtr<Memory::Allocator> blockAllocator = datatypes->getMemoryAllocator();
    void* bytes = nullptr;
    void* extra = nullptr;
    void* memory = nullptr;
    // Allocators refuse with null or by throwing: either way nothing taken before stays.
    try {
        bytes = blockAllocator->alloc(functionSize);
        extra = extraData ? blockAllocator->alloc(extraSize) : nullptr;
        // The record's memory is requested last, and only if the earlier requests succeeded, so
        // one null test on it covers all three. A null extra counts as a refusal only when there
        // was extra data to copy.
        memory = (bytes && (extra || !extraData)) ? mAllocator->alloc(sizeof(CFunction)) : nullptr;
    } catch (...) {
        if (bytes)
            blockAllocator->free(bytes);
        if (extra)
            blockAllocator->free(extra);
        throw;
    }
    if (!memory) {
        // The declaration stays (declarations are never withdrawn); nothing else is kept.
        if (bytes)
            blockAllocator->free(bytes);
        if (extra)
            blockAllocator->free(extra);
        Z_REPORT("function: \"", name, "\" cannot be registered: no memory left");
        return FunctionID();
    }
    std::memcpy(bytes, functionBytes, functionSize);
    if (extra && extraSize)
        std::memcpy(extra, extraData, extraSize);

    // The blocks are allocated and filled before this point, which keeps that work out of the time
    // other threads spend spinning.
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    const unsigned int index = id.getValue();
    try {
        // Identifiers may arrive out of order: index 5 with 3 slots grows the vector to 6 and
        // leaves slots 3 and 4 null.
        if (mCFunctions.size() <= index)
            mCFunctions.resize(index + 1, nullptr);
    } catch (...) {
        // No record refers to the blocks yet, so they must be given back by hand.
        blockAllocator->free(bytes);
        if (extra)
            blockAllocator->free(extra);
        mAllocator->free(memory);
        throw;
    }
    // The slot is cleared along with the old record, so it never points at freed memory while the
    // new one is constructed.
    if (CFunction* previous = mCFunctions[index]) {
        previous->~CFunction();
        mAllocator->free(previous);
        mCFunctions[index] = nullptr;
    }
    CFunction* record =
        new (memory) CFunction(reinterpret_cast<void*>(invoker), reinterpret_cast<void*>(invokerWithResult), bytes,
                               functionSize, id, extra, extraSize, mFunctionDeclarations);
    record->mBlockAllocator = blockAllocator;
    record->mChangesObject = changesObject;
    mCFunctions[index] = record;
    return id;
}

// Tells an identifier beyond the slots, reported as an internal error, from one within them. It
// does not look at the slot itself, so the caller must already have found it empty.
void FunctionRegistrar::reportNotCallable(FunctionID id) const
{
    if (id.getValue() >= mCFunctions.size()) {
        // The report's fixed condition text: it names functionID and GetIDWrapperValue, not id.getValue().
        Z_ASSERT_AS(false, "GetIDWrapperValue(functionID) < mCFunctions.size()", "invalid functionID - internal error");
        return;
    }
    Z_REPORT("try to call not registered function", mFunctionDeclarations->getFunctionName(id));
}

// Searches declarations only, so a valid identifier does not mean that a record exists;
// existsFunction can tell.
FunctionID FunctionRegistrar::getFunctionID(const BasicString<char>& name,
                                            const Container::Vector<DatatypeID>& argumentSignature) const
{
    return mFunctionDeclarations->getFunctionID(name, argumentSignature);
}

const Container::Vector<FunctionID>* FunctionRegistrar::getFunctionIDs(const BasicString<char>& name) const
{
    return mFunctionDeclarations->getFunctionIDs(name);
}

FunctionID FunctionRegistrar::getFunctionIDWithFullSignature(const BasicString<char>& name,
                                                             const Container::Vector<DatatypeID>& fullSignature) const
{
    return mFunctionDeclarations->getFunctionIDWithFullSignature(name, fullSignature);
}

DatatypeID FunctionRegistrar::getReturnValueType(FunctionID id) const
{
    return mFunctionDeclarations->getReturnValueType(id);
}

void FunctionRegistrar::getArgumentSignature(Container::Vector<DatatypeID>& out, FunctionID id) const
{
    mFunctionDeclarations->getArgumentSignature(out, id);
}

void FunctionRegistrar::getFullSignature(Container::Vector<DatatypeID>& out, FunctionID id) const
{
    mFunctionDeclarations->getFullSignature(out, id);
}

BasicString<char> FunctionRegistrar::getFunctionName(FunctionID id) const
{
    return mFunctionDeclarations->getFunctionName(id);
}

// Answers true whenever there is no record, so an unknown function is treated as one that modifies
// its object.
bool FunctionRegistrar::changesObject(FunctionID id) const
{
    if (id.getValue() >= mCFunctions.size())
        return true;
    const CFunction* record = mCFunctions[id.getValue()];
    return !record || record->mChangesObject;
}

// With declarationSuffices a declaration under the shared manager is enough; otherwise this
// registrar must hold a record as well.
bool FunctionRegistrar::existsFunction(const BasicString<char>& name,
                                       const Container::Vector<DatatypeID>& argumentSignature,
                                       bool declarationSuffices) const
{
    const FunctionID id = mFunctionDeclarations->getFunctionID(name, argumentSignature);
    if (id == INVALID_FUNCTION_ID)
        return false;
    if (declarationSuffices)
        return true;
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    return id.getValue() < mCFunctions.size() && mCFunctions[id.getValue()] != nullptr;
}

// Declares the function without needing a record, so it can be required before it is registered. A
// refused declaration is not listed.
FunctionID FunctionRegistrar::addRequiredFunction(const BasicString<char>& name,
                                                  const Container::Vector<DatatypeID>& fullSignature)
{
    const FunctionID id = mFunctionDeclarations->createFunctionDeclaration(name, fullSignature);
    if (id != INVALID_FUNCTION_ID)
        addRequiredFunction(id);
    return id;
}

// Takes the lock itself, so it must not be called with the lock held. The search keeps identifiers
// unique, and a missing function is reported once.
void FunctionRegistrar::addRequiredFunction(FunctionID id)
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    for (const FunctionID required : mRequiredFunctions)
        if (required == id)
            return;
    mRequiredFunctions.push_back(id);
}

bool FunctionRegistrar::checkRegisteredFunctions() const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    BasicString<char> text;
    Container::Vector<DatatypeID> signature(mAllocator);
    for (const FunctionID id : mRequiredFunctions) {
        if (id.getValue() < mCFunctions.size() && mCFunctions[id.getValue()])
            continue;
        signature.clear();
        mFunctionDeclarations->getFullSignature(signature, id);
        // Builds one line per missing function in the form of a function pointer: "f" with {int,
        // float, bool} gives "int (*f) (float,bool)" if the types carry those names. An empty
        // signature is shown as returning void.
        text += signature.empty() ? BasicString<char>("void") : datatypeName(signature[0]);
        text += BasicString<char>(" (*");
        text += mFunctionDeclarations->getFunctionName(id);
        text += BasicString<char>(") (");
        for (std::size_t i = 1; i < signature.size(); ++i) {
            text += datatypeName(signature[i]);
            text += BasicString<char>(i + 1 < signature.size() ? "," : "");
        }
        text += BasicString<char>(")\n");
    }
    // Each missing function adds at least its punctuation, so empty text proves that all required
    // functions have records.
    if (text.getLength() == 0)
        return true;
    Z_REPORT("the following functions are not registered:\n", text);
    return false;
}

} // namespace ZELM::Common::Reflection::Function
