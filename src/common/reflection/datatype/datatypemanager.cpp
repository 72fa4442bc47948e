// The datatype registry's look-ups, its check of the two name maps and its destruction.
#include "common/reflection/datatype/datatypemanager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "common/debug/assert.h"

namespace ZELM::Common::Reflection::Datatype {

namespace {

// FNV-1a over the name's bytes.
std::uint32_t hashName(const char* text, std::uint32_t length)
{
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return hash;
}

} // namespace

namespace {

// Counts up from 1, so 0 is never the serial of a fresh table. Relaxed order is enough, as only
// the number's uniqueness matters.
std::uint64_t nextTableSerial()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

DatatypeManager::DatatypeManager()
    : mNameMapping(getMemoryAllocator()), mTypeIDNameMapping(getMemoryAllocator()), mDatatypes(getMemoryAllocator()),
      mNamesByID(getMemoryAllocator()), mNameTable(getMemoryAllocator()), mTableSerial(nextTableSerial())
{
}

DatatypeManager::~DatatypeManager()
{
    // In identifier order; each object clears the module slots that point at it.
    for (DatatypeBase* datatype : mDatatypes)
        delete datatype;
}

// True when the name is taken, false when both the name and the type name are free. A type name
// already entered under another name raises the assertion.
bool DatatypeManager::checkExistance(const BasicString<char>& name, const BasicString<char>& typeIDName) const
{
    const auto nameIter = mNameMapping.find(name);
    const auto typeIDIter = mTypeIDNameMapping.find(typeIDName);
    if (nameIter != mNameMapping.end()) {
        // A name whose type name is missing belongs to another value type: the name is taken,
        // and the registration's own type check refuses it.
        if (typeIDIter != mTypeIDNameMapping.end())
            Z_ASSERT(nameIter->second == typeIDIter->second, "datatype: ", typeIDName,
                     " already registered with the name: ", getDatatypeName(typeIDIter->second), " instead of: ", name);
        return true;
    }
    if (typeIDIter != mTypeIDNameMapping.end())
        Z_ASSERT(typeIDIter == mTypeIDNameMapping.end(), "datatype: ", typeIDName,
                 " already registered with the name: ", getDatatypeName(typeIDIter->second));
    return false;
}

// Tries the hash index, then the map, and "void" last. The first two compare the name exactly;
// only "void" is matched without regard to case. An unknown name gives a default DatatypeID.
DatatypeID DatatypeManager::getDatatypeID(const BasicString<char>& name) const
{
    if (const NameEntry* entry = findIndexedName(name))
        return entry->second;
    // Names entered into the map by other means are still found there.
    const auto found = mNameMapping.find(name);
    if (found != mNameMapping.end())
        return found->second;
    if (toLower(name) == "void")
        return VOID_DATATYPE_ID;
    return DatatypeID();
}

BasicString<char> DatatypeManager::getDatatypeName(DatatypeID id) const
{
    if (id == VOID_DATATYPE_ID)
        return BasicString<char>("void");
    if (id.getValue() >= mDatatypes.size())
        return BasicString<char>();
    // Position in mNamesByID equals the identifier, which makes this a direct access; the map walk
    // below serves identifiers that were not indexed.
    if (id.getValue() < mNamesByID.size() && mNamesByID[id.getValue()]->second == id)
        return mNamesByID[id.getValue()]->first;
    for (const auto& entry : mNameMapping)
        if (entry.second == id)
            return entry.first;
    Z_REPORT("cannot find datatypename - internal error - please report");
    return BasicString<char>();
}

void DatatypeManager::finishInitialization() const
{
    BasicString<char> missing;
    // Empty slots are gathered first, one name to a line, so that they end up in a single report.
    for (std::uint32_t id = 0; id < mDatatypes.size(); ++id)
        if (!mDatatypes[id])
            missing += getDatatypeName(DatatypeID(id)) + "\n";
    if (missing.getLength() > 0)
        Z_REPORT("the following datatypes are not registered and will cause errors:/n", missing);
}

// Takes ownership of datatype at once: when an allocation throws, the object is deleted here and
// the caller must not free it. Steps that can throw come first, and the object becomes visible in
// mDatatypes only after them.
void DatatypeManager::enter(DatatypeBase* datatype, const BasicString<char>& name, const BasicString<char>& typeIDName)
{
    const DatatypeID id(getDatatypeCount());
    NameEntry* entry = nullptr;
    bool inserted = false;
    try {
        // Room first, so that nothing below the map writes can fail.
        mDatatypes.reserve(mDatatypes.size() + 1);
        mNamesByID.reserve(mNamesByID.size() + 1);
        // Keeps the table at most half full, so that probing always meets a free slot. With 64
        // slots the 33rd name needs 66, and the table grows to 128. Starting at 64 and doubling
        // keeps the size a power of two, which the masks rely on.
        if (mNameTable.size() < 2 * (mNamesByID.size() + 1)) {
            Container::Vector<std::uint32_t> table(std::max<std::size_t>(64, mNameTable.size() * 2), 0u,
                                                   getMemoryAllocator());
            mNameTable.swap(table);
            refillNameTable();
        }
        const auto result = mNameMapping.emplace(name, id);
        inserted = result.second;
        entry = &*result.first;
        // emplace leaves the value of an entry that was already there untouched, so the identifier
        // is written in either case.
        entry->second = id;
        mTypeIDNameMapping.getOrInsert(typeIDName) = id;
    } catch (...) {
        // Only a name this call added is taken out again; one that was there before stays.
        if (inserted)
            mNameMapping.erase(name);
        delete datatype;
        throw;
    }
    mDatatypes.push_back(datatype);
    // The index keeps the address of the map's entry, not a copy, so the entry must stay in place
    // for as long as it is indexed.
    indexName(*entry);
}

// Keeps identifiers below count and drops the rest, newest first: with 12 datatypes and a count of
// 10, 11 goes before 10.
void DatatypeManager::removeDatatypesFrom(std::uint32_t count) noexcept
{
    // The new serial differs from every earlier one, so a serial noted before the removal no
    // longer matches.
    mTableSerial = nextTableSerial();
    while (mDatatypes.size() > count) {
        delete mDatatypes.back();
        mDatatypes.pop_back();
    }
    auto dropFrom = [count](Container::StringLookUp<DatatypeID>& names) {
        for (auto entry = names.begin(); entry != names.end();)
            entry = entry->second.getValue() >= count ? names.erase(entry) : std::next(entry);
    };
    dropFrom(mNameMapping);
    dropFrom(mTypeIDNameMapping);
    // Pointers to the erased map entries must be cut off before the refill, which reads through
    // each pointer left.
    if (mNamesByID.size() > count)
        mNamesByID.resize(count);
    // The open-addressed table cannot lose single entries: it is filled again from what is left.
    refillNameTable();
}

// Rebuilds the slots from mNamesByID within the table's present size. It allocates nothing, which
// lets the removal path call it without a chance of failure.
void DatatypeManager::refillNameTable() noexcept
{
    if (mNameTable.empty())
        return;
    std::fill(mNameTable.begin(), mNameTable.end(), 0u);
    const std::size_t mask = mNameTable.size() - 1;
    for (const NameEntry* indexed : mNamesByID) {
        std::uint32_t slot = hashName(indexed->first.c_str(), indexed->first.getLength());
        // Linear probing: with 64 slots a hash of 200 starts at slot 8 and moves on to 9 when 8 is
        // taken. The mask also wraps the search from the last slot to the first.
        while (mNameTable[slot & mask] != 0)
            ++slot;
        // Stored as identifier plus one, because 0 marks a free slot; identifier 0 is therefore
        // kept as 1.
        mNameTable[slot & mask] = indexed->second.getValue() + 1;
    }
}

void DatatypeManager::indexName(const NameEntry& entry)
{
    // Only identifiers in order are indexed; anything else is left to the map walk.
    if (entry.second.getValue() != mNamesByID.size())
        return;
    // Needs the room that enter has reserved and a table that is not empty, since the mask is
    // taken from its size.
    mNamesByID.push_back(&entry);
    const std::size_t mask = mNameTable.size() - 1;
    std::uint32_t slot = hashName(entry.first.c_str(), entry.first.getLength());
    while (mNameTable[slot & mask] != 0)
        ++slot;
    mNameTable[slot & mask] = entry.second.getValue() + 1;
}

// Follows the same probe path as indexName. The first free slot proves the name is not indexed, as
// an insertion would have used it.
const DatatypeManager::NameEntry* DatatypeManager::findIndexedName(const BasicString<char>& name) const
{
    if (mNameTable.empty())
        return nullptr;
    const char* text = name.c_str();
    const std::uint32_t length = name.getLength();
    const std::size_t mask = mNameTable.size() - 1;
    for (std::uint32_t slot = hashName(text, length);; ++slot) {
        const std::uint32_t stored = mNameTable[slot & mask];
        if (stored == 0)
            return nullptr;
        const NameEntry* entry = mNamesByID[stored - 1];
        // Different names can share a slot or a whole hash, so the text decides; comparing lengths
        // first also keeps memcmp within both names.
        if (entry->first.getLength() == length && std::memcmp(entry->first.c_str(), text, length) == 0)
            return entry;
    }
}

} // namespace ZELM::Common::Reflection::Datatype
