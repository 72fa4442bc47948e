/*
 * Checks what a module's history keeps when breakpoints are hit: how many entries an instance has,
 * what an entry writes out, and that an entry reused at the bound carries nothing over. The tests
 * call writeHistoryEntry directly with a breakpoint and an instance, fetch entries through
 * getEntryList or getLastEntry, and parse the written record field by field. Types get their
 * variables and breakpoints before attach, and instances their variables before theirs. Game time
 * comes from mLink and values from the fixture's integers, so both are set before a hit.
 */
#include "common/debugger/breakpointinstance.h"
#include "modelfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::Fields;
using ZelmTest::reportText;

namespace {

// Breakpoints b0, b1, ... of one category on type (not attached yet), identifiers 0, 1, ...;
// b8 stores a, d and b when the type has variables.
std::vector<BreakpointInstance*> registerBreakpoints(Module* module, ObjectType* type, int count)
{
    module->registerBreakpointType("Move");
    std::vector<BreakpointInstance*> result;
    // With a to d registered in order, these are identifiers 0, 3, 1. The order is deliberately
    // not ascending, so a record shows that snapshots follow this list.
    const Container::List<BasicString<char>> stored({"a", "d", "b"}, Interface::getGlobalAllocator());
    for (int i = 0; i < count; ++i) {
        const std::string name = "b" + std::to_string(i);
        result.push_back(type->registerBreakpointInstance("Move", name.c_str(),
                                                          i == 8 && type->existsVariable(0) ? &stored : nullptr));
    }
    return result;
}

class History : public ZelmTest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        mType = mModule->createObjectGroup("g")->createObjectType("t");
        // Registration order fixes the identifiers the tests use as plain numbers: a is 0, b is 1,
        // c is 2, d is 3.
        for (const char* name : {"a", "b", "c", "d"})
            mType->registerVariableType(Network::Message::STREAM_TYPE_UINT32, name, false);
        // Has to follow the variables: registerBreakpoints asks whether variable 0 exists, and
        // without it b8 would get no stored list.
        mBreakpoints = registerBreakpoints(mModule, mType, 9);
        mType->attach();
    }
    ObjectInstance* object(const char* name)
    {
        ObjectInstance* created = mType->createObjectInstance(name);
        // The instance gets the address of the fixture's member, so a later assignment to mA
        // changes what the next hit records.
        created->registerVariable("a", &mA);
        created->registerVariable("b", &mB);
        created->registerVariable("c", &mC);
        created->registerVariable("d", &mD);
        created->attach();
        return created;
    }
    // Breakpoint identifiers of the instance's entries, oldest first; empty if the instance has no
    // history yet.
    std::vector<std::uint32_t> hits(Module* module, ObjectInstance* instance)
    {
        std::vector<std::uint32_t> result;
        const HistoryList::EntryList* entries = nullptr;
        if (module->getHistoryList()->getEntryList(entries, instance->getID()))
            for (const HistoryEntry* entry : *entries)
                result.push_back(entry->getBreakpointInstanceID());
        return result;
    }
    Bytes record(const HistoryEntry* entry)
    {
        std::unique_ptr<Memory::MemoryStream> stream(ZelmTest::newStream());
        Network::Message::MessageBuilder builder(stream.get(), true);
        EXPECT_TRUE(entry->writeToMessage(builder));
        return contents(*stream);
    }

    Module* module() { return mModule; }

    ObjectType* mType = nullptr;
    std::vector<BreakpointInstance*> mBreakpoints;
    // 258 is 0x0102, so its two low bytes differ and a record also proves the byte order.
    unsigned int mA = 258, mB = 2, mC = 3, mD = 4;
};

