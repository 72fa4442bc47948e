/*
 * Checks IDVector, which hands out slot indices as identifiers and reuses freed ones in last-in,
 * first-out order. Most tests add addresses from the fixture's array, remove some, and compare the
 * identifiers, capacities and iteration order that follow, while a tracking allocator counts the
 * blocks in use. Expected assertion reports are registered with AssertRecorder before the calls
 * that cause them. A long random run then compares the container with a simple stack model, and a
 * last test covers the typed identifier wrapper.
 */
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/container/idvector.h"
#include "support/assertrecorder.h"
#include "support/outofmemory.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using Container::IDVector;

namespace {

// The shared pointer owns the allocator, and mCounting is kept only to read its count of live
// blocks.
class IDVectorTest : public testing::Test
{
protected:
    IDVectorTest() : mCounting(new ZelmTest::TrackingAllocator), mAllocator(mCounting) {}

    // Elements are told apart by address alone, so i must stay below the 200 entries of mObjects.
    int* element(int i) { return &mObjects[i]; }
    // Builds the report expected for a refused remove: the message with the identifier in it, and
    // the condition that failed.
    std::string invalidRemoveText(std::uint32_t id)
    {
        return ZelmTest::reportText(
            "Element with id '" + std::to_string(id) + "' cannot be removed since it is invalid", "isValidID(id)");
    }

    int mObjects[200] = {};
    ZelmTest::TrackingAllocator* mCounting;
    SharedPtr<Memory::Allocator> mAllocator;
};

// Collects the identifiers in the order the iterator visits them, so tests can check both which
// slots are occupied and their sequence.
std::vector<std::uint32_t> idsOf(const IDVector<int*>& vector)
{
    std::vector<std::uint32_t> ids;
    for (auto it = vector.begin(); it != vector.end(); ++it)
        ids.push_back(it.getID());
    return ids;
}

} // namespace

TEST_F(IDVectorTest, AddsHandOutSlotIndicesAndGrowByHalfPlusOne)
{
    IDVector<int*> vector(mAllocator);
    EXPECT_EQ(vector.capacity(), 0u);
    EXPECT_EQ(mCounting->live(), 0);
    // A full vector of capacity c grows to 1 + c + c / 2 with integer division: 0, 1, 2, 4, then 1
    // + 4 + 2 = 7 and 1 + 7 + 3 = 11.
    const std::uint32_t capacities[] = {1, 2, 4, 4, 7, 7, 7, 11};
    for (std::uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vector.add(element(i)), i);
        EXPECT_EQ(vector.capacity(), capacities[i]);
        EXPECT_EQ(vector[i], element(i));
    }
    EXPECT_EQ(vector.size(), 8u);

    std::vector<std::uint32_t> reached;
    for (std::uint32_t i = 8; i < 61; ++i) {
        vector.add(element(i));
        if (reached.empty() || reached.back() != vector.capacity())
            reached.push_back(vector.capacity());
    }
    // The same rule carries on from 11: 1 + 11 + 5 = 17, then 26, 40 and 1 + 40 + 20 = 61, which
    // the 61 elements fill exactly.
    EXPECT_EQ(reached, (std::vector<std::uint32_t>{11, 17, 26, 40, 61}));
    for (std::uint32_t i = 0; i < 61; ++i)
        ASSERT_EQ(vector[i], element(i)) << i;
    // Each regrowth must have freed the previous block, leaving one.
    EXPECT_EQ(mCounting->live(), 1);
}

TEST_F(IDVectorTest, MostRecentlyRemovedIdentifierIsReusedFirst)
{
    IDVector<int*> vector(mAllocator);
    for (int i = 0; i < 3; ++i)
        vector.add(element(i));

    vector.remove(1);
    EXPECT_FALSE(vector.isValidID(1));
    EXPECT_EQ(vector.size(), 2u);
    EXPECT_EQ(vector.add(element(10)), 1u);
    EXPECT_EQ(vector[1], element(10));

    vector.remove(0);
    vector.remove(2);
    // Identifier 2 was freed after 0, so it comes back before it.
    EXPECT_EQ(vector.add(element(11)), 2u);
    EXPECT_EQ(vector.add(element(12)), 0u);
    // Slot 3 is the last free one of capacity 4; the next add grows.
    EXPECT_EQ(vector.add(element(13)), 3u);
    EXPECT_EQ(vector.capacity(), 4u);
    EXPECT_EQ(vector.add(element(14)), 4u);
    EXPECT_EQ(vector.capacity(), 7u);
}

