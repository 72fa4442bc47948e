// Breakpoint hits while the host's memory runs out: the AI thread's call never throws, a hit
// that holds has told its client, no lock stays taken and no host block outlives the library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/historyentry.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/defaultdatatypes.h"
#include "common/reflection/reflectioninterface.h"
#include "modelfixture.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"

namespace {

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;

// A server stand-in whose holds the client lets go at once.
class HoldingLink : public ZelmTest::RecordingLink
{
public:
    bool holdBreakpoint(Module*, BreakpointInstance*, ObjectInstance*) override
    {
        ++mHolds;
        return true;
    }
    std::size_t mHolds = 0;
};

// Whether another thread can take mutex now: a lock left taken by the hit shows here.
bool freeForOthers(Threading::Mutex& mutex)
{
    bool taken = false;
    std::thread other([&] {
        taken = mutex.tryLock();
        if (taken)
            mutex.unlock();
    });
    other.join();
    return taken;
}

// One module with one breakpoint that stores both variables of an instance that also watches
// one of them, connected to a client, on the library of one run.
struct Model
{
    explicit Model(std::uint32_t historyLength)
    {
        Reflection::ReflectionInterface::init(SharedPtr<Reflection::Datatype::DatatypeManager>(
            new (Interface::getGlobalAllocator()) Reflection::Datatype::DatatypeManager()));
        Reflection::Datatype::registerDefaultDatatypes(Reflection::ReflectionInterface::getDatatypeManager());
        mModule = new (Interface::getGlobalAllocator()) Module("ai", 3, 0, &mLink, historyLength);
        mModule->registerBreakpointType("Move");
        ObjectType* type = mModule->createObjectGroup("root")->createObjectType("soldier");
        type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
        type->registerVariableType(Network::Message::STREAM_TYPE_BSTRING, "name", false);
        const Container::List<BasicString<char>> stored({"health", "name"}, Interface::getGlobalAllocator());
        mArrive = type->registerBreakpointInstance("Move", "arrive", &stored);
        type->attach();
        mName = "a name longer than any block a memento starts with";
        mInstance = type->createObjectInstance("one");
        mInstance->registerVariable("health", &mHealth);
        mInstance->registerVariable("name", &mName);
        mInstance->attach();
        std::uint32_t nameID = 0;
        mInstance->getVarID(nameID, "name");
        mInstance->registerWatchedVariable(nameID);
        mClient.reset(new ZelmTest::FakeClient{7, BasicString<char>("pc"), BasicString<char>("me")});
        MutexHolder lock(mLink.mMutex);
        mModule->connectClient(ZelmTest::asClient(*mClient));
    }
    ~Model()
    {
        {
            MutexHolder lock(mLink.mMutex);
            mModule->disconnectClient();
            delete mModule;
        }
        mName = BasicString<char>();
        mClient.reset();
        Reflection::ReflectionInterface::close();
    }
    // The condition "name equals <text>", active: a hit evaluates it before it decides.
    void holdOnName(const std::string& text)
    {
        const std::string document = "<c datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"equal\">"
                                     "<lhs datatype=\"String\" expressiontype=\"variable\"><name>name</name></lhs>"
                                     "<rhs datatype=\"String\" expressiontype=\"value\"><value>" +
                                     text + "</value></rhs></c>";
        std::unique_ptr<Memory::MemoryStream> stream(ZelmTest::newStream());
        stream->write(document.data(), static_cast<std::uint32_t>(document.size()));
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        MutexHolder lock(mLink.mMutex);
        ASSERT_EQ(mArrive->setCondition(stream.get()), BreakpointInstance::CONDITION_SET);
        mArrive->setActive(true);
    }
    std::size_t entries() const
    {
        const HistoryList::EntryList* list = nullptr;
        return mModule->getHistoryList()->getEntryList(list, mInstance->getID()) ? list->size() : 0;
    }
    // The game time of the instance's newest entry, or -1.
    long newestGameTime() const
    {
        HistoryEntry* entry = nullptr;
        return mModule->getHistoryList()->getLastEntry(entry, mInstance->getID())
                   ? static_cast<long>(entry->getGameTime().mValue)
                   : -1;
    }
    std::size_t states() const
    {
        std::size_t count = 0;
        for (std::uint32_t id : mLink.ids())
            count += id == 0x1000000 ? 1 : 0;
        return count;
    }

