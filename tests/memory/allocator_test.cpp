/*
 * Checks how allocators are named, wrapped, chained and kept alive, and how the container adaptors
 * use them. Objects are placed with new (allocator), and the tests then watch which allocator gets
 * the memory back and in what order. The helpers make this visible: a tracking allocator counts
 * requests and logs events, and a recording callback stands for the host's memory. A report that a
 * call should raise is announced to the AssertRecorder before that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/callback/callbackallocator.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"
#include "common/memory/freelistallocator.h"
#include "common/memory/memorymanaged.h"
#include "common/memory/stlallocator.h"
#include "common/memory/threadsafeallocator.h"
#include "common/memory/threadsafeallocwrapper.h"
#include "support/assertrecorder.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using ZelmTest::TrackingAllocator;

namespace {

TEST(Allocator, NamesAreCutToFourteenCharacters)
{
    struct Case
    {
        const char* given;
        const char* kept;
    };
    // The second name has exactly 14 characters and stays whole; a null name reads back as an
    // empty one.
    for (Case c : {Case{"abcdefghijklmnopqrst", "abcdefghijklmn"}, Case{"abcdefghijklmn", "abcdefghijklmn"},
                   Case{"short", "short"}, Case{nullptr, ""}}) {
        // Traces the kept name because the given one is null in the last case.
        SCOPED_TRACE(c.kept);
        Memory::DefaultAllocator allocator(c.given);
        EXPECT_STREQ(allocator.getName(), c.kept);
    }
}

TEST(Allocator, ThreadSafetyAnswers)
{
    SharedPtr<Memory::Allocator> plain(new Memory::DefaultAllocator("Plain"));
    SharedPtr<Memory::Allocator> wrapped(new Memory::ThreadSafeAllocWrapper<Memory::DefaultAllocator, 4000>("Wrapped"));
    SharedPtr<Memory::Allocator> object(new Memory::ThreadSafeAllocator(plain));
    EXPECT_FALSE(plain->isThreadSafe());
    EXPECT_TRUE(wrapped->isThreadSafe());
    EXPECT_TRUE(object->isThreadSafe());
    EXPECT_STREQ(wrapped->getName(), "Wrapped");
    EXPECT_STREQ(object->getName(), "ThreadSafe");
    EXPECT_TRUE(plain->isValid() && wrapped->isValid() && object->isValid());
    EXPECT_EQ(plain->releaseUnusedMemory(), 0u);
    // The wrapper object holds a reference on what it wraps.
    EXPECT_EQ(plain.getReferenceCount(), 2u);
}

TEST(Allocator, FreeOfNull)
{
    // The raw pointer gives access to the helper's counters, while the SharedPtr owns the object;
    // it is valid only as long as a reference exists.
    auto* trackingObject = new TrackingAllocator;
    SharedPtr<Memory::Allocator> tracking(trackingObject);
    SharedPtr<Memory::Allocator> safe(new Memory::ThreadSafeAllocator(tracking));
    safe->free(nullptr);
    EXPECT_EQ(trackingObject->frees(), 0);

    auto* host = new ZelmTest::RecordingMemoryCallback;
    SharedPtr<Callback::MemoryCallback> callback(host);
    SharedPtr<Memory::Allocator> viaCallback(Callback::CallbackAllocator::create(callback));
    // Unlike the thread-safe wrapper, which keeps a null from the allocator below, this allocator
    // passes it on to the host, where it is counted.
    viaCallback->free(nullptr);
    EXPECT_EQ(host->nullFrees(), 1u);
}

TEST(Allocator, ChainOnACallbackIsFreedInOrder)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    SharedPtr<Callback::MemoryCallback> callback(host);
    {
        SharedPtr<Memory::Allocator> root(Callback::CallbackAllocator::create(callback));
        ASSERT_TRUE(root);
        EXPECT_STREQ(root->getName(), "Callback");
        EXPECT_TRUE(host->owns(root.get()));
        // The list object lies in memory taken from root and also uses root as its parent for
        // chunks, so root has to outlive both.
        SharedPtr<Memory::Allocator> list(new (root) Memory::FreeListAllocator(root));
        EXPECT_EQ(list->getOwner(), root);
        EXPECT_TRUE(host->owns(list.get()));
        void* block = list->alloc(10);
        ASSERT_NE(block, nullptr);
        list->free(block);
        root.reset();
        // The list alone keeps the chain alive: its object, its chunk and the root object.
        EXPECT_EQ(host->liveBlocks(), 3u);
    }
    EXPECT_EQ(host->liveBlocks(), 0u);
    // Only the local pointer is left, so the destroyed root has given up its reference on the
    // callback.
    EXPECT_EQ(callback.getReferenceCount(), 1u);
}

TEST(Allocator, OwnerOutlivesTheReturnOfItsMemory)
{
    std::vector<std::string> events;
    {
        SharedPtr<Memory::Allocator> owner(new TrackingAllocator(&events, "Owner"));
        SharedPtr<Memory::Allocator> child(new (owner) TrackingAllocator(&events, "Child"));
        owner.reset();
        EXPECT_TRUE(events.empty());
    }
    // The child's memory goes back through the owner after the child's destructor has run, so the
    // owner may die only after that. The owner itself came from plain new, hence no free event for
    // it.
    EXPECT_EQ(events, (std::vector<std::string>{"destroyed Child", "free by Owner", "destroyed Owner"}));
}

// Logs its destruction into the test's list, which therefore has to outlive the object.
class Managed : public Memory::MemoryManaged
{
public:
    explicit Managed(std::vector<std::string>* events) : mEvents(events) {}
    ~Managed() override { mEvents->push_back("destroyed Managed"); }

private:
    std::vector<std::string>* mEvents;
};

TEST(MemoryManaged, KeepsItsAllocatorAliveUntilItsMemoryIsBack)
{
    std::vector<std::string> events;
    auto* tracking = new TrackingAllocator(&events, "Holder");
    Managed* object;
    {
        SharedPtr<Memory::Allocator> allocator(tracking);
        object = new (allocator) Managed(&events);
        EXPECT_EQ(object->getMemoryAllocator(), allocator);
        // One reference is the local pointer's, the other the object's own; after the block only
        // the latter remains.
        EXPECT_EQ(allocator.getReferenceCount(), 2u);
    }
    EXPECT_EQ(tracking->getReferenceCount(), 1u);
    // A plain delete is enough: the memory returns to the allocator the object was placed with,
    // and only then is the last reference to that allocator dropped.
    delete object;
    EXPECT_EQ(events, (std::vector<std::string>{"destroyed Managed", "free by Holder", "destroyed Holder"}));
}

// Owns the inner object and deletes it, so one delete of a Holder returns memory to two allocators
// when the two were placed differently.
class Holder : public Memory::MemoryManaged
{
public:
    explicit Holder(Memory::MemoryManaged* inner) : mInner(inner) {}
    ~Holder() override { delete mInner; }

private:
    Memory::MemoryManaged* mInner;
};

TEST(MemoryManaged, AnObjectPlacedInsideAnotherPlacementKeepsBothAllocators)
{
    std::vector<std::string> events;
    auto* outerObject = new TrackingAllocator(&events, "Outer");
    auto* innerObject = new TrackingAllocator(&events, "Inner");
    SharedPtr<Memory::Allocator> outer(outerObject);
    SharedPtr<Memory::Allocator> inner(innerObject);
    // The inner object is placed while the outer one's memory is already taken.
    auto* holder = new (outer) Holder(new (inner) Managed(&events));
    // The order is: memory from outer, memory from inner, Managed's constructor, Holder's
    // constructor. If the nested placement overwrote what was noted for the outer one, this would
    // answer inner or nothing.
    EXPECT_EQ(holder->getMemoryAllocator(), outer);
    delete holder;
    EXPECT_EQ(outerObject->live(), 0);
    EXPECT_EQ(innerObject->live(), 0);
}

TEST(MemoryManaged, ObjectsNotPlacedHaveNoAllocator)
{
    std::vector<std::string> events;
    Managed onStack(&events);
    // An object on the stack never passes through the placement new, so there is no allocator to
    // remember.
    EXPECT_TRUE(onStack.getMemoryAllocator().isNull());
}

TEST(STLAllocator, AllocatesThroughItsAllocatorAndRefusesOversizedRequests)
{
    auto* trackingObject = new TrackingAllocator;
    SharedPtr<Memory::Allocator> tracking(trackingObject);
    Memory::STLAllocator<std::uint64_t> adaptor(tracking);
    std::uint64_t* p = adaptor.allocate(10);
    // Ten elements of 8 bytes arrive as one request of 80 bytes.
    EXPECT_EQ(trackingObject->sizes(), std::vector<std::uint32_t>{80u});
    adaptor.deallocate(p, 10);
    adaptor.deallocate(nullptr, 0);
    // The null block was not passed on, so only the real one counts.
    EXPECT_EQ(trackingObject->frees(), 1);

    // 2^29 elements of 8 bytes would be 4 GiB: refused, never truncated to a tiny block.
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("Cannot allocate 536870912 elements of 8 bytes: the size exceeds 32 bits"),
        "common/memory/stlallocator");
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { adaptor.allocate(std::size_t(1) << 29); }));
    // Still only the first request: the oversized one was refused before it reached the allocator.
    EXPECT_EQ(trackingObject->sizes().size(), 1u);

    // A null from the allocator is an exhausted allocator for a standard container.
    trackingObject->setFailing(true);
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { adaptor.allocate(1); }));
}

TEST(StaticSTLAllocator, UsesTheLibraryAllocatorOfTheMomentAndNeverAnEmptyOne)
{
    using DebugInts = Memory::StaticSTLAllocator<int, &Library::getDebugAlloc>;
    // The adaptor is bound to the function, not to an allocator, and asks it anew on use. So this
    // same object fails before the library is initialised and works afterwards.
    DebugInts adaptor;
    ASSERT_TRUE(Library::getDebugAlloc().isNull());
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("no allocator bound to the container"),
                                                "common/memory/stlallocator");
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { adaptor.allocate(4); }));

    auto* host = new ZelmTest::RecordingMemoryCallback;
    SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    int* p = adaptor.allocate(100);
    EXPECT_TRUE(host->liveBytes() > 0);
    // Writes the last of the 100 elements, to use the block to its end.
    p[99] = 7;
    adaptor.deallocate(p, 100);
    // Deliberately kept past closeLibrary, to be returned when no allocator exists any more.
    int* kept = adaptor.allocate(4);
    Interface::closeLibrary();
    // The block's allocator is gone with the library: reported, not a crash.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("no allocator to return the block to"),
                                                "common/memory/stlallocator");
    adaptor.deallocate(kept, 4);
    // The kept block is not live either, although its deallocate found no allocator: closing the
    // library had already given the memory back to the host.
    EXPECT_EQ(host->liveBlocks(), 0u);
}

} // namespace