TEST_F(IDVectorTest, InvalidRemoveReportsAndChangesNothing)
{
    IDVector<int*> vector(mAllocator);
    for (int i = 0; i < 3; ++i)
        vector.add(element(i));
    ASSERT_EQ(vector.capacity(), 4u);

    // Four reports for five removes: the first remove(1) is valid and only its repetition is
    // refused. The reports are listed in the order of the calls.
    ZelmTest::AssertRecorder::instance().expect(invalidRemoveText(5), "common/container/idvector");
    ZelmTest::AssertRecorder::instance().expect(invalidRemoveText(3), "common/container/idvector");
    ZelmTest::AssertRecorder::instance().expect(invalidRemoveText(1), "common/container/idvector");
    ZelmTest::AssertRecorder::instance().expect(invalidRemoveText(0xFFFFFFFFu), "common/container/idvector");
    vector.remove(5);
    vector.remove(3); // inside the capacity, but free
    vector.remove(1);
    vector.remove(1);
    vector.remove(0xFFFFFFFFu);
    EXPECT_EQ(vector.size(), 2u);
    // The free chain is intact: the one freed identifier comes back, then the never-used slot.
    EXPECT_EQ(vector.add(element(20)), 1u);
    EXPECT_EQ(vector.add(element(21)), 3u);
    EXPECT_EQ(vector.size(), 4u);
}

TEST_F(IDVectorTest, IterationVisitsElementsInIdentifierOrder)
{
    IDVector<int*> vector(mAllocator);
    EXPECT_TRUE(vector.begin() == vector.end());
    for (int i = 0; i < 7; ++i)
        vector.add(element(i));
    // All seven slots are in use, so these removals leave exactly 0, 3 and 6 free, with 6 due for
    // reuse first.
    vector.remove(0);
    vector.remove(3);
    vector.remove(6);
    EXPECT_EQ(idsOf(vector), (std::vector<std::uint32_t>{1, 2, 4, 5}));
    // Slot 0 is free, so begin has to skip to the first occupied one.
    EXPECT_EQ(*vector.begin(), element(1));

    vector.add(element(30)); // takes 6 back
    vector.add(element(31)); // takes 3 back
    EXPECT_EQ(idsOf(vector), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    vector.add(element(32)); // takes 0 back: begin moves to it
    EXPECT_EQ(vector.begin().getID(), 0u);
    EXPECT_EQ(*vector.begin(), element(32));

    for (std::uint32_t id = 0; id < 7; ++id)
        vector.remove(id);
    EXPECT_TRUE(vector.begin() == vector.end());
    EXPECT_EQ(vector.size(), 0u);
}

TEST_F(IDVectorTest, NullIsAnElement)
{
    IDVector<int*> vector(mAllocator);
    EXPECT_EQ(vector.add(nullptr), 0u);
    EXPECT_EQ(vector.add(element(1)), 1u);
    // Whether a slot is in use cannot be read from its element, since a stored null counts as
    // occupied.
    EXPECT_TRUE(vector.isValidID(0));
    EXPECT_EQ(vector.size(), 2u);
    EXPECT_EQ(idsOf(vector), (std::vector<std::uint32_t>{0, 1}));
    vector.remove(0);
    EXPECT_FALSE(vector.isValidID(0));
}

// Access with an invalid identifier is not reported, and neither reads nor writes any slot.
TEST_F(IDVectorTest, InvalidAccessReachesNoSlot)
{
    IDVector<int*> vector(mAllocator);
    EXPECT_EQ(vector[0], nullptr);
    vector.add(element(0));
    vector.add(element(1));
    vector.remove(1);
    EXPECT_EQ(vector[1], nullptr);
    EXPECT_EQ(vector[1000], nullptr);
    // Writes through an invalid identifier must vanish. If this one landed in free slot 1, it
    // could damage the free chain that the adds below depend on.
    vector[1] = element(50);
    vector[1000] = element(51);
    EXPECT_FALSE(vector.isValidID(1));
    EXPECT_EQ(vector.add(element(2)), 1u);
    // Both slots are taken again, so this add grows the vector and gets the first new slot.
    EXPECT_EQ(vector.add(element(3)), 2u);
    EXPECT_EQ(vector[1], element(2));
    const IDVector<int*>& constant = vector;
    EXPECT_EQ(constant[7], nullptr);
}

// A vector built without an allocator (before the library is initialised) refuses to grow.
TEST(IDVectorWithoutAllocator, AddIsReportedAndThrows)
{
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("no allocator bound to the container"),
                                                "common/memory/stlallocator");
    IDVector<int*> vector{SharedPtr<Memory::Allocator>()};
    int object = 0;
    // The failed add is reported and then throws, leaving size and capacity at 0.
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { vector.add(&object); }));
    EXPECT_EQ(vector.size(), 0u);
    EXPECT_EQ(vector.capacity(), 0u);
    EXPECT_FALSE(vector.isValidID(0));
}

