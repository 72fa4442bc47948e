#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/callback/assertcallback.h"
#include "common/debug/exceptions.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/allocator.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;
using Exceptions::CallStackFrame;
using Exceptions::Exception;

namespace {

std::string text(const BasicString<char>& value)
{
    return std::string(value.c_str(), value.getLength());
}

bool endsWith(const std::string& value, const std::string& tail)
{
    return value.size() >= tail.size() && value.compare(value.size() - tail.size(), tail.size(), tail) == 0;
}

const unsigned int gCreationLine = __LINE__ + 3;
__attribute__((noinline)) Exception* createFromKnownPlace()
{
    auto* e = new Exceptions::InvalidStateException(BasicString<char>("captured"));
    asm volatile("" ::: "memory");
    return e;
}

class ExceptionCallStack : public ZelmTest::LibraryTest
{
};

// Names, files and lines of frames need debug information in the library and the tests.
#if defined(ZELM_TEST_HAS_DEBUG_INFO)
#define REQUIRE_DEBUG_INFO()
#else
#define REQUIRE_DEBUG_INFO() GTEST_SKIP() << "built without debug information"
#endif

TEST_F(ExceptionCallStack, StartsWithTheConstructorInnermostFirst)
{
    REQUIRE_DEBUG_INFO();
    std::unique_ptr<Exception> e(createFromKnownPlace());
    std::vector<CallStackFrame> frames(e->getCallStack().begin(), e->getCallStack().end());
    ASSERT_GE(frames.size(), 4u);
    EXPECT_NE(text(frames[0].mFunctionName).find("Exceptions::Exception::Exception("), std::string::npos)
        << text(frames[0].mFunctionName);
    EXPECT_TRUE(endsWith(text(frames[0].mFileName), "common/debug/exception.cpp")) << text(frames[0].mFileName);
    EXPECT_GT(frames[0].mLineNumber, 0u);
    EXPECT_NE(text(frames[0].mModuleName).find("libzelmcommon.so"), std::string::npos);
    EXPECT_NE(text(frames[1].mFunctionName).find("InvalidStateException::InvalidStateException("), std::string::npos)
        << text(frames[1].mFunctionName);
    EXPECT_NE(text(frames[2].mFunctionName).find("createFromKnownPlace"), std::string::npos)
        << text(frames[2].mFunctionName);
    EXPECT_TRUE(endsWith(text(frames[2].mFileName), "tests/debug/exceptioncallstack_test.cpp"));
    EXPECT_EQ(frames[2].mLineNumber, gCreationLine);
    EXPECT_TRUE(endsWith(text(frames[2].mModuleName), "exception_test")) << text(frames[2].mModuleName);
}

TEST_F(ExceptionCallStack, CaptureStartsWithItsCaller)
{
    REQUIRE_DEBUG_INFO();
    Exception::CallStack frames(Library::getDebugAlloc());
    frames.push_back(CallStackFrame());
    Exception::captureCallStack(frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(text(frames.front().mFunctionName).find("TestBody"), std::string::npos)
        << text(frames.front().mFunctionName);
    EXPECT_TRUE(endsWith(text(frames.front().mFileName), "tests/debug/exceptioncallstack_test.cpp"));
    EXPECT_EQ(frames.front().mFunctionName.getAllocator().get(), Library::getDebugAlloc().get());
}

// Gives a fixed number of blocks, then behaves as an exhausted heap.
class RunsOutAllocator : public Memory::Allocator
{
public:
    explicit RunsOutAllocator(int blocks) : Allocator("RunsOut"), mBlocksLeft(blocks) {}
    void* alloc(std::uint32_t size) override
    {
        if (mBlocksLeft-- <= 0)
            Memory::throwOutOfMemory();
        return std::malloc(size);
    }
    void free(void* p) override { std::free(p); }

private:
    int mBlocksLeft;
};

// A type whose name doubles with each level: 2^levels times "int".
template <int Levels> struct Nested
{
    using Type = std::pair<typename Nested<Levels - 1>::Type, typename Nested<Levels - 1>::Type>;
};
template <> struct Nested<0>
{
    using Type = int;
};

template <typename T> __attribute__((noinline)) void captureInTemplate(Exception::CallStack& frames)
{
    Exception::captureCallStack(frames);
    asm volatile("" ::: "memory");
}

TEST_F(ExceptionCallStack, LongFunctionNamesAreDemangledInFull)
{
    REQUIRE_DEBUG_INFO();
    Exception::CallStack frames(Library::getDebugAlloc());
    captureInTemplate<Nested<8>::Type>(frames);
    ASSERT_FALSE(frames.empty());
    const std::string name = text(frames.front().mFunctionName);
    EXPECT_NE(name.find("captureInTemplate<std::pair<std::pair<"), std::string::npos) << name;
    std::size_t ints = 0;
    for (std::size_t at = name.find("int"); at != std::string::npos; at = name.find("int", at + 1))
        ++ints;
    // Far beyond any fixed buffer of the walker, and every piece is there.
    EXPECT_GT(name.size(), 4000u);
    EXPECT_EQ(ints, 256u);
}

TEST_F(ExceptionCallStack, CaptureThatRunsOutOfMemoryKeepsItsFramesAndLeaksNothing)
{
    // Each failed frame raises an out-of-memory exception inside the walk. Were it dropped
    // there, the memory set aside for out-of-memory exceptions would never be returned and
    // would soon be used up.
    Exception::CallStack complete(Library::getDebugAlloc());
    Exception::captureCallStack(complete);
    for (int attempt = 0; attempt < 400; ++attempt) {
        Exception::CallStack frames(SharedPtr<Memory::Allocator>(new RunsOutAllocator(40)));
        Exception::captureCallStack(frames);
        ASSERT_FALSE(frames.empty());
        ASSERT_LT(frames.size(), complete.size());
    }
    bool outOfMemory = false;
    try {
        Memory::throwOutOfMemory();
    } catch (Memory::OutOfMemoryException* e) {
        outOfMemory = true;
        delete e;
    } catch (const std::bad_alloc&) {
    }
    EXPECT_TRUE(outOfMemory);
}

// Every frame's module, file, line and function: what a listing with all three bits shows.
std::string listing(const Exception::CallStack& frames)
{
    return text(Exception::formatCallStack(
        frames, static_cast<Exception::CallStackListingOption>(Exception::CSLO_MODULE | Exception::CSLO_FILELINE |
                                                               Exception::CSLO_FUNCTION)));
}

// Two frames at one address: the inlined function and the one it was inlined into.
const unsigned int gInlinedThrowLine = __LINE__ + 3;
__attribute__((always_inline)) inline void throwInlined()
{
    throw new Exceptions::InvalidStateException(BasicString<char>("again"));
}
__attribute__((noinline)) void throwThroughInlined()
{
    throwInlined();
    asm volatile("" ::: "memory");
}

// The listing of an exception thrown through throwThroughInlined, always from the same place.
__attribute__((noinline)) std::string listingOfAThrow()
{
    try {
        throwThroughInlined();
    } catch (Exception* e) {
        std::unique_ptr<Exception> caught(e);
        return listing(e->getCallStack());
    }
    return std::string();
}

TEST_F(ExceptionCallStack, ASiteThatThrowsAgainListsTheSameFrames)
{
    REQUIRE_DEBUG_INFO();
    // All from the same place: the first resolves the frames, the others find them resolved.
    std::vector<std::string> listings;
    for (int i = 0; i < 4; ++i)
        listings.push_back(listingOfAThrow());
    const std::string& first = listings[0];
    // The inlined function's frame and right after it its caller's, both for one address.
    const std::string inlined = "exceptioncallstack_test.cpp (" + std::to_string(gInlinedThrowLine) + "): throwInlined";
    const std::size_t at = first.find(inlined + "\n   ");
    ASSERT_NE(at, std::string::npos) << first;
    const std::size_t next = at + inlined.size() + 4;
    const std::size_t nextEnd = first.find("\n   ", next);
    EXPECT_TRUE(endsWith(first.substr(next, nextEnd - next), "): throwThroughInlined")) << first;
    for (int again = 1; again < 4; ++again)
        EXPECT_EQ(listings[again], first);
}

__attribute__((noinline)) std::string listingOnThisThread()
{
    Exception::CallStack frames(Library::getDebugAlloc());
    Exception::captureCallStack(frames);
    asm volatile("" ::: "memory");
    return listing(frames);
}

// A thread's captures, each from the same place, once start lets every thread go.
void captureRounds(std::latch* start, std::vector<std::string>* listings, int rounds)
{
    start->arrive_and_wait();
    for (int i = 0; i < rounds; ++i)
        listings->push_back(listingOnThisThread());
}

TEST_F(ExceptionCallStack, ThreadsCapturingAtOnceEachListTheirWholeStack)
{
    constexpr int THREADS = 4;
    constexpr int CAPTURES = 50;
    // The debug-information reader synchronises in code that the thread sanitizer does not see,
    // so one thread has it read what these stacks need first. Unloading a module then empties
    // what the process keeps of resolved frames, and the threads resolve and keep them again
    // all at once.
    std::vector<std::string> first;
    {
        std::latch alone(1);
        std::thread(&captureRounds, &alone, &first, 1).join();
    }
    void* module = dlopen(ZELM_CALLSTACK_MODULE_SECOND, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    dlclose(module);

    std::latch start(THREADS);
    std::vector<std::vector<std::string>> listings(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(&captureRounds, &start, &listings[t], CAPTURES);
    for (std::thread& thread : threads)
        thread.join();
    // Every thread runs the same code from its start, so every capture lists the same frames.
    const std::string& reference = first[0];
    EXPECT_NE(reference.find("captureRounds"), std::string::npos) << reference;
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < CAPTURES; ++i) {
            SCOPED_TRACE(testing::Message() << "thread " << t << ", capture " << i);
            ASSERT_EQ(listings[t][i], reference);
        }
    }
}

// The frames of each capture, one string per frame.
std::vector<std::string> frameTexts(const Exception::CallStack& frames)
{
    std::vector<std::string> texts;
    for (const CallStackFrame& frame : frames) {
        texts.push_back(text(frame.mModuleName) + "|" + text(frame.mFileName) + "|" +
                        std::to_string(frame.mLineNumber) + "|" + text(frame.mFunctionName));
    }
    return texts;
}

__attribute__((noinline)) void captureHere(Exception::CallStack& frames)
{
    Exception::captureCallStack(frames);
    asm volatile("" ::: "memory");
}

TEST_F(ExceptionCallStack, ACaptureThatRunsOutOfMemoryListsTheFramesBeforeTheFailedOne)
{
    std::vector<std::string> complete;
    bool shortened = false;
    // The first round (-1) and the last have all the memory they need; the others run out
    // after some blocks. All capture from the same place.
    for (int blocks = -1; blocks <= 80; ++blocks) {
        SCOPED_TRACE(blocks);
        const bool enough = blocks < 0 || blocks == 80;
        const SharedPtr<Memory::Allocator> allocator =
            enough ? Library::getDebugAlloc() : SharedPtr<Memory::Allocator>(new RunsOutAllocator(blocks));
        Exception::CallStack frames(allocator);
        captureHere(frames);
        const std::vector<std::string> texts = frameTexts(frames);
        if (blocks < 0) {
            complete = texts;
            continue;
        }
        if (enough) {
            EXPECT_EQ(texts, complete);
            continue;
        }
        ASSERT_LE(texts.size(), complete.size());
        shortened = shortened || texts.size() < complete.size();
        EXPECT_TRUE(std::equal(texts.begin(), texts.end(), complete.begin()));
    }
    EXPECT_TRUE(shortened);
}

TEST(ExceptionCallStackMemory, NothingOfTheHostsMemoryOutlivesTheLibrary)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const ZelmTest::MemoryCallbackPtr callback(host);
    Interface::initLibrary(callback);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(listingOfAThrow().empty());
        EXPECT_FALSE(listingOnThisThread().empty());
    }
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

// A chain of frames whose function names are each some kilobytes long: more text than the
// process keeps of resolved frames.
template <typename LongName, int Level> __attribute__((noinline)) void chainOfLongNames(Exception::CallStack& frames)
{
    if constexpr (Level == 0)
        Exception::captureCallStack(frames);
    else
        chainOfLongNames<LongName, Level - 1>(frames);
    asm volatile("" ::: "memory");
}

TEST_F(ExceptionCallStack, CapturesBeyondWhatIsKeptOfResolvedFramesListEveryFrame)
{
    REQUIRE_DEBUG_INFO();
    constexpr int LEVELS = 80;
    std::vector<std::string> listings;
    for (int i = 0; i < 3; ++i) {
        Exception::CallStack frames(Library::getDebugAlloc());
        chainOfLongNames<Nested<8>::Type, LEVELS - 1>(frames);
        listings.push_back(listing(frames));
    }
    std::size_t chained = 0;
    for (std::size_t at = listings[0].find("chainOfLongNames<"); at != std::string::npos;
         at = listings[0].find("chainOfLongNames<", at + 1))
        ++chained;
    EXPECT_EQ(chained, static_cast<std::size_t>(LEVELS));
    EXPECT_EQ(listings[1], listings[0]);
    EXPECT_EQ(listings[2], listings[0]);
    // Ordinary captures are kept again afterwards and list as before.
    std::vector<std::string> ordinary;
    for (int i = 0; i < 2; ++i)
        ordinary.push_back(listingOfAThrow());
    EXPECT_EQ(ordinary[1], ordinary[0]);
}

using CaptureInModule = void (*)(char* moduleName, unsigned int size);

// The module named by a capture in the module at path, and the address of its function.
std::string moduleOfACaptureIn(const char* path, std::uintptr_t& function)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        ADD_FAILURE() << dlerror();
        return std::string();
    }
    auto capture = reinterpret_cast<CaptureInModule>(dlsym(module, "captureInModule"));
    char name[1024] = {};
    if (capture) {
        capture(name, sizeof name);
        capture(name, sizeof name);
    }
    function = reinterpret_cast<std::uintptr_t>(capture);
    dlclose(module);
    return name;
}