TEST_F(History, BoundedPerInstanceOldestDroppedFirst)
{
    Module* module = newModule(3);
    ObjectType* type = module->createObjectGroup("g")->createObjectType("t");
    // This type has no variables, so b8 stores nothing here and the hits differ by breakpoint
    // alone.
    const std::vector<BreakpointInstance*> bp = registerBreakpoints(module, type, 10);
    type->attach();
    ObjectInstance* one = type->createObjectInstance("one");
    ObjectInstance* two = type->createObjectInstance("two");
    one->attach();
    two->attach();
    const HistoryList::EntryList* entries = nullptr;
    EXPECT_FALSE(module->getHistoryList()->getEntryList(entries, one->getID()));
    // Five hits against a bound of 3: hits 4 and 5 push out 1 and 2, leaving 3, 4, 5.
    for (std::uint32_t hit = 1; hit <= 5; ++hit)
        module->writeHistoryEntry(bp[hit], one);
    // A hit on the other instance must not use up room in the first one's history.
    module->writeHistoryEntry(bp[9], two);
    EXPECT_EQ(hits(module, one), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(hits(module, two), (std::vector<std::uint32_t>{9}));
    HistoryEntry* last = nullptr;
    ASSERT_TRUE(module->getHistoryList()->getLastEntry(last, one->getID()));
    EXPECT_EQ(last->getBreakpointInstanceID(), 5u);

    // The history is keyed by identifier: an instance that takes a freed one continues it.
    const std::uint32_t id = one->getID();
    // The identifier was copied beforehand because one must not be used after this call.
    type->destroyObjectInstance(id);
    ObjectInstance* again = type->createObjectInstance("again");
    ASSERT_EQ(again->getID(), id);
    again->attach();
    // The inherited 3, 4, 5 are already at the bound, so this hit drops 3.
    module->writeHistoryEntry(bp[6], again);
    EXPECT_EQ(hits(module, again), (std::vector<std::uint32_t>{4, 5, 6}));
    destroy(module);
}

TEST_F(History, RecordHoldsStoredThenWatchedSnapshots)
{
    ObjectInstance* instance = object("o");
    mLink.mGameTime = 1234;
    module()->writeHistoryEntry(mBreakpoints[7], instance);
    // Watches c only after the first hit, so that the two entries differ: the first must not gain
    // a snapshot afterwards.
    instance->registerWatchedVariable(2);
    // A stored variable that the host has unregistered since is left out of the snapshot.
    std::uint32_t d = 0;
    ASSERT_TRUE(instance->getVarID(d, "d"));
    ASSERT_TRUE(instance->unregisterVariable(d));
    AssertRecorder::instance().expect(
        reportText("Breakpoint (b8) tries to store unknown Variable (d) for ObjectInstance (o)",
                   "objectInstance->getVariableInstance(var, *iter)"),
        "common/debugger/historyentry");
    module()->writeHistoryEntry(mBreakpoints[8], instance);
    // Changed after the hit: an entry that read the variable while being written out would show 0
    // instead of 258.
    mA = 0;

    const HistoryList::EntryList* entries = nullptr;
    ASSERT_TRUE(module()->getHistoryList()->getEntryList(entries, instance->getID()));
    ASSERT_EQ(entries->size(), 2u);

    // A record is game time, a second number that is read past unchecked, breakpoint identifier
    // and snapshot count, then an identifier and a tagged value for each snapshot.
    Fields plain(record(entries->front()));
    EXPECT_EQ(plain.u32(), 1234u);
    plain.u32();
    EXPECT_EQ(plain.u32(), 7u);
    EXPECT_EQ(plain.u32(), 0u) << "no stored and no watched variables before the watch";
    EXPECT_TRUE(plain.finished());

    Fields full(record(entries->back()));
    EXPECT_EQ(full.u32(), 1234u);
    full.u32();
    EXPECT_EQ(full.u32(), 8u);
    // Stored a and b plus watched c; the unregistered d is neither written nor counted.
    EXPECT_EQ(full.u32(), 3u);
    EXPECT_EQ(full.u32(), 0u);
    // The tag, then 258 as the big-endian bytes 0, 0, 1, 2.
    EXPECT_EQ(full.raw(), (Bytes{0x07, 0, 0, 1, 2})) << "the value at the hit, not now";
    EXPECT_EQ(full.u32(), 1u);
    EXPECT_EQ(full.raw(), (Bytes{0x07, 0, 0, 0, 2}));
    EXPECT_EQ(full.u32(), 2u);
    EXPECT_EQ(full.raw(), (Bytes{0x07, 0, 0, 0, 3}));
    EXPECT_TRUE(full.finished());
}

// At the bound the oldest entry takes the new hit: nothing of the old one may show, whether
// the new hit has more, fewer or other snapshots.
TEST_F(History, AnEntryTakingANewHitHoldsOnlyThatHit)
{
    // With a bound of 1, each hit after the first has to take over the only entry.
    Module* module = newModule(1);
    ObjectType* type = module->createObjectGroup("g")->createObjectType("t");
    for (const char* name : {"a", "b", "c", "d"})
        type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, name, false);
    const std::vector<BreakpointInstance*> bp = registerBreakpoints(module, type, 9);
    type->attach();
    ObjectInstance* instance = type->createObjectInstance("o");
    for (auto [name, value] : {std::pair{"a", &mA}, {"b", &mB}, {"c", &mC}, {"d", &mD}})
        instance->registerVariable(name, value);
    instance->attach();
    // One hit, then the instance's newest record: the hit's time and breakpoint, then the
    // snapshots as (variable, value) in order.
    auto hit = [&](BreakpointInstance* breakpoint, std::uint32_t gameTime,
                   std::vector<std::pair<std::uint32_t, std::uint8_t>> snapshots) {
        // The entry takes its time at the hit, so the link's clock is set first.
        mLink.mGameTime = gameTime;
        module->writeHistoryEntry(breakpoint, instance);
        HistoryEntry* entry = nullptr;
        ASSERT_TRUE(module->getHistoryList()->getLastEntry(entry, instance->getID()));
        Fields fields(record(entry));
        EXPECT_EQ(fields.u32(), gameTime);
        fields.u32();
        EXPECT_EQ(fields.u32(), breakpoint->getID());
        EXPECT_EQ(fields.u32(), snapshots.size());
        for (auto [id, value] : snapshots) {
            EXPECT_EQ(fields.u32(), id);
            // Expected values are single bytes, so variables that are recorded must stay below 256
            // in this test.
            EXPECT_EQ(fields.raw(), (Bytes{0x07, 0, 0, 0, value}));
        }
        EXPECT_TRUE(fields.finished());
    };
    // The stored d, once it is gone from the instance (the client's watch on 3 is a log record).
    auto expectMissingVariables = [] {
        AssertRecorder::instance().expect(
            reportText("Breakpoint (b8) tries to store unknown Variable (d) for ObjectInstance (o)",
                       "objectInstance->getVariableInstance(var, *iter)"),
            "common/debugger/historyentry");
    };

    // Replaces 258, which would not fit the one-byte expected value.
    mA = 7;
    instance->registerWatchedVariable(2);
    // Stored a, d, b come first as 0, 3, 1, then the watched c as 2: four snapshots for the later
    // hits to shrink and refill.
    hit(bp[8], 10, {{0, 7}, {3, 4}, {1, 2}, {2, 3}});
    // Fewer snapshots: no stored variables, no watches.
    ASSERT_TRUE(instance->unregisterWatchedVariable(2));
    // b7 stores nothing and the watch is gone, so any of the four earlier snapshots still present
    // would show in the count.
    hit(bp[7], 20, {});
    // More again, with one stored variable gone from the instance and two watches.
    instance->registerWatchedVariable(2);
    instance->registerWatchedVariable(3);
    // d is now both stored by b8 and watched but has no variable, so neither route may add a
    // snapshot, not even the old value 4.
    ASSERT_TRUE(instance->unregisterVariable(3));
    mA = 1;
    expectMissingVariables();
    hit(bp[8], 30, {{0, 1}, {1, 2}, {2, 3}});
    // The same snapshots with new values: each one is the value at this hit.
    mA = 5;
    mC = 6;
    // d is still missing, so this hit reports it again and needs its own expectation.
    expectMissingVariables();
    // Same three identifiers as before, but a goes from 1 to 5 and c from 3 to 6; b keeps 2.
    hit(bp[8], 40, {{0, 5}, {1, 2}, {2, 6}});
    // Four hits leave one entry, that of the last breakpoint.
    EXPECT_EQ(hits(module, instance), (std::vector<std::uint32_t>{8}));
    destroy(module);
}

} // namespace
