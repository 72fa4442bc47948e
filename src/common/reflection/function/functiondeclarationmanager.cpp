// The declaration table of reflected functions.
#include "common/reflection/function/functiondeclarationmanager.h"

#include <cctype>
#include <type_traits>
#include <utility>

#include "common/debug/assert.h"
#include "common/library.h"
#include "common/memory/ownallocator.h"
#include "common/reflection/datatype/stringconversionfunctions.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Reflection::Function {

namespace {

// A manager not placed by MemoryManaged's operator new has no allocator of its own.
const SharedPtr<Memory::Allocator>& tableAllocator(const SharedPtr<Memory::Allocator>& own)
{
    return Memory::ownOr(own, Library::getTempAlloc());
}

// Stands in for the names of an unknown function. getSignatureNames returns a reference, so the
// empty list must outlive the call, which the static gives; it is built on first use.
const Container::Vector<BasicString<char>>& noNames()
{
    static const Container::Vector<BasicString<char>> empty(Library::getTempAlloc());
    return empty;
}

const BasicString<char>& noClassifier()
{
    static const BasicString<char> empty;
    return empty;
}

// FNV-1a over the name's bytes.
std::uint32_t hashName(const BasicString<char>& name)
{
    // The product wraps modulo 2^32 by unsigned arithmetic. The cast to unsigned char keeps bytes
    // above 127 from being sign-extended and disturbing the upper bits where char is signed. An
    // empty name hashes to the start value.
    std::uint32_t hash = 2166136261u;
    const char* text = name.c_str();
    for (std::uint32_t i = 0, length = name.getLength(); i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return hash;
}

// Enters entry in the first free slot from its hash on, in an index of a power-of-two size that
// has a free slot.
template <typename Slot, typename Entry> void enterName(Container::Vector<Slot>& index, const Entry& entry)
{
    const std::uint32_t hash = hashName(entry.first);
    // With a power-of-two size the mask replaces a division: 16 slots give mask 15, and a hash of
    // 35 starts at slot 3.
    const std::size_t mask = index.size() - 1;
    std::size_t slot = hash & mask;
    // Linear probing that wraps from the last slot to 0. It ends only at a free slot, so a full
    // index would make it spin for ever; the growth rule in indexName prevents that.
    while (index[slot].mEntry)
        slot = (slot + 1) & mask;
    // The slot keeps the address of the name table's entry, not a copy, so it is valid only while
    // that entry stays in place. The stored hash lets findName skip most string comparisons.
    index[slot] = Slot{hash, &entry};
}

// How a reader reports an identifier that is not below the number of declarations: the type and
// signature readers with the number and no condition, the name, names and classifier readers with
// a condition text.
enum UnknownIDReport
{
    UNKNOWNID_NUMBER,
    UNKNOWNID_CONDITION
};

// Whether functionID is below count; reported in the reader's form when it is not.
bool knownFunctionID(FunctionID functionID, std::size_t count, UnknownIDReport form)
{
    // Identifiers are positions in the declaration table, handed out from 0 upwards, so one
    // comparison with the count decides.
    if (functionID.getValue() < count)
        return true;
    if (form == UNKNOWNID_NUMBER)
        Z_REPORT("invalid functionID: ", functionID.getValue());
    else
        Z_ASSERT_AS(false, "mFunctionDeclarations.size() > GetIDWrapperValue(functionID)", "invalid functionID");
    return false;
}

// out becomes functionID's full signature from index first on; it stays as it was for an
// identifier that is reported.
void copySignature(Container::Vector<DatatypeID>& out, const Container::Vector<FunctionDeclaration>& declarations,
                   FunctionID functionID, std::size_t first)
{
    if (!knownFunctionID(functionID, declarations.size(), UNKNOWNID_NUMBER))
        return;
    const Container::Vector<DatatypeID>& full = declarations[functionID.getValue()].mFullSignature;
    // A first of 1 leaves out the return type: a signature of three entries yields its two
    // argument types. The start is never past the end, because createFunctionDeclaration refuses
    // empty signatures.
    out.assign(full.begin() + static_cast<std::ptrdiff_t>(first), full.end());
}

// Strips white space at both ends only; inner spaces stay. For a piece of nothing but spaces,
// start runs up to end, the second loop does not run and the result is empty.
BasicString<char> trimmed(const BasicString<char>& piece)
{
    std::uint32_t start = 0;
    std::uint32_t end = piece.getLength();
    const char* text = piece.c_str();
    // isspace is undefined for negative values other than EOF, hence the cast of each character to
    // unsigned char.
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return piece.substring(start, end - start);
}

// "Float GetLength(Integer32,Vec2f)"; a type without a datatype is written as its number.
BasicString<char> signatureText(const BasicString<char>& functionName, const Container::Vector<DatatypeID>& signature)
{
    const SharedPtr<Datatype::DatatypeManager>& datatypes = ReflectionInterface::getDatatypeManager();
    auto typeName = [&](DatatypeID id) -> BasicString<char> {
        if (id == Datatype::VOID_DATATYPE_ID)
            return BasicString<char>("void");
        if (const Datatype::DatatypeBase* datatype = datatypes ? datatypes->getDatatype(id) : nullptr)
            return datatype->getName();
        return BasicString<char>("unknown datatype ") + BasicString<char>(id.getValue());
    };
    // Index 0 is the return type. An empty signature is still printable and reads as a void
    // function without arguments, so an error message can be built from any signature.
    BasicString<char> text = signature.empty() ? BasicString<char>("void") : typeName(signature[0]);
    text += BasicString<char>(" ");
    text += functionName;
    text += BasicString<char>("(");
    for (std::size_t i = 1; i < signature.size(); ++i) {
        text += typeName(signature[i]);
        // The comma follows every argument but the last: with three entries, i = 1 adds one and i
        // = 2 adds nothing.
        text += BasicString<char>(i + 1 < signature.size() ? "," : "");
    }
    text += BasicString<char>(")");
    return text;
}

// Appending a declaration into reserved room must not allocate.
static_assert(std::is_nothrow_move_constructible_v<FunctionDeclaration>);

} // namespace

namespace {

// Either both identifiers are set or both are invalid; integerPair never hands out half a pair,
// and matchDatatypes relies on that by testing only mSigned.
struct IntegerPair
{
    DatatypeID mSigned;
    DatatypeID mUnsigned;
};

// The identifiers of Integer32 and UnsignedInteger32, both invalid while either is unregistered.
IntegerPair integerPair()
{
    using Datatype::TypedDatatype;
    if (TypedDatatype<int>::exists() && TypedDatatype<unsigned int>::exists())
        return {GET_DATATYPE_ID(int), GET_DATATYPE_ID(unsigned int)};
    // The pair was registered through another module's slots (a host registering its own table):
    // the installed registry knows them by name. Asked once per thread while that registry stays
    // as it is, since the look-up by name builds its key strings.
    const SharedPtr<Datatype::DatatypeManager>& datatypes = ReflectionInterface::getDatatypeManager();
    // Without a manager there is nothing to ask, and nothing is cached, so a manager installed
    // later is still found.
    if (!datatypes)
        return {};
    // The last answer together with what it depended on: the manager's address and its number of
    // datatypes.
    struct Cache
    {
        const Datatype::DatatypeManager* mManager = nullptr;
        std::uint32_t mCount = 0;
        IntegerPair mPair;
    };
    thread_local Cache cache;
    // A fresh cache holds a null manager, which differs from the non-null one here, so the first
    // call looks the names up. Later a different manager or a changed datatype count repeats the
    // look-up. A failed look-up is remembered too, until one of the two changes, such as when the
    // missing type gets registered.
    if (cache.mManager != datatypes.get() || cache.mCount != datatypes->getDatatypeCount()) {
        cache.mManager = datatypes.get();
        cache.mCount = datatypes->getDatatypeCount();
        cache.mPair = {datatypes->getDatatypeID(BasicString<char>("Integer32")),
                       datatypes->getDatatypeID(BasicString<char>("UnsignedInteger32"))};
        // One missing name voids the whole pair, so that a half-known pair cannot match anything.
        if (cache.mPair.mSigned == Datatype::INVALID_DATATYPE_ID ||
            cache.mPair.mUnsigned == Datatype::INVALID_DATATYPE_ID)
            cache.mPair = {};
    }
    return cache.mPair;
}

// Types match when they are identical, or when one is Integer32 and the other UnsignedInteger32,
// in either order. No other conversion is accepted. The caller passes the pair in so that a search
// over many overloads fetches it just once.
bool matchDatatypes(DatatypeID first, DatatypeID second, const IntegerPair& pair)
{
    if (first == second)
        return true;
    if (pair.mSigned == Datatype::INVALID_DATATYPE_ID)
        return false;
    return (first == pair.mSigned && second == pair.mUnsigned) || (first == pair.mUnsigned && second == pair.mSigned);
}

} // namespace

bool matchDatatypes(DatatypeID first, DatatypeID second)
{
    // Equal identifiers are settled before integerPair is asked, which spares the common case the
    // registry access.
    return first == second || matchDatatypes(first, second, integerPair());
}

FunctionDeclarationManager::FunctionDeclarationManager(const BasicString<char>& name)
    : mName(name), mNameTable(tableAllocator(mAllocator)), mFunctionDeclarations(tableAllocator(mAllocator)),
      mNameIndex(tableAllocator(mAllocator))
{
    // Room for the first ten declarations, so that a small table does not reallocate while it
    // fills.
    mFunctionDeclarations.reserve(10);
}

FunctionDeclarationManager::FunctionDeclarationManager(const FunctionDeclarationManager& other)
    : Memory::MemoryManaged(other), mName(other.mName), mNameTable(tableAllocator(mAllocator)),
      mFunctionDeclarations(tableAllocator(mAllocator)), mNameIndex(tableAllocator(mAllocator))
{
    // Only the source needs locking: no other thread can know the object under construction yet.
    Threading::ScopedLock<Threading::SpinLock> hold(other.mLock);
    for (const auto& entry : other.mNameTable) {
        // The identifier lists are rebuilt on this manager's allocator rather than taking over the
        // source's. The name index is not copied at all, since its slots point at the source's
        // entries; it is filled anew from the entries made here.
        const auto copied =
            mNameTable.emplace(entry.first, Container::Vector<FunctionID>(entry.second.begin(), entry.second.end(),
                                                                          tableAllocator(mAllocator)));
        indexName(*copied.first);
    }
    mFunctionDeclarations.reserve(other.mFunctionDeclarations.size() > 10 ? other.mFunctionDeclarations.size() : 10);
    // Copying in order keeps each declaration at the position its identifier names, so identifiers
    // obtained from the source mean the same functions in the copy.
    for (const FunctionDeclaration& declaration : other.mFunctionDeclarations)
        mFunctionDeclarations.push_back(declaration);
}

FunctionDeclarationManager::~FunctionDeclarationManager() = default;

BasicString<char> FunctionDeclarationManager::getName() const
{
    return mName;
}

// Registers a function, or returns the identifier it already has, so registering twice is
// harmless. An empty or overlong signature is reported and gives an invalid identifier without
// touching the tables. The other two overloads end here.
FunctionID FunctionDeclarationManager::createFunctionDeclaration(
    const BasicString<char>& name, const Container::Vector<DatatypeID>& fullSignature,
    const BasicString<char>& classifier, const Container::Vector<BasicString<char>>& signatureNames)
{
    // The return type comes first; without it the readers have nothing to read.
    if (fullSignature.empty()) {
        Z_ASSERT(!fullSignature.empty(), "function: \"", name, "\" has an empty signature");
        return FunctionID();
    }
    // The one extra entry is the return type, which does not count as an argument.
    if (fullSignature.size() > Z_FUNCTION_MAX_ARGUMENTS + 1) {
        Z_ASSERT_AS(false, "fullSignature.size() <= Z_FUNCTION_MAX_ARGUMENTS + 1", "function: \"", name, "\" has ",
                    fullSignature.size() - 1, " arguments, more than ", Z_FUNCTION_MAX_ARGUMENTS);
        return FunctionID();
    }
    // Held from the search to the last push_back: if it were released in between, two threads
    // registering the same function could both miss it and add it twice.
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    // The full match includes the return type, so functions that differ only there get separate
    // declarations. Signatures that differ only in Integer32 against UnsignedInteger32 count as
    // the same, and the one registered first keeps its stored signature.
    const FunctionID existing = findDeclaration(name, fullSignature, true);
    if (existing != INVALID_FUNCTION_ID) {
        FunctionDeclaration& declaration = mFunctionDeclarations[existing.getValue()];
        // Argument names are filled in only if earlier registrations gave none; existing names and
        // the classifier are not replaced.
        if (declaration.mSignatureNames.empty())
            declaration.mSignatureNames = signatureNames;
        return existing;
    }
    // The identifier is the position the declaration will take, which holds because the table only
    // grows at its end and the lock is kept until the push_back below.
    const FunctionID id(static_cast<unsigned int>(mFunctionDeclarations.size()));
    const SharedPtr<Memory::Allocator>& allocator = tableAllocator(mAllocator);
    // Everything that allocates comes before the first change to a table, and each change
    // after it either cannot fail or fails leaving its table as it was: a failure part way
    // leaves no name without a declaration and no index entry to a freed name.
    FunctionDeclaration declaration{
        BasicString<char>(classifier, allocator), BasicString<char>(name, allocator), id,
        Container::Vector<DatatypeID>(fullSignature.begin(), fullSignature.end(), allocator),
        Container::Vector<BasicString<char>>(allocator)};
    declaration.mSignatureNames.reserve(signatureNames.size());
    for (const BasicString<char>& argumentName : signatureNames)
        declaration.mSignatureNames.push_back(BasicString<char>(argumentName, allocator));
    // Moves the table to larger storage now if needed, while a failure still costs nothing; the
    // final push_back depends on this room.
    mFunctionDeclarations.reserve(mFunctionDeclarations.size() + 1);
    // The name table itself is searched because findName gives a const entry, and a further
    // overload has to be appended to the one found.
    auto entry = mNameTable.find(name);
    if (entry == mNameTable.end()) {
        Container::Vector<FunctionID> identifiers(allocator);
        identifiers.push_back(id);
        // The index grows before the name is entered, so entering it needs no memory.
        if ((mIndexedNames + 1) * 2 > mNameIndex.size())
            rebuildNameIndex(mNameIndex.empty() ? 16 : mNameIndex.size() * 2);
        // The entry must be in the table before it is indexed, since the index stores its final
        // address.
        entry = mNameTable.emplace(BasicString<char>(name, allocator), std::move(identifiers)).first;
        indexName(*entry);
    } else {
        // The name is already indexed and its slot points at the whole entry, so another overload
        // needs no change to the index. Appending keeps the identifiers in order of registration,
        // which findDeclaration's choice depends on.
        entry->second.push_back(id);
    }
    // Room was reserved above: the move allocates nothing.
    mFunctionDeclarations.push_back(std::move(declaration));
    return id;
}

FunctionID FunctionDeclarationManager::createFunctionDeclaration(const BasicString<char>& name,
                                                                 const Container::Vector<DatatypeID>& fullSignature,
                                                                 const BasicString<char>& classifier,
                                                                 const BasicString<char>& signatureNames)
{
    // Takes the argument names as one comma-separated text: "index, scale" becomes "index" and
    // "scale", the blank after the comma being trimmed off. The lock is left to the overload
    // called at the end.
    Container::Vector<BasicString<char>> pieces(tableAllocator(mAllocator));
    Datatype::tokenize(signatureNames, pieces, ',');
    for (BasicString<char>& piece : pieces)
        piece = trimmed(piece);
    return createFunctionDeclaration(name, fullSignature, classifier, pieces);
}

FunctionID FunctionDeclarationManager::createFunctionDeclaration(const BasicString<char>& name,
                                                                 const Container::Vector<DatatypeID>& fullSignature)
{
    // The empty name list leaves the names open, so a later registration of the same function that
    // does have names can still supply them.
    return createFunctionDeclaration(name, fullSignature, BasicString<char>(),
                                     Container::Vector<BasicString<char>>(tableAllocator(mAllocator)));
}

bool FunctionDeclarationManager::existsFunctionDeclaration(const BasicString<char>& name,
                                                           const Container::Vector<DatatypeID>& fullSignature) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    return findDeclaration(name, fullSignature, true) != INVALID_FUNCTION_ID;
}

