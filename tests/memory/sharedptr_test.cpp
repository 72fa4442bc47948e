/*
 * Checks how the shared pointer counts owners and when it destroys its object, for both ways of
 * counting: a separate counter block and a count inside the object. The typed tests run the same
 * cases on one type of each kind, whose destructors add to an int that the test reads. Later tests
 * cover conversion between related types and where counter blocks are allocated before and after
 * library initialisation, including a failing host. The last two let threads copy and release
 * pointers to one allocator object at the same time.
 */
#include "common/sharedptr.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "common/callback/assertcallback.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"
#include "common/memory/freelistallocator.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;

namespace {

// Counts its destructions; carries no count of its own, so it gets a counter block.
struct Plain
{
    explicit Plain(int* deaths) : mDeaths(deaths) {}
    virtual ~Plain() { ++*mDeaths; }
    int* mDeaths;
};

// Inherits its count from ReferenceCounted, so the shared pointer needs no counter block for it.
struct Counted : ReferenceCounted
{
    explicit Counted(int* deaths) : mDeaths(deaths) {}
    ~Counted() override { ++*mDeaths; }
    int* mDeaths;
};

struct Base : ReferenceCounted
{
};
struct Derived : Base
{
};

// The same cases for the counter block and the member count.
template <typename T> class SharedPtrPolicy : public ZelmTest::LibraryTest
{
};
using Policies = testing::Types<Plain, Counted>;
TYPED_TEST_SUITE(SharedPtrPolicy, Policies);

TYPED_TEST(SharedPtrPolicy, LastReleaseDestroysOnce)
{
    int deaths = 0;
    // The pointers themselves live on the heap so that the test can choose the order of release.
    // The first owner goes before the last copy, which shows that no owner is special.
    auto* a = new SharedPtr<TypeParam>(new TypeParam(&deaths));
    auto* b = new SharedPtr<TypeParam>(*a);
    auto* c = new SharedPtr<TypeParam>(*b);
    EXPECT_EQ(a->getReferenceCount(), 3u);
    delete b;
    delete a;
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(c->getReferenceCount(), 1u);
    delete c;
    EXPECT_EQ(deaths, 1);
}

TYPED_TEST(SharedPtrPolicy, EmptyPointers)
{
    SharedPtr<TypeParam> empty;
    SharedPtr<TypeParam> copy(empty);
    // Adopting null counts as empty, just like default construction.
    SharedPtr<TypeParam> adoptedNull(nullptr);
    EXPECT_TRUE(copy.isNull());
    EXPECT_TRUE(adoptedNull.isNull());
    EXPECT_EQ(copy.getReferenceCount(), 0u);
}

TYPED_TEST(SharedPtrPolicy, AssignmentOfTheSameObjectKeepsTheCount)
{
    int deaths = 0;
    SharedPtr<TypeParam> a(new TypeParam(&deaths));
    SharedPtr<TypeParam> b(a);
    const SharedPtr<TypeParam>& alias = a;
    // A true self-assignment, since alias refers to a itself. The count must stay at 2 for this
    // and for the assignment from b, which holds the same object.
    a = alias;
    a = b;
    EXPECT_EQ(a.getReferenceCount(), 2u);
    int otherDeaths = 0;
    SharedPtr<TypeParam> other(new TypeParam(&otherDeaths));
    // Leaves a as the only owner of the first object, so that object dies only when a is assigned
    // too.
    b = other;
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(other.getReferenceCount(), 2u);
    a = other;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(otherDeaths, 0);
}

TYPED_TEST(SharedPtrPolicy, ResetToTheHeldPointerIsReported)
{
    int deaths = 0;
    auto* object = new TypeParam(&deaths);
    SharedPtr<TypeParam> a(object);
    SharedPtr<TypeParam> b(a);
    ZelmTest::AssertRecorder::instance().expect(
        "ptr != this->mPtr || this->mPtr == NULL\nError Message: No shared pointer should pointer to ptr yet",
        "common/sharedptr");
    // Adopting the held object again as if it were new could give it a second count and a second
    // destruction. The call is reported and changes nothing.
    a.reset(object);
    EXPECT_EQ(a.get(), object);
    EXPECT_EQ(a.getReferenceCount(), 2u);
    EXPECT_EQ(deaths, 0);

    int nextDeaths = 0;
    a.reset(new TypeParam(&nextDeaths));
    EXPECT_EQ(a.getReferenceCount(), 1u);
    EXPECT_EQ(b.getReferenceCount(), 1u);
    // Releases the last owner of the first object. The new object shares nextDeaths with the one
    // in a, so the final reset of a must bring that counter to 1, not 2.
    b.reset(new TypeParam(&nextDeaths));
    EXPECT_EQ(deaths, 1);
    a.reset();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(nextDeaths, 1);
}

// A class that adds a counted base to a plain one keeps its count where its plain base has none.
struct CountedPlain : Plain, ReferenceCounted
{
    using Plain::Plain;
};
static_assert(std::is_constructible_v<SharedPtr<Base>, const SharedPtr<Derived>&>);
// The trait sees only whether a constructor can be chosen, so the conversion must be ruled out in
// overload resolution. An error inside the constructor's body would not make this false.
static_assert(!std::is_constructible_v<SharedPtr<Plain>, const SharedPtr<CountedPlain>&>);

TEST(SharedPtr, ConversionToABaseSharesTheCount)
{
    SharedPtr<Derived> derived(new Derived);
    SharedPtr<Base> base(derived);
    EXPECT_EQ(derived.getReferenceCount(), 2u);
    // The cast result joins the same count instead of starting its own, raising it from 2 to 3.
    SharedPtr<Derived> back = base.dynamicCast<Derived>();
    EXPECT_EQ(back.get(), derived.get());
    EXPECT_EQ(derived.getReferenceCount(), 3u);
}

TEST(SharedPtr, CounterBlocksBeforeInitialisationComeFromTheHeap)
{
    // The test depends on no library being initialised in this process, so it stops here if a
    // temporary allocator is present.
    ASSERT_TRUE(Library::getTempAlloc().isNull());
    int deaths = 0;
    {
        SharedPtr<Plain> p(new Plain(&deaths));
        SharedPtr<Plain> q(p);
        EXPECT_EQ(q.getReferenceCount(), 2u);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SharedPtr, CounterBlocksLiveOnTheTemporaryAllocator)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    // Taken after initialisation, so the difference below belongs to the shared pointer alone.
    const std::size_t before = host->allocCount();
    int deaths = 0;
    {
        SharedPtr<Plain> p(new Plain(&deaths));
        // The first block of its size class brought one chunk from the host.
        EXPECT_EQ(host->allocCount(), before + 1);
    }
    EXPECT_EQ(deaths, 1);
    // The inner scope has ended by now, so the counter block is back on its allocator before the
    // library closes. The callback outlives the library, which keeps host readable afterwards.
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

TEST(SharedPtr, AnObjectWithoutACounterBlockIsNotKept)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    // Switched on after initialisation, which needs the host's memory itself.
    host->setFailing(true);
    // A counter block is 24 bytes: a count and the allocator's shared pointer.
    const std::uint32_t chunk = Memory::FreeListAllocator::chunkSize(Memory::FreeListAllocator::binOf(24));
    ZelmTest::AssertRecorder::instance().expect("header\nError Message: Cannot allocate memory block of size: " +
                                                    std::to_string(chunk),
                                                "common/memory/freelistallocator");
    ZelmTest::AssertRecorder::instance().expect(
        "memory\nError Message: Cannot allocate the counter block of a shared pointer", "common/sharedptr");
    int deaths = 0;
    // Plain has no operator new of its own, so the object is created even though the host fails.
    // The pointer then has no count to keep it with, so it destroys the object and stays null.
    SharedPtr<Plain> p(new Plain(&deaths));
    EXPECT_TRUE(p.isNull());
    EXPECT_EQ(deaths, 1);
    host->setFailing(false);
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

TEST(SharedPtr, LockedCountsMoveBetweenThreads)
{
    auto* object = new Memory::DefaultAllocator("Shared");
    SharedPtr<Memory::Allocator> shared(object);
    constexpr int threads = 8;
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 20000; ++i) {
                // Each round adds two owners and drops them again, over 8 × 20000 rounds. A single
                // lost update would leave a final count other than 1.
                SharedPtr<Memory::Allocator> copy(shared);
                SharedPtr<Memory::Allocator> another = copy;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(shared.getReferenceCount(), 1u);
}

TEST(SharedPtr, TwoLastReleasesOnTwoThreadsDestroyOnce)
{
    struct Watched : Memory::DefaultAllocator
    {
        explicit Watched(std::atomic<int>* deaths) : DefaultAllocator("Watched"), mDeaths(deaths) {}
        ~Watched() override { ++*mDeaths; }
        // Atomic, because either of the two threads may run the destructor.
        std::atomic<int>* mDeaths;
    };
    std::atomic<int> deaths{0};
    for (int round = 0; round < 200; ++round) {
        // Each thread deletes its own pointer object, so the two share only the count and the
        // allocator behind it.
        auto* a = new SharedPtr<Memory::Allocator>(new Watched(&deaths));
        auto* b = new SharedPtr<Memory::Allocator>(*a);
        std::barrier start(2);
        std::thread first([&] {
            start.arrive_and_wait();
            delete a;
        });
        std::thread second([&] {
            start.arrive_and_wait();
            delete b;
        });
        // Both threads must finish before the barrier they refer to goes out of scope.
        first.join();
        second.join();
    }
    // A double destruction would push the sum above 200, and a missed one would leave it below.
    EXPECT_EQ(deaths.load(), 200);
}

} // namespace
