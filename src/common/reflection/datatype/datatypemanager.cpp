// The datatype registry's look-ups, its check of the two name maps and its destruction.
#include "common/reflection/datatype/datatypemanager.h"

#include "common/debug/assert.h"

namespace ZELM::Common::Reflection::Datatype {

DatatypeManager::DatatypeManager()
    : mNameMapping(getMemoryAllocator()), mTypeIDNameMapping(getMemoryAllocator()), mDatatypes(getMemoryAllocator())
{
}

DatatypeManager::~DatatypeManager()
{
    // In identifier order; each object clears the module slots that point at it.
    for (DatatypeBase* datatype : mDatatypes)
        delete datatype;
}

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
        Z_ASSERT(typeIDIter == mTypeIDNameMapping.end(), "datatype: ", typeIDName, " already registered with the name: ",
                 getDatatypeName(typeIDIter->second));
    return false;
}

DatatypeID DatatypeManager::getDatatypeID(const BasicString<char>& name) const
{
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
    for (const auto& entry : mNameMapping)
        if (entry.second == id)
            return entry.first;
    Z_REPORT("cannot find datatypename - internal error - please report");
    return BasicString<char>();
}

void DatatypeManager::finishInitialization() const
{
    BasicString<char> missing;
    for (std::uint32_t id = 0; id < mDatatypes.size(); ++id)
        if (!mDatatypes[id])
            missing += getDatatypeName(DatatypeID(id)) + "\n";
    if (missing.getLength() > 0)
        Z_REPORT("the following datatypes are not registered and will cause errors:/n", missing);
}

void DatatypeManager::enter(DatatypeBase* datatype, const BasicString<char>& name, const BasicString<char>& typeIDName)
{
    const DatatypeID id(getDatatypeCount());
    bool nameEntered = false;
    try {
        // Room first, so that the append below cannot fail after the maps were written.
        mDatatypes.reserve(mDatatypes.size() + 1);
        nameEntered = mNameMapping.emplace(name, id).second;
        if (!nameEntered)
            mNameMapping.find(name)->second = id;
        mTypeIDNameMapping.getOrInsert(typeIDName) = id;
    } catch (...) {
        if (nameEntered)
            mNameMapping.erase(name);
        delete datatype;
        throw;
    }
    mDatatypes.push_back(datatype);
}

} // namespace ZELM::Common::Reflection::Datatype
