#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/debug/exceptions.h"
#include "common/library.h"
#include "common/memory/allocator.h"
#include "support/libraryfixture.h"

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
