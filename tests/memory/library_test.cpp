/*
 * Checks when the library builds and drops its allocators, and that a host memory callback gets
 * every block back, even if its allocations fail during start-up. The initialisation count and the
 * allocator slots are shared by the whole process, so a test that starts the library has to close
 * it again or the next test begins from the wrong state. A report that a test provokes is
 * announced to the AssertRecorder before the call that raises it. The last tests turn to
 * InitCounter, the assert callback slot and the text of reports.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/utility/initcounter.h"
#include "support/assertrecorder.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;
using ZelmTest::AssertRecorder;
using ZelmTest::RecordingMemoryCallback;

namespace {

// Hands back the owning pointer and passes the bare one out through host, so a test can query the
// recorder. The bare pointer is valid only while some SharedPtr still holds the object.
SharedPtr<Callback::MemoryCallback> hostCallback(RecordingMemoryCallback*& host)
{
    host = new RecordingMemoryCallback;
    return SharedPtr<Callback::MemoryCallback>(host);
}

TEST(Library, InitialisationIsCounted)
{
    RecordingMemoryCallback* ignored;
    SharedPtr<Callback::MemoryCallback> callback = hostCallback(ignored);
    Interface::initLibrary();
    const Memory::Allocator* global = Interface::getGlobalAllocator().get();
    ASSERT_NE(global, nullptr);
    EXPECT_STREQ(global->getName(), "Default");
    // The second initialisation only raises the count to 2. The global allocator stays the one
    // from the first call, and the callback given here is never asked for memory.
    Interface::initLibrary(callback);
    EXPECT_EQ(Interface::getGlobalAllocator().get(), global);
    EXPECT_EQ(ignored->allocCount(), 0u);
    // Takes the count from 2 to 1, so the allocators must survive; the next close reaches 0 and
    // empties the slots.
    Interface::closeLibrary();
    EXPECT_EQ(Interface::getGlobalAllocator().get(), global);
    EXPECT_FALSE(Library::getTempAlloc().isNull());
    Interface::closeLibrary();
    EXPECT_TRUE(Interface::getGlobalAllocator().isNull());
    EXPECT_TRUE(Library::getDebugAlloc().isNull());
    EXPECT_TRUE(Library::getTempAlloc().isNull());
}

TEST(Library, TheFourSlotsHoldOneFreeList)
{
    Interface::initLibrary();
    const Memory::Allocator* debug = Library::getDebugAlloc().get();
    ASSERT_NE(debug, nullptr);
    EXPECT_STREQ(debug->getName(), "FreeList");
    EXPECT_TRUE(debug->isThreadSafe());
    EXPECT_EQ(Library::getExceptionAlloc().get(), debug);
    EXPECT_EQ(Library::getStringAlloc().get(), debug);
    EXPECT_EQ(Library::getTempAlloc().get(), debug);
    // The free list draws on the global allocator, which is why the two are built in that order.
    EXPECT_EQ(debug->getOwner(), Interface::getGlobalAllocator());
    Interface::closeLibrary();
}

TEST(Library, EveryByteGoesThroughTheHostCallbackAndComesBack)
{
    RecordingMemoryCallback* host;
    SharedPtr<Callback::MemoryCallback> callback = hostCallback(host);
    Interface::initLibrary(callback);
    EXPECT_STREQ(Interface::getGlobalAllocator()->getName(), "Callback");
    // The allocator objects themselves live in host memory too, not just the blocks they hand out.
    EXPECT_TRUE(host->owns(Interface::getGlobalAllocator().get()));
    EXPECT_TRUE(host->owns(Library::getTempAlloc().get()));
    std::vector<void*> blocks;
    // Read after start-up, so the blocks behind the allocators are already in the baseline and
    // only the two new ones add to it.
    const std::size_t before = host->liveBlocks();
    // Two large blocks go straight to the host.
    for (std::uint32_t size : {300u, 5000u})
        blocks.push_back(Library::getStringAlloc()->alloc(size));
    EXPECT_EQ(host->liveBlocks(), before + 2);
    for (void* p : blocks)
        Library::getStringAlloc()->free(p);
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
    // Only the test's own reference is left, which shows that the library let go of the callback
    // on close.
    EXPECT_EQ(callback.getReferenceCount(), 1u);
}

TEST(Library, ReinitialisationBuildsFreshAllocatorsWithTheNewCallback)
{
    RecordingMemoryCallback* first;
    RecordingMemoryCallback* second;
    SharedPtr<Callback::MemoryCallback> firstCallback = hostCallback(first);
    SharedPtr<Callback::MemoryCallback> secondCallback = hostCallback(second);
    Interface::initLibrary(firstCallback);
    Interface::closeLibrary();
    Interface::initLibrary(secondCallback);
    // The first callback must have nothing outstanding, even though a later initialisation is now
    // running on the second one.
    EXPECT_EQ(first->liveBlocks(), 0u);
    EXPECT_GT(second->liveBlocks(), 0u);
    EXPECT_TRUE(second->owns(Library::getTempAlloc().get()));
    Interface::closeLibrary();
    EXPECT_EQ(second->liveBlocks(), 0u);
}

TEST(Library, AnAllocatorKeptPastCloseStaysUsable)
{
    RecordingMemoryCallback* host;
    SharedPtr<Callback::MemoryCallback> callback = hostCallback(host);
    Interface::initLibrary(callback);
    // This extra reference keeps the free list alive when closing empties the slots.
    SharedPtr<Memory::Allocator> kept = Library::getStringAlloc();
    void* block = kept->alloc(32);
    Interface::closeLibrary();
    EXPECT_TRUE(Interface::getGlobalAllocator().isNull());
    EXPECT_GT(host->liveBlocks(), 0u);
    std::memset(block, 1, 32);
    // The block goes back before the reference is dropped, while the allocator that issued it
    // still exists.
    kept->free(block);
    kept.reset();
    // Zero is reached only if the global allocator behind the free list is released along with it.
    EXPECT_EQ(host->liveBlocks(), 0u);
}

// The surplus close is reported and must leave the count at zero. Otherwise the init and close
// that follow would not be the calls that build and tear down the allocators.
TEST(Library, CloseWithoutInitIsReported)
{
    AssertRecorder::instance().expect("mInitCount > 0\nError Message: Deinit is called to often for: Common",
                                      "common/utility/initcounter");
    Interface::closeLibrary();
    Interface::initLibrary();
    EXPECT_FALSE(Library::getTempAlloc().isNull());
    Interface::closeLibrary();
    EXPECT_TRUE(Library::getTempAlloc().isNull());
}

TEST(Library, AFailingCallbackLeavesTheLibraryUninitialised)
{
    struct Case
    {
        // How many allocations the host grants before it starts refusing. With 0 the global
        // allocator itself cannot be made; with 1 it is made and the free list after it fails.
        long successes;
        std::string report;
        std::string file;
    };
    const Case cases[] = {
        {0, "allocator\nError Message: Cannot allocate the global allocator \"Callback\" through the memory callback",
         "common/library"},
        {1, "memory\nError Message: Cannot allocate the library allocator \"FreeList\" from the global allocator",
         "common/library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.successes);
        RecordingMemoryCallback* host;
        SharedPtr<Callback::MemoryCallback> callback = hostCallback(host);
        host->failAfter(c.successes);
        AssertRecorder::instance().expect(c.report, c.file);
        Interface::initLibrary(callback);
        EXPECT_TRUE(Interface::getGlobalAllocator().isNull());
        EXPECT_TRUE(Library::getTempAlloc().isNull());
        // In the second case the global allocator had already been built, so start-up has to give
        // its block back.
        EXPECT_EQ(host->liveBlocks(), 0u);
        // The count was undone: the next initialisation acts, and one close tears down.
        Interface::initLibrary();
        EXPECT_FALSE(Library::getTempAlloc().isNull());
        Interface::closeLibrary();
        EXPECT_TRUE(Interface::getGlobalAllocator().isNull());
    }
}

// Measures how many allocations a good start needs, then repeats the start with a failure at each
// position in turn: once with only allocation n failing, once with all from n onwards. With a
// total of 5 that makes 10 rounds.
TEST(Library, AFailedStartUpLeavesNothingWithTheHost)
{
    long total = 0;
    {
        RecordingMemoryCallback* host;
        SharedPtr<Callback::MemoryCallback> callback = hostCallback(host);
        Interface::initLibrary(callback);
        total = static_cast<long>(host->allocCount());
        Interface::closeLibrary();
    }
    // More than two means start-up allocates beyond the two allocator objects, so the sweep
    // reaches failures the previous test does not.
    ASSERT_GT(total, 2);
    for (bool persistent : {false, true}) {
        for (long n = 0; n < total; ++n) {
            SCOPED_TRACE(testing::Message() << (persistent ? "every allocation from " : "only allocation ") << n
                                            << " of " << total << " fails");
            RecordingMemoryCallback* host;
            SharedPtr<Callback::MemoryCallback> callback = hostCallback(host);
            if (persistent)
                host->failAfter(n);
            else
                host->failOnce(n);
            // Start-up can succeed despite the failure, give up with a report and empty slots, or
            // throw. Only the first may be followed by a close, as a surplus close raises a report
            // of its own.
            bool started = false;
            try {
                Interface::initLibrary(callback);
                started = !Library::getTempAlloc().isNull();
            } catch (Memory::OutOfMemoryException* exception) {
                // The exception is thrown as a pointer, so the handler has to delete it.
                delete exception;
            }
            if (started)
                Interface::closeLibrary();
            // Lifts the failure, so that the normal start further down gets its memory.
            host->failAfter(-1);
            EXPECT_TRUE(Interface::getGlobalAllocator().isNull());
            EXPECT_EQ(host->liveBlocks(), 0u);
            EXPECT_EQ(host->liveBytes(), 0u);
            ZelmTest::expectOnlyExhaustionReports(
                {{"common/library", ZelmTest::reportText("Cannot allocate the global allocator", "allocator")},
                 {"common/library", ZelmTest::reportText("Cannot allocate the library allocator", "memory")}});
            // A normal start over the same callback afterwards.
            Interface::initLibrary(callback);
            EXPECT_FALSE(Library::getTempAlloc().isNull());
            Interface::closeLibrary();
            EXPECT_EQ(host->liveBlocks(), 0u);
            EXPECT_EQ(callback.getReferenceCount(), 1u);
        }
    }
}

TEST(Library, TheLibraryAllocatorIsSafeAcrossThreads)
{
    Interface::initLibrary();
    constexpr int threads = 8;
    // Holds the workers until all eight are ready, so that their allocations overlap.
    std::barrier start(threads);
    std::vector<std::thread> workers;
    std::atomic<int> corrupted{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const SharedPtr<Memory::Allocator>& allocator = Library::getTempAlloc();
            std::vector<unsigned char*> blocks;
            start.arrive_and_wait();
            for (int round = 0; round < 2000; ++round) {
                // Gives sizes from 1 to 300 that differ between threads: round 10 in thread 2
                // gives 1 + 372 % 300 = 73. The top size, 300, is one that goes straight to the
                // host.
                const std::uint32_t size = 1 + (round * 37 + t) % 300;
                auto* p = static_cast<unsigned char*>(allocator->alloc(size));
                // Fills the block with the thread's number, so a block handed to two threads at
                // once can show up as a foreign value.
                std::memset(p, t, size);
                blocks.push_back(p);
                // Each thread keeps its 16 newest blocks and frees the oldest, so blocks live
                // across many rounds and are released in a different order than a stack would.
                if (blocks.size() > 16) {
                    unsigned char* old = blocks.front();
                    if (old[0] != t)
                        ++corrupted;
                    allocator->free(old);
                    blocks.erase(blocks.begin());
                }
            }
            for (unsigned char* p : blocks)
                allocator->free(p);
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(corrupted.load(), 0);
    // Comes after the joins because the workers use the allocator slot by reference.
    Interface::closeLibrary();
}

TEST(InitCounter, CountsAndReports)
{
    {
        InitCounter counter("Common");
        EXPECT_TRUE(counter.init());
        // Only the call that leaves zero returns true. Two inits and one deinit leave a count of
        // 1, which the destructor reports at the end of the scope.
        EXPECT_FALSE(counter.init());
        EXPECT_FALSE(counter.deinit());
        AssertRecorder::instance().expect("mInitCount == 0\nError Message: Common still has 1 initialisations left! ",
                                          "common/utility/initcounter");
    }
    InitCounter longName("abcdefghijklmnopqrstuvwxyz0123456789");
    // The name is cut to its first 27 characters out of 36.
    EXPECT_STREQ(longName.getName(), "abcdefghijklmnopqrstuvwxyz0");
}

// Drops every report; the slot test needs only its identity and its reference count.
class CountingCallback : public Callback::AssertCallback
{
public:
    void showAssert(const char*, const char*, unsigned int) override {}
};

TEST(AssertCallback, SlotRules)
{
    SharedPtr<Callback::AssertCallback> own(new CountingCallback);
    Interface::setAssertCallback(own);
    EXPECT_EQ(own.getReferenceCount(), 2u);
    // Setting the callback that is already in place must neither add a reference nor lose one.
    Interface::setAssertCallback(own);
    EXPECT_EQ(own.getReferenceCount(), 2u);
    EXPECT_EQ(Interface::getAssertCallback(), own);

    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>());
    EXPECT_EQ(own.getReferenceCount(), 1u);
    // Asking an empty slot creates a default callback and stores it, so the second call returns
    // the same object. The slot holds the only reference.
    const Callback::AssertCallback* created = Interface::getAssertCallback().get();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Interface::getAssertCallback().get(), created);
    EXPECT_EQ(Interface::getAssertCallback().getReferenceCount(), 1u);
    // Puts the recorder back, since later tests announce their expected reports to it.
    ZelmTest::installAssertRecorder();
}

// The slot is emptied inside the death test's child process, so the default callback takes the
// report there while the parent keeps its recorder.
TEST(AssertCallbackDeathTest, TheDefaultPrintsTheReportAndAborts)
{
    EXPECT_DEATH(
        {
            Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>());
            Z_ASSERT(1 + 1 == 3, "arithmetic ", 42);
        },
        "1 \\+ 1 == 3\nError Message: arithmetic 42, file .*tests/memory/library_test, line [0-9]+");
}

TEST(LibraryDeathTest, UnloadingWithAnInitialisationLeftIsReported)
{
    // At unload the host's callback is already released, so the report reaches a new default
    // callback, which prints it and aborts.
    EXPECT_DEATH(
        {
            Interface::initLibrary();
            std::exit(0);
        },
        "mInitCount == 0\nError Message: Common still has 1 initialisations left! , file common/utility/initcounter");
}

TEST(Assert, ReportTextAndModulePath)
{
    // Z_REPORT has no condition to print, so the text begins directly with the line break.
    AssertRecorder::instance().expect("\nError Message: value 7 of -3 (x)", Debug::modulePathOf(__FILE__));
    Z_REPORT("value ", 7u, " of ", -3, " (", 'x', ")");
    struct Case
    {
        const char* file;
        const char* module;
    };
    // The directory prefix and the extension are dropped. The last path contains both src and
    // include, and the result starts after include; starting after src would give x/include/common
    // and so on.
    for (Case c : {Case{"/work/src/common/memory/freelistallocator.cpp", "common/memory/freelistallocator"},
                   Case{"/usr/include/common/sharedptr.h", "common/sharedptr"},
                   Case{"src/common/io/stream.cpp", "common/io/stream"},
                   Case{"/home/a/src/x/include/common/reflection/datatype/datatypebase.h",
                        "common/reflection/datatype/datatypebase"}}) {
        EXPECT_EQ(Debug::modulePathOf(c.file), c.module);
    }
}

} // namespace