FunctionID FunctionDeclarationManager::getFunctionID(const BasicString<char>& name,
                                                     const Container::Vector<DatatypeID>& argumentSignature) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    // The signature here holds arguments only. Where overloads differ just in their return type,
    // the one registered first is returned.
    return findDeclaration(name, argumentSignature, false);
}

FunctionID
FunctionDeclarationManager::getFunctionIDWithFullSignature(const BasicString<char>& name,
                                                           const Container::Vector<DatatypeID>& fullSignature) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    return findDeclaration(name, fullSignature, true);
}

// Gives all overloads of a name in order of registration, or null for an unknown name. A list that
// is returned has at least one identifier, because a name is entered together with its first one.
const Container::Vector<FunctionID>* FunctionDeclarationManager::getFunctionIDs(const BasicString<char>& name) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    const NameTable::value_type* entry = findName(name);
    return entry ? &entry->second : nullptr;
}

const FunctionDeclarationManager::NameTable::value_type*
FunctionDeclarationManager::findName(const BasicString<char>& name) const
{
    // Before the first name there are no slots, and size() - 1 would wrap round to a huge mask.
    if (mNameIndex.empty())
        return nullptr;
    const std::uint32_t hash = hashName(name);
    const std::size_t mask = mNameIndex.size() - 1;
    // Follows the same probe sequence as enterName, so a free slot proves the name absent: it
    // would have been entered there at the latest. This holds because names are never removed from
    // the index.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const NameSlot& candidate = mNameIndex[slot];
        if (!candidate.mEntry)
            return nullptr;
        // Differing hashes rule out a candidate cheaply; the names must still be compared, since
        // two names can share a hash.
        if (candidate.mHash == hash && candidate.mEntry->first == name)
            return candidate.mEntry;
    }
}

