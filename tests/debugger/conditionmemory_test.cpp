// A client's breakpoint condition read while the host's memory runs out: every run ends with
// the condition set or refused, or with the library's out-of-memory exception, and no host block
// outlives the library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/debugger/breakpointinstance.h"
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

// One module with one breakpoint on one instance, as a host builds it, on the library of one run.
struct Model : ZelmTest::HostedModule
{
    // Runs before sweepConditions arms the callback, so building the model meets no refusal and
    // the sweep covers setCondition alone.
    Model()
    {
        mModule->registerBreakpointType("Move");
        ObjectType* type = mModule->createObjectGroup("root")->createObjectType("soldier");
        type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
        mArrive = type->registerBreakpointInstance("Move", "arrive", nullptr);
        type->attach();
        mInstance = type->createObjectInstance("one");
        // Binds the variable by address, so a condition on health reads mHealth as it stands at
        // evaluation.
        mInstance->registerVariable("health", &mHealth);
        mInstance->attach();
        mStream.reset(ZelmTest::newStream());
    }
    void fill(const std::string& document)
    {
        mStream->write(document.data(), static_cast<std::uint32_t>(document.size()));
        // The write leaves the position behind the document; without the seek, setCondition would
        // start reading at its end.
        mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    }

    BreakpointInstance* mArrive = nullptr;
    ObjectInstance* mInstance = nullptr;
    // Below the 10 of the last case, so the one condition that gets set must evaluate to true.
    int mHealth = 5;
    std::unique_ptr<Memory::MemoryStream> mStream;
};

// For n = 0, 1, ... until a run meets no refusal: host allocation n is refused, alone (once) or
// with every one after it.
void sweepConditions(bool once)
{
    struct Case
    {
        const char* name;
        std::string document;
        // The code setCondition must return whenever it returns at all; a run that ends in the
        // out-of-memory exception has no code to compare.
        unsigned char completed;
    };
    // The first four documents fail at different depths: an unclosed tag, the name mana where the
    // model has just health, an add of two Booleans, and a readable expression whose type is not
    // Boolean. The last one is accepted.
    const Case cases[] = {
        {"malformed XML", "<c datatype=\"Boolean\"", BreakpointInstance::CONDITION_UNREADABLE},
        {"an unknown variable", "<c datatype=\"Integer32\" expressiontype=\"variable\"><name>mana</name></c>",
         BreakpointInstance::CONDITION_UNREADABLE},
        {"a refused operator",
         "<c datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"add\">"
         "<lhs datatype=\"Boolean\" expressiontype=\"value\"><value>true</value></lhs>"
         "<rhs datatype=\"Boolean\" expressiontype=\"value\"><value>true</value></rhs></c>",
         BreakpointInstance::CONDITION_UNREADABLE},
        {"of type int", "<c datatype=\"Integer32\" expressiontype=\"value\"><value>1</value></c>",
         BreakpointInstance::CONDITION_NOT_BOOL},
        {"health below 10",
         "<c datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
         "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
         "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>10</value></rhs></c>",
         BreakpointInstance::CONDITION_SET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool completed = false;
        // The bound turns a sweep that would not end into a failure at the check of completed
        // below.
        for (long successes = 0; !completed && successes < 20000; ++successes) {
            SCOPED_TRACE(testing::Message() << successes << " host allocations succeed");
            // The raw pointer stays usable beside the owning callback, so the block count can
            // still be read after closeLibrary.
            auto* host = new ZelmTest::RecordingMemoryCallback;
            ZelmTest::MemoryCallbackPtr callback(host);
            Interface::initLibrary(callback);
            // Starts as the failing value, so a run counts as well ended just when runCatching
            // says so.
            ZelmTest::RunEnd end = ZelmTest::RunEnd::OTHER;
            {
                Model model;
                model.fill(c.document);
                unsigned char code = 0xFF;
                // With successes at 3, failOnce refuses the fourth allocation alone, while
                // failAfter refuses the fourth and those after it.
                if (once)
                    host->failOnce(successes);
                else
                    host->failAfter(successes);
                end = ZelmTest::runCatching([&] { code = model.mArrive->setCondition(model.mStream.get()); });
                // Both modes are switched off before the checks, so evaluating the condition and
                // tearing down the model are not refused memory.
                host->failOnce(-1);
                host->failAfter(-1);
                const bool refused = host->refusedCount() != 0;
                if (end == ZelmTest::RunEnd::COMPLETED) {
                    // Memory running out says nothing of the document: it is answered as the
                    // document is, or not at all.
                    EXPECT_EQ(code, c.completed);
                    EXPECT_EQ(model.mArrive->hasCondition(), code == BreakpointInstance::CONDITION_SET);
                    // setCondition may return normally although an allocation was refused. Such a
                    // run doesn't end the sweep; the first one without a refusal does, as higher
                    // counts would repeat it.
                    completed = !refused;
                } else {
                    // A run cut short by the exception must leave the breakpoint as it was,
                    // without a half-read condition.
                    EXPECT_FALSE(model.mArrive->hasCondition());
                }
                if (model.mArrive->hasCondition()) {
                    EXPECT_TRUE(model.mArrive->evaluateCondition(model.mInstance));
                }
            }
            ZelmTest::expectOnlyExhaustionReports();
            Interface::closeLibrary();
            // Counted after the model's scope has ended and the library is closed, so a block
            // still live here was leaked by the run.
            EXPECT_EQ(host->liveBlocks(), 0u);
            // Fatal on purpose: an unexpected end stops the function at the first count that shows
            // it instead of repeating it for up to 20000 runs.
            ASSERT_NE(end, ZelmTest::RunEnd::OTHER);
        }
        EXPECT_TRUE(completed);
    }
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

TEST(BreakpointConditionMemory, EveryHostAllocationFailingFromN)
{
    // Once memory is gone it stays gone, so the handling of the first refusal must itself manage
    // without new host blocks.
    sweepConditions(false);
}

TEST(BreakpointConditionMemory, OnlyHostAllocationNFailing)
{
    // Memory is back right after the refusal, so the code that follows it runs on with working
    // allocations and must not mistake the gap for a fault in the document.
    sweepConditions(true);
}

} // namespace