TEST_F(IDVectorTest, ClearGivesEverythingBack)
{
    {
        IDVector<int*> vector(mAllocator);
        for (int i = 0; i < 10; ++i)
            vector.add(element(i));
        vector.remove(4);
        // Unlike remove, clear also gives up the storage, so identifiers restart at 0 and growth
        // restarts at capacity 1.
        vector.clear();
        EXPECT_EQ(vector.size(), 0u);
        EXPECT_EQ(vector.capacity(), 0u);
        EXPECT_FALSE(vector.isValidID(0));
        EXPECT_TRUE(vector.begin() == vector.end());
        EXPECT_EQ(mCounting->live(), 0);
        EXPECT_EQ(vector.add(element(7)), 0u);
        EXPECT_EQ(vector.capacity(), 1u);
    }
    EXPECT_EQ(mCounting->live(), 0);
    // Only the fixture's own reference is left, so the destroyed vector has released its share.
    EXPECT_EQ(mAllocator.getReferenceCount(), 1u);
}

// A long run of adds and removes against a model of the free chain as a stack.
TEST_F(IDVectorTest, MatchesStackModel)
{
    IDVector<int*> vector(mAllocator);
    // One entry per slot, so the model's size stands for the capacity; an empty optional is a free
    // slot.
    std::vector<std::optional<int*>> model;
    std::vector<std::uint32_t> freeStack;
    // The fixed seed makes every run repeat the same steps, so a step number in a failure can be
    // reproduced.
    std::mt19937 random(12345);
    for (int step = 0; step < 5000; ++step) {
        // About two steps in three add, so the vector keeps growing. An empty model forces an add,
        // which also keeps the modulo by its size below from dividing by zero.
        const bool doAdd = model.empty() || random() % 3 != 0;
        if (doAdd) {
            if (freeStack.empty()) {
                const std::uint32_t c = static_cast<std::uint32_t>(model.size());
                const std::uint32_t n = 1 + c + c / 2;
                model.resize(n);
                // New slots are pushed from the highest down, so the lowest is on top: growing
                // from 4 to 7 pushes 6, 5, 4 and the next add gets 4.
                for (std::uint32_t i = n; i > c; --i)
                    freeStack.push_back(i - 1);
            }
            const std::uint32_t expected = freeStack.back();
            freeStack.pop_back();
            int* value = element(static_cast<int>(random() % 200));
            ASSERT_EQ(vector.add(value), expected) << step;
            model[expected] = value;
        } else {
            const std::uint32_t id = static_cast<std::uint32_t>(random() % model.size());
            // Free slots are skipped, because removing one would raise a report this test does not
            // expect.
            if (!model[id])
                continue;
            vector.remove(id);
            model[id].reset();
            freeStack.push_back(id);
        }
    }
    ASSERT_EQ(vector.capacity(), model.size());
    std::vector<std::uint32_t> modelIds;
    for (std::uint32_t id = 0; id < model.size(); ++id) {
        // Checks every slot, free ones included, so an element lost or left behind shows up with
        // its identifier.
        ASSERT_EQ(vector.isValidID(id), model[id].has_value()) << id;
        if (model[id]) {
            modelIds.push_back(id);
            EXPECT_EQ(vector[id], *model[id]);
        }
    }
    EXPECT_EQ(idsOf(vector), modelIds);
    EXPECT_EQ(vector.size(), modelIds.size());
}

TEST(IDWrapper, TypedIdentifiers)
{
    // Declared but never defined: the owners serve only to make the two wrapper types distinct.
    struct OwnerA;
    struct OwnerB;
    using IdA = IDWrapper<unsigned int, OwnerA, 0>;
    using IdB = IDWrapper<unsigned int, OwnerB, 0>;
    // Neither another owner's identifier nor a bare number converts implicitly, so mixing them up
    // fails to compile.
    static_assert(!std::is_convertible_v<IdA, IdB>);
    static_assert(!std::is_convertible_v<unsigned int, IdA>);

    EXPECT_EQ(GetIDWrapperValue(IdA()), 0xFFFFFFFFu);
    EXPECT_EQ(GetIDWrapperValue(IdA(7)), 7u);
    EXPECT_EQ(IdA(3), IdA(3));
    EXPECT_NE(IdA(3), IdA(4));
    EXPECT_LT(IdA(3), IdA(4));
    // The default value, 0xFFFFFFFF, is the largest and sorts after every other identifier.
    EXPECT_GT(IdA(), IdA(0xFFFFFFFEu));
}