// Keeps at least half of the slots free, which keeps probes short and guarantees the free slot
// that findName and enterName need to stop. The size starts at 16 and doubles: an eighth name
// gives 8 * 2 = 16 and still fits, a ninth gives 18 and moves the index to 32 slots.
void FunctionDeclarationManager::indexName(const NameTable::value_type& entry)
{
    if ((mIndexedNames + 1) * 2 > mNameIndex.size())
        rebuildNameIndex(mNameIndex.empty() ? 16 : mNameIndex.size() * 2);
    enterName(mNameIndex, entry);
    ++mIndexedNames;
}

// slots must be a power of two, for the mask, and greater than the number of names, for the
// probing to end. Every position depends on the mask, so all names are entered anew.
void FunctionDeclarationManager::rebuildNameIndex(std::size_t slots)
{
    // The new index is built aside and swapped in when complete; if its allocation fails, the old
    // one is still whole.
    Container::Vector<NameSlot> index(slots, NameSlot{0, nullptr}, tableAllocator(mAllocator));
    for (const auto& entry : mNameTable)
        enterName(index, entry);
    mNameIndex.swap(index);
    mIndexedNames = mNameTable.size();
}

// Searches the overloads of one name. With fullMatch the signature starts with the return type,
// without it with the first argument. It takes no lock itself: the callers already hold mLock.
FunctionID FunctionDeclarationManager::findDeclaration(const BasicString<char>& name,
                                                       const Container::Vector<DatatypeID>& signature,
                                                       bool fullMatch) const
{
    const NameTable::value_type* entry = findName(name);
    if (!entry)
        return FunctionID();
    // The argument match skips the return type at index 0 of the declaration.
    const std::size_t skip = fullMatch ? 0 : 1;
    // The integer pair is fetched at the first differing type and then reused for all remaining
    // overloads; a search whose types are all identical never asks for it.
    bool pairKnown = false;
    IntegerPair pair;
    for (const FunctionID id : entry->second) {
        const Container::Vector<DatatypeID>& declared = mFunctionDeclarations[id.getValue()].mFullSignature;
        // A declared return type with two arguments has three entries, so it fits a signature of
        // three in a full match and of two in an argument match. Equal lengths also keep
        // declared[i + skip] in range below.
        if (declared.size() != signature.size() + skip)
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < signature.size() && matches; ++i) {
            if (declared[i + skip] == signature[i])
                continue;
            if (!pairKnown) {
                pair = integerPair();
                pairKnown = true;
            }
            matches = matchDatatypes(declared[i + skip], signature[i], pair);
        }
        // The first match in order of registration wins; a later overload is not considered even
        // if its types are identical and this one matched through the integer pair.
        if (matches)
            return id;
    }
    return FunctionID();
}

