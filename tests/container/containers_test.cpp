/*
 * Checks the containers' allocator binding, their behaviour when memory runs out, and the lookups
 * they offer beyond the standard ones. The fixture supplies two tracking allocators that share one
 * event list; tests hand them to containers and then compare getAllocator(), live() and sizes().
 * checkAllocatorRules runs one sequence of copies, assignments, moves and a swap over four
 * container types, with fill hiding their different insertion calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/container/orderedset.h"
#include "common/container/pair.h"
#include "common/container/vector.h"
#include "common/string.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/trackingallocator.h"

namespace {

using namespace ZELM::Common;
using Memory::Allocator;
using String = BasicString<char>;

// The shared pointers mA and mB own the allocators; the raw pointers only give access to the
// tracking calls and dangle once the last reference is gone.
class ContainersTest : public ZelmTest::LibraryTest
{
protected:
    ContainersTest()
        : mTrackA(new ZelmTest::TrackingAllocator(&mEvents, "A")),
          mTrackB(new ZelmTest::TrackingAllocator(&mEvents, "B")), mA(mTrackA), mB(mTrackB)
    {
    }

    // Declared first and therefore destroyed last, because an allocator still writes its
    // "destroyed" entry here when it goes.
    std::vector<std::string> mEvents;
    ZelmTest::TrackingAllocator* mTrackA;
    ZelmTest::TrackingAllocator* mTrackB;
    SharedPtr<Allocator> mA;
    SharedPtr<Allocator> mB;
};

// Fills a container of ints with three values, whatever its kind.
template <typename C> void fill(C& c)
{
    // The values are distinct, so sets and maps also end with three entries. The call is chosen at
    // compile time: push_back if there is one, then key and value if mapped_type marks a map,
    // otherwise a plain insert.
    for (int v : {3, 1, 2}) {
        if constexpr (requires { c.push_back(v); })
            c.push_back(v);
        else if constexpr (requires { typename C::mapped_type; })
            c.insert(v, v);
        else
            c.insert(v);
    }
}

// The allocator rules every container shares: bound at construction, a copy takes the source's
// allocator, an assignment keeps the target's, and all memory goes back on destruction.
template <typename C>
void checkAllocatorRules(const SharedPtr<Allocator>& a, const SharedPtr<Allocator>& b,
                         ZelmTest::TrackingAllocator& trackA, ZelmTest::TrackingAllocator& trackB)
{
    {
        C source(a);
        fill(source);
        EXPECT_EQ(source.getAllocator().get(), a.get());
        EXPECT_GT(trackA.live(), 0);

        C copy(source);
        EXPECT_EQ(copy.getAllocator().get(), a.get());
        EXPECT_EQ(copy.size(), 3u);

        C target(b);
        // The target has its own allocator, so the copied elements must be allocated on b.
        target = source;
        EXPECT_EQ(target.getAllocator().get(), b.get());
        EXPECT_EQ(target.size(), 3u);
        EXPECT_GT(trackB.live(), 0);

        C moveTarget(b);
        // The allocators differ, so a's blocks cannot simply change hands: b could not free them,
        // and the elements have to be rebuilt on b.
        moveTarget = std::move(copy);
        EXPECT_EQ(moveTarget.getAllocator().get(), b.get());
        EXPECT_EQ(moveTarget.size(), 3u);

        // A moved-from container keeps its allocator and stays usable.
        C moved(std::move(source));
        EXPECT_EQ(moved.size(), 3u);
        EXPECT_EQ(source.getAllocator().get(), a.get());
        fill(source);
        EXPECT_EQ(source.size(), 3u);

        // Swapping exchanges the allocators with the contents.
        C other(b);
        // Here moved is on a and other is empty on b, so both the contents and the allocators must
        // trade places.
        other.swap(moved);
        EXPECT_EQ(other.getAllocator().get(), a.get());
        EXPECT_EQ(moved.getAllocator().get(), b.get());
        EXPECT_EQ(other.size(), 3u);
    }
    // The inner scope has destroyed every container, so any block still live is a leak.
    EXPECT_EQ(trackA.live(), 0);
    EXPECT_EQ(trackB.live(), 0);
}

TEST_F(ContainersTest, AllocatorRules)
{
    {
        SCOPED_TRACE("Vector");
        checkAllocatorRules<Container::Vector<int>>(mA, mB, *mTrackA, *mTrackB);
    }
    {
        SCOPED_TRACE("List");
        checkAllocatorRules<Container::List<int>>(mA, mB, *mTrackA, *mTrackB);
    }
    {
        SCOPED_TRACE("LookUp");
        checkAllocatorRules<Container::LookUp<int, int>>(mA, mB, *mTrackA, *mTrackB);
    }
    {
        SCOPED_TRACE("OrderedSet");
        checkAllocatorRules<Container::OrderedSet<int>>(mA, mB, *mTrackA, *mTrackB);
    }
}

TEST_F(ContainersTest, KeepsItsAllocatorAlive)
{
    auto* vector = new Container::Vector<int>(mA);
    auto* lookUp = new Container::StringLookUp<int>(mA);
    // One reference is the fixture's and each container holds one, which makes 3.
    EXPECT_EQ(mA.getReferenceCount(), 3u);
    // From here the containers alone keep the allocator alive. It must still serve both insertions
    // and must go with the second container, not the first.
    mA.reset();
    vector->push_back(1);
    lookUp->insert("key", 1);
    delete vector;
    EXPECT_EQ(std::count(mEvents.begin(), mEvents.end(), "destroyed A"), 0);
    delete lookUp;
    EXPECT_EQ(std::count(mEvents.begin(), mEvents.end(), "destroyed A"), 1);
}

TEST_F(ContainersTest, StringLookUpInsertsTextPairs)
{
    Container::StringLookUp<String> map(mA);
    map.insert("name", "first");
    map.insert("name", "second");
    // The key already exists, so .second is false and the value of the very first insertion stays.
    EXPECT_FALSE(map.insert({String("name"), String("third")}).second);
    String value;
    ASSERT_TRUE(map.find("name", value));
    EXPECT_TRUE(value == "first");
}

TEST_F(ContainersTest, VectorOfCopies)
{
    Container::Vector<int> v(3, 7, mA);
    EXPECT_EQ(v, (std::vector<int, Memory::STLAllocator<int>>({7, 7, 7}, Memory::STLAllocator<int>(mA))));
    EXPECT_EQ(v.capacity(), 3u);
    EXPECT_EQ(mTrackA->sizes().back(), 3 * sizeof(int));
    EXPECT_EQ(Container::Vector<int>(mA).size(), 0u);
}

TEST_F(ContainersTest, VectorBeyondOneAllocationIsALengthError)
{
    // 0x3FFFFFFF four-byte elements fill a 32-bit size; one more must not wrap to a small block.
    EXPECT_EQ(Container::Vector<int>(mA).max_size(), 0x3FFFFFFFu);
    // The limit is the largest 32-bit byte count divided by the element size: 0xFFFFFFFF / 4 gives
    // 0x3FFFFFFF for int, and a one-byte char gets the full range. The wchar_t line below expects
    // four-byte wide characters.
    EXPECT_EQ(Container::Vector<char>(mA).max_size(), 0xFFFFFFFFu);
    EXPECT_EQ(Container::Vector<wchar_t>(mA).max_size(), 0x3FFFFFFFu);
    // In 32 bits, 0x40000000 * 4 would wrap to 0 bytes and 0x40000001 * 4 to 4 bytes, so the
    // length must be refused before the multiplication is relied on.
    EXPECT_THROW(Container::Vector<int>(0x40000000u, 0, mA), std::length_error);
    Container::Vector<int> v(mA);
    EXPECT_THROW(v.reserve(0x40000000u), std::length_error);
    EXPECT_THROW(v.resize(0x40000001u), std::length_error);
    // The refusals came before any request reached the allocator.
    EXPECT_TRUE(mTrackA->sizes().empty());
}

TEST_F(ContainersTest, GrowthFailsAsTheAllocatorFails)
{
    Container::Vector<int> v(mA);
    v.push_back(1);
    // The vector already owns a block, so the failure hits its regrowth, which must leave the one
    // element in place.
    mTrackA->setFailing(true);
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { v.reserve(100); }));
    // Constructed outside the guarded call: an empty list must not allocate, and only its first
    // node may fail.
    Container::List<int> l(mA);
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { l.push_back(1); }));
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE(l.empty());
}

TEST_F(ContainersTest, ListFind)
{
    Container::List<String> l({"a", "b", "a"}, mA);
    // Of the two equal elements, the first is the one found.
    EXPECT_EQ(l.find("a"), l.begin());
    EXPECT_EQ(l.find("b"), std::next(l.begin()));
    EXPECT_EQ(l.find("c"), l.end());
    // The const reference selects the const overload of find.
    const Container::List<String>& view = l;
    EXPECT_EQ(view.find("c"), view.end());
}

TEST_F(ContainersTest, LookUpInsertFindAndRemove)
{
    Container::LookUp<int, String> map(mA);
    map.insert(1, "first");
    map.insert(1, "second");
    // A sentinel, to show that a failed find leaves the output argument alone.
    String value("untouched");
    EXPECT_FALSE(map.find(2, value));
    EXPECT_TRUE(value == "untouched");
    EXPECT_TRUE(map.find(1, value));
    EXPECT_TRUE(value == "first");
    EXPECT_TRUE(map.exists(1));
    EXPECT_FALSE(map.exists(2));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.erase(1), 1u);
    EXPECT_FALSE(map.exists(1));
    map.insert(0, "zero");
    EXPECT_NE(map.find(0), map.end()) << "the standard find stays available";
}

TEST_F(ContainersTest, GetOrInsertBuildsOnTheMapsAllocator)
{
    Container::StringLookUp<Container::List<int>> map(mA);
    Container::List<int>& created = map.getOrInsert("k");
    EXPECT_TRUE(created.empty());
    // A value created on demand is bound to the map's allocator, not to a default one.
    EXPECT_EQ(created.getAllocator().get(), mA.get());
    created.push_back(5);
    Container::List<int>& again = map.getOrInsert("k");
    // The second call must return the same element rather than a new one, hence the comparison of
    // addresses.
    EXPECT_EQ(&again, &created);
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(map.size(), 1u);

    Container::LookUp<int, int> counts(mA);
    // A missing int has to start at 0 for two increments to give 2.
    ++counts.getOrInsert(4);
    ++counts.getOrInsert(4);
    EXPECT_EQ(counts.getOrInsert(4), 2);
}

TEST_F(ContainersTest, StringLookUpIteratesInByteOrder)
{
    Container::StringLookUp<int> map(mA);
    for (const char* key : {"beta", "\xe9t\xe9", "alpha", "Zeta", "Alpha", ""})
        map.insert(key, 0);
    std::vector<std::string> order;
    for (const auto& entry : map)
        order.emplace_back(entry.first.c_str());
    // Bytes compare as unsigned: 'Z' (0x5A) sorts before 'a' (0x61), and 0xE9 comes after every
    // ASCII letter. As a signed char, 0xE9 would be negative and sort before the letters.
    EXPECT_EQ(order, (std::vector<std::string>{"", "Alpha", "Zeta", "alpha", "beta", "\xe9t\xe9"}));
    // Keys live where they were built, the nodes on the map's allocator.
    EXPECT_GT(mTrackA->live(), 0);
}

TEST_F(ContainersTest, StringLookUpDestroysThroughItsBase)
{
    auto* map = new Container::StringLookUp<int>(mA);
    map->insert("x", 1);
    Container::StringLookUp<int>* base = map;
    delete base;
    EXPECT_EQ(mTrackA->live(), 0);
    // The two assertions pin down that StringLookUp has a virtual destructor and the plain LookUp
    // has none, so a LookUp must not be deleted through a base pointer.
    static_assert(std::has_virtual_destructor_v<Container::StringLookUp<int>>);
    static_assert(!std::has_virtual_destructor_v<Container::LookUp<int, int>>);
}

TEST_F(ContainersTest, OrderedSet)
{
    // The repeated 1 is dropped and the rest comes out sorted.
    Container::OrderedSet<unsigned int> set({5u, 1u, 3u, 1u}, mA);
    EXPECT_EQ(std::vector<unsigned int>(set.begin(), set.end()), (std::vector<unsigned int>{1u, 3u, 5u}));
    EXPECT_EQ(set.count(3u), 1u);
    set.erase(3u);
    EXPECT_EQ(set.count(3u), 0u);
}

TEST_F(ContainersTest, PairKeepsOrderAndCopies)
{
    const String name("name", mA);
    Container::Pair<String, String> pair(name, String("value"));
    EXPECT_TRUE(pair.first == "name");
    EXPECT_TRUE(pair.second == "value");
    // The pair's copy of the string stays on the allocator of the string it was copied from.
    EXPECT_EQ(pair.first.getAllocator().get(), mA.get());
    Container::List<Container::Pair<String, String>> parameters(mA);
    parameters.push_back(pair);
    EXPECT_TRUE(parameters.front().second == "value");
}

TEST_F(ContainersTest, VectorOfStringsKeepsEachStringsAllocator)
{
    Container::Vector<String> v(mA);
    // The string lives on B while the vector's own storage lives on A.
    v.push_back(String("on B", mB));
    v.emplace_back("on the string allocator");
    for (int i = 0; i < 20; ++i)
        v.push_back(String(i)); // regrowth moves the strings
    EXPECT_EQ(v[0].getAllocator().get(), mB.get());
    EXPECT_TRUE(v[0] == "on B");
    // Two strings precede the loop's, so the one built from 19 sits at index 2 + 19 = 21.
    EXPECT_TRUE(v[21] == "19");
    const Container::Vector<String> copy(v);
    EXPECT_EQ(copy.getAllocator().get(), mA.get());
    // Copying the vector copies each string with its own allocator, so the element stays on B
    // although the vector is on A.
    EXPECT_EQ(copy[0].getAllocator().get(), mB.get());
}

} // namespace
