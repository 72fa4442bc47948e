/*
 * Covers the exception family: type names, catching by pointer, the text shown in a box, chains of
 * inner exceptions, and where exceptions get their memory. Exceptions are thrown as pointers to
 * heap objects, so the handler that catches one has to delete it, and an outer exception owns its
 * inner ones. Most tests run inside a fixture with the library initialised, while two manage
 * without it to reach the states before and during initialisation. The later tests exhaust memory
 * and check that the out-of-memory exception can still be created, thrown and freed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "common/debug/exceptions.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"
#include "common/memory/freelistallocator.h"
#include "common/memory/threadsafeallocwrapper.h"
#include "exceptionpresenter.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;
using Exceptions::Exception;

namespace {

// Copies by length instead of stopping at the first null character, so a stray one inside the
// value would show up in a comparison.
std::string text(const BasicString<char>& value)
{
    return std::string(value.c_str(), value.getLength());
}

// Shows e (without a call stack unless asked) and returns what the box received.
ZelmTest::ShownBox shownBy(const Exception& e, Exception::CallStackListingOption option = Exception::CSLO_NONE)
{
    // Must exist before showException is called, because it receives the box that call shows.
    ZelmTest::ScriptedMessageBox box;
    e.showException(option);
    EXPECT_EQ(box.shown().size(), 1u);
    // The check above does not stop the function, so an empty list is answered with a blank box
    // instead of calling front() on it.
    return box.shown().empty() ? ZelmTest::ShownBox{} : box.shown().front();
}

// Counts its destruction, to see which parts of a chain die.
class CountedException : public Exceptions::InvalidStateException
{
public:
    // The counter is held by reference and raised in the destructor, so it must outlive the
    // exception. The type name is not overridden, so these objects appear as InvalidStateException
    // in the shown lists.
    CountedException(const BasicString<char>& message, int& deaths) : InvalidStateException(message), mDeaths(deaths) {}
    ~CountedException() override { ++mDeaths; }
    using Exception::getAllocator;

private:
    int& mDeaths;
};

class ExceptionTest : public ZelmTest::LibraryTest
{
};

TEST_F(ExceptionTest, TypeNamesAsTheFamilySpellsThem)
{
    const BasicString<char> m("m");
    const BasicString<char> f("f");
    struct Case
    {
        // A factory, so that each exception is created when its own case runs and not while the
        // table is built.
        std::function<Exception*()> make;
        const char* typeName;
    };
    // The file exceptions take the message last and the argument exceptions take it first; "m" is
    // passed accordingly, so the message check below also catches swapped arguments.
    // MemoryException is the odd row: it reports the name of the base, "Exception".
    const Case cases[] = {
        {[&] { return new Exception(m); }, "Exception"},
        {[&] { return new IO::IOException(m); }, "IOException"},
        {[&] { return new IO::FileException(f, f, m); }, "FileException"},
        {[&] { return new IO::FileNotFoundException(f, f, m); }, "FileNotFoundException"},
        {[&] { return new IO::FileExistException(f, f, m); }, "FileExistException"},
        {[&] { return new IO::OutOfSpaceException(m); }, "OutOfSpaceException"},
        {[&] { return new Exceptions::NotSupportedException(m); }, "NotSupportedException"},
        {[&] { return new Exceptions::UnAuthorizedAccessException(m); }, "UnAuthorizedAccessException"},
        {[&] { return new Exceptions::InvalidStateException(m); }, "InvalidStateException"},
        {[&] { return new Exceptions::ArgumentException(m, f); }, "ArgumentException"},
        {[&] { return new Exceptions::ArgumentOutOfRangeException(m, f); }, "ArgumentOutOfRangeException"},
        {[&] { return new Exceptions::ArgumentNullException(m, f); }, "ArgumentNullException"},
        {[&] { return new Memory::MemoryException(m); }, "Exception"},
        {[&] { return new Memory::OutOfMemoryException(m); }, "OutOfMemoryException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        // Deletes through the base pointer, as a handler for Exception* would.
        std::unique_ptr<Exception> e(c.make());
        EXPECT_EQ(text(e->getExceptionTypeName()), c.typeName);
        EXPECT_EQ(text(e->getMessage()), "m");
    }
}

TEST_F(ExceptionTest, HandlersCatchThroughTheFamily)
{
    // Throws a pointer to a derived type and catches it as a pointer to its base. The dynamic_cast
    // shows that the object is still the full FileNotFoundException.
    auto caughtAsIO = [] {
        try {
            Exceptions::throwException<IO::FileNotFoundException>(BasicString<char>("a"), BasicString<char>("/a"),
                                                                  BasicString<char>("missing"));
        } catch (IO::IOException* e) {
            const bool isFile = dynamic_cast<IO::FileNotFoundException*>(e) != nullptr;
            delete e;
            return isFile;
        }
        return false;
    };
    EXPECT_TRUE(caughtAsIO());

    int caughtByBase = 0;
    // throwException does not return, so the branches need no else: kind 0 and kind 1 leave early,
    // and kind 2 reaches the last throw.
    for (int kind = 0; kind < 3; ++kind) {
        try {
            if (kind == 0)
                Exceptions::throwException<Exceptions::NotSupportedException>(BasicString<char>("x"));
            if (kind == 1)
                Exceptions::throwException<Memory::OutOfMemoryException>(BasicString<char>("x"));
            Exceptions::throwException<Exceptions::ArgumentNullException>(BasicString<char>("x"),
                                                                          BasicString<char>("p"));
        } catch (Exception* e) {
            ++caughtByBase;
            delete e;
        }
    }
    EXPECT_EQ(caughtByBase, 3);

    bool wrongHandler = false;
    bool rightHandler = false;
    try {
        // InvalidStateException is not an ArgumentException, so the inner handler must let it
        // pass. The outer one catches void*, which accepts a thrown pointer to any object type.
        try {
            Exceptions::throwException<Exceptions::InvalidStateException>(BasicString<char>("state"));
        } catch (Exceptions::ArgumentException* e) {
            wrongHandler = true;
            delete e;
        }
    } catch (void* e) {
        rightHandler = true;
        delete static_cast<Exception*>(e);
    }
    EXPECT_FALSE(wrongHandler);
    EXPECT_TRUE(rightHandler);
}

TEST_F(ExceptionTest, ShownText)
{
    {
        // An empty message still gets the "Error: " prefix, and no parameter section follows.
        Exception e{BasicString<char>("")};
        const ZelmTest::ShownBox box = shownBy(e);
        EXPECT_EQ(box.text, "Error: ");
        EXPECT_EQ(box.caption, "Exception");
        EXPECT_EQ(box.style, Debug::MBSTYLE_NOICON);
    }
    {
        std::unique_ptr<Exception> e(
            new IO::FileNotFoundException(BasicString<char>("F"), BasicString<char>("G"), BasicString<char>("M")));
        const ZelmTest::ShownBox box = shownBy(*e);
        EXPECT_EQ(box.caption, "FileNotFoundException");
        // The two names come out in constructor order, F then G, while the message, passed last,
        // moves to the top.
        EXPECT_EQ(box.text, "Error: M\nParameters:\n   Filename: F\n   FullFilename: G");
    }
    {
        std::unique_ptr<Exception> e(
            new Exceptions::ArgumentOutOfRangeException(BasicString<char>("bad"), BasicString<char>("index")));
        EXPECT_EQ(shownBy(*e).text, "Error: bad\nParameters:\n   ArgumentName: index");
    }
    {
        std::unique_ptr<Exception> e(new Exceptions::NotSupportedException(BasicString<char>("no")));
        // Without parameters the heading is left out as well, not printed over an empty list.
        EXPECT_EQ(shownBy(*e).text, "Error: no");
    }
}

TEST_F(ExceptionTest, ShownCallStackFollowsTheText)
{
    std::unique_ptr<Exception> e(new Exceptions::InvalidStateException(BasicString<char>("s")));
    for (auto option : {Exception::CSLO_FUNCTION, Exception::CSLO_FILELINE, Exception::CallStackListingOption(11)}) {
        SCOPED_TRACE(option);
        // The frames depend on the build, so the expected text is formatted from the same captured
        // stack. What the test pins down is the heading, the indent and that the option is passed
        // on.
        const std::string expected =
            "Error: s\nCallStack:\n   " + text(Exception::formatCallStack(e->getCallStack(), option));
        EXPECT_EQ(shownBy(*e, option).text, expected);
    }
}

TEST_F(ExceptionTest, InnerExceptionChain)
{
    int deaths = 0;
    auto* outer = new CountedException(BasicString<char>("outer"), deaths);
    auto* middle = new IO::OutOfSpaceException(BasicString<char>("middle"));
    auto* inner = new CountedException(BasicString<char>("inner"), deaths);
    // Each call hands ownership to the outer exception, which is why the pointers stay raw and
    // just the outermost is deleted later.
    middle->setInnerException(inner);
    outer->setInnerException(middle);
    // The list starts below the shown exception and runs inwards, with type names and no messages.
    EXPECT_EQ(shownBy(*outer).text,
              "Error: outer\nInner Exceptions:\n   OutOfSpaceException\n   InvalidStateException");

    // Setting the same one again keeps it alive.
    outer->setInnerException(middle);
    // A setter that deleted the old inner exception without comparing pointers would have
    // destroyed middle here.
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(outer->getInnerException(), middle);

    // Deleting the outermost takes the whole chain.
    delete outer;
    // middle has no counter of its own, but the second death is inner's, which can only be reached
    // through middle.
    EXPECT_EQ(deaths, 2);

    deaths = 0;
    auto* holder = new CountedException(BasicString<char>("holder"), deaths);
    holder->setInnerException(new CountedException(BasicString<char>("first"), deaths));
    holder->setInnerException(new CountedException(BasicString<char>("second"), deaths));
    EXPECT_EQ(deaths, 1) << "a replaced inner exception is deleted";
    // Passing null deletes the current inner exception, so the count goes from 1 to 2, and the
    // holder's own deletion makes it 3.
    holder->setInnerException(nullptr);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(shownBy(*holder).text, "Error: holder");
    delete holder;
    EXPECT_EQ(deaths, 3);
}

TEST_F(ExceptionTest, AChainThatWouldHoldItselfIsRefused)
{
    int deaths = 0;
    auto* outer = new CountedException(BasicString<char>("outer"), deaths);
    auto* inner = new CountedException(BasicString<char>("inner"), deaths);
    outer->setInnerException(inner);
    // Two reports are expected: one for the direct self-reference and one for the loop through
    // inner.
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("An exception cannot be an inner exception of itself"), "common/debug/exception", 2);
    outer->setInnerException(outer);
    // Accepting this would link outer to inner and back to outer, and then neither deleting the
    // chain nor listing it would end.
    inner->setInnerException(outer);
    EXPECT_EQ(outer->getInnerException(), inner);
    EXPECT_EQ(inner->getInnerException(), nullptr);
    EXPECT_EQ(shownBy(*outer).text, "Error: outer\nInner Exceptions:\n   InvalidStateException");
    // Both links are as they were before the refused calls, so the chain is deleted once from the
    // top.
    delete outer;
    EXPECT_EQ(deaths, 2);
}

// An exception from further down the chain that is being replaced is taken out of it first, so
// deleting the replaced part does not free the new inner exception with it.
TEST_F(ExceptionTest, AnInnerExceptionFromTheReplacedChainStays)
{
    int deaths = 0;
    auto* outer = new CountedException(BasicString<char>("outer"), deaths);
    auto* middle = new CountedException(BasicString<char>("middle"), deaths);
    auto* inner = new CountedException(BasicString<char>("inner"), deaths);
    middle->setInnerException(inner);
    outer->setInnerException(middle);
    // Moves the grandchild up into middle's place. middle owns inner at this point, so deleting
    // middle without unlinking it first would take inner along.
    outer->setInnerException(inner);
    EXPECT_EQ(deaths, 1) << "only the replaced middle one is deleted";
    ASSERT_EQ(outer->getInnerException(), inner);
    // Reads the message after middle is gone, which needs inner to be still alive.
    EXPECT_EQ(inner->getMessage(), "inner");
    EXPECT_EQ(inner->getInnerException(), nullptr);
    delete outer;
    // One death for middle earlier, then outer and inner: three in total.
    EXPECT_EQ(deaths, 3);
}

TEST_F(ExceptionTest, LivesOnTheExceptionAllocatorAndReturnsItsMemory)
{
    // Bound by reference, because a copy of the shared pointer would itself add to the count being
    // measured.
    const SharedPtr<Memory::Allocator>& exceptionAlloc = Library::getExceptionAlloc();
    const std::uint32_t referencesBefore = exceptionAlloc.getReferenceCount();
    int deaths = 0;
    auto* e = new CountedException(BasicString<char>("placed"), deaths);
    EXPECT_EQ(e->getAllocator().get(), exceptionAlloc.get());
    // The message is kept on the exception allocator too, so reading it does not depend on the
    // caller's string.
    EXPECT_EQ(e->getMessage().getAllocator().get(), exceptionAlloc.get());
    // Asks for more references, not a fixed number, since how many parts of the exception hold the
    // allocator is its own affair. After the delete the count must be back exactly.
    EXPECT_GT(exceptionAlloc.getReferenceCount(), referencesBefore);
    delete e;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(exceptionAlloc.getReferenceCount(), referencesBefore);
}

TEST_F(ExceptionTest, OutlivesTheLibraryThatCreatedIt)
{
    // The exception holds its allocator, so it can be deleted after the last close.
    auto* e = new Exceptions::InvalidStateException(BasicString<char>("late"));
    ZELM::Common::Interface::closeLibrary();
    EXPECT_EQ(text(e->getMessage()), "late");
    delete e;
    // Balances the close above, so the library is initialised again when the test ends.
    ZELM::Common::Interface::initLibrary();
}

TEST(ExceptionBeforeInit, FallsBackToTheHeapWithAReport)
{
    // Uses no fixture, so the library is not initialised; this stops the test if something else
    // left it open.
    ASSERT_FALSE(Library::getExceptionAlloc());
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText(
            "An exception was created before the library was initialised; it lives on the process heap"),
        "common/debug/exception");
    // The message brings its own allocator, since the library has none for exceptions yet. The
    // exception must still work fully: message, type name, call stack and box.
    try {
        Exceptions::throwException<Exceptions::InvalidStateException>(
            BasicString<char>("early", SharedPtr<Memory::Allocator>(new Memory::DefaultAllocator("Test"))));
    } catch (Exception* e) {
        EXPECT_EQ(text(e->getMessage()), "early");
        EXPECT_EQ(text(e->getExceptionTypeName()), "InvalidStateException");
        EXPECT_FALSE(e->getCallStack().empty());
        ZelmTest::ScriptedMessageBox box;
        e->showException(Exception::CSLO_FUNCTION);
        EXPECT_EQ(box.shown().size(), 1u);
        delete e;
    }
}

TEST_F(ExceptionTest, OutOfMemoryComesFromTheReserve)
{
    struct Case
    {
        const char* name;
        // Runs one way of exhausting memory and is expected to leave by an exception.
        std::function<void()> exhaust;
    };
    // An allocator over an exhausted heap, as the default allocator is when the heap gives
    // nothing: each of its calls throws from inside the wrapper's lock.
    class ExhaustedHeap : public Memory::Allocator
    {
    public:
        ExhaustedHeap() : Allocator("Exhausted") {}
        // Needs no return value, because throwOutOfMemory does not come back.
        void* alloc(std::uint32_t) override { Memory::throwOutOfMemory(); }
        void free(void*) override {}
    };
    using LockedExhaustedHeap = Memory::ThreadSafeAllocWrapper<ExhaustedHeap, 4000>;
    SharedPtr<Memory::Allocator> heap(new LockedExhaustedHeap());
    // The free list has to fetch its memory from the locked heap, so a failing alloc unwinds
    // through two wrappers, one inside the other.
    SharedPtr<Memory::Allocator> freeList(new Memory::ThreadSafeAllocWrapper<Memory::FreeListAllocator, 4000>(heap));

    // The cases add one layer at a time: no lock, the heap's lock, then the free list's lock
    // around the heap's.
    const Case cases[] = {
        {"direct", [] { Memory::throwOutOfMemory(); }},
        {"locked heap", [&] { heap->alloc(16); }},
        {"free list over the locked heap", [&] { freeList->alloc(16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool caught = false;
        try {
            c.exhaust();
        } catch (Memory::MemoryException* e) {
            // Caught as the base type MemoryException, so the exact type is checked separately.
            caught = dynamic_cast<Memory::OutOfMemoryException*>(e) != nullptr;
            EXPECT_EQ(text(e->getMessage()), "No Memory available");
            EXPECT_EQ(text(e->getExceptionTypeName()), "OutOfMemoryException");
            // The message must not come from the ordinary exception allocator, which could be just
            // as exhausted.
            EXPECT_NE(e->getMessage().getAllocator().get(), Library::getExceptionAlloc().get());
            delete e;
        }
        EXPECT_TRUE(caught);
    }

    // Every lock was released on the way out: another thread gets through both allocators.
    bool otherThreadCaught = false;
    // Needs a second thread: if the locks can be re-entered, this thread would get through even
    // while still holding one. A lock left behind would keep the other thread waiting, and the
    // join with it.
    std::thread other([&] {
        try {
            freeList->alloc(16);
        } catch (Memory::OutOfMemoryException* e) {
            otherThreadCaught = true;
            delete e;
        }
    });
    other.join();
    // Read after the join, so the plain bool needs no synchronisation.
    EXPECT_TRUE(otherThreadCaught);
}

TEST_F(ExceptionTest, OutOfMemoryGoesOnWhileACopyOfAnEarlierOneIsHeld)
{
    // A copy of the message keeps its source's allocator, the reserve: while it lives, the
    // reserve must still serve every further out-of-memory exception.
    std::optional<BasicString<char>> held;
    try {
        Memory::throwOutOfMemory();
    } catch (Memory::OutOfMemoryException* e) {
        // Stored in an optional declared outside the try, so the copy outlives the exception it
        // was taken from.
        held.emplace(e->getMessage());
        delete e;
    }
    ASSERT_TRUE(held);
    // Confirms the premise of the test: the copy really holds on to the reserve. Without that the
    // rounds below would prove nothing.
    ASSERT_STREQ(held->getAllocator()->getName(), "Reserve");
    // Repeats often enough to notice a reserve that loses a little with each exception. If it ran
    // out and std::bad_alloc came instead, caught would stay false and the assertion would stop at
    // that round.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        bool caught = false;
        try {
            Memory::throwOutOfMemory();
        } catch (Memory::OutOfMemoryException* e) {
            caught = true;
            delete e;
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(caught);
    }
    // The text must have survived the 200 rounds, so the reserve may not reuse memory that the
    // held copy still occupies.
    EXPECT_EQ(text(*held), "No Memory available");
}

TEST(ExceptionOutOfMemory, ExhaustedCallbackGivesTheOutOfMemoryException)
{
    // The callback pointer owns the object; the raw pointer is kept to switch failing on and off.
    auto* recording = new ZelmTest::RecordingMemoryCallback;
    ZelmTest::MemoryCallbackPtr callback(recording);
    ZELM::Common::Interface::initLibrary(callback);
    // Switched on after initLibrary, which has to get its own memory first.
    recording->setFailing(true);
    // A message larger than any free-list block must come from the exhausted callback.
    const std::string longMessage(4096, 'x');
    bool outOfMemory = false;
    try {
        // The string argument is built before throwException is entered, so a failed buffer
        // surfaces as an out-of-memory exception and the InvalidStateException is not thrown.
        Exceptions::throwException<Exceptions::InvalidStateException>(BasicString<char>(longMessage.c_str()));
    } catch (Memory::OutOfMemoryException* e) {
        // This handler has to stand before the one for Exception*, which would otherwise catch the
        // derived type first and leave the flag unset.
        outOfMemory = true;
        delete e;
    } catch (Exception* e) {
        delete e;
    }
    EXPECT_TRUE(outOfMemory);
    // Lets the callback serve memory again before the library shuts down.
    recording->setFailing(false);
    ZELM::Common::Interface::closeLibrary();
}

} // namespace