bool FunctionDeclarationManager::checkFunctionID(FunctionID functionID) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    // The silent test: unlike the readers below, it reports nothing for an unknown identifier.
    return functionID.getValue() < mFunctionDeclarations.size();
}

DatatypeID FunctionDeclarationManager::getReturnValueType(FunctionID functionID) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    if (!knownFunctionID(functionID, mFunctionDeclarations.size(), UNKNOWNID_NUMBER))
        return DatatypeID();
    // Index 0 exists in each declaration, since an empty signature is never stored.
    return mFunctionDeclarations[functionID.getValue()].mFullSignature[0];
}

void FunctionDeclarationManager::getArgumentSignature(Container::Vector<DatatypeID>& out, FunctionID functionID) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    // Starting at 1 drops the return type. For an unknown identifier out keeps its previous
    // contents, so a caller cannot take an empty out as the sign of failure.
    copySignature(out, mFunctionDeclarations, functionID, 1);
}

void FunctionDeclarationManager::getFullSignature(Container::Vector<DatatypeID>& out, FunctionID functionID) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    copySignature(out, mFunctionDeclarations, functionID, 0);
}

BasicString<char> FunctionDeclarationManager::getFunctionName(FunctionID functionID) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    if (!knownFunctionID(functionID, mFunctionDeclarations.size(), UNKNOWNID_CONDITION))
        return BasicString<char>();
    // Returned by value, so the copy is made while the lock still holds the table in place.
    return mFunctionDeclarations[functionID.getValue()].mName;
}