    HoldingLink mLink;
    Module* mModule = nullptr;
    BreakpointInstance* mArrive = nullptr;
    ObjectInstance* mInstance = nullptr;
    int mHealth = 5;
    BasicString<char> mName;
    std::unique_ptr<ZelmTest::FakeClient> mClient;
};

// What one hit of a sweep left: the holds and breakpoint states it made, and whether it met no
// refused allocation.
struct SweptHit
{
    std::size_t held;
    std::size_t holdsBefore;
    std::size_t statesBefore;
    bool completed;
};

// Runs the hit, as a first hit and as one that recycles the entry of the instance's full history,
// with the host refusing only allocation n or every one from n on, for n = 0, 1, ... until a hit
// meets no refusal. arm prepares each model before its hit; check looks at what the hit left, and
// goes on with the model while memory is back; sweepDone follows each sweep. Every run returns from
// the hit, makes only out-of-memory reports and leaves no host block behind.
template <typename Arm, typename Check, typename SweepDone> void sweepHits(Arm arm, Check check, SweepDone sweepDone)
{
    for (const int earlier : {0, 1}) {
        SCOPED_TRACE(earlier ? "history full" : "first hit");
        for (const bool once : {true, false}) {
            bool completed = false;
            for (long n = 0; !completed && n < 5000; ++n) {
                SCOPED_TRACE(std::string(once ? "only" : "from") + " refused allocation " + std::to_string(n));
                auto* host = new ZelmTest::RecordingMemoryCallback;
                ZelmTest::MemoryCallbackPtr callback(host);
                Interface::initLibrary(callback);
                {
                    Model model(1);
                    for (int i = 0; i < earlier; ++i)
                        model.mArrive->enterBreakpoint(model.mInstance);
                    arm(model);
                    const std::size_t statesBefore = model.states();
                    const std::size_t holdsBefore = model.mLink.mHolds;
                    model.mLink.mGameTime = 10;
                    if (once)
                        host->failOnce(n);
                    else
                        host->failAfter(n);
                    const ZelmTest::RunEnd end =
                        ZelmTest::runCatching([&] { model.mArrive->enterBreakpoint(model.mInstance); });
                    host->failOnce(-1);
                    host->failAfter(-1);
                    completed = host->refusedCount() == 0;
                    EXPECT_EQ(end, ZelmTest::RunEnd::COMPLETED);
                    const std::size_t held = model.mLink.mHolds - holdsBefore;
                    // A hold has told the client; a hit that did not tell it does not hold.
                    EXPECT_EQ(model.states() - statesBefore, held);
                    check(model, SweptHit{held, holdsBefore, statesBefore, completed});
                }
                ZelmTest::expectOnlyExhaustionReports();
                Interface::closeLibrary();
                EXPECT_EQ(host->liveBlocks(), 0u);
                if (testing::Test::HasFailure())
                    return;
            }
            EXPECT_TRUE(completed);
            sweepDone();
        }
    }
}

TEST(BreakpointHitMemory, AHitThatRunsOutOfMemoryStillReturnsAndLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        // Makes the next hit hold, or not.
        void (*arm)(Model&);
        bool holds;
    };
    const Case cases[] = {
        {"a hit that only records", [](Model&) {}, false},
        {"a hit that holds on a one-shot flag", [](Model& model) { model.mInstance->stopInNextBreakpoint(); }, true},
        {"a hit that holds on its condition",
         [](Model& model) {
             if (!model.mArrive->isActive())
                 model.holdOnName(model.mName.c_str());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sweepHits(
            c.arm,
            [&c](Model& model, const SweptHit& hit) {
                EXPECT_TRUE(freeForOthers(model.mLink.mMutex));
                // A hold's state carries this hit's entry.
                if (hit.held) {
                    EXPECT_EQ(model.newestGameTime(), 10);
                }
                if (hit.completed) {
                    EXPECT_EQ(hit.held, c.holds ? 1u : 0u);
                    EXPECT_EQ(model.entries(), 1u);
                }
                // Memory is back: the next hit records and decides as always.
                c.arm(model);
                model.mLink.mGameTime = 20;
                model.mArrive->enterBreakpoint(model.mInstance);
                EXPECT_EQ(model.newestGameTime(), 20);
                EXPECT_EQ(model.entries(), 1u);
                EXPECT_EQ(model.mLink.mHolds - hit.holdsBefore - hit.held, c.holds ? 1u : 0u);
            },
            [] {});
        if (testing::Test::HasFailure())
            return;
    }
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

// A stop the host asked for outlives a hold that ran out of memory before it told the client:
// the next hit holds on it. A hold that told the client used it up.
TEST(BreakpointHitMemory, AStopWhoseHoldRunsOutOfMemoryHoldsOnTheNextHit)
{
    struct Case
    {
        const char* name;
        void (*ask)(Model&);
        bool (*asked)(const Model&);
        // The other one-shot flag, never set here: a put-back must not land on it.
        bool (*other)(const Model&);
    };
    const auto instanceAsked = [](const Model& model) { return model.mInstance->getStopInNextBreakpoint(); };
    const auto moduleAsked = [](const Model& model) { return model.mModule->getStopInNextBreakpoint(); };
    const Case cases[] = {
        {"the instance's stop", [](Model& model) { model.mInstance->stopInNextBreakpoint(); }, instanceAsked,
         moduleAsked},
        {"the module's stop", [](Model& model) { model.mModule->stopInNextBreakpoint(); }, moduleAsked, instanceAsked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t givenUp = 0;
        sweepHits(
            c.ask,
            [&](Model& model, const SweptHit& hit) {
                if (hit.completed) {
                    EXPECT_EQ(hit.held, 1u);
                }
                givenUp += hit.held ? 0 : 1;
                // Given up, the hold keeps the stop it took, and only that one.
                EXPECT_EQ(c.asked(model), hit.held == 0);
                EXPECT_FALSE(c.other(model));
                // Memory is back, and nobody asks again: one hold over both hits, told.
                model.mLink.mGameTime = 20;
                model.mArrive->enterBreakpoint(model.mInstance);
                EXPECT_EQ(model.mLink.mHolds - hit.holdsBefore, 1u);
                EXPECT_EQ(model.states() - hit.statesBefore, 1u);
                EXPECT_EQ(model.newestGameTime(), 20);
                EXPECT_FALSE(c.asked(model));
                EXPECT_FALSE(c.other(model));
            },
            [&givenUp] {
                // The sweep reached holds that ran out of memory.
                EXPECT_GT(givenUp, 0u);
                givenUp = 0;
            });
        if (testing::Test::HasFailure())
            return;
    }
}

} // namespace