TEST(ExceptionCallStackMemory, ANameCutShortForLackOfMemoryIsWholeOnceMemoryIsBack)
{
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(new ZelmTest::ChunkReportFilter));
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const ZelmTest::MemoryCallbackPtr callback(host);
    Interface::initLibrary(callback);
    void* module = dlopen(ZELM_CALLSTACK_MODULE_FIRST, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto capture = reinterpret_cast<CaptureInModule>(dlsym(module, "captureWithLongName"));
    ASSERT_NE(capture, nullptr);
    // The frame's demangled name needs a block of its own, which the host refuses at first.
    std::vector<std::string> names;
    for (bool refused : {true, false}) {
        char name[8192] = {};
        host->setFailing(refused);
        capture(name, sizeof name);
        host->setFailing(false);
        names.emplace_back(name);
    }
    dlclose(module);
    EXPECT_EQ(names[1].rfind("void captureInLongNamed<std::pair<std::pair<", 0), 0u) << names[1].substr(0, 80);
    EXPECT_GT(names[1].size(), 1024u);
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

TEST_F(ExceptionCallStack, AModuleLoadedWhereAnUnloadedOneLayIsNamedAfterItself)
{
    std::uintptr_t firstFunction = 0;
    std::uintptr_t secondFunction = 0;
    const std::string first = moduleOfACaptureIn(ZELM_CALLSTACK_MODULE_FIRST, firstFunction);
    const std::string second = moduleOfACaptureIn(ZELM_CALLSTACK_MODULE_SECOND, secondFunction);
    EXPECT_EQ(first, ZELM_CALLSTACK_MODULE_FIRST);
    if (secondFunction != firstFunction)
        GTEST_SKIP() << "the loader placed the second module elsewhere";
    EXPECT_EQ(second, ZELM_CALLSTACK_MODULE_SECOND);
}

CallStackFrame frame(const char* module, const char* file, std::uint32_t line, const char* function)
{
    CallStackFrame result;
    result.mModuleName = BasicString<char>(module);
    result.mFileName = BasicString<char>(file);
    result.mLineNumber = line;
    result.mFunctionName = BasicString<char>(function);
    return result;
}

TEST_F(ExceptionCallStack, ListingForEachOption)
{
    Exception::CallStack frames(Library::getDebugAlloc());
    frames.push_back(frame("lib.so", "a.cpp", 12, "f()"));
    frames.push_back(frame("app", "", 0, ""));
    struct Case
    {
        int option;
        const char* listing;
    };
    const Case cases[] = {
        {0, ""},
        {1, "f()\n   \n   "},
        {2, "a.cpp (12)\n    (0)\n   "},
        {4, "\n   \n   "},
        {8, "lib.so\n   app\n   "},
        {9, "lib.so: f()\n   app: \n   "},
        {3, "a.cpp (12): f()\n    (0): \n   "},
        {11, "lib.so, a.cpp (12): f()\n   app,  (0): \n   "},
        {10 | 16 | 64, "lib.so, a.cpp (12)\n   app,  (0)\n   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const BasicString<char> listing =
            Exception::formatCallStack(frames, static_cast<Exception::CallStackListingOption>(c.option));
        EXPECT_EQ(text(listing), c.listing);
        EXPECT_EQ(listing.getAllocator().get(), Library::getDebugAlloc().get());
    }

    const Exception::CallStack none(Library::getDebugAlloc());
    for (int option : {0, 1, 2, 4, 8, 11})
        EXPECT_EQ(text(Exception::formatCallStack(none, static_cast<Exception::CallStackListingOption>(option))), "");
}

} // namespace
