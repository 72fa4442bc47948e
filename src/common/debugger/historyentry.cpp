/*
 * Records what variables held at a breakpoint hit and keeps the latest hits of each object
 * instance. recordHit builds a HistoryEntry or, once the instance's list is full, recycles the
 * oldest one. An entry holds two sets of mementos, one for the breakpoint's stored variables and
 * one for the instance's watches, and a memento holds a serialised value that writeToMessage later
 * sends. Ownership runs from list to entry, set, memento and stream. Nothing here takes a lock, so
 * threads that share a list need a common mutex, as the history request uses the module's.
 */
#include "common/debugger/historyentry.h"

#include <memory>

#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/variableinstance.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

namespace {

// The snapshot sets of one hit, variable by variable: what is reported of a variable the
// instance lacks is the same whether the set is new or recycled.
template <typename Take>
void forEachStoredVariable(ObjectInstance* objectInstance, const Container::List<BasicString<char>>& names,
                           const BasicString<char>& owner, Take&& take)
{
    // Follows the order of names and doesn't filter duplicates, so a name listed twice is stored
    // twice. Unknown names are skipped, so a set can be shorter than the list.
    for (const BasicString<char>& name : names) {
        VariableInstance* variable = nullptr;
        if (!objectInstance->getVariableInstance(variable, name)) {
            // The report's fixed condition text: it names var and iter, which this code does not have.
            Z_ASSERT_AS(false, "objectInstance->getVariableInstance(var, *iter)", "Breakpoint (", owner,
                        ") tries to store unknown Variable (", name, ") for ObjectInstance (",
                        objectInstance->getName(), ")");
            continue;
        }
        take(variable);
    }
}

template <typename Take> void forEachWatchedVariable(ObjectInstance* objectInstance, Take&& take)
{
    for (std::uint32_t varID : objectInstance->getWatchpointList()) {
        VariableInstance* variable = nullptr;
        if (!objectInstance->getVariableInstance(variable, varID)) {
            // The watch is the client's; the host may unregister its variable at any time.
            Z_PEER_ERROR("Couldn't get variable ( " + DebuggerText::toText(varID) + " ) that has an active watch");
            continue;
        }
        take(variable);
    }
}

// Appends a new memento of variable to mementos, which own it only once it is in.
void appendMemento(Container::List<VariableMemento*>& mementos, VariableInstance* variable,
                   const SharedPtr<Memory::Allocator>& allocator)
{
    std::unique_ptr<VariableMemento> memento(new (allocator) VariableMemento(variable));
    mementos.push_back(memento.get());
    memento.release();
}

// Overwrites a recycled set's mementos in order, adds what it lacks and drops what is left over.
class MementoRefill
{
public:
    MementoRefill(Container::List<VariableMemento*>& mementos, const SharedPtr<Memory::Allocator>& allocator)
        : mMementos(mementos), mNext(mementos.begin()), mAllocator(allocator)
    {
    }
    // Slots are reused by position, not by variable ID. If the set holds variables 4, 7 and 9 and
    // the new hit stores 7 and 9, the first slot is retaken for 7, the second for 9, and dropRest
    // deletes the third.
    void operator()(VariableInstance* variable)
    {
        if (mNext != mMementos.end()) {
            (*mNext)->retake(variable);
            ++mNext;
        } else {
            appendMemento(mMementos, variable, mAllocator);
        }
    }
    // Call this after the last variable; otherwise values left from the older hit would be sent as
    // part of the new one.
    void dropRest()
    {
        while (mNext != mMementos.end()) {
            delete *mNext;
            mNext = mMementos.erase(mNext);
        }
    }

private:
    Container::List<VariableMemento*>& mMementos;
    Container::List<VariableMemento*>::iterator mNext;
    const SharedPtr<Memory::Allocator>& mAllocator;
};

void writeValue(Memory::MemoryStream* data, VariableInstance* variable)
{
    Network::Message::MessageBuilder builder(data, true);
    // Serialises the value as it is now, so later changes to the variable don't reach the memento.
    builder.write(variable->getValuePointer(), variable->getVarType());
}

} // namespace

VariableMemento::VariableMemento(VariableInstance* variable)
    : mVariableID(variable->getVariableType()->getID()), mData(nullptr)
{
    // Held until the value is in: a constructor that throws runs no destructor.
    std::unique_ptr<Memory::MemoryStream> data(new (allocatorOf(*this))
                                                   Memory::MemoryStream(BasicString<char>("stream"), 16));
    writeValue(data.get(), variable);
    mData = data.release();
}

