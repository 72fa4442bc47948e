// With a host memory callback, every byte the library takes must come from it: this binary
// counts every allocation of the process's default heap while a workload over all areas runs.
// Each area's part of the workload lives beside that area's tests (memory/hostmemory.h).
#include <gtest/gtest.h>

#include <string>

#include "common/interface.h"
#include "memory/hostmemory.h"
#include "support/tempdir.h"

using namespace ZELM::Common;
using namespace ZelmTest;
using namespace ZelmTest::HostMemory;

namespace {

TEST(HostMemory, WorkloadTakesNothingFromTheDefaultHeap)
{
    // The directory, its name and the host heap object are all made before counting starts, so
    // what they take from the default heap stays out of the result.
    ZelmTest::TempDir directory;
    const std::string directoryName = directory.path().string();
    // The smart pointer owns the object and this raw pointer only borrows it. As callback lives
    // until the test returns, host can still be read after the library is closed.
    auto* host = new HostHeap;
    SharedPtr<Callback::MemoryCallback> callback(host);
    Outcome outcome;

    // A failure here returns before the library is initialised, so no matching close is needed.
    ASSERT_TRUE(startCounting()) << "the default heap is not being counted";
    Interface::initLibrary(callback);
    inArea("strings");
    workStrings(outcome);
    inArea("containers");
    workContainers(outcome);
    inArea("logging");
    workLogging(outcome);
    inArea("exceptions");
    workExceptions(outcome);
    inArea("threads");
    workThreads(outcome);
    inArea("streams");
    workStreams(outcome);
    // Runs without a label of its own, straight after the streams part; workTimeAndRandom follows
    // geometry in the same way.
    workCallbackStream(outcome);
    inArea("files");
    workFiles(outcome, directoryName.c_str());
    inArea("formats");
    workFormats(outcome);
    inArea("md5");
    workMD5(outcome);
    inArea("geometry");
    workGeometry(outcome);
    workTimeAndRandom();
    inArea("reflection");
    workReflection(outcome);
    inArea("xml");
    workXML(outcome, directoryName.c_str());
    inArea("vrml2");
    workVRML(outcome, directoryName.c_str());
    inArea("messages");
    workMessages(outcome);
    inArea("loopback");
    workLoopback(outcome);
    inArea("close");
    // Closing is still inside the counted section, so an allocation made during teardown is held
    // to the same rule. Counting has to stop before the first EXPECT below, because gtest
    // allocates.
    Interface::closeLibrary();
    stopCounting();

    EXPECT_TRUE(outcome.strings);
    EXPECT_TRUE(outcome.containers);
    EXPECT_EQ(outcome.logRecords, 4);
    EXPECT_TRUE(outcome.exceptionCaught);
    EXPECT_TRUE(outcome.callStackListed);
    EXPECT_EQ(outcome.boxesShown, 1);
    EXPECT_EQ(outcome.threadResult, 7 + 6);
    EXPECT_EQ(outcome.tasksDone, 21);
    EXPECT_TRUE(outcome.streams);
    EXPECT_TRUE(outcome.callbackStream);
    EXPECT_TRUE(outcome.files);
    EXPECT_TRUE(outcome.formats);
    EXPECT_TRUE(outcome.serializeErrorCaught);
    EXPECT_TRUE(outcome.md5);
    EXPECT_TRUE(outcome.geometry);
    EXPECT_TRUE(outcome.reflection);
    EXPECT_TRUE(outcome.xml);
    EXPECT_TRUE(outcome.xmlErrorCaught);
    EXPECT_TRUE(outcome.vrml);
    EXPECT_TRUE(outcome.vrmlErrorCaught);
    EXPECT_TRUE(outcome.messages);
    EXPECT_TRUE(outcome.loopback);
    expectNothingFromTheDefaultHeap(*host);
}

} // namespace
