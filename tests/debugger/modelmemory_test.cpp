// The host's registrations in a debugged model while its memory callback refuses one allocation:
// each takes effect whole or leaves the model as it was, so the same registration succeeds once
// memory is back, and the model's destruction finds everything in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/defaultdatatypes.h"
#include "common/reflection/reflectioninterface.h"
#include "modelfixture.h"
#include "support/assertrecorder.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"

namespace {

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;

// One module built step by step as a host builds it, on the library of one run.
struct Model : ZelmTest::HostedModule
{
    ObjectGroup* mGroup = nullptr;
    ObjectType* mType = nullptr;
    ObjectInstance* mInstance = nullptr;
    int mHealth = 5;
};

// A registration of the model, in the order a host makes them: whether it took effect.
struct Step
{
    const char* name;
    std::function<bool(Model&)> run;
};

const Step STEPS[] = {
    {"breakpoint type", [](Model& m) { return m.mModule->registerBreakpointType("Move") != nullptr; }},
    {"object group", [](Model& m) { return (m.mGroup = m.mModule->createObjectGroup("agents")) != nullptr; }},
    {"sub group", [](Model& m) { return m.mGroup->registerSubObjectGroup("squad") != nullptr; }},
    {"object type", [](Model& m) { return (m.mType = m.mGroup->createObjectType("soldier")) != nullptr; }},
    {"variable type",
     [](Model& m) { return m.mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false); }},
    {"breakpoint instance",
     [](Model& m) {
         if (!m.mType->registerBreakpointInstance("Move", "arrive", nullptr))
             return false;
         m.mType->attach();
         return true;
     }},
    {"object instance", [](Model& m) { return (m.mInstance = m.mType->createObjectInstance("one")) != nullptr; }},
    {"variable",
     [](Model& m) {
         if (!m.mInstance->registerVariable("health", &m.mHealth))
             return false;
         m.mInstance->attach();
         return m.mInstance->isAttached();
     }},
};

TEST(ModelMemory, ARegistrationThatRunsOutOfMemoryCanBeMadeAgain)
{
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.name);
        bool refused = true;
        for (long n = 0; refused && n < 200; ++n) {
            SCOPED_TRACE("refused allocation " + std::to_string(n));
            auto* host = new ZelmTest::RecordingMemoryCallback;
            ZelmTest::MemoryCallbackPtr callback(host);
            Interface::initLibrary(callback);
            {
                Model model;
                for (const Step& earlier : STEPS) {
                    if (&earlier == &step)
                        break;
                    ASSERT_TRUE(earlier.run(model));
                }
                host->failOnce(n);
                bool done = false;
                const ZelmTest::RunEnd end = ZelmTest::runCatching([&] { done = step.run(model); });
                host->failOnce(-1);
                refused = host->refusedCount() != 0;
                ASSERT_NE(end, ZelmTest::RunEnd::OTHER);
                // The allocation's report is the host's by design.
                ZelmTest::expectOnlyExhaustionReports();
                // Memory is back: the registration is made (again), and the rest of the model after it.
                if (end == ZelmTest::RunEnd::OUT_OF_MEMORY)
                    EXPECT_TRUE(step.run(model));
                else
                    EXPECT_TRUE(done);
                for (const Step* later = &step + 1; later != std::end(STEPS); ++later)
                    EXPECT_TRUE(later->run(model)) << later->name;
            }
            // The destruction found every part where it was registered.
            ZelmTest::expectOnlyExhaustionReports();
            Interface::closeLibrary();
            EXPECT_EQ(host->liveBlocks(), 0u);
            if (testing::Test::HasFailure())
                return;
        }
        EXPECT_FALSE(refused) << "the registration never completed";
    }
}

// The server's module registration: a module that cannot be made, whichever of its allocations
// is refused (its block, its mutex, its tables), leaves its identifier free for the next one.
TEST(ModelMemory, AModuleThatCannotBeMadeLeavesItsIdentifierFree)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    ZelmTest::MemoryCallbackPtr callback(host);
    Interface::initLibrary(callback);
    Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(5));
    Server* server = Server::getInstance();
    ASSERT_NE(server, nullptr);
    // One made and destroyed first: the table has room, and what a module takes is counted.
    const std::size_t before = host->allocCount();
    Module* first = server->createModule("first", 1, 1);
    ASSERT_NE(first, nullptr);
    const long total = static_cast<long>(host->allocCount() - before);
    ASSERT_TRUE(server->destroyModule(first));
    const std::string mutexReport = ZelmTest::reportText("Cannot create mutex", "mHandle");
    for (long n = 0; n < total; ++n) {
        SCOPED_TRACE("refused allocation " + std::to_string(n) + " of " + std::to_string(total));
        host->failOnce(n);
        Module* made = nullptr;
        const ZelmTest::RunEnd end = ZelmTest::runCatching([&] { made = server->createModule("ai", 1, 1); });
        host->failOnce(-1);
        const auto reports = ZelmTest::AssertRecorder::instance().reports();
        const bool mutexRefused = std::any_of(
            reports.begin(), reports.end(), [](const auto& report) { return report.file == "common/threading/mutex"; });
        ZelmTest::expectOnlyExhaustionReports({{"common/threading/mutex", mutexReport}});
        if (end == ZelmTest::RunEnd::COMPLETED) {
            // A refusal the free list's cache absorbed; never one that left the module unguarded.
            ASSERT_NE(made, nullptr);
            EXPECT_FALSE(mutexRefused) << "a module was made without its mutex";
        } else {
            ASSERT_EQ(end, ZelmTest::RunEnd::OUT_OF_MEMORY);
            made = server->createModule("ai", 1, 1);
            ASSERT_NE(made, nullptr);
        }
        EXPECT_EQ(made->getModuleID(), 0u);
        ASSERT_TRUE(server->destroyModule(made));
    }
    Server::destroyInstance();
    ZelmTest::expectOnlyExhaustionReports();
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

} // namespace
