// The record of one breakpoint hit, with snapshots of the stored and watched variables, and the
// module's history of hits per object instance, bounded by its history length.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/platform/time.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class ObjectInstance;
class VariableInstance;

// A variable's value at one moment, as its tagged value.
class ZELM_COMMON_API VariableMemento : public Memory::MemoryManaged
{
public:
    explicit VariableMemento(VariableInstance* variable);
    ~VariableMemento() override;

    std::uint32_t getVariableID() const { return mVariableID; }
    Memory::MemoryStream* getData() const { return mData; }
    // Takes variable's value now in place of the one held, in the same stream.
    void retake(VariableInstance* variable);

private:
    std::uint32_t mVariableID;
    Memory::MemoryStream* mData;
};

// The snapshots of one object instance at one hit; owns them.
class ZELM_COMMON_API ObjectInstanceMemento : public Memory::MemoryManaged
{
public:
    ObjectInstanceMemento(std::uint32_t objectInstanceID, const Container::List<VariableMemento*>& mementos);
    ~ObjectInstanceMemento() override;

    // Snapshots of the named variables of objectInstance, in the names' order; an unknown name
    // is reported with owner's name and left out.
    static ObjectInstanceMemento* store(ObjectInstance* objectInstance, const Container::List<BasicString<char>>& names,
                                        const BasicString<char>& owner, const SharedPtr<Memory::Allocator>& allocator);

    std::uint32_t getObjectInstanceID() const { return mObjectInstanceID; }
    const Container::List<VariableMemento*>& getMementos() const { return mVariableMementos; }

private:
    friend class HistoryEntry;

    std::uint32_t mObjectInstanceID;
    Container::List<VariableMemento*> mVariableMementos;
};

class ZELM_COMMON_API HistoryEntry : public Memory::MemoryManaged
{
public:
    // Snapshots the breakpoint's stored variables and the instance's watches now.
    HistoryEntry(const Platform::MilliSeconds& gameTime, const Platform::MilliSeconds& systemTime,
                 BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    ~HistoryEntry() override;

    void setWatches(ObjectInstance* objectInstance);
    // Makes this entry the record of a new hit, as a new entry with these arguments would be,
    // reusing its own storage. On an exception the entry is left partly taken and must go.
    void retake(const Platform::MilliSeconds& gameTime, const Platform::MilliSeconds& systemTime,
                BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    // Appends the entry record; always true.
    bool writeToMessage(Network::Message::MessageBuilder& builder) const;

    Platform::MilliSeconds getGameTime() const { return mGameTime; }
    Platform::MilliSeconds getSystemTime() const { return mSystemTime; }
    std::uint32_t getBreakpointInstanceID() const { return mBreakpointInstanceID; }
    std::uint32_t getObjectInstanceID() const { return mObjectInstanceID; }

private:
    Platform::MilliSeconds mGameTime;
    Platform::MilliSeconds mSystemTime;
    std::uint32_t mBreakpointInstanceID;
    std::uint32_t mObjectInstanceID;
    ObjectInstanceMemento* mStoredVariables;
    ObjectInstanceMemento* mWatches;
};

class ZELM_COMMON_API HistoryList : public Memory::MemoryManaged
{
public:
    using EntryList = Container::List<HistoryEntry*>;

    HistoryList(std::uint32_t maxHistoryLength, const SharedPtr<Memory::Allocator>& allocator);
    ~HistoryList() override;

    // Takes entry; drops the oldest entries of the instance beyond the bound.
    void addEntry(std::uint32_t objectInstanceID, HistoryEntry* entry);
    // Records a hit as addEntry(new HistoryEntry(...)) does; at the bound the oldest entry of
    // the instance becomes the new one in place, so a steady stream of hits allocates nothing.
    void recordHit(const Platform::MilliSeconds& gameTime, const Platform::MilliSeconds& systemTime,
                   BreakpointInstance* breakpoint, ObjectInstance* objectInstance,
                   const SharedPtr<Memory::Allocator>& allocator);
    bool getLastEntry(HistoryEntry*& out, std::uint32_t objectInstanceID) const;
    // The instance's list, oldest first; false when it was never hit.
    bool getEntryList(const EntryList*& out, std::uint32_t objectInstanceID) const;
    std::uint32_t getMaxHistoryLength() const { return maxHistoryLength; }

private:
    std::uint32_t maxHistoryLength;
    Container::LookUp<std::uint32_t, EntryList> mEntries;
};

} // namespace ZELM::Common::Debugger
