// The count policies spelled with all their parameters, as hosts name them: the host callbacks'
// member count and the allocators' locked member count.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/callback/fileiocallback.h"
#include "common/memory/defaultallocator.h"
#include "common/sharedptr.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;

namespace {

using FileIOPtr = SharedPtr<Callback::FileIOCallback, MemberReferenceCount<ReferenceCounted, ReferenceCounter, 4>,
                            StandartObjectPolicy>;
using SpelledAllocatorPtr =
    SharedPtr<Memory::Allocator,
              LockedMemberReferenceCount<LockedReferenceCounted, ReferenceCounter, Threading::SpinLock>,
              StandartObjectPolicy>;

// The defaults are the positions of the counted bases, so both spellings name one policy.
static_assert(std::is_same_v<MemberReferenceCount<>, MemberReferenceCount<ReferenceCounted, ReferenceCounter, 4>>);
static_assert(
    std::is_same_v<LockedMemberReferenceCount<>,
                   LockedMemberReferenceCount<LockedReferenceCounted, ReferenceCounter, Threading::SpinLock, 4, 8>>);

// A position or count type that does not name the base's count is refused at compile time.
template <std::size_t Position>
concept MemberPositionAccepted = requires
{
    typename MemberReferenceCount<ReferenceCounted, ReferenceCounter, Position>;
};
template <typename Counter>
concept MemberCounterAccepted = requires
{
    typename MemberReferenceCount<ReferenceCounted, Counter, 4>;
};
template <std::size_t CountPosition, std::size_t LockPosition>
concept LockedPositionsAccepted = requires
{
    typename LockedMemberReferenceCount<LockedReferenceCounted, ReferenceCounter, Threading::SpinLock, CountPosition,
                                        LockPosition>;
};
static_assert(MemberPositionAccepted<4> && !MemberPositionAccepted<0> && !MemberPositionAccepted<8>);
static_assert(!MemberCounterAccepted<std::uint16_t> && !MemberCounterAccepted<std::uint64_t>);
static_assert(LockedPositionsAccepted<4, 8> && !LockedPositionsAccepted<8, 16> && !LockedPositionsAccepted<4, 4>);

// A host's file callback that only counts its destructions.
class NullFileIO : public Callback::FileIOCallback
{
public:
    explicit NullFileIO(int* deaths) : mDeaths(deaths) {}
    ~NullFileIO() override { ++*mDeaths; }
    bool isOpen(FileHandle) override { return false; }
    FileHandle getInvalidHandle() override { return 0; }
    std::int32_t openFile(FileHandle&, const BasicString<char>&, IO::FileStream::FileAccess) override { return -1; }
    std::int32_t closeFile(FileHandle) override { return 0; }
    std::uint64_t getFileLength(FileHandle) override { return 0; }
    std::int32_t readFile(void*, std::uint32_t, FileHandle) override { return 0; }
    std::int32_t writeFile(const void*, std::uint32_t, FileHandle) override { return 0; }
    std::uint64_t getFilePosition(FileHandle) override { return 0; }
    std::int64_t seekFile(std::int64_t, IO::Stream::SeekOrigin, FileHandle) override { return -4; }
    BasicString<char> getFullFileName(const BasicString<char>& fileName) override { return fileName; }

private:
    int* mDeaths;
};

// Out of line: seeing the plain new beside the callback's own deleting destructor (which frees
// through the recorded free function) makes the compiler warn of a mismatch that is none.
[[gnu::noinline]] Callback::FileIOCallback* makeFileIO(int* deaths)
{
    return new NullFileIO(deaths);
}

using CountPolicy = ZelmTest::LibraryTest;

TEST_F(CountPolicy, SpelledMemberCountSharesTheCountWithTheLibrarysPointer)
{
    int deaths = 0;
    {
        FileIOPtr spelled(makeFileIO(&deaths));
        EXPECT_EQ(spelled->getReferenceCount(), 1u);
        // The library holds host callbacks as SharedPtr<FileIOCallback>: the same count.
        SharedPtr<Callback::FileIOCallback> held(spelled);
        EXPECT_EQ(spelled.getReferenceCount(), 2u);
        FileIOPtr back(held);
        EXPECT_EQ(held.getReferenceCount(), 3u);
        SharedPtr<Callback::FileIOCallback> moved(std::move(back));
        EXPECT_TRUE(back.isNull());
        EXPECT_EQ(moved.get(), spelled.get());
        EXPECT_EQ(spelled.getReferenceCount(), 3u);
        spelled.reset();
        held.reset();
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

class MortalAllocator : public Memory::DefaultAllocator
{
public:
    explicit MortalAllocator(int* deaths) : DefaultAllocator("Mortal"), mDeaths(deaths) {}
    ~MortalAllocator() override { ++*mDeaths; }

private:
    int* mDeaths;
};

// References taken before the first extra thread starts (plain updates while the process has
// one thread) and after it (atomic ones) add up, and the object dies once, at the last.
TEST_F(CountPolicy, SpelledLockedCountMovesBetweenThreadsAndDestroysOnce)
{
    int deaths = 0;
    SpelledAllocatorPtr allocator(new MortalAllocator(&deaths));
    SharedPtr<Memory::Allocator> library(allocator);
    ASSERT_EQ(library.getReferenceCount(), 2u);

    constexpr int threads = 4;
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 20000; ++i) {
                SpelledAllocatorPtr copy(allocator);
                SharedPtr<Memory::Allocator> other(copy);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(allocator.getReferenceCount(), 2u);
    allocator.reset();
    EXPECT_EQ(deaths, 0);
    library.reset();
    EXPECT_EQ(deaths, 1);
}

} // namespace