const Container::Vector<BasicString<char>>& FunctionDeclarationManager::getSignatureNames(FunctionID functionID) const
{
    // The look-up stays under the lock: a declaration created meanwhile may move the table.
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    if (!knownFunctionID(functionID, mFunctionDeclarations.size(), UNKNOWNID_CONDITION))
        return noNames();
    return mFunctionDeclarations[functionID.getValue()].mSignatureNames;
}

const BasicString<char>& FunctionDeclarationManager::getClassifier(FunctionID functionID) const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    if (!knownFunctionID(functionID, mFunctionDeclarations.size(), UNKNOWNID_CONDITION))
        return noClassifier();
    return mFunctionDeclarations[functionID.getValue()].mClassifier;
}

BasicString<char>
FunctionDeclarationManager::createSignatureErrorMsg(const BasicString<char>& message,
                                                    const BasicString<char>& functionName,
                                                    const Container::Vector<DatatypeID>& existingSignature,
                                                    const Container::Vector<DatatypeID>& expectedSignature) const
{
    // Builds three lines: the message, then both signatures under the same function name, so that
    // they can be compared by eye. It reads the installed datatype manager for type names, but
    // none of this object's tables.
    BasicString<char> text(message);
    text += BasicString<char>("\n existing signature: ");
    text += signatureText(functionName, existingSignature);
    text += BasicString<char>("\n expected signature: ");
    text += signatureText(functionName, expectedSignature);
    return text;
}