void VariableMemento::retake(VariableInstance* variable)
{
    // The slot may have held another variable, so the ID changes along with the value, while the
    // stream object is kept.
    mVariableID = variable->getVariableType()->getID();
    mData->open();
    writeValue(mData, variable);
}

VariableMemento::~VariableMemento()
{
    delete mData;
}

// Copies the pointers, not the mementos, and the destructor deletes them, so a caller that passes
// a filled list gives its mementos away.
ObjectInstanceMemento::ObjectInstanceMemento(std::uint32_t objectInstanceID,
                                             const Container::List<VariableMemento*>& mementos)
    : mObjectInstanceID(objectInstanceID), mVariableMementos(mementos.begin(), mementos.end(), allocatorOf(*this))
{
}

ObjectInstanceMemento::~ObjectInstanceMemento()
{
    for (VariableMemento* memento : mVariableMementos)
        delete memento;
}

ObjectInstanceMemento* ObjectInstanceMemento::store(ObjectInstance* objectInstance,
                                                    const Container::List<BasicString<char>>& names,
                                                    const BasicString<char>& owner,
                                                    const SharedPtr<Memory::Allocator>& allocator)
{
    // The set owns each memento as it is taken, so a snapshot that runs out of memory frees them.
    std::unique_ptr<ObjectInstanceMemento> set(
        new (allocator) ObjectInstanceMemento(objectInstance->getID(), Container::List<VariableMemento*>(allocator)));
    forEachStoredVariable(objectInstance, names, owner, [&](VariableInstance* variable) {
        appendMemento(set->mVariableMementos, variable, allocator);
    });
    // From here on the caller has to delete the set.
    return set.release();
}

