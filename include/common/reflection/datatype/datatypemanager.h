// The datatype registry: every registered datatype object under its DatatypeID, by name and by
// the run-time type name of its value type, and the templates that register value types.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "common/container/lookup.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/datatype/datatypes.h"
#include "common/string.h"

namespace ZELM::Common::Reflection {
class ReflectionInterface;
}

namespace ZELM::Common::Reflection::Datatype {

// Created with MemoryManaged's operator new; its allocator serves its own storage and every
// datatype object registered in it. It owns those objects and deletes them, in identifier
// order, when it dies; that clears every module slot that pointed at them. No operation
// locks: registration must not overlap any other use.
class ZELM_COMMON_API DatatypeManager : public Memory::MemoryManaged
{
public:
    // An empty registry.
    DatatypeManager();
    ~DatatypeManager() override;

    DatatypeManager(const DatatypeManager&) = delete;
    DatatypeManager& operator=(const DatatypeManager&) = delete;

    // True when name is registered. Reports when name and typeIDName (the run-time type name of
    // a value type) disagree: the type registered under another name, or under another
    // identifier than name.
    bool checkExistance(const BasicString<char>& name, const BasicString<char>& typeIDName) const;
    // The identifier registered under exactly name; "void" in any letter case gives 0xFFFFFFFE
    // unless a datatype is registered under that exact text; anything else 0xFFFFFFFF.
    DatatypeID getDatatypeID(const BasicString<char>& name) const;
    // The name registered for id; "void" for 0xFFFFFFFE; empty for an id outside the list.
    BasicString<char> getDatatypeName(DatatypeID id) const;
    // Reports every identifier whose slot holds no datatype object.
    void finishInitialization() const;

    // The object registered under id; null when id is not below the number of datatypes.
    DatatypeBase* getDatatype(DatatypeID id) const
    {
        return id.getValue() < mDatatypes.size() ? mDatatypes[id.getValue()] : nullptr;
    }
    std::uint32_t getDatatypeCount() const { return static_cast<std::uint32_t>(mDatatypes.size()); }
    // A number no other manager has had, renewed when datatypes are removed (registering only
    // adds): while the installed manager answers the number a caller saw, the datatype objects
    // the caller looked up then are still the ones getDatatype gives. Never 0.
    std::uint64_t getTableSerial() const { return mTableSerial; }

    // Registers the basic type T under name in this module: creates the datatype object, or
    // joins the one registered under name by another module. Returns the object that serves T
    // here now, or null when name belongs to another value type (nothing changes then). A
    // module whose slot for T is already set gets a report and the object in its slot.
    template <typename T>
    ZELM_MODULE_LOCAL Datatype<T>* registerDatatype(const BasicString<char>& name, const T& defaultValue,
                                                    ParseFunction<T> parseFunction = nullptr)
    {
        if (Datatype<T>* registered = TypedDatatype<T>::getStaticInstance())
            return reportRepeated(registered, name);
        BasicString<char> typeName;
        getRunTimeTypeName(typeid(T), typeName);
        if (!checkExistance(name, typeName)) {
            Datatype<T>* created = Datatype<T>::createDatatype(name, DatatypeID(getDatatypeCount()), defaultValue,
                                                               getMemoryAllocator(), parseFunction);
            if (created)
                enter(created, name, typeName);
            return created;
        }
        Datatype<T>* existing = dynamic_cast<Datatype<T>*>(getDatatype(getDatatypeID(name)));
        if (!existing || !existing->isBasicDatatype())
            return nullptr;
        return Datatype<T>::attachDatatype(existing, parseFunction);
    }

    // The same for the non-basic types, whose objects carry T's operators.
    template <typename T>
    ZELM_MODULE_LOCAL NFDatatype<T>* registerNFDatatype(const BasicString<char>& name, const T& defaultValue,
                                                        ParseFunction<T> parseFunction = nullptr,
                                                        const NFOperators<T>& operators = {})
    {
        if (Datatype<T>* registered = TypedDatatype<T>::getStaticInstance())
            return dynamic_cast<NFDatatype<T>*>(reportRepeated(registered, name));
        BasicString<char> typeName;
        getRunTimeTypeName(typeid(T), typeName);
        if (!checkExistance(name, typeName)) {
            NFDatatype<T>* created = NFDatatype<T>::createDatatype(name, DatatypeID(getDatatypeCount()), defaultValue,
                                                                   getMemoryAllocator(), parseFunction, operators);
            if (created)
                enter(created, name, typeName);
            return created;
        }
        NFDatatype<T>* existing = dynamic_cast<NFDatatype<T>*>(getDatatype(getDatatypeID(name)));
        if (!existing)
            return nullptr;
        return NFDatatype<T>::attachDatatype(existing, parseFunction, operators);
    }

protected:
    template <typename T> Datatype<T>* reportRepeated(Datatype<T>* registered, const BasicString<char>& name) const
    {
        Z_REPORT("try to register DataType \"", name, "\" but exists already with name \"", registered->getName(),
                 "\" !");
        return registered;
    }

    // Appends a new object under the next identifier and maps both names to it. When the
    // manager's allocator runs out part way, the object is deleted (clearing its slots), the
    // registry is left as it was and the out-of-memory exception goes on to the caller.
    void enter(DatatypeBase* datatype, const BasicString<char>& name, const BasicString<char>& typeIDName);

    Container::StringLookUp<DatatypeID> mNameMapping;
    Container::StringLookUp<DatatypeID> mTypeIDNameMapping;
    Container::Vector<DatatypeBase*> mDatatypes;

private:
    using NameEntry = std::pair<const BasicString<char>, DatatypeID>;
    friend class Reflection::ReflectionInterface;

    // Deletes the datatype objects from identifier count on, the last first, with their names:
    // what a failed start-up registered goes again. Allocates nothing.
    void removeDatatypesFrom(std::uint32_t count) noexcept;
    // Empties the hash table of names and enters every indexed name again.
    void refillNameTable() noexcept;

    // Indexes kept by enter beside the name map (whose entries never move): the entry of each
    // identifier, and an open-addressed hash table of identifiers + 1 by name (0 is free), so
    // neither look-up walks or searches the ordered map.
    void indexName(const NameEntry& entry);
    const NameEntry* findIndexedName(const BasicString<char>& name) const;

    Container::Vector<const NameEntry*> mNamesByID;
    Container::Vector<std::uint32_t> mNameTable;
    std::uint64_t mTableSerial;
};

} // namespace ZELM::Common::Reflection::Datatype