FunctionDeclarationManager::FunctionIterator FunctionDeclarationManager::getFunctionIterator() const
{
    // Visits functions name by name and, within a name, in order of registration, so identifiers
    // need not come out ascending.
    return FunctionIterator(this, mNameTable.begin(), mNameTable.end());
}

unsigned int FunctionDeclarationManager::getFunctionCount() const
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    return static_cast<unsigned int>(mFunctionDeclarations.size());
}

bool FunctionDeclarationManager::FunctionIterator::reachedEnd() const
{
    return mCurrent == mEnd;
}

// Steps to the next function and tells whether there is one. The iterator already stands on the
// first function before any call, so a loop reads first and advances afterwards. With two
// overloads of one name and one of another, the calls return true, true, false; at the end further
// calls change nothing.
bool FunctionDeclarationManager::FunctionIterator::getNext()
{
    if (mCurrent == mEnd)
        return false;
    // Past the last overload the walk moves to the next name at index 0, which is valid because a
    // name always has at least one identifier.
    if (++mIndex >= mCurrent->second.size()) {
        ++mCurrent;
        mIndex = 0;
    }
    return mCurrent != mEnd;
}

BasicString<char> FunctionDeclarationManager::FunctionIterator::getFunctionName() const
{
    return mCurrent == mEnd ? BasicString<char>() : mCurrent->first;
}

FunctionID FunctionDeclarationManager::FunctionIterator::getFunctionID() const
{
    return mCurrent == mEnd ? FunctionID() : mCurrent->second[mIndex];
}

void FunctionDeclarationManager::FunctionIterator::getFullSignature(Container::Vector<DatatypeID>& out) const
{
    // At the end out is left as it was. Otherwise the manager's reader does the copying and takes
    // the lock for it.
    if (mCurrent != mEnd)
        mManager->getFullSignature(out, mCurrent->second[mIndex]);
}

} // namespace ZELM::Common::Reflection::Function