HistoryEntry::HistoryEntry(const Platform::MilliSeconds& gameTime, const Platform::MilliSeconds& systemTime,
                           BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
    : mGameTime(gameTime), mSystemTime(systemTime), mBreakpointInstanceID(breakpoint->getID()),
      mObjectInstanceID(objectInstance->getID()), mStoredVariables(breakpoint->storeVariables(objectInstance)),
      mWatches(nullptr)
{
    // A constructor that throws runs no destructor.
    try {
        // setWatches assigns mWatches as its last step, so if it throws, the stored variables are
        // the only set to free.
        setWatches(objectInstance);
    } catch (...) {
        delete mStoredVariables;
        throw;
    }
}

HistoryEntry::~HistoryEntry()
{
    delete mStoredVariables;
    delete mWatches;
}

void HistoryEntry::setWatches(ObjectInstance* objectInstance)
{
    // Relies on the constructor setting mWatches to null first. Without this check a second call
    // would overwrite the pointer and leak the first set.
    if (mWatches) {
        Z_REPORT("Tried to set watches within HistoryEntry for second time");
        return;
    }
    std::unique_ptr<ObjectInstanceMemento> watches(new (allocatorOf(*this)) ObjectInstanceMemento(
        objectInstance->getID(), Container::List<VariableMemento*>(allocatorOf(*this))));
    forEachWatchedVariable(objectInstance, [&](VariableInstance* variable) {
        appendMemento(watches->mVariableMementos, variable, allocatorOf(*this));
    });
    mWatches = watches.release();
}

// Overwrites the entry in place and needs both sets to exist. If it throws, the caller must
// discard the entry.
void HistoryEntry::retake(const Platform::MilliSeconds& gameTime, const Platform::MilliSeconds& systemTime,
                          BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    mGameTime = gameTime;
    mSystemTime = systemTime;
    mBreakpointInstanceID = breakpoint->getID();
    mObjectInstanceID = objectInstance->getID();
    // Stored variables first, then watches: the order in which a new entry reports what it misses.
    mStoredVariables->mObjectInstanceID = objectInstance->getID();
    MementoRefill stored(mStoredVariables->mVariableMementos, allocatorOf(*mStoredVariables));
    // The refill is passed as a named object, so Take binds to it by reference and dropRest
    // continues from the position reached. With a copy, mNext would still be at the start and
    // dropRest would delete the fresh mementos.
    forEachStoredVariable(objectInstance, breakpoint->getStoredVariableNames(), breakpoint->getName(), stored);
    stored.dropRest();
    mWatches->mObjectInstanceID = objectInstance->getID();
    MementoRefill watched(mWatches->mVariableMementos, allocatorOf(*mWatches));
    forEachWatchedVariable(objectInstance, watched);
    watched.dropRest();
}

bool HistoryEntry::writeToMessage(Network::Message::MessageBuilder& builder) const
{
    builder.write(mGameTime.mValue);
    builder.write(mSystemTime.mValue);
    builder.write(mBreakpointInstanceID);
    // One count covers both sets: 2 stored variables and 1 watch give 3, with no mark of where the
    // watches begin.
    builder.write(static_cast<std::uint32_t>(mStoredVariables->getMementos().size() + mWatches->getMementos().size()));
    for (const ObjectInstanceMemento* set : {mStoredVariables, mWatches}) {
        for (const VariableMemento* memento : set->getMementos()) {
            builder.write(memento->getVariableID());
            Memory::MemoryStream* data = memento->getData();
            // Writing the value or sending it earlier moves the position, and an entry can be sent
            // more than once.
            data->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
            builder.writeStream(data, data->getLength(), false);
        }
    }
    return true;
}

HistoryList::HistoryList(std::uint32_t maxHistoryLength, const SharedPtr<Memory::Allocator>& allocator)
    : maxHistoryLength(maxHistoryLength), mEntries(allocator)
{
}

HistoryList::~HistoryList()
{
    for (auto& [id, entries] : mEntries)
        for (HistoryEntry* entry : entries)
            delete entry;
    mEntries.clear();
}

void HistoryList::addEntry(std::uint32_t objectInstanceID, HistoryEntry* entry)
{
    // Taken whatever happens: an entry that finds no room in the list goes.
    std::unique_ptr<HistoryEntry> owned(entry);
    EntryList& entries = mEntries.getOrInsert(objectInstanceID);
    entries.push_back(entry);
    owned.release();
    // With a limit of 3, adding D to A, B, C deletes A and leaves B, C, D. With a limit of 0 the
    // new entry itself is deleted, so the pointer passed in must not be used after the call.
    while (entries.size() > maxHistoryLength) {
        delete entries.front();
        entries.pop_front();
    }
}

void HistoryList::recordHit(const Platform::MilliSeconds& gameTime, const Platform::MilliSeconds& systemTime,
                            BreakpointInstance* breakpoint, ObjectInstance* objectInstance,
                            const SharedPtr<Memory::Allocator>& allocator)
{
    const std::uint32_t objectInstanceID = objectInstance->getID();
    EntryList* entries = nullptr;
    // With a limit of 0 an empty list would pass the size test below and front() would have no
    // element to return, so that case goes to addEntry.
    if (maxHistoryLength > 0) {
        auto found = mEntries.find(objectInstanceID);
        if (found != mEntries.end() && found->second.size() >= maxHistoryLength)
            entries = &found->second;
    }
    if (!entries) {
        addEntry(objectInstanceID, new (allocator) HistoryEntry(gameTime, systemTime, breakpoint, objectInstance));
        return;
    }
    HistoryEntry* oldest = entries->front();
    // Relinks the node without allocating: A, B, C becomes B, C, A, and A is retaken as the newest
    // hit. Moving it first also lets the catch block remove it with pop_back.
    entries->splice(entries->end(), *entries, entries->begin());
    try {
        oldest->retake(gameTime, systemTime, breakpoint, objectInstance);
    } catch (...) {
        // Half taken, it is neither the old hit nor the new one.
        entries->pop_back();
        // The list is now one below its limit, so the next hit builds a new entry.
        delete oldest;
        throw;
    }
}

bool HistoryList::getLastEntry(HistoryEntry*& out, std::uint32_t objectInstanceID) const
{
    auto found = mEntries.find(objectInstanceID);
    if (found == mEntries.end() || found->second.empty())
        return false;
    // Hits are added at the back, so this is the newest. The list still owns it, and a later hit
    // may overwrite or delete it.
    out = found->second.back();
    return true;
}

bool HistoryList::getEntryList(const EntryList*& out, std::uint32_t objectInstanceID) const
{
    // Unlike getLastEntry, this succeeds for a list that exists but is empty, so callers must
    // expect a size of 0.
    auto found = mEntries.find(objectInstanceID);
    if (found == mEntries.end())
        return false;
    out = &found->second;
    return true;
}

} // namespace ZELM::Common::Debugger
